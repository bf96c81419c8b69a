#ifndef QUILLON_IO_MP4_HANDLER_IO_OPEN_H
#define QUILLON_IO_MP4_HANDLER_IO_OPEN_H

// Opening a resource by URL: the I/O-handler factory that the processing
// context installs as its open callback, and reading a whole resource.

#include <cstdint>
#include <vector>

struct mp4_process_context_t;
class trov_handler_io_t;

namespace trov {
struct url_t;
} // namespace trov

/// Opens the resource named by `url` (a zero-terminated URL or absolute
/// path) with `flags` (open mode in bits 0 and 1, trov::io_flag_no_mmap)
/// and returns a new handler that the caller owns:
/// - http and https: the HTTP handler, or the sub-request handler when the
///   context has a download callback and the mode is read. Without a
///   download callback and with both S3 keys configured, the request is
///   signed first: version 4 with a region, else version 2; as headers when
///   s3_use_headers_ is set, else in the query.
/// - data: the data-URL handler.
/// - file URLs, absolute paths, stdin: and stdout:: the read-based file
///   handler, except for read-write mode with mapping on, which gets the
///   memory-mapped one. Sources are never mapped: a file that shrinks under
///   a mapping kills the process on the next touch of a page it lost
///   (SIGBUS), and stored media may be replaced or truncated while they are
///   served. A read-write file is the writer's own.
/// At log level 4 and above each signing step and creator call is logged at
/// debug level as "<step>(<url>)", the URL as it was before signing with its
/// secrets masked.
///
/// A relative reference fails with TROV_400 "<url> must be absolute"; any
/// other scheme fails with TROV_400 "unsupported URL scheme '<scheme>' in
/// <url>" (so ftp://h/etc/passwd never reads /etc/passwd).
trov_handler_io_t* create_handler_io(mp4_process_context_t* context,
                                     char const* url, uint32_t flags);

/// create_handler_io with trov::io_flag_no_mmap added to the flags.
trov_handler_io_t* create_handler_io_no_mmap(mp4_process_context_t* context,
                                             char const* url, uint32_t flags);

namespace trov {

/// Appends every byte of the resource to `bytes`: the URL is opened for
/// reading with create_handler_io (not the context's open callback) and
/// read whole (at most 4 GiB - 1). The handler is released also on failure;
/// bytes appended before a failure stay.
void read_url_to_vector(mp4_process_context_t* context, url_t const& url,
                        std::vector<uint8_t>& bytes);

} // namespace trov

#endif
