#ifndef QUILLON_MOD_QUILLON_GUARD_H
#define QUILLON_MOD_QUILLON_GUARD_H

// What a location the module handles never hands out as a stored file: a
// server manifest holds content keys and the key documents it names hold
// them too, so httpd's static handler must not answer for either; and a
// publishing point's stored media and database hold the clear archive of
// what its outputs may serve only encrypted.

#include <httpd.h>

namespace trov {
namespace httpd {

struct dir_config_t;

/// Where the module answers: its packaging and interface directives, and a
/// location that hands every request to it (SetHandler).
bool module_answers(request_rec const* r, dir_config_t const& config);

/// Fixups hook, in a location where the module answers (KvxHandleIsm or
/// KvxHandleApi on, or a handler of quillon.extensions): a path with a
/// component that is a publishing point's store (a folder ending in
/// .isml.d, a database ending in .db3, .db3-wal, .db3-shm or .db3-journal,
/// a temporary file whose name holds ".kvx."), or that leads to one
/// through its symbolic links, is refused with 403 whatever the method.
/// With KvxHandleIsm on, a key document (.cpix) or key file (.key) is
/// refused with 403; a server manifest (.ism, .isml, .smil and their
/// aliases) asked for itself goes to the module's handler, which answers
/// it as the core does for a manifest without an output name (a link with
/// another name to either is refused by serve_guarded_static, which judges
/// the file opened). Files
/// fetched through the proxy for the core's own downloads are not stored
/// here and pass.
int guard_stored_documents(request_rec* r);

} // namespace httpd
} // namespace trov

#endif
