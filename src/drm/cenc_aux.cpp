#include "drm/cenc_aux.h"

#include "core/mp4_exception.h"
#include "core/mp4_memory_writer.h"
#include "core/mp4_read.h"
#include "drm/cenc_scheme.h"
#include "drm/subsample_info.h"
#include "io/bucket_writer.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/entry/mp4_writer_protection.h"
#include "mp4/model/aux_record_checks.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace trov {

namespace {

using namespace cenc;


constexpr uint32_t unit_has_payload = 0x20000000;

// How a codec's units divide into clear and protected bytes.
enum class unit_kind_t
{
  none,
  nal, // AVC, HEVC and Dolby Vision over either
  av1,
  vp9
};

unit_kind_t unit_kind_of(uint32_t original_fourcc)
{
  switch(original_fourcc)
  {
  case make_fourcc("avc1"):
  case make_fourcc("avc3"):
  case make_fourcc("dva1"):
  case make_fourcc("dvav"):
  case make_fourcc("dvh1"):
  case make_fourcc("dvhe"):
  case make_fourcc("hev1"):
  case make_fourcc("hvc1"):
    return unit_kind_t::nal;
  case make_fourcc("av01"):
    return unit_kind_t::av1;
  case make_fourcc("vp09"):
    return unit_kind_t::vp9;
  default:
    return unit_kind_t::none;
  }
}

// The NAL unit header that stays clear when whole units are protected
// after it: two bytes for HEVC (and Dolby Vision over it), one for AVC.
uint32_t nal_header_size_of(uint32_t original_fourcc)
{
  switch(original_fourcc)
  {
  case make_fourcc("hev1"):
  case make_fourcc("hvc1"):
  case make_fourcc("dvh1"):
  case make_fourcc("dvhe"):
    return 2;
  default:
    return 1;
  }
}

uint32_t nal_length_size_of(sample_entry_t const& entry, unit_kind_t kind)
{
  if(kind != unit_kind_t::nal)
    return 0;
  auto const* video = dynamic_cast<video_sample_entry_t const*>(&entry);
  TROV_ASSERT(video != nullptr && "video sample entry");
  return video->get_nal_unit_length_size();
}

// The clear/protected ranges of a sample's units, folded into its range
// list.
struct range_builder_t
{
  unit_kind_t kind_;
  uint32_t scheme_;
  bool as_piff_;
  uint32_t nal_length_size_;
  uint32_t nal_header_size_;

  // `is_index`: the unit is the index of a VP9 superframe.
  void add(senc_t::sample_t& ranges, subs_t::subsample_t const& subsample,
           bool is_index) const
  {
    uint32_t const size = subsample.size_;
    bool const has_payload = (subsample.codec_specific_parameters_ & unit_has_payload) != 0;
    uint32_t const header = (subsample.slice_data_offset_ + 7) / 8;
    switch(kind_)
    {
    case unit_kind_t::nal:
    {
      if(as_piff_)
      {
        uint32_t const clear = nal_length_size_ + nal_header_size_;
        TROV_ASSERT(size >= clear);
        ranges.add_subsample(clear, size - clear);
        return;
      }
      if(!has_payload)
      {
        ranges.add_subsample(size, 0);
        return;
      }
      TROV_ASSERT(subsample.slice_data_offset_);
      uint32_t clear = nal_length_size_ + header;
      TROV_ASSERT(size >= clear);
      if(scheme_ == scheme_cbc1)
        clear += (size - clear) % 16;
      ranges.add_subsample(clear, size - clear);
      return;
    }
    case unit_kind_t::av1:
    {
      if(!has_payload)
      {
        ranges.add_subsample(size, 0);
        return;
      }
      TROV_ASSERT(subsample.slice_data_offset_);
      uint32_t head = header;
      TROV_ASSERT(size >= head);
      if(scheme_ == scheme_cenc || scheme_ == scheme_cens)
        head += (size - head) % 16;
      uint32_t protected_bytes = size - head;
      if(scheme_ == scheme_cbc1 || scheme_ == scheme_cbcs)
        protected_bytes -= protected_bytes % 16;
      ranges.add_subsample(head, protected_bytes);
      // The partial block the block schemes leave follows as clear bytes.
      uint32_t const clear = size - head - protected_bytes;
      TROV_ASSERT(clear < 16);
      if(clear != 0)
        ranges.add_subsample(clear, 0);
      return;
    }
    case unit_kind_t::vp9:
    {
      if(is_index)
      {
        ranges.add_subsample(size, 0);
        return;
      }
      TROV_ASSERT(subsample.slice_data_offset_);
      TROV_ASSERT(size >= header);
      uint32_t const clear = header + (size - header) % 16;
      ranges.add_subsample(clear, size - clear);
      return;
    }
    case unit_kind_t::none:
      break;
    }
    ranges.add_subsample(size, 0);
  }
};

// Whether the units of a VP9 sample end in a superframe index: more than
// one unit, the last without a frame header.
bool ends_in_superframe_index(std::vector<subs_t::subsample_t> const& units)
{
  return units.size() > 1 && units.back().slice_data_offset_ == 0;
}

} // namespace

void advance_iv(uint128_t& iv, uint32_t iv_size, uint32_t sample_size)
{
  if(iv_size == 8)
  {
    ++iv.high_;
  }
  else if(iv_size == 16)
  {
    uint64_t const blocks = (uint64_t(sample_size) + 15) / 16;
    uint64_t const low = iv.low_ + blocks;
    if(low < iv.low_)
      ++iv.high_;
    iv.low_ = low;
  }
}

void create_aux_info(trak_t const& trak, fragment_samples_t& fragment_samples,
                     uint128_t& iv, mp4_writer_options_t const& options)
{
  TROV_ASSERT(buckets_empty(fragment_samples.aux_data_.get()));
  sinf_t const* const protection = get_fragment_sinf(trak, fragment_samples);
  if(protection == nullptr)
    return;
  sinf_t const& sinf = *protection;
  sample_entry_t const& entry =
    trak.get_sample_entry(fragment_samples.begin()->sample_description_index_);
  uint32_t const iv_size = get_per_sample_iv_size(sinf);
  uint32_t const scheme = sinf.schm_.scheme_type_;

  unit_kind_t const kind = unit_kind_of(entry.get_original_fourcc());
  bool const subsample_encryption = kind != unit_kind_t::none;
  if(!subsample_encryption && iv_size == 0)
    return;

  bool as_piff = scheme == scheme_piff;
  if(subsample_encryption)
  {
    if(fragment_samples.has_subsamples())
    {
      // Unit lists that came with the samples need not know where the
      // slice data starts; only prepared video does.
      as_piff = as_piff || (scheme == scheme_cenc && !options.prepare_video_);
    }
    else
    {
      create_subsample_info(fragment_samples, trak);
      as_piff = as_piff || (scheme == scheme_cenc && options.piff_ranges_);
    }
  }
  range_builder_t const ranges{kind, scheme, as_piff, nal_length_size_of(entry, kind),
                               nal_header_size_of(entry.get_original_fourcc())};
  uint32_t const senc_flags = subsample_encryption ? 0x2 : 0;

  bucket_writer writer(fragment_samples.aux_data_.get(), 4096);
  for(sample_t& sample : fragment_samples)
  {
    cenc_sample_auxiliary_data_format_t record;
    record.iv_ = iv;
    if(subsample_encryption)
    {
      senc_t::sample_t sample_ranges;
      std::vector<subs_t::subsample_t> units;
      if(sample.subsamples_)
        units = std::move(*sample.subsamples_);
      sample.subsamples_.reset();
      bool const has_index = kind == unit_kind_t::vp9 && ends_in_superframe_index(units);
      uint64_t covered = 0;
      for(std::size_t i = 0; i != units.size(); ++i)
      {
        ranges.add(sample_ranges, units[i], has_index && i + 1 == units.size());
        covered += units[i].size_;
      }
      // The ranges must describe the whole sample, or the coding stops
      // short of it: bytes no unit covers (a sample that came without a
      // unit list among samples with one) stay clear.
      TROV_ASSERT(covered <= sample.size_);
      if(covered < sample.size_)
        sample_ranges.add_subsample(static_cast<uint32_t>(sample.size_ - covered), 0);
      record.subsamples_ = std::move(sample_ranges.subsamples_);
    }
    uint64_t const size = record.size(iv_size, senc_flags);
    sample.aux_pos_ = writer.written();
    sample.aux_size_ = static_cast<uint32_t>(size);
    memory_writer out(writer.allocate(size), size);
    record.write(out, iv_size, senc_flags);
    advance_iv(iv, iv_size, sample.size_);
  }
}

} // namespace trov
