#ifndef QUILLON_MP4_MP4_EDITS_H
#define QUILLON_MP4_MP4_EDITS_H

// The edit list of a track (edts/elst) and its arithmetic: moving time
// ranges between media and presentation time, pruning a list for a movie
// header, and the leading empty edit of a stored track.

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace trov {

struct edts_i;
struct moov_i;
struct trak_i;

/// One edit (elst entry).
struct edit_t
{
  /// Movie timescale.
  uint64_t segment_duration_ = 0;
  /// Media timescale; -1 for an empty edit.
  int64_t media_time_ = 0;
  int16_t media_rate_integer_ = 1;
  int16_t media_rate_fraction_ = 0;
};

/// An edit list.
struct edts_t
{
  edts_t() = default;
  /// From an edts view (zero or one elst).
  explicit edts_t(edts_i const& edts);

  /// The media time of the first edit after a leading empty edit; 0 when
  /// there is none or it is negative.
  uint64_t get_media_time() const;

  bool empty() const { return edits_.empty(); }

  std::vector<edit_t> edits_;
  /// Written as version 0 (32-bit fields), as the readers of fragmented
  /// files expect it, when every value fits; else, and by default, as
  /// version 1.
  bool compact_ = false;
};

/// A half-open time range [start_, end_) in one timescale; an end of
/// UINT64_MAX runs to the end of the track.
struct time_range_t
{
  uint64_t start_ = 0;
  uint64_t end_ = UINT64_MAX;
};

/// Media times to presentation times: both ends reduced by the first edit's
/// media time (which must not be negative: "media_time >= 0"), each clamped
/// at 0. An empty list leaves the range as it is.
time_range_t apply_edits(edts_t const& edts, time_range_t range);

/// Presentation times to media times: after a leading empty edit, the next
/// edit's non-negative media time is added to a start that is not 0 and an
/// end that is not UINT64_MAX.
time_range_t add_edit_offset(time_range_t range, edts_t const& edts);

/// Rescales every segment duration from `source_timescale` to
/// `target_timescale` and returns their sum; then drops a trailing empty
/// edit, with `collapse` keeps only the first real edit with duration 0,
/// and drops a lone edit at media time 0.
uint64_t prune(edts_t& edts, uint32_t source_timescale,
               uint32_t target_timescale, bool collapse);

/// "[i] edit_duration=d media_time=m\n" per edit; "<empty>\n" for none.
void print_edits(std::ostream& os, edts_t const& edts);

/// The length of the track's leading empty edit in its media timescale (0
/// without one): where its first sample's decode time lies.
uint64_t get_leading_empty_edit_ticks(moov_i const& moov, trak_i const& trak);

} // namespace trov

#endif
