#ifndef QUILLON_MP4_CACHE_SAMPLE_TABLE_CHECKPOINTS_H
#define QUILLON_MP4_CACHE_SAMPLE_TABLE_CHECKPOINTS_H

// Positions into the sample tables of a progressive track, one every few
// entries, so that loading a window deep into a long track starts its
// walks over the time-to-sample runs, the samples-to-chunk entries and the
// composition-offset runs at the nearest position before the window
// instead of at the first entry. They are the states the walks from the
// first entry pass through, so a load that starts at one gives what the
// full walk gives: the same samples and the same failures.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace trov {

struct moov_i;

/// Entries between two checkpoints of one table.
constexpr uint32_t sample_table_checkpoint_step = 64;

struct sample_table_checkpoints_t
{
  /// The start of a time-to-sample run that holds samples (its first
  /// sample below the sample count): its index, first sample and decode
  /// time (after the leading empty edit).
  struct stts_mark_t
  {
    uint32_t run_ = 0;
    uint32_t sample_ = 0;
    uint64_t dts_ = 0;
  };

  /// A samples-to-chunk entry that the walk reaches without failing, with
  /// the number of samples in the chunks before it.
  struct stsc_mark_t
  {
    uint32_t entry_ = 0;
    uint64_t sample_ = 0;
  };

  /// A composition-offset entry and the number of samples before it.
  struct ctts_mark_t
  {
    uint32_t entry_ = 0;
    uint32_t sample_ = 0;
  };

  /// Whether the whole time-to-sample table was walked without a fault
  /// (enough samples, no time past 64 bits): only then are stts_,
  /// start_offset_ and track_end_ set.
  bool has_stts_ = false;
  /// The leading empty edit's length and the end of the last sample, in
  /// the media timescale.
  uint64_t start_offset_ = 0;
  uint64_t track_end_ = 0;
  /// Ascending; the first at run 0.
  std::vector<stts_mark_t> stts_;
  /// Ascending; empty when not even the first entry can be used.
  std::vector<stsc_mark_t> stsc_;
  /// Ascending; empty when the table has one entry per sample (the walk
  /// then needs none) or no entries.
  std::vector<ctts_mark_t> ctts_;

  /// The bytes held, roughly.
  std::size_t memory_size() const;
};

/// The last of `marks` (ascending in `field`) whose `field` is at or
/// before `value`; null when there is none.
template<class Mark, class T>
Mark const* find_last_mark(std::vector<Mark> const& marks, T value, T Mark::*field)
{
  auto const it = std::upper_bound(marks.begin(), marks.end(), value,
                                   [field](T v, Mark const& mark) { return v < mark.*field; });
  return it == marks.begin() ? nullptr : &*(it - 1);
}

/// The checkpoints of track `track_id`'s movie-box sample table. Never
/// fails: a table the walks would find damaged gets checkpoints only up to
/// the fault (none for the time-to-sample runs), so that loads still reach
/// it and fail as they would without checkpoints.
sample_table_checkpoints_t create_sample_table_checkpoints(moov_i const& moov,
                                                           uint32_t track_id);

} // namespace trov

#endif
