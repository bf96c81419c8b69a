#ifndef QUILLON_INPUT_VOD2LIVE_LOOP_H
#define QUILLON_INPUT_VOD2LIVE_LOOP_H

// The length of one pass of a vod2live loop: one length for the whole
// presentation, so that its tracks start every pass together. Tracks that
// loop by their own lengths drift apart by the difference on every pass
// (20.02 s of AAC against 20 s of video: 20 ms more each pass).

#include "core/mp4_process_context.h"
#include "input/mp4_backend.h"
#include "manifest/ism.h"
#include "mp4/fragment_timeline.h"
#include "mp4/load/segmenter.h"
#include "mp4/model/mp4_fragment_samples.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace trov {

/// How far back from the live point (microseconds) a vod2live manifest
/// lists fragments.
constexpr uint64_t vod2live_window = 30000000;

/// One pass, units_ / unit_rate_ seconds. unit_rate_ divides every track
/// timescale of the presentation, so the pass is a whole number of ticks in
/// each of them and no track gains or loses a tick over any number of
/// passes.
struct vod2live_loop_t
{
  uint64_t units_ = 0;
  uint32_t unit_rate_ = 1;
  /// Where the first pass starts, in the same units: 0 for a presentation
  /// with an MP4 source (its tracks start at 0), else the earliest start of
  /// its streams (a transport stream's times start where its encoder
  /// began). Pass p runs from start + p * pass.
  uint64_t start_units_ = 0;

  /// The pass in ticks of `timescale`, one that unit_rate_ divides.
  uint64_t in_timescale(uint32_t timescale) const;

  /// The start of the first pass in ticks of `timescale`.
  uint64_t start_in_timescale(uint32_t timescale) const;
};

/// The pass for tracks that end at `ends` (each a time and its timescale,
/// neither 0): the longest track, rounded up to the next whole unit of the
/// timescales' greatest common divisor. The longest, so that no track's
/// samples are cut and none of a pass overlaps the next; the shorter tracks
/// are padded up to it. Fails with TROV_500 without a track.
vod2live_loop_t make_vod2live_loop(std::vector<std::pair<uint64_t, uint32_t>> const& ends);

/// The pass of a vod2live presentation: over every track but timed metadata
/// of `source` and of every stored MP4 and MPEG-TS source the records name (not only
/// the tracks a request's filter keeps, so that every request loops
/// alike), each ending at its last fragment boundary for `delivery`.
vod2live_loop_t get_vod2live_loop(mp4_process_context_t& context, ism_t const& ism,
                                  delivery_request_t delivery, url_t const& source);

/// A later pass: the fragment's timeline and the ones looked ahead to go on
/// from the passes before it, as its samples do.
void shift_vod2live_timeline(fragment_timeline_t& timeline, uint64_t offset);

/// A track shorter than its pass: its last sample lasts until the pass
/// ends, so that the track runs on without a gap into the next pass.
void pad_vod2live_samples(fragment_samples_t& samples, uint64_t end);

/// vod2live (fragment_timelines_window.h) over passes that start at the
/// loop's start rather than at 0, in ticks of `timescale`.
fragment_timelines_t vod2live_timelines(std::vector<segment_times_t> const& periods,
                                        vod2live_loop_t const& loop, time_span_t window,
                                        uint32_t timescale);

/// The samples of a companion track (one muxed with a lead track) for a
/// span of a later pass of a vod2live loop: `inner` is asked for the same
/// span of the first pass, cut at the pass's end, and its samples are moved
/// by the whole passes. `loop` is one pass in ticks of `timescale`, the
/// track's own (neither 0); the first pass starts at `start` ticks.
std::unique_ptr<timespan_backend> create_vod2live_timespan_backend(
  std::unique_ptr<timespan_backend> inner, uint64_t loop, uint64_t start, uint32_t timescale);

} // namespace trov

#endif
