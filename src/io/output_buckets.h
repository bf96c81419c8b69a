#ifndef QUILLON_IO_OUTPUT_BUCKETS_H
#define QUILLON_IO_OUTPUT_BUCKETS_H

// Bucket chains: the response body of a request with its header values, and
// the common container of byte data between components.

#include "io/output_bucket.h"

#include <cstdint>
#include <memory>
#include <string>

/// A chain of links and the response metadata that travels with it. The
/// web-server glue reads the fields directly.
struct buckets_t
{
  /// MIME type; constant text, not owned. "video/mp4" when created.
  char const* content_type_;
  /// Cache-Control text, not owned; null when none.
  char const* cache_control_;
  /// The NUL-terminated entity tag; empty when none.
  char etag_[32];
  /// Microseconds since 1970; 0 when none.
  uint64_t last_modified_;
  uint64_t expires_;
  uint64_t sunset_;
  /// Location text, allocated with malloc and freed by buckets_free; null
  /// when none.
  char* location_;
  /// The head link (no implementation). First link: head_->next().
  bucket_t* head_;
  /// X-KVX-Info1 and X-KVX-Info2 header texts, NUL-terminated.
  char info1_[256];
  char info2_[256];
  /// Link header text, NUL-terminated.
  char link_[512];
};

// Entry points for the web-server glue. They never throw.
extern "C" {

/// A new empty chain (content type "video/mp4"); null when memory is
/// exhausted.
buckets_t* buckets_new();

/// Destroys every link, the head, the Location text and the record
/// (nothing for null).
void buckets_free(buckets_t* buckets);

/// The sum of the links' sizes; UINT64_MAX as soon as one is unknown.
uint64_t buckets_size(buckets_t const* buckets);

/// True when the chain holds no link.
bool buckets_empty(buckets_t const* buckets);

/// Unlinks the link from wherever it is and makes it the last link.
void buckets_insert_tail(buckets_t* buckets, bucket_t* bucket);

} // extern "C"

/// Unlinks the link from wherever it is and makes it the first link.
void buckets_insert_head(buckets_t* buckets, bucket_t* bucket);

/// Destroys every link, leaving the chain empty.
void buckets_clear(buckets_t* buckets);

/// Moves the first `size` bytes of the source chain to the end of the
/// destination chain, splitting a link where the count ends inside it.
/// Fails with TROV_500 "buckets_move(): offset out of range" (moving
/// nothing) when the source holds fewer bytes.
void buckets_move(bucket_t* source_head, uint64_t size,
                  bucket_t* destination_head);

/// Establishes the size of every link in order (stream links are read to
/// their end) and returns the total.
uint64_t buckets_establish_size(buckets_t* buckets);

namespace trov {

/// Frees a chain with buckets_free.
struct buckets_deleter_t
{
  void operator()(buckets_t* buckets) const { buckets_free(buckets); }
};

/// An owned chain.
using unique_buckets_ptr = std::unique_ptr<buckets_t, buckets_deleter_t>;

/// A new empty chain (content type "video/mp4").
unique_buckets_ptr buckets_create();

/// A new chain holding the first `size` bytes, moved out of `buckets`.
unique_buckets_ptr buckets_split(buckets_t* buckets, uint64_t size);

/// Destroys the first `size` bytes. Fails with TROV_500 "buckets_skip:
/// size out of range" when the chain runs out first (what was skipped stays
/// destroyed).
void buckets_skip(buckets_t* buckets, uint64_t size);

/// A new chain with one link per source link over the same implementation.
unique_buckets_ptr buckets_clone(buckets_t const* buckets);

/// A new chain that refers to the whole source range through a
/// bucket_writer: pieces of one heap block become one link, neighbouring
/// resource ranges are joined.
unique_buckets_ptr buckets_copy(buckets_t* buckets);

/// The whole content as contiguous bytes; null for an empty chain. A chain
/// of several links is replaced by one heap link. The pointer stays valid
/// while the chain holds the link it points into.
uint8_t const* buckets_flatten(buckets_t* buckets);

/// The range [offset, offset + size) as contiguous bytes, the rest of the
/// chain left in place.
uint8_t const* buckets_flatten_range(buckets_t* buckets, uint64_t offset,
                                     uint64_t size);

/// Copies every link's bytes in order into `buffer`, which must hold
/// buckets_size(buckets) bytes. Links of unknown size are refused.
void buckets_flatten_to_buffer(buckets_t* buckets, uint8_t* buffer);

/// Computes the entity tag of the response: "kvx-" and the 64-bit XXH3
/// digest (16 upper-case hexadecimal digits), in double quotes, of, link by
/// link in order:
/// - the bytes of heap links and of transform links (a transform runs for
///   it: its output hides what it depends on, a key or file ranges), the
///   first occurrence of `version_tag` in each link counted as "()" (only
///   text answers carry it: the links of audio, video and image answers
///   other than "video/mp4", every chain's first type, are hashed without
///   a search);
/// - for each run of neighbouring file links over one resource, the
///   resource's identity (get_handler_identity; else its URL and size) and
///   the run's offset and length; their bytes are not read.
/// Stream links do not count. The tag is weak ("W/" first) when a file
/// behind a link changed less than a second ago (its "last_changed"
/// statistic): like a web server's tag of a static file, it may then not
/// tell the next change apart.
void buckets_set_etag(buckets_t* buckets, std::string const& version_tag);

/// buckets_set_etag at the time `now` (microseconds since 1970).
void buckets_set_etag(buckets_t* buckets, std::string const& version_tag,
                      uint64_t now);

} // namespace trov

#endif
