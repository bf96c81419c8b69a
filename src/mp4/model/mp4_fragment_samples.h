#ifndef QUILLON_MP4_MODEL_MP4_FRAGMENT_SAMPLES_H
#define QUILLON_MP4_MODEL_MP4_FRAGMENT_SAMPLES_H

// The samples of one track for a stretch of time, with their bytes and
// auxiliary encryption data as bucket chains and the segment-level side data
// that travels with them (segment type, producer reference times, event
// messages). Readers fill it; writers consume it from the front.

#include "codec/sample_records.h"
#include "core/mp4_types.h"
#include "io/output_buckets.h"
#include "mp4/mp4_records_event.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace trov {

struct ftyp_t;

/// One sample, in decode order.
struct sample_t
{
  /// Absolute decode time in the track's timescale.
  uint64_t dts_ = 0;
  uint32_t duration_ = 0;
  /// Presentation time = dts_ + cto_.
  int32_t cto_ = 0;
  /// 1-based.
  uint32_t sample_description_index_ = 0;
  uint64_t pos_ = 0;
  uint32_t size_ = 0;
  /// ISO sample flags; 0x10000 marks a non-sync sample.
  uint32_t flags_ = 0;
  uint64_t aux_pos_ = 0;
  /// 0 when the sample has no auxiliary information.
  uint32_t aux_size_ = 0;
  /// Absent and present-but-empty are different states.
  optional<std::vector<subs_t::subsample_t>> subsamples_;
};

constexpr uint32_t sample_non_sync_flag = 0x10000;

/// The flags of a sample that depends on no other and on which no other
/// depends: every subtitle and metadata sample the readers build.
constexpr uint32_t independent_sample_flags = 0x02800040;

inline bool is_sync_sample(sample_t const& sample)
{
  return (sample.flags_ & sample_non_sync_flag) == 0;
}

struct fragment_samples_t
{
  using samples_t = std::vector<sample_t>;
  using iterator = samples_t::iterator;
  using const_iterator = samples_t::const_iterator;

  /// No samples and empty chains; `base_media_decode_time` may be UINT64_MAX.
  explicit fragment_samples_t(uint64_t base_media_decode_time);

  fragment_samples_t(uint64_t base_media_decode_time, samples_t samples,
                     unique_buckets_ptr data, unique_buckets_ptr aux_data);

  static fragment_samples_t fragment_samples_t_from_samples(
    uint64_t base_media_decode_time, samples_t samples,
    unique_buckets_ptr data, unique_buckets_ptr aux_data);

  fragment_samples_t(fragment_samples_t&& other) noexcept;
  fragment_samples_t& operator=(fragment_samples_t&& other) noexcept;
  fragment_samples_t(fragment_samples_t const&) = delete;
  fragment_samples_t& operator=(fragment_samples_t const&) = delete;
  ~fragment_samples_t() = default;

  void swap(fragment_samples_t& other) noexcept;

  // Queries over the unconsumed samples.
  iterator begin() { return samples_.begin() + first_; }
  iterator end() { return samples_.end(); }
  const_iterator begin() const { return samples_.begin() + first_; }
  const_iterator end() const { return samples_.end(); }
  std::size_t size() const { return samples_.size() - first_; }
  bool empty() const { return size() == 0; }

  bool has_base_media_decode_time() const
  {
    return base_media_decode_time_ != UINT64_MAX;
  }
  uint64_t get_duration() const;
  uint64_t get_start_pts() const;
  uint64_t get_end_pts() const;
  bool has_subsamples() const;
  /// The first sample at which the running time (from the base) reaches `t`.
  iterator lower_bound(uint64_t t);
  /// The first sync sample after the first sample.
  iterator next_sync_sample();
  /// The first sample whose description index differs from the first's.
  iterator end_of_description_run();

  /// Moves the samples to `t`; event messages stay where they are.
  void set_base_media_decode_time(uint64_t t);
  /// Moves the samples to `t` and the event messages by the change of base.
  void rebase(uint64_t t);
  /// The base becomes the first sample's decode time.
  void update_base_media_decode_time();

  /// Hands the samples before `last`, with their bytes, over to a new list;
  /// what remains starts at the decode time of its first sample.
  fragment_samples_t extract(iterator last);
  /// Adds the unconsumed samples of `src`, with their bytes, at the end.
  void append(fragment_samples_t src);
  /// Keeps only the samples of [first, last) (unconsumed samples of this
  /// list); the others are dropped with their bytes, and the event messages
  /// and reference times follow the kept samples (see extract).
  void keep_range(iterator first, iterator last);

  uint64_t base_media_decode_time_;
  /// Absent when null.
  std::shared_ptr<ftyp_t> styp_;
  std::vector<prft_t> prfts_;
  std::vector<emsg_t> emsgs_;
  uint32_t first_ = 0;
  samples_t samples_;
  unique_buckets_ptr data_;
  unique_buckets_ptr aux_data_;
};

} // namespace trov

#endif
