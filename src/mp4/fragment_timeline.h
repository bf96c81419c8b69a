#ifndef QUILLON_MP4_FRAGMENT_TIMELINE_H
#define QUILLON_MP4_FRAGMENT_TIMELINE_H

// Where the fragments of a track begin and end, kept as runs of equal
// duration (the start / duration / repeat form of a DASH SegmentTimeline),
// so that manifests of long tracks never list every fragment. Timelines are
// values: builders return them, callers trim and rescale their copies.

#include <cstdint>
#include <vector>

namespace trov {

/// repeat_ + 1 fragments of duration d_ starting at t_, t_ + d_, ...
struct fragment_run_t
{
  uint64_t t_ = 0;
  uint64_t d_ = 0;
  uint32_t repeat_ = 0;

  /// t_ + (repeat_ + 1) * d_.
  uint64_t end() const { return t_ + (uint64_t(repeat_) + 1) * d_; }
};

bool operator==(fragment_run_t const& a, fragment_run_t const& b);

struct fragment_timeline_t
{
  /// Timescale 1, no fragments.
  fragment_timeline_t() = default;

  /// One fragment per pair of neighbouring `times` (ascending, at least
  /// one): k times give k - 1 fragments.
  fragment_timeline_t(std::vector<uint64_t> const& times, uint32_t timescale);

  /// Appends the fragment [t, t + d): it extends the last run when it has
  /// that run's duration and starts at its end, else it opens a new run.
  void add(uint64_t t, uint64_t d);

  /// Fails with "!times_.empty()" without runs.
  uint64_t get_start_time() const;
  uint64_t get_end_time() const;
  /// Where the last fragment begins; fails as above.
  uint64_t get_last_start_time() const;

  bool empty() const { return size_ == 0; }
  uint32_t size() const { return size_; }

  /// Every fragment but possibly the last has one duration.
  bool is_fixed_duration() const;

  /// All times converted to `timescale`, rounding each absolute start and
  /// end down; rounding may split runs.
  void rescale(uint32_t timescale);

  /// The distinct start and end times of all fragments, in order (a gap
  /// between runs shows both its ends); an empty timeline gives {0}.
  std::vector<uint64_t> get_boundaries() const;

  /// Drop n fragments at the front (raising first_sequence_number_) or at
  /// the back.
  void remove_front(uint64_t n);
  void remove_back(uint64_t n);

  uint32_t timescale_ = 1;
  uint32_t size_ = 0;
  uint64_t max_duration_ = 0;
  /// The 0-based number of the first fragment in the track's numbering.
  uint64_t first_sequence_number_ = 0;
  std::vector<fragment_run_t> times_;
  /// Live only: microseconds since 1970 at which media time 0 of these
  /// fragments was live (each became available that long after it ended);
  /// 0 when the times are wall-clock times themselves or nothing tells.
  int64_t live_anchor_ = 0;
  /// Live only: these fragments come from an encoder that took over from
  /// the one before (the previous timeline of the list).
  bool new_encoder_ = false;
  /// Live only: where the push of these fragments began, which may lie
  /// before the first of them (UINT64_MAX: not known), and whether it was
  /// the presentation's first push.
  uint64_t session_start_ = UINT64_MAX;
  bool first_session_ = false;
};

/// Calls f(start, duration) for every fragment of `timeline` in order.
template<class F>
void for_each_fragment(fragment_timeline_t const& timeline, F&& f)
{
  for(fragment_run_t const& run : timeline.times_)
  {
    uint64_t t = run.t_;
    for(uint64_t i = 0; i <= run.repeat_; ++i, t += run.d_)
      f(t, run.d_);
  }
}

/// An ordered list of timelines (one per period or contiguous stretch).
struct fragment_timelines_t
{
  /// Rescales every timeline whose timescale differs from `timescale`.
  void rescale(uint32_t timescale);

  /// Latest end minus earliest start over the non-empty timelines; 0 when
  /// there is none.
  uint64_t get_duration() const;

  /// Drops what ends before `time` (the start of a live window).
  void clamp_begin(uint64_t time);

  /// Drops the last fragment when it ends after `end`; `end` must not lie
  /// before the start of that fragment.
  void clamp_end(uint64_t end);

  /// Drops the last fragment of the list.
  void remove_end();

  /// Drops the last fragment when it does not complete a slot of the grid
  /// of `fragment_duration` (x_ / y_ seconds) at `timescale`: the timelines
  /// hold one fragment per slot, numbered from first_sequence_number_, and
  /// the last one is complete once it ends in a later slot than its own (a
  /// slot's first fragment may start a little before the slot).
  void remove_incomplete_end(uint32_t fragment_duration_x,
                             uint32_t fragment_duration_y, uint32_t timescale);

  std::vector<fragment_timeline_t> timelines_;
};

} // namespace trov

#endif
