#ifndef QUILLON_INPUT_F4M_KEPT_INPUT_H
#define QUILLON_INPUT_F4M_KEPT_INPUT_H

// What an HDS input gives every request alike, kept in the process's cache
// (mp4/cache/track_index_cache.h) under its one bound: the parsed F4M document,
// each bootstrap read from its own URL, and what the last fragment of each
// stream tells of its tracks. Each is kept by the version of the document
// it was made of (input/kept_document_version.h): a local file by its
// identity, a remote one by its answer's validator for as long as the
// answer is fresh. A live bootstrap grows all the time: without a lifetime
// of its server's own it is read again by every request. What a last
// fragment tells is kept with the version of the manifest: the codecs of a
// stream do not change while its manifest stays. Only what was read
// without failure is kept.

#include "core/mp4_process_context.h"
#include "core/mp4_uri.h"
#include "input/f4f_fragment_reader.h"
#include "io/output_buckets.h"
#include "mp4/hds_bootstrap.h"

#include <functional>
#include <string>

namespace trov {

struct f4m_input_t;

/// The F4M document at `url`: the one kept for its version, else the one
/// `parse` makes of its bytes, read whole now (and kept when it has a
/// version). Its validator_ names that version (empty: not kept).
f4m_input_t load_kept_f4m_manifest(
  mp4_process_context_t& context, url_t const& url,
  std::function<f4m_input_t(buckets_t*)> const& parse);

/// The bootstrap at `url`, as load_kept_f4m_manifest.
abst_t load_kept_f4m_bootstrap(mp4_process_context_t& context, url_t const& url,
                               std::function<abst_t(buckets_t*)> const& parse);

/// What the last fragment of stream `stream` (its URL and bootstrap id) of
/// the manifest `input` tells: the one kept for the manifest's version,
/// else what `scan` finds (kept when it returns TROV_OK).
trov_result scan_kept_f4m_stream(f4m_input_t const& input, std::string const& stream,
                                 flv_sample_entries_t& entries,
                                 std::function<trov_result(flv_sample_entries_t&)> const& scan);

} // namespace trov

#endif
