#ifndef QUILLON_MOD_QUILLON_STATIC_H
#define QUILLON_MOD_QUILLON_STATIC_H

// The static files of the locations the module answers in, served as
// httpd's default handler serves them but judged by the file that was
// opened: the name that the guard judged may be a symbolic link that leads
// elsewhere by the time the file is opened (a link swapped while it is
// read), or under an innocent name to a point's stored file or to a
// document with content keys.

#include <httpd.h>

namespace trov {
namespace httpd {

/// Handler hook, run after every other handler declined and before httpd's
/// default one: a GET (or HEAD) of a regular file where the module answers
/// (module_answers). The file is opened once; the path the kernel gives
/// for that descriptor decides: a publishing point's stored file
/// (names_pubpoint_store) or a document with keys (names_key_document) is
/// refused with 403, anything else is sent from that very descriptor with
/// the headers, conditions and ranges the default handler gives.
int serve_guarded_static(request_rec* r);

} // namespace httpd
} // namespace trov

#endif
