#ifndef QUILLON_MOD_QUILLON_GUARD_H
#define QUILLON_MOD_QUILLON_GUARD_H

// What a location that packages media (KvxHandleIsm On) never hands out as
// a stored file: a server manifest holds content keys and the key
// documents it names hold them too, so httpd's static handler must not
// answer for either.

#include <httpd.h>

namespace trov {
namespace httpd {

/// Fixups hook: a key document (.cpix) or key file (.key) is refused with
/// 403; a server manifest (.ism, .isml, .smil and their aliases) asked for
/// itself goes to the module's handler, which answers it as the core does
/// for a manifest without an output name. Files fetched through the proxy
/// for the core's own downloads are not stored here and pass.
int guard_stored_documents(request_rec* r);

} // namespace httpd
} // namespace trov

#endif
