#ifndef QUILLON_MP4_MP4_VIEWS_SAMPLE_TABLE_H
#define QUILLON_MP4_MP4_VIEWS_SAMPLE_TABLE_H

// Read views of the per-sample tables of a track: time-to-sample, sync
// samples, composition offsets, sample-to-chunk, chunk offsets, sample
// dependencies, sample encryption (also in its PIFF 'uuid' form), the
// auxiliary-information pair saiz/saio and sub-sample information; and the
// spreading of sub-sample entries over a track's samples.
//
// Same pattern as the other views: each checks its box once when built
// (every count times its entry size in 64 bits) and then reads the entries
// straight from the box bytes without copying them.

#include "codec/sample_records.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_table_view.h"
#include "mp4/mp4_views_movie.h"
#include "mp4/mp4_views_stsd.h"

#include <cstdint>
#include <vector>

namespace trov {

/// One run of the time-to-sample table.
struct stts_entry_t
{
  uint32_t sample_count_;
  uint32_t sample_delta_;
};

struct stts_entry
{
  using value_type = stts_entry_t;
  static value_type read(uint8_t const* p, uint8_t)
  {
    return {read_32(p), read_32(p + 4)};
  }
};

/// The count a table box opens with, after its version and flags. Checks
/// "size_ >= 8" and "size_ >= 8 + uint64_t(entries_) * <stride>" (in 64
/// bits) with "Invalid <type> box", as TROV_415 from `pretty_function`
/// (the view's constructor, for the log).
uint32_t checked_entry_count(full_box_i const& box, uint32_t stride,
                             char const* type, char const* pretty_function);

/// A full box whose body is a count and the `Stride`-byte entries it
/// counts: stts, stss, ctts and stsc.
template<class Traits, uint32_t Stride>
struct counted_table_i : full_box_i
{
  counted_table_i(box_reader::box_t const& box, char const* type,
                  char const* pretty_function)
    : full_box_i(box),
      entries_(checked_entry_count(*this, Stride, type, pretty_function))
  {
  }

  /// The number of entries.
  uint32_t size() const { return entries_; }
  table_i<Traits> entries() const
  {
    return table_i<Traits>(data_ + 8, data_ + size_, entries_, Stride, get_version());
  }

  uint32_t entries_ = 0;
};

/// stts: the runs of equal sample durations. Checks as
/// checked_entry_count does, with "Invalid stts box".
struct stts_i : counted_table_i<stts_entry, 8>
{
  explicit stts_i(box_reader::box_t const& box)
    : counted_table_i(box, "stts", __PRETTY_FUNCTION__)
  {
  }
};

/// stss: the 1-based numbers of the sync samples, ascending. Checks with
/// "Invalid stss box".
struct stss_i : counted_table_i<be32_entry, 4>
{
  explicit stss_i(box_reader::box_t const& box)
    : counted_table_i(box, "stss", __PRETTY_FUNCTION__)
  {
  }
};

/// One run of the composition-offset table.
struct ctts_entry_t
{
  uint32_t sample_count_;
  int32_t sample_offset_;
};

struct ctts_entry
{
  using value_type = ctts_entry_t;
  static value_type read(uint8_t const* p, uint8_t)
  {
    return {read_32(p), static_cast<int32_t>(read_32(p + 4))};
  }
};

/// ctts. Checks with "Invalid ctts box". The version is not looked at:
/// writers of version 0 store negative offsets too, so every offset reads
/// as signed.
struct ctts_i : counted_table_i<ctts_entry, 8>
{
  explicit ctts_i(box_reader::box_t const& box)
    : counted_table_i(box, "ctts", __PRETTY_FUNCTION__)
  {
  }
};

/// stco or co64. Checks "size_ >= 8" and "size_ >= 8 + entries_ * stride_"
/// with "Invalid stco box".
struct stco_i : full_box_i
{
  explicit stco_i(box_reader::box_t const& box);

  uint32_t size() const { return entries_; }
  /// 4 for stco, 8 for co64.
  uint32_t stride() const { return stride_; }
  /// The offset of chunk `index` (0-based); fails with TROV_415 "Invalid
  /// chunk number" past the last (the index comes from stsc).
  uint64_t operator[](uint32_t index) const;

  uint32_t entries_ = 0;
  uint32_t stride_ = 4;
};

/// One entry of the sample-to-chunk table.
struct stsc_entry_t
{
  uint32_t first_chunk_;
  uint32_t samples_per_chunk_;
  uint32_t sample_description_index_;
};

struct stsc_entry
{
  using value_type = stsc_entry_t;
  static value_type read(uint8_t const* p, uint8_t)
  {
    return {read_32(p), read_32(p + 4), read_32(p + 8)};
  }
};

/// stsc, with the chunk offsets and sample sizes of the same stbl that its
/// entries refer to. Checks with "Invalid stsc box".
struct stsc_i : counted_table_i<stsc_entry, 12>
{
  stsc_i(box_reader::box_t const& box, stco_i const& stco, stsz_i const& stsz);

  stco_i stco_;
  stsz_i stsz_;
};

/// sdtp: one dependency byte per sample. Checks "size_ >= 4 && \"Invalid
/// sdtp box\"" and "get_version() == 0 && \"Unsupported sdtp version\"".
struct sdtp_i : full_box_i
{
  explicit sdtp_i(box_reader::box_t const& box);

  /// The number of bytes after the version and flags.
  uint32_t size() const { return static_cast<uint32_t>(size_ - 4); }
  /// The byte of sample `index` (0-based); fails with "index < size()".
  uint8_t operator[](uint32_t index) const;
};

/// senc, or the PIFF sample-encryption 'uuid' box (whose user type is
/// skipped). Built with the per-sample IV size, which the box itself does
/// not carry. Checks "size >= 16 && \"Invalid uuid box\"" and "is_uuid() &&
/// \"Invalid senc box\"" for a 'uuid' box, then "size >= 8 && \"Invalid
/// senc box\"", "get_version() == 0 && \"Unsupported senc version\"" and
/// "(get_flags() & 1) == 0 && \"Unsupported senc flags\"".
struct senc_i : full_box_i
{
  senc_i(box_reader::box_t const& box, uint32_t iv_size);

  /// The sample count.
  uint32_t size() const { return samples_; }
  /// Flag 0x2: each entry carries a sub-sample table.
  bool has_subsamples() const { return (get_flags() & 2) != 0; }

  /// Cursor over the entries, each one's size checked when it is asked
  /// for ("size <= senc_->size_ - offset_").
  class const_iterator
  {
  public:
    const_iterator(senc_i const* senc, uint32_t index, uint64_t offset)
      : senc_(senc), index_(index), offset_(offset)
    {
    }

    /// The size of the entry: the IV and, with flag 0x2, the 16-bit
    /// sub-sample count and 6 bytes per sub-sample.
    uint32_t get_size() const;
    /// The entry's first byte.
    uint8_t const* data() const { return senc_->data_ + offset_; }
    /// Its offset in the payload (after the user type of a 'uuid' box).
    uint64_t offset() const { return offset_; }
    uint32_t index() const { return index_; }

    const_iterator& operator++();
    bool operator==(const_iterator const& o) const { return index_ == o.index_; }
    bool operator!=(const_iterator const& o) const { return index_ != o.index_; }

  private:
    senc_i const* senc_;
    uint32_t index_;
    uint64_t offset_;
  };

  const_iterator begin() const { return const_iterator(this, 0, 8); }
  const_iterator end() const { return const_iterator(this, samples_, 0); }

  uint32_t samples_ = 0;
  uint32_t iv_size_ = 0;
};

/// The auxiliary information that a saio and its saiz describe: one offset
/// for the first sample, then the samples back to back. Checks
/// "(saio_flags & 1) == (saiz_flags & 1)", "offsets_ == 1", and that both
/// boxes hold their fields ("Invalid saio box", "Invalid saiz box"); a
/// per-sample size table must end exactly at the end of the saiz.
struct sample_aux_i
{
  sample_aux_i(box_reader::box_t const& saio, box_reader::box_t const& saiz);

  /// The number of samples described.
  uint32_t size() const { return samples_; }
  /// The size of sample `index`; fails with "index < samples_".
  uint32_t get_sample_size(uint32_t index) const;
  /// The offset of sample `index`: the saio offset plus the sizes of the
  /// samples before it; fails with "index < samples_".
  uint64_t get_sample_offset(uint32_t index) const;

  /// The bytes of the information of all samples.
  uint64_t total_size() const;

  /// Fails with TROV_415 ("Invalid saio box") unless the information of
  /// every sample, from `base` + offset on, lies within `filesize` bytes.
  void check_within(uint64_t base, uint64_t filesize) const;

  /// Gives the samples [from, to) that have information (those below
  /// size()), the first of them at `first`, their auxiliary position
  /// `base` + offset and their size. The caller provides that many.
  template<class SampleIt>
  void assign(SampleIt first, uint64_t base, uint32_t from = 0,
              uint32_t to = UINT32_MAX) const
  {
    if(from >= samples_)
      return;
    uint64_t offset = base + get_sample_offset(from);
    for(uint32_t i = from; i != samples_ && i != to; ++i, ++first)
    {
      uint32_t const size = get_sample_size(i);
      first->aux_pos_ = offset;
      first->aux_size_ = size;
      offset += size;
    }
  }

  uint8_t saio_version_ = 0;
  uint8_t saiz_version_ = 0;
  uint32_t offsets_ = 0;
  uint64_t offset_ = 0;
  uint8_t default_sample_info_size_ = 0;
  uint32_t samples_ = 0;
  /// One size byte per sample when the default size is 0, else null.
  uint8_t const* sample_info_sizes_ = nullptr;
};

/// subs. Checks "size_ >= 8 && \"Invalid subs box\"". The entries run to
/// the end of the box; the entry count field is not consulted.
struct subs_i : full_box_i
{
  explicit subs_i(box_reader::box_t const& box);

  /// 10 bytes per sub-sample for version 1, else 8.
  uint32_t stride() const { return get_version() == 1 ? 10 : 8; }

  /// Cursor over the entries by byte offset.
  class const_iterator
  {
  public:
    const_iterator(subs_i const* subs, uint64_t offset)
      : subs_(subs), offset_(offset)
    {
    }

    /// The bytes of the entry's sub-samples; checks "offset_ + 6 <= size_"
    /// and "size_ - (offset_ + 6) >= size" with "Invalid subs box".
    uint64_t get_size() const;
    uint32_t get_sample_delta() const;
    /// The entry's sub-samples (checked as get_size).
    std::vector<subs_t::subsample_t> get_subsamples() const;

    const_iterator& operator++();
    bool operator==(const_iterator const& o) const { return offset_ == o.offset_; }
    bool operator!=(const_iterator const& o) const { return offset_ != o.offset_; }

  private:
    subs_i const* subs_;
    uint64_t offset_;
  };

  const_iterator begin() const { return const_iterator(this, 8); }
  const_iterator end() const { return const_iterator(this, size_); }
};

/// Gives the samples of the 0-based index range [first, end) of a track
/// their sub-sample lists from a subs box; the samples of the range are
/// stored from `first_sample` on. Entry k applies to its own 1-based sample
/// number (the sum of the deltas up to k) and to the following samples up to
/// the next entry's; samples before the first entry keep what they had.
/// SampleIt's element has a `subsamples_` member that takes a
/// std::vector<subs_t::subsample_t>.
template<class SampleIt>
void read_subs(box_reader::box_t const& box, SampleIt first_sample,
               uint32_t first, uint32_t end)
{
  subs_i const subs(box);
  auto entry = subs.begin();
  auto const last = subs.end();
  if(entry == last || first >= end)
    return;

  uint64_t const sample_end = end;
  uint64_t sample_index = uint64_t(first) + 1;
  uint64_t number = entry.get_sample_delta();
  if(number > sample_end)
    return;

  SampleIt sample_first = first_sample;
  SampleIt const sample_last = first_sample + (end - first);
  // Samples of the range before the first entry get no list.
  for(; sample_index < number; ++sample_index)
    ++sample_first;

  for(;;)
  {
    auto next = entry;
    ++next;
    uint64_t next_number = UINT64_MAX;
    if(next != last)
      next_number = number + next.get_sample_delta();
    if(next != last && next_number <= sample_index)
    {
      // Not reached yet: the next entry covers the current sample too.
      entry = next;
      number = next_number;
      continue;
    }
    uint64_t const stop =
      next_number < sample_end + 1 ? next_number : sample_end + 1;
    if(sample_index < stop)
    {
      std::vector<subs_t::subsample_t> const list = entry.get_subsamples();
      for(; sample_index < stop; ++sample_index, ++sample_first)
        sample_first->subsamples_ = list;
    }
    if(sample_index == sample_end + 1 || next == last)
      break;
    entry = next;
    number = next_number;
  }
  TROV_ASSERT(sample_index == sample_end + 1);
  TROV_ASSERT(sample_first == sample_last);
}

} // namespace trov

#endif
