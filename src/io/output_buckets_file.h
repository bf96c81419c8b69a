#ifndef QUILLON_IO_OUTPUT_BUCKETS_FILE_H
#define QUILLON_IO_OUTPUT_BUCKETS_FILE_H

// Bucket chains over resources: a chain for a byte range of a URL, for
// standard input or for any pull reader, and writing a chain to a URL, with
// a safe replace for local files.

#include "core/mp4_uri.h"
#include "io/output_bucket.h"
#include "io/output_buckets.h"

#include <cstdint>
#include <memory>

struct mp4_process_context_t;

namespace trov {

/// A chain of the bytes [offset, offset + size) of the resource; size
/// UINT64_MAX means up to the end. The content type is the URL's MIME type
/// when it has one (trov::get_mime_type), else "video/mp4".
/// - stdin: all of standard input, read now into one heap link (offset and
///   size unused);
/// - data: one heap link with the decoded payload; a range fails the check
///   "offset == 0 && size == UINT64_MAX";
/// - anything else: one file link over the handler of the context's
///   handler-io cache, nothing read yet, except that for size UINT64_MAX the
///   first 65536 bytes are prefetched to learn the resource size. A range
///   that holds no byte (an empty resource, an offset at or past its end)
///   gives an empty chain.
/// At log level 4 and above logs "buckets_file_create(<url>[,offset,size])"
/// at debug level ("data" for a data URL, secrets of the URL masked).
unique_buckets_ptr buckets_file_create(mp4_process_context_t* context,
                                       url_t const& url, uint64_t offset,
                                       uint64_t size);

/// A chain of one stream link over standard input.
unique_buckets_ptr buckets_stdin_create();

/// A chain of one stream link over `reader`, which it takes over.
unique_buckets_ptr buckets_stream_create(
  std::unique_ptr<bucket_stream_reader_t> reader);

/// Appends the chain to the resource and consumes it: an empty chain opens
/// nothing; otherwise the URL is opened for writing through the context's
/// open callback and every link is written, in order, at the resource's end
/// (trov_handler_io_t::write). Links without bytes are dropped. On failure
/// the links written are gone from the chain, the rest remains.
void buckets_write_url(mp4_process_context_t* context, buckets_t* buckets,
                       url_t const& url);

/// Replaces a local file (a file URL or a plain absolute path) with the
/// chain's bytes; an empty chain makes an empty file. The bytes go to a
/// temporary file of the target (temporary_file_t: named target + ".kvx." +
/// pid + "." + a random suffix, mode 0600, created exclusively, the target's
/// leftovers removed first), then are made durable and the file, given the
/// target's previous mode (0640 for a new target), is renamed over the
/// target. On failure the temporary file is removed and the target is
/// untouched. Any other URL is written with buckets_write_url.
void buckets_write_file(mp4_process_context_t* context, buckets_t* buckets,
                        url_t const& url);

} // namespace trov

#endif
