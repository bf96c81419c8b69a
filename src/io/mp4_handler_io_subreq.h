#ifndef QUILLON_IO_MP4_HANDLER_IO_SUBREQ_H
#define QUILLON_IO_MP4_HANDLER_IO_SUBREQ_H

// The sub-request I/O handler: remote http/https resources read through the
// processing context's download callback, which the web-server glue installs
// to fetch byte ranges with sub-requests that its proxy modules serve. Each
// requested range is one download; the body arrives in a bucket chain that
// is flattened on first use. Read-only.

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "io/mp4_handler_io.h"
#include "io/mp4_handler_io_http.h"

#include <cstdint>
#include <memory>

struct mp4_process_context_t;

namespace trov {

/// The result code of a sub-request status: as http_status_to_result, and
/// 502 gives TROV_502.
trov_result subreq_status_to_result(long status);

} // namespace trov

/// A new sub-request handler for `url`; the context must carry a download
/// callback (TROV_500 otherwise). The header pairs are kept but not used.
/// Statistics: "last_modified" (microseconds since 1970 of the last
/// download, "0" before) and those of the base. flush fails with TROV_500
/// "flush: not implemented for subreq".
///
/// A failed download throws the mapped code with the text "HTTP GET <url>
/// failed, status=<status>".
std::unique_ptr<trov_handler_io_t> create_handler_io_subreq(
  mp4_process_context_t* context, trov::url_t const& url,
  trov::http_headers_t headers, uint32_t flags);

#endif
