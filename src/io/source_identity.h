#ifndef QUILLON_IO_SOURCE_IDENTITY_H
#define QUILLON_IO_SOURCE_IDENTITY_H

// What names one version of a stored resource, for caches of data derived
// from its bytes that outlive a request: the resource's URL (a local
// file's without the query a request carried on to it), its size and
// its modification as its handler reports it (for local files, device,
// inode and nanosecond times as well). A changed resource gets another
// identity; a resource whose changes cannot be told gets none.

#include "core/mp4_uri.h"

#include <string>

struct buckets_t;
struct mp4_process_context_t;
class trov_handler_io_t;

namespace trov {

/// The identity of the resource behind `handler`, or empty when the handler
/// cannot tell its versions apart: its size is unknown, or it reports no
/// modification time ("last_modified" unanswered or 0, as for a data URL,
/// standard input or an HTTP answer without Last-Modified).
std::string get_handler_identity(trov_handler_io_t& handler);

/// The identity of the resource at `url` as this request's handler for it
/// reports it (opening it, reading none of its bytes); empty for standard
/// input, a data URL, or a resource that cannot be opened (reading it then
/// fails as it would).
std::string get_url_identity(mp4_process_context_t& context, url_t const& url);

/// The identity of the resource when the chain is exactly one link over the
/// whole of it (as buckets_file_create makes before anything is read);
/// empty for any other chain (heap bytes, a part of a resource, several
/// resources).
std::string get_source_identity(buckets_t const* buckets);

} // namespace trov

#endif
