#include "transcode/mfx_soft_avc_header.h"

#include "codec/avc_parameter_sets.h"
#include "codec/avc_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_memory_reader.h"
#include "transcode/mfx_soft_session.h"

#include <new>
#include <numeric>

namespace trov {
namespace mfx_soft {

namespace {

// Whether the bytes hold an SPS and a PPS at all: without them the header
// is still to come (more data), with them a failure to read is the
// stream's fault (unsupported).
bool holds_avc_parameter_sets(uint8_t const* first, uint8_t const* last)
{
  bool sps = false;
  bool pps = false;
  for(uint8_t const* p = first; p != last;)
  {
    uint8_t const* const begin = find_nal_unit_begin(p, last);
    if(begin == last)
      break;
    uint8_t const type = avc::nal_unit_type(*begin);
    sps = sps || type == avc::NAL_SPS;
    pps = pps || type == avc::NAL_PPS;
    p = begin;
  }
  return sps && pps;
}

// The sample aspect ratios of aspect_ratio_idc 1 to 16 (H.264 table E-1).
constexpr mfxU16 avc_sample_aspect[16][2] = {
  {1, 1}, {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11}, {20, 11}, {32, 11},
  {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3}, {3, 2}, {2, 1}};
constexpr uint8_t avc_extended_sar = 255;

void set_avc_aspect_ratio(avc::vui_parameters_t const& vui, mfxFrameInfo& info)
{
  // Unspecified stays 0:0.
  info.AspectRatioW = 0;
  info.AspectRatioH = 0;
  if(!vui.aspect_ratio_info_present_flag_)
    return;
  uint8_t const idc = vui.aspect_ratio_idc_;
  if(idc >= 1 && idc <= 16)
  {
    info.AspectRatioW = avc_sample_aspect[idc - 1][0];
    info.AspectRatioH = avc_sample_aspect[idc - 1][1];
  }
  else if(idc == avc_extended_sar)
  {
    info.AspectRatioW = vui.sar_width_;
    info.AspectRatioH = vui.sar_height_;
  }
}

// time_scale / (2 x num_units_in_tick), reduced so that it fits 32 bits;
// 0/0 (unspecified) without timing information.
void set_avc_frame_rate(avc::vui_parameters_t const& vui, mfxFrameInfo& info)
{
  info.FrameRateExtN = 0;
  info.FrameRateExtD = 0;
  if(!vui.timing_info_present_flag_ || vui.num_units_in_tick_ == 0 ||
     vui.time_scale_ == 0)
    return;
  uint64_t n = vui.time_scale_;
  uint64_t d = uint64_t(vui.num_units_in_tick_) * 2;
  uint64_t const g = std::gcd(n, d);
  n /= g;
  d /= g;
  while(d > UINT32_MAX)
  {
    n = (n + 1) / 2;
    d /= 2;
  }
  info.FrameRateExtN = static_cast<mfxU32>(n);
  info.FrameRateExtD = static_cast<mfxU32>(d);
}

// The profile with the SDK's constraint-set bits, and the level (1b has a
// value of its own).
void set_avc_profile_level(avc::sps_t const& sps, mfxInfoMFX& mfx)
{
  mfxU16 profile = sps.profile_idc_;
  for(int i = 0; i != 6; ++i)
  {
    if((sps.constraint_flags_ >> (7 - i)) & 1)
      profile = static_cast<mfxU16>(profile | (MFX_PROFILE_AVC_CONSTRAINT_SET0 << i));
  }
  mfx.CodecProfile = profile;
  bool const constraint_set3 = (sps.constraint_flags_ & 0x10) != 0;
  bool const level_1b = sps.level_idc_ == 9 ||
    (sps.level_idc_ == 11 && constraint_set3 &&
     (sps.profile_idc_ == 66 || sps.profile_idc_ == 77 || sps.profile_idc_ == 88));
  mfx.CodecLevel = level_1b ? mfxU16(MFX_LEVEL_AVC_1b) : mfxU16(sps.level_idc_);
}

// The coded size in whole macroblocks and the crop rectangle inside it
// (H.264 7.4.2.1.1), all in 64 bits; false when the picture is larger than
// the runtime takes or the rectangle leaves nothing.
bool set_avc_picture_size(avc::sps_t const& sps, mfxFrameInfo& info)
{
  uint64_t const field_factor = 2 - uint64_t(sps.frame_mbs_only_flag_ != 0);
  uint64_t const width = (uint64_t(sps.pic_width_in_mbs_minus1_) + 1) * 16;
  uint64_t const height =
    (uint64_t(sps.pic_height_in_map_units_minus1_) + 1) * 16 * field_factor;
  if(width > max_picture_size || height > max_picture_size)
    return false;
  uint32_t const chroma = avc::chroma_array_type(sps);
  uint64_t const unit_x = chroma == 1 || chroma == 2 ? 2 : 1;
  uint64_t const unit_y = (chroma == 1 ? 2 : 1) * field_factor;
  uint64_t left = 0, right = 0, top = 0, bottom = 0;
  if(sps.frame_cropping_flag_)
  {
    left = unit_x * sps.frame_crop_left_offset_;
    right = unit_x * sps.frame_crop_right_offset_;
    top = unit_y * sps.frame_crop_top_offset_;
    bottom = unit_y * sps.frame_crop_bottom_offset_;
  }
  if(left + right >= width || top + bottom >= height)
    return false;
  info.Width = static_cast<mfxU16>(width);
  info.Height = static_cast<mfxU16>(height);
  info.CropX = static_cast<mfxU16>(left);
  info.CropY = static_cast<mfxU16>(top);
  info.CropW = static_cast<mfxU16>(width - left - right);
  info.CropH = static_cast<mfxU16>(height - top - bottom);
  return true;
}

mfxStatus fill_avc_header(avc::sps_t const& sps, mfxVideoParam& par)
{
  mfxFrameInfo info = par.mfx.FrameInfo;
  if(!set_avc_picture_size(sps, info))
    return MFX_ERR_UNSUPPORTED;
  info.FourCC = MFX_FOURCC_NV12;
  info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
  info.BitDepthLuma = 8;
  info.BitDepthChroma = 8;
  info.Shift = 0;
  info.PicStruct = sps.frame_mbs_only_flag_ ? mfxU16(MFX_PICSTRUCT_PROGRESSIVE)
                                            : mfxU16(MFX_PICSTRUCT_UNKNOWN);
  set_avc_frame_rate(sps.vui_parameters_, info);
  set_avc_aspect_ratio(sps.vui_parameters_, info);
  par.mfx.FrameInfo = info;
  set_avc_profile_level(sps, par.mfx);
  return MFX_ERR_NONE;
}

} // namespace

mfxStatus read_avc_header(uint8_t const* first, uint8_t const* last,
                          mfxVideoParam& par)
{
  if(!holds_avc_parameter_sets(first, last))
    return MFX_ERR_MORE_DATA;
  try
  {
    avc::avcC_t record;
    avc::avcC_t::read_annexb(record, first, last, 4);
    avc::pps_t const& pps = record.pps_.front();
    return fill_avc_header(avc::find_sps(record.sps_, pps.seq_parameter_set_id_), par);
  }
  catch(std::bad_alloc const&)
  {
    return MFX_ERR_MEMORY_ALLOC;
  }
  catch(exception const&)
  {
    return MFX_ERR_UNSUPPORTED;
  }
}

} // namespace mfx_soft
} // namespace trov
