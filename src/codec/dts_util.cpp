/*
 * Turns the payload of a ddts box into a record and derives stream properties from it. The view
 * checks the size once and then decodes fields straight from the caller's bytes, so those must
 * outlive it. The record copies the fields and no longer needs the payload. The channel count is
 * derived from the channel layout, which can fall back to the core's own fields.
 */
#include "codec/dts_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "core/mp4_util.h"

#include <algorithm>
#include <array>

namespace trov {

namespace {

// Layouts of a core substream by CoreLayout (the DTS core's AMODE): C, L R,
// C L R, L R Cs, C L R Cs, L R Ls Rs, C L R Ls Rs; others give nothing.
uint32_t core_channel_layout(uint32_t core_layout)
{
  switch(core_layout)
  {
  case 0: return 0x1;
  case 2: return 0x2;
  case 5: return 0x3;
  case 6: return 0x12;
  case 7: return 0x13;
  case 8: return 0x6;
  case 9: return 0x7;
  default: return 0;
  }
}

// The position in this table is the code itself, so entries must not be sorted or moved.
constexpr std::array<uint32_t, 16> samplerate_codes = {
  8000,  16000, 32000,  64000,  128000, 22050, 44100, 88200,
  176400, 352800, 12000, 24000, 48000, 96000, 192000, 384000};

} // namespace

ddts_i::ddts_i(uint8_t const* data, std::size_t size)
: data_(data)
{
  // 20 bytes reach data_[19], the last byte a getter reads, so the getters do no checks of their
  // own.
  TROV_ASSERT_CODE(TROV_415, size >= 20 && "Invalid ddts box");
}

uint32_t ddts_i::get_sampling_frequency() const { return read_32(data_); }
uint32_t ddts_i::get_max_bitrate() const { return read_32(data_ + 4); }
uint32_t ddts_i::get_avg_bitrate() const { return read_32(data_ + 8); }

ddts_t::ddts_t(ddts_i const& view)
: sampling_frequency_(view.get_sampling_frequency())
, max_bitrate_(view.get_max_bitrate())
, avg_bitrate_(view.get_avg_bitrate())
, pcm_sample_depth_(static_cast<uint8_t>(view.get_pcm_sample_depth()))
, frame_duration_code_(static_cast<uint8_t>(view.get_frame_duration_code()))
, stream_construction_(static_cast<uint8_t>(view.get_stream_construction()))
, core_lfe_present_(static_cast<uint8_t>(view.get_core_lfe_present()))
, core_layout_(static_cast<uint8_t>(view.get_core_layout()))
, core_size_(static_cast<uint16_t>(view.get_core_size()))
, stereo_downmix_(static_cast<uint8_t>(view.get_stereo_downmix()))
, representation_type_(static_cast<uint8_t>(view.get_representation_type()))
, channel_layout_(static_cast<uint16_t>(view.get_channel_layout()))
, multi_asset_flag_(static_cast<uint8_t>(view.get_multi_asset_flag()))
, lbr_duration_mod_(static_cast<uint8_t>(view.get_lbr_duration_mod()))
, reserved_box_present_(static_cast<uint8_t>(view.get_reserved_box_present()))
{
}

uint32_t ddts_t::get_channel_layout() const
{
  // A nonzero stored layout wins over the core. With no core either (size 0), the result is 0.
  if(channel_layout_ != 0 || core_size_ == 0)
    return channel_layout_;
  uint32_t layout = core_channel_layout(core_layout_);
  if(core_lfe_present_)
    layout |= dts_channel_layout_lfe;
  return layout;
}

uint32_t ddts_t::get_channel_count() const
{
  uint32_t const layout = get_channel_layout();
  // CoreLayout 9 with LFE gives 0x7 | 0x8 = 0xf: two pair bits and two single bits, so 2 * 2 + 2 =
  // 6 channels.
  return 2 * popcount32(layout & dts_channel_layout_pairs) +
         popcount32(layout & dts_channel_layout_singles);
}

uint32_t ddts_t::get_samples_per_frame() const
{
  return 512u << (frame_duration_code_ & 3);
}

uint32_t ddts_t::get_flags() const
{
  // The factor 32 moves the three flags up to bits 7 to 5: flags 1, 0, 1 give 5 * 32 = 0xa0.
  return (multi_asset_flag_ * 4u + lbr_duration_mod_ * 2u +
          reserved_box_present_) * 32u;
}

namespace dts {

uint32_t get_samplerate_index(uint32_t rate)
{
  auto const& codes = samplerate_codes;
  auto const code = std::find(codes.begin(), codes.end(), rate);
  // Without this check an unknown rate would return 16, one past the last code. 48000 gives 12.
  TROV_ASSERT_WHERE(TROV_415, code != codes.end(), "Invalid DTS samplerate");
  return static_cast<uint32_t>(code - codes.begin());
}

} // namespace dts

} // namespace trov
