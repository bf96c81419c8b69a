#ifndef QUILLON_MOD_QUILLON_WRITE_SCOPE_H
#define QUILLON_MOD_QUILLON_WRITE_SCOPE_H

// Where a write lands. KvxAllowWrites opens the folder of its own section
// to pushes and to the REST interface; a symbolic link in that folder (to
// another folder, in place of an event's folder, of a point's media folder
// or of its database) would carry the write into a folder where writes are
// off. So a write is decided by the folder it really lands in.

#include <httpd.h>

namespace trov {
namespace httpd {

struct dir_config_t;

/// Whether a write request (a push, a purge, a DELETE, the REST
/// interface's PUT and POST) would land outside the folder of the section
/// that set KvxAllowWrites (section_folder): the folder of the point's
/// manifest, its event's folder, its media folder and its database, each
/// with every symbolic link resolved, must all lie within that folder,
/// resolved too. A request whose place cannot be told lands outside.
bool lands_outside_writes_section(request_rec* r, dir_config_t const& config);

} // namespace httpd
} // namespace trov

#endif
