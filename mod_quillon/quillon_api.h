#ifndef QUILLON_MOD_QUILLON_API_H
#define QUILLON_MOD_QUILLON_API_H

// The publishing-point REST interface of a location with KvxHandleApi on:
// the request's handler is made from its file path and method, and is then
// given the body (PUT, POST) or asked once (GET, DELETE).

#include "quillon_config.h"

#include <httpd.h>

struct mp4_process_context_t;

namespace trov {
class pubpoint_api_t;

namespace httpd {

/// The folder of the request's location, which a DELETE never removes:
/// the <Directory> that set KvxHandleApi, or the folder the <Location>'s
/// URL path maps to (the file path without the part of the URI after the
/// location's path), else the document root.
char const* api_location_root(request_rec* r, dir_config_t const& config,
                              char const* filename);

/// Makes the request's handler (released with the request pool). Returns
/// OK with *api set, or the status that answers the request.
int open_pubpoint_api(request_rec* r, mp4_process_context_t* context,
                      trov::pubpoint_api_t** api);

/// GET: the stored manifest as a SMIL document.
int pubpoint_api_get(request_rec* r, mp4_process_context_t* context,
                     trov::pubpoint_api_t* api);

/// PUT or POST without a `file` part: the body in pieces, then its end; a
/// creation is answered 201 with Content-Length 0.
int pubpoint_api_body(request_rec* r, trov::pubpoint_api_t* api);

/// DELETE: removes the publishing point when it is not active.
int pubpoint_api_delete(trov::pubpoint_api_t* api);

} // namespace httpd
} // namespace trov

#endif
