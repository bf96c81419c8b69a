#ifndef QUILLON_MP4_MP4_VIEWS_INDEX_H
#define QUILLON_MP4_MP4_VIEWS_INDEX_H

// Read views of the random-access index (mfra, tfra) and the segment index
// (sidx), and the search of segment-index references by time. Same pattern
// as the other views: checked when built, never a copy, no allocation.

#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_records.h"
#include "mp4/mp4_views_movie.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

struct buckets_t;

namespace trov {

// ---------------------------------------------------------------------------
// Random-access index
// ---------------------------------------------------------------------------

/// mfra. Checks, when the payload is not empty, "has_mfro == 1 && \"Need
/// exactly one mfro box\"".
struct mfra_i
{
  explicit mfra_i(box_reader::box_t const& box);
  explicit mfra_i(buckets_t* buckets);

  /// The tfra of `track_id` (every tfra before it is built and checked), or
  /// end().
  box_reader::const_iterator find_tfra(uint32_t track_id) const;

  box_reader::const_iterator end() const { return reader_.end(); }

  box_reader reader_;
  box_reader::const_iterator mfro_;
  /// The first tfra.
  box_reader::const_iterator tfra_;
};

/// tfra. Checks "size_ >= 16 && \"Invalid tfra box\"", "track_id_ &&
/// \"Invalid track_id in tfra box\"" and "size_ >= 16 + size() * stride_ &&
/// \"Invalid tfra box\"" (in 64 bits).
struct tfra_i : full_box_i
{
  explicit tfra_i(box_reader::box_t const& box);

  uint32_t get_track_id() const { return track_id_; }
  /// Byte sizes (1 to 4) of the stored traf, trun and sample numbers.
  uint32_t get_traf_number_size() const { return traf_number_size_; }
  uint32_t get_trun_number_size() const { return trun_number_size_; }
  uint32_t get_sample_number_size() const { return sample_number_size_; }
  /// The entry count.
  uint32_t size() const { return entry_count_; }
  /// Bytes per entry.
  uint64_t stride() const { return stride_; }

  /// Cursor over the entries.
  class const_iterator
  {
  public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = tfra_t::entry_t;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;

    const_iterator() = default;
    const_iterator(tfra_i const* tfra, uint32_t index)
      : tfra_(tfra), index_(index)
    {
    }

    /// The entry, its traf, trun and sample numbers made 0-based. Fails
    /// with "index_ < tfra_->size()".
    value_type operator*() const;
    const_iterator& operator++()
    {
      ++index_;
      return *this;
    }
    /// Fails with "index_" at the first entry.
    const_iterator& operator--();
    bool operator==(const_iterator const& o) const { return index_ == o.index_; }
    bool operator!=(const_iterator const& o) const { return index_ != o.index_; }

    uint32_t index() const { return index_; }

  private:
    tfra_i const* tfra_ = nullptr;
    uint32_t index_ = 0;
  };

  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, entry_count_); }

  uint32_t track_id_ = 0;
  uint32_t traf_number_size_ = 0;
  uint32_t trun_number_size_ = 0;
  uint32_t sample_number_size_ = 0;
  uint32_t entry_count_ = 0;
  uint64_t stride_ = 0;
};

// ---------------------------------------------------------------------------
// Segment index
// ---------------------------------------------------------------------------

/// sidx. A payload shorter than its header (24 bytes, 32 for version 1) or
/// than its references (12 bytes each) fails with TROV_415 "Invalid sidx
/// box".
struct sidx_i : full_box_i
{
  /// One reference as the record holds it, with its presentation time.
  struct reference_t : sidx_t::reference_t
  {
    /// The earliest presentation time plus the durations before it.
    uint64_t presentation_time_ = 0;
  };

  explicit sidx_i(box_reader::box_t const& box);
  explicit sidx_i(buckets_t* buckets);

  uint32_t get_reference_id() const { return read_32(data_ + 4); }
  uint32_t get_timescale() const { return read_32(data_ + 8); }
  uint64_t get_earliest_presentation_time() const;
  uint64_t get_first_offset() const;
  /// The reference count.
  uint32_t size() const { return reference_count_; }

  /// Cursor over the references, carrying the durations and referenced
  /// sizes (reference-type bit masked) of the references before it.
  class const_iterator
  {
  public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = reference_t;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;

    const_iterator() = default;
    const_iterator(sidx_i const* sidx, uint32_t index)
      : sidx_(sidx), index_(index)
    {
    }

    /// The bytes of the current reference; fails with "index_ <
    /// sidx_->size()".
    uint8_t const* ptr() const;
    value_type operator*() const;
    /// Fails with "index_ < sidx_->size()" at the end.
    const_iterator& operator++();
    /// Fails with "index_" at the first reference.
    const_iterator& operator--();
    bool operator==(const_iterator const& o) const { return index_ == o.index_; }
    bool operator!=(const_iterator const& o) const { return index_ != o.index_; }

    uint32_t index() const { return index_; }
    /// The subsegment durations of the references before this one.
    uint64_t duration_sum() const { return duration_sum_; }
    /// The referenced sizes of the references before this one.
    uint64_t size_sum() const { return size_sum_; }

  private:
    sidx_i const* sidx_ = nullptr;
    uint32_t index_ = 0;
    uint64_t duration_sum_ = 0;
    uint64_t size_sum_ = 0;
  };

  const_iterator begin() const { return const_iterator(this, 0); }

  uint32_t reference_count_ = 0;
  /// Offset of the first reference.
  uint32_t references_offset_ = 0;
};

/// The first reference in [first, last) whose presentation time is not
/// less than `presentation_time`, or `last`. The references are ordered by
/// presentation time; the search is logarithmic in comparisons.
sidx_i::const_iterator sidx_lower_bound(sidx_i::const_iterator first,
                                        sidx_i::const_iterator last,
                                        uint64_t presentation_time);

} // namespace trov

#endif
