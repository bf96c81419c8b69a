#ifndef QUILLON_MANIFEST_PRESENTATION_CACHE_H
#define QUILLON_MANIFEST_PRESENTATION_CACHE_H

// What every request for a stored presentation reads again otherwise, kept
// in the process's cache (mp4/track_index_cache.h) under its one bound: the
// server manifest as its SMIL document gives it, before a request applies
// its options and filter, and the track a manifest record takes from its
// source, with what the source adds to the manifest.
//
// Each record is keyed by the identity of the resource it was read from
// (io/source_identity.h): a manifest or source replaced or rewritten is
// read afresh. A resource without identity (an answer without validator,
// standard input, a data URL) is read on every request, and so is what
// depends on more than the one resource: a manifest whose DRM block reads
// key files, a live publishing point. Only what was read without failure
// is kept; requests change their own copies.

#include "core/mp4_process_context.h"
#include "manifest/ism.h"
#include "manifest/ism_input.h"
#include "mp4/mp4_records_protection.h"
#include "mp4/mp4_track.h"
#include "mp4/track_index_cache.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class trov_handler_io_t;

namespace trov {

/// Reads the SMIL document behind `handler` into `ism`, which holds nothing
/// but its URL yet (as ism_t(url) made it): the document's whole model
/// replaces it. The model comes from the process's cache when this version
/// of the document has been read before. Failures as ism_t::open.
void open_server_manifest(mp4_process_context_t& context, ism_t& ism,
                          trov_handler_io_t& handler);

/// What a manifest record takes from its source: the one track it stands
/// for, the source's protection-system headers and whether the source is
/// branded for the preset.
struct source_track_t : cached_record_t
{
  explicit source_track_t(trak_t trak) : trak_(std::move(trak)) {}

  trak_t trak_;
  std::vector<pssh_t> pssh_;
  bool preset_input_ = false;

  std::size_t memory_size() const override;
};

/// The track that `input` (one track type and id, attributes) takes from
/// its source: from `read` when the source is not a scanned media file
/// with an identity, or this version of it has not been read with these
/// attributes before; the result is then kept. What `read` throws
/// propagates and nothing is kept.
std::shared_ptr<source_track_t const> get_source_track(
  mp4_process_context_t& context, ism_input_t const& input,
  std::function<source_track_t()> const& read);

} // namespace trov

#endif
