#ifndef QUILLON_LIVE_ADMIN_PUBPOINT_API_H
#define QUILLON_LIVE_ADMIN_PUBPOINT_API_H

// The publishing-point REST interface: GET reads a publishing point's
// server manifest, POST creates a publishing point from a SMIL body, PUT
// replaces its options, DELETE removes one that is not active. A
// publishing point is a directory N holding its manifest N.isml, its
// database and its archive files.

#include "core/mp4_process_context.h"
#include "manifest/ism.h"
#include "manifest/ism_drm.h"

#include <cstdint>
#include <memory>
#include <string>

namespace trov {

/// The web server's method numbers that the interface knows.
enum pubpoint_api_method_t : uint32_t
{
  pubpoint_api_get = 0,
  pubpoint_api_put = 1,
  pubpoint_api_post = 2,
  pubpoint_api_delete = 3
};

/// The largest SMIL body a PUT or POST may send (50 MiB).
constexpr std::size_t pubpoint_api_max_body = 52428800;

/// One request's handler: made by pubpoint_api_create, fed by the
/// web-server glue, freed with pubpoint_api_free.
class pubpoint_api_t
{
public:
  pubpoint_api_t(mp4_process_context_t& context, uint32_t method);

  /// Feeds one piece of the body ([first, last), at most 8192 bytes) or,
  /// with an empty range, ends it (GET and DELETE get only the empty
  /// range). Returns an HTTP status; one outside 200-299 ends the request
  /// (its code and text stored in the context); a final 201 is answered
  /// with Content-Length 0.
  int handle(uint8_t const* first, uint8_t const* last);

  mp4_process_context_t& context_;
  uint32_t method_;
  std::unique_ptr<ism_t> ism_;
  std::string body_;
};

/// Checks the request's manifest path and makes its handler. 200: *handler
/// is set. Any other status is the answer (code and text in the context),
/// and no handler is made. Never throws.
int pubpoint_api_create(pubpoint_api_t** handler,
                        mp4_process_context_t* context, uint32_t method);

/// Destroys the handler; nothing for null.
void pubpoint_api_free(pubpoint_api_t* handler);

/// What PUT keeps of the stored manifest's DRM block: where `drm` (the
/// body's) names a stored key id without its content key, IV or DRM-system
/// data, it takes the stored one; secrets the body carries stay its own.
void keep_stored_secrets(ism_drm_t& drm, ism_drm_t const& stored);

} // namespace trov

#endif
