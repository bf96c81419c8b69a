#ifndef QUILLON_MP4_MODEL_MP4_SAMPLE_TIME_H
#define QUILLON_MP4_MODEL_MP4_SAMPLE_TIME_H

// Two small time utilities of the reading layer: a walker over the
// time-to-sample runs of a track that gives each sample's decode time and
// jumps to the first sample at or after a time; and time spans whose two
// ends each carry their own timescale, compared exactly, kept in sorted
// lists without overlaps.

#include "mp4/mp4_table_view.h"
#include "mp4/mp4_views_sample_table.h"

#include <cstdint>
#include <vector>

namespace trov {

/// Walks the runs of a time-to-sample box. The stts view was checked when
/// it was built; the walker trusts it.
class samples_time_t
{
public:
  explicit samples_time_t(stts_i const& stts) : runs_(stts.entries()) {}

  /// A position in the run table with the run's fields; the end position is
  /// one past the last run.
  class run_t
  {
  public:
    run_t(table_i<stts_entry> const& runs, uint32_t index)
      : runs_(runs), index_(index)
    {
    }
    uint32_t get_count() const { return runs_[index_].sample_count_; }
    uint32_t get_delta() const { return runs_[index_].sample_delta_; }
    uint32_t index() const { return index_; }
    run_t& operator++() { ++index_; return *this; }
    run_t& operator--() { --index_; return *this; }
    bool operator==(run_t const& o) const { return index_ == o.index_; }
    bool operator!=(run_t const& o) const { return index_ != o.index_; }

  private:
    table_i<stts_entry> runs_;
    uint32_t index_;
  };

  class const_iterator
  {
  public:
    /// At the first run with run index 0, the given sample index and
    /// decode time (the start of the table when both are 0). Leading runs
    /// without samples are passed over.
    const_iterator(samples_time_t const& walker, uint32_t sample_index,
                   uint64_t dts);

    /// The next sample; not past the last one.
    const_iterator& operator++();
    /// The previous sample; not before the first one.
    const_iterator& operator--();
    /// Moves `n` samples forward run by run; not past the last sample.
    void advance(uint32_t n);
    /// A copy moved to the first sample whose decode time is at or after
    /// `time`, or to the end of the table; never moves backwards.
    const_iterator advance_to_time(uint64_t time) const;

    /// The 0-based sample index.
    uint32_t get_sample_index() const { return sample_index_; }
    /// The decode time of the sample, in the media timescale.
    uint64_t get_dts() const { return dts_; }
    /// The index of the sample inside its run.
    uint32_t get_run_sample_index() const { return stts_sample_index_; }
    /// Whether the iterator is past the last run.
    bool at_end() const { return stts_ == walker_->last(); }

  private:
    void move_to_time(uint64_t time);
    // Moves on to the next run that still has samples once the current one
    // is used up.
    void skip_used_runs();

    samples_time_t const* walker_;
    uint32_t sample_index_;
    run_t stts_;
    /// Below the run's count unless at the end.
    uint32_t stts_sample_index_ = 0;
    uint64_t dts_;
  };

  /// The first sample, at decode time 0.
  const_iterator begin() const { return const_iterator(*this, 0, 0); }

  /// The position one past the last run.
  run_t last() const { return run_t(runs_, runs_.size()); }

private:
  table_i<stts_entry> runs_;
};

/// A time and its timescale.
struct scaled_time_t
{
  uint64_t time_ = 0;
  uint32_t timescale_ = 1;
};

/// -1, 0 or 1 as a is before, at or after b, compared exactly through
/// 128-bit cross products (1000 at 1000 equals 90000 at 90000).
int compare_scaled_time(scaled_time_t const& a, scaled_time_t const& b);

inline bool operator<(scaled_time_t const& a, scaled_time_t const& b)
{
  return compare_scaled_time(a, b) < 0;
}
inline bool operator<=(scaled_time_t const& a, scaled_time_t const& b)
{
  return compare_scaled_time(a, b) <= 0;
}
inline bool operator==(scaled_time_t const& a, scaled_time_t const& b)
{
  return compare_scaled_time(a, b) == 0;
}

/// A half-open span [start, end) whose ends keep their own timescales.
struct scaled_timespan_t
{
  /// 0 to UINT64_MAX, both at timescale 1: the whole presentation.
  scaled_timespan_t();
  /// Fails with "start <= end" (code 13) when start is after end.
  scaled_timespan_t(scaled_time_t const& start, scaled_time_t const& end);

  scaled_time_t start_;
  scaled_time_t end_;
};

/// Adds `span` to a list sorted by start and free of overlaps, merging it
/// with the spans it overlaps or touches. An empty or inverted span adds
/// nothing. On ties the new span's representation of a time is kept.
void insert_scaled_timespan(std::vector<scaled_timespan_t>& list,
                            scaled_timespan_t const& span);

} // namespace trov

#endif
