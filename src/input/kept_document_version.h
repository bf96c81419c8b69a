#ifndef QUILLON_INPUT_KEPT_DOCUMENT_VERSION_H
#define QUILLON_INPUT_KEPT_DOCUMENT_VERSION_H

// The version of a document an input reads whole (an F4M manifest, an HDS
// bootstrap), for the records made of it that the process keeps beyond one
// request. A local file's version is its identity (io/source_identity.h),
// checked by every request at the cost of a stat. A remote document's is
// what its answer said (io/remote_version.h): while that answer is fresh,
// requests use the records without asking the server; after it, the
// document is read again, and the records stay when its validator did.
// A request also uses whatever was read after it started, so that one
// request reads a document at most once.

#include "core/mp4_process_context.h"
#include "core/mp4_uri.h"
#include "io/output_buckets.h"

#include <cstdint>
#include <string>

namespace trov {

struct document_version_t
{
  /// Empty: nothing made of the document is kept.
  std::string validator_;
  bool remote_ = false;
  /// When the answer was read, and until when it is fresh (microseconds
  /// since 1970); for remote documents only.
  uint64_t read_at_ = 0;
  uint64_t fresh_until_ = 0;
};

/// The version of the document at `url` that this request has just read
/// whole. `heuristic` allows a remote answer without Cache-Control or
/// Expires to be fresh for a while after all (see get_remote_version).
/// Empty (not kept) for a scheme other than a local file, http and https,
/// and for an answer or file without validator.
document_version_t read_document_version(mp4_process_context_t& context, url_t const& url,
                                         bool heuristic);

/// Whether records made of `version` of the document at `url` may serve
/// this request without the document being read again.
bool is_document_current(mp4_process_context_t& context, url_t const& url,
                         document_version_t const& version);

/// The whole document (or fragment) at `url`, as buckets_file_create
/// gives it, but a remote one in a single answer: read in parts, its first
/// part would be fetched to learn its size and the rest after it.
unique_buckets_ptr read_whole_document(mp4_process_context_t& context, url_t const& url);

} // namespace trov

#endif
