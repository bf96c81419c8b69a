#ifndef QUILLON_TIMED_TEXT_MUX_WVTT_H
#define QUILLON_TIMED_TEXT_MUX_WVTT_H

// Turning the cues of a WebVTT document into a text track of wvtt samples,
// so that a subtitle file can be served like any other track.

#include "mp4/model/mp4_sample_table.h"
#include "timed_text/srt_reader.h"

#include <cstdint>
#include <memory>

namespace trov {

/// The timescale of wvtt tracks made from cues: milliseconds.
constexpr uint32_t wvtt_timescale = 1000;

/// The most sample bytes one document may make (overlapping cues are
/// repeated in every sample they cover).
constexpr uint64_t wvtt_max_sample_bytes = 64 * 1024 * 1024;

/// The milliseconds of a cue time: one microsecond added, then truncated,
/// so that 999999 gives 1000.
uint64_t wvtt_time_ms(uint64_t microseconds);

/// A cue is muxable when it spans at least one millisecond, ends before
/// UINT32_MAX milliseconds and has a payload.
bool is_muxable_cue(webvtt_cue_t const& cue);

/// The wvtt track of `webvtt`'s cues at timescale 1000: the timeline cut at
/// every cue start and end, each sample holding a vttc box per cue active
/// during it (a vsid on cues cut over several samples, their comments as
/// vtta in their first sample), vtte samples in the gaps, and the header as
/// the sample entry's configuration. No cues give no samples.
///
/// Cues must be muxable and in the order of their start times in
/// milliseconds; others fail with TROV_415, as do cues that would make more
/// than wvtt_max_sample_bytes.
std::shared_ptr<sample_table_t> mux_wvtt(webvtt_t const& webvtt);

} // namespace trov

#endif
