#ifndef QUILLON_MANIFEST_PRESENTATION_CACHE_H
#define QUILLON_MANIFEST_PRESENTATION_CACHE_H

// What every request for a stored presentation reads again otherwise, kept
// in the process's cache (mp4/cache/track_index_cache.h) under its one bound: the
// server manifest as its SMIL document gives it, before a request applies
// its options and filter, and the track a manifest record takes from its
// source, with what the source adds to the manifest.
//
// Each record is keyed by the identity of the resource it was read from
// (io/source_identity.h): a manifest or source replaced or rewritten is
// read afresh. A resource without identity (an answer without validator,
// standard input, a data URL) is read on every request, and so is what
// depends on more than the one resource: a manifest whose DRM block reads
// key files. A live publishing point's server manifest is kept too (its
// streams and timeline are in its database, read by every request). Only
// what was read without failure is kept; requests change their own copies.

#include "core/mp4_process_context.h"
#include "manifest/ism.h"
#include "manifest/ism_input.h"
#include "mp4/cache/track_index_cache.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_records_protection.h"

#include <cstddef>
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

/// The bytes a copy of `ism` holds beside its own size, roughly: its
/// tracks' models and its protection-system headers.
std::size_t get_manifest_memory_size(ism_t const& ism);

/// Whether the presentation that the media file at `url` makes by itself
/// (see get_media_manifest_key) is kept for the version of the file on
/// disk now; `never` for what is not kept as one record: a server manifest
/// (its sources and key files are kept apart, or not at all), a resource
/// without identity.
enum class presentation_keeping_t { kept, missing, never };
presentation_keeping_t get_presentation_keeping(mp4_process_context_t& context, url_t const& url);

/// The key under which the presentation that the media file of `input`
/// makes by itself (read with `flags`, see ism_add_input) is kept: empty
/// when it is not kept, as for get_source_track_key.
std::string get_media_manifest_key(mp4_process_context_t& context, ism_input_t const& input,
                                   uint32_t flags);

/// Fills `ism`, which holds no track yet, with the presentation kept under
/// `key` for this very version of its file, under the URL `ism` has (its
/// query may differ from the one of the request that read the file).
/// False, leaving `ism` as it was, when none is kept.
bool open_kept_media_manifest(std::string const& key, ism_t& ism);

/// Keeps the presentation that a media file made by itself in `ism`, read
/// without failure, under `key` (nothing when empty).
void keep_media_manifest(std::string const& key, ism_t const& ism);

/// The fields of `input` besides its source that decide what reading it
/// gives (filter, attributes), as one text for a key of a kept record.
std::string get_input_key(ism_input_t const& input);

/// The key under which the track that `input` (one track type and id,
/// attributes) takes from its source is kept: empty when it is not kept, as
/// for a source that is neither a scanned media file nor a subtitle file, or
/// has no identity.
std::string get_source_track_key(mp4_process_context_t& context, ism_input_t const& input);

/// The track kept under `key` (from this very version of the source), or
/// null.
std::shared_ptr<source_track_t const> find_source_track(std::string const& key);

/// Keeps `track`, read without failure, under `key` (nothing when empty).
void keep_source_track(std::string const& key, std::shared_ptr<source_track_t const> track);

} // namespace trov

#endif
