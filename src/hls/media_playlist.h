#ifndef QUILLON_HLS_MEDIA_PLAYLIST_H
#define QUILLON_HLS_MEDIA_PLAYLIST_H

// The media playlist of one selection of tracks: one segment per fragment
// of the given timelines, with durations, discontinuities, gaps, program
// date times, key tags (with key rotation), date ranges and the own
// "#KVX-X-TIMESTAMP-MAP" tag; and the text of the model.

#include "core/mp4_process_context.h"
#include "core/mp4_types.h"
#include "core/mp4_uri.h"
#include "drm/cpix.h"
#include "drm/cpix_evaluator.h"
#include "hls/hls_key_tags.h"
#include "input/m3u8_types.h"
#include "io/bucket_writer.h"
#include "manifest/client_manifest.h"
#include "manifest/ism.h"
#include "mp4/fragment_timeline.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_records_event.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace trov {
namespace hls {

/// Marks a fragment run that stands for no fragment at all.
constexpr uint32_t empty_run_repeat = 0xFFFFFFFFu;

/// Wall-clock times start after this one (2014-03-01T12:36:20.999999Z);
/// earlier program date times are media times and are not printed.
constexpr int64_t wall_clock_epoch_us = 1393677380999999;

/// Builds the media playlist of `timelines` (already rescaled to the
/// output timescale) and prints it through `writer`. `segment_url` holds
/// "__Number__" where each segment's sequence number goes; `digest` is the
/// SHA-256 of the request's track selection; `events` become date ranges.
void write_media_playlist(bucket_writer& writer,
                          mp4_process_context_t const& context,
                          ism_t const& ism,
                          optional<cpix::cpix_t> const& cpix,
                          url_t const& segment_url,
                          create_client_manifest& builder,
                          fragment_timelines_t const& timelines,
                          bool i_frames_only,
                          std::array<uint8_t, 32> const& digest,
                          std::vector<emsg_t> const& events);

/// Prints a media playlist model with `created_with` as generator text.
void write_media_playlist_text(bucket_writer& writer,
                               media_playlist_t const& playlist,
                               std::string const& created_with);

/// Prints one segment with the tags before it.
void write_segment(bucket_writer& writer, extinf_t const& segment);

/// Prints a date range with its comment lines (a range with a warning is
/// printed as a comment; a range whose only SCTE-35 part is an empty
/// SCTE35-IN is not printed).
void write_daterange_lines(bucket_writer& writer,
                           ext_x_daterange_t const& daterange);

/// The template text with its first "__Number__" replaced by `number`.
std::string make_segment_uri(std::string const& segment_url, uint64_t number);

/// The template text without its first "__Number__" and the character
/// before it: the name of the initialisation segment.
std::string make_init_segment_uri(std::string const& segment_url);

/// The EXTINF durations, in microseconds, that the media playlist of
/// `timelines` gives its segments, one per fragment in order; a gap's is
/// 0. `live`: as the playlist of a presentation that still grows.
std::vector<uint64_t> get_segment_durations(ism_t const& ism,
                                            fragment_timelines_t const& timelines, bool live);

/// EXTINF durations of the segments of `timeline`, which start at `index`,
/// cut to whole 100 microseconds.
void set_durations_flt(media_playlist_t& playlist, std::size_t index,
                       fragment_timeline_t const& timeline);

/// Whole-second EXTINF durations (versions 1 and 2). Live: each duration
/// rounded on its own; otherwise rounded against the running rounded
/// position, so that the error does not add up. At least 1 s; gaps stay 0.
void set_durations_int(media_playlist_t& playlist, std::size_t index,
                       fragment_timeline_t const& timeline, bool live);

/// Key tags of the segments of `timeline` (from `index` on) over the key
/// periods that `evaluator` gives for `trak` (under the manifest's
/// allow_unencrypted); `deduplicator` carries the key tags in force from
/// segment to segment. A clear track's key without its content key is
/// refused here already (require_cek).
void add_segment_keys(media_playlist_t& playlist, std::size_t index,
                      trak_t const& trak,
                      cpix::cpix_evaluator_t const& evaluator,
                      ism_t const& ism,
                      fragment_timeline_t const& timeline, uint32_t timescale,
                      std::array<uint8_t, 32> const& digest,
                      drm_deduplicator_t& deduplicator);

} // namespace hls
} // namespace trov

#endif
