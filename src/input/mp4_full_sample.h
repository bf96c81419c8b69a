#ifndef QUILLON_INPUT_MP4_FULL_SAMPLE_H
#define QUILLON_INPUT_MP4_FULL_SAMPLE_H

// One sample that carries its own bytes: what sample sources hand out one at
// a time. Unlike a sample record of a fragment, it points into no shared
// chain; its bytes move with it. The decode time is not part of it: whoever
// walks the samples keeps the running sum of durations.

#include "codec/sample_records.h"
#include "core/mp4_types.h"
#include "io/output_buckets.h"

#include <cstdint>
#include <vector>

namespace trov {

struct full_sample_t
{
  using subsamples_t = optional<std::vector<subs_t::subsample_t>>;

  /// A sample of `duration` (media timescale), composition time offset
  /// `cto`, 1-based description index and `trun`-layout flags. `data` and
  /// `aux_data` must not be null (checks "data" and "aux_data", TROV_500);
  /// an empty `aux_data` means no auxiliary information.
  full_sample_t(uint32_t duration, int32_t cto, uint32_t sample_description_index,
                uint32_t flags, subsamples_t subsamples, unique_buckets_ptr data,
                unique_buckets_ptr aux_data);

  full_sample_t(full_sample_t&&) noexcept = default;
  full_sample_t& operator=(full_sample_t&&) noexcept = default;
  full_sample_t(full_sample_t const&) = delete;
  full_sample_t& operator=(full_sample_t const&) = delete;
  ~full_sample_t() = default;

  /// The sample's bytes; never null while the sample was not moved from.
  buckets_t* data() const { return data_.get(); }
  /// The auxiliary information's bytes (what saiz/saio describe); empty
  /// when there is none.
  buckets_t* aux_data() const { return aux_data_.get(); }

  /// Hands the bytes over and leaves a new empty chain in their place.
  unique_buckets_ptr take_data();
  /// Hands the auxiliary bytes over and leaves a new empty chain.
  unique_buckets_ptr take_aux_data();
  /// Hands the sub-sample list over and leaves none.
  subsamples_t take_subsamples();

  /// The flags do not mark a non-sync sample.
  bool is_sync() const;

  uint32_t duration_;
  int32_t cto_;
  uint32_t sample_description_index_;
  uint32_t flags_;
  /// Absent when the sample has no sub-sample information.
  subsamples_t subsamples_;

private:
  unique_buckets_ptr data_;
  unique_buckets_ptr aux_data_;
};

/// A sample that may be absent: the end of a source.
using optional_full_sample_t = optional<full_sample_t>;

} // namespace trov

#endif
