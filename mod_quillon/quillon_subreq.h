#ifndef QUILLON_MOD_QUILLON_SUBREQ_H
#define QUILLON_MOD_QUILLON_SUBREQ_H

// Downloads through the web server: with KvxEnableSubreq the core asks for a
// byte range of a remote URL; it becomes a sub-request to an internal URI
// that the server's reverse proxy (mod_proxy, mod_proxy_http) answers, and an
// output filter collects the body into the core's buckets.
//
// Only sub-requests that this module made are served on the internal URI:
// the parent request carries a note naming the exact internal URI while the
// sub-request is looked up and run. Any other request for it is declined.

#include <httpd.h>
#include <util_filter.h>

#include <cstdint>

struct buckets_t;

namespace trov {
namespace httpd {

/// The internal URI of sub-request downloads.
constexpr char const subreq_uri[] = "/kvx_internal_subreq";

/// The download callback installed in the processing context; `data` is the
/// main request. Returns the HTTP status of the transfer, 502 without the
/// proxy modules, -102 when the sub-request could not be set up.
int32_t download_callback(void* data, char const* url, uint64_t* offset,
                          uint32_t* size, uint64_t* total, buckets_t* buckets);

/// translate_name (first): hands this module's sub-requests to the proxy.
int subreq_translate(request_rec* r);

/// Registers the "KvxSubReqFilter" output filter.
void register_subreq_filter();

/// True when both proxy modules are loaded (tested once per process).
bool proxy_modules_present();

} // namespace httpd
} // namespace trov

#endif
