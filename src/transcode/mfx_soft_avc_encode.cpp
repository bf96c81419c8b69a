#include "transcode/mfx_soft_encode_util.h"

#include <cstring>
#include <deque>
#include <vector>

extern "C" {
#include <x264.h>
}

namespace trov {
namespace mfx_soft {

// The started encoder: the parameters Init accepted, the x264 encoder made
// from them, its parameter sets, the times of the pictures it holds back
// (in submission order: with no B pictures the output order is the same),
// and a coded picture that did not fit the caller's bitstream, handed out
// when the caller repeats the call with a larger one.
struct avc_encoder_t
{
  ~avc_encoder_t()
  {
    if(x264_ != nullptr)
      x264_encoder_close(x264_);
  }

  mfxVideoParam par_;
  x264_t* x264_ = nullptr;
  std::vector<uint8_t> sps_;
  std::vector<uint8_t> pps_;
  std::deque<mfxU64> times_;
  int64_t next_pts_ = 0;
  bool held_ = false;
  std::vector<uint8_t> held_bytes_;
  mfxU64 held_time_ = 0;
  mfxU16 held_type_ = 0;
};

void avc_encoder_deleter_t::operator()(avc_encoder_t* p) const
{
  delete p;
}

namespace {

// What checking a parameter set found: a field the encoder cannot work
// with at all (refused), or one it can only honour as corrected.
struct avc_param_check_t
{
  bool refused_ = false;
  bool corrected_ = false;
};

template<typename T>
void avc_correct(T& field, T value, avc_param_check_t& check)
{
  if(field != value)
  {
    field = value;
    check.corrected_ = true;
  }
}

// The coded size is the crop rectangle: x264 needs whole 4:2:0 chroma
// pairs; the surface is whole macroblocks.
void check_avc_frame_info(mfxFrameInfo& info, avc_param_check_t& check)
{
  if(info.FourCC != MFX_FOURCC_NV12)
  {
    info.FourCC = 0;
    check.refused_ = true;
  }
  bool const size_ok = info.Width != 0 && info.Height != 0 &&
                       info.Width % 16 == 0 && info.Height % 16 == 0 &&
                       info.Width <= max_picture_size && info.Height <= max_picture_size;
  if(!size_ok)
  {
    info.Width = info.Height = 0;
    check.refused_ = true;
  }
  bool const crop_ok = info.CropW != 0 && info.CropH != 0 &&
                       info.CropX % 2 == 0 && info.CropY % 2 == 0 &&
                       info.CropW % 2 == 0 && info.CropH % 2 == 0 &&
                       uint32_t{info.CropX} + info.CropW <= info.Width &&
                       uint32_t{info.CropY} + info.CropH <= info.Height;
  if(!crop_ok)
  {
    info.CropX = info.CropY = info.CropW = info.CropH = 0;
    check.refused_ = true;
  }
  if(info.FrameRateExtN == 0 || info.FrameRateExtD == 0)
  {
    info.FrameRateExtN = info.FrameRateExtD = 0;
    check.refused_ = true;
  }
  avc_correct<mfxU16>(info.ChromaFormat, MFX_CHROMAFORMAT_YUV420, check);
  if(info.PicStruct != MFX_PICSTRUCT_UNKNOWN)
    avc_correct<mfxU16>(info.PicStruct, MFX_PICSTRUCT_PROGRESSIVE, check);
}

bool avc_profile_known(mfxU16 profile)
{
  return profile == MFX_PROFILE_UNKNOWN || profile == MFX_PROFILE_AVC_BASELINE ||
         profile == MFX_PROFILE_AVC_CONSTRAINED_BASELINE ||
         profile == MFX_PROFILE_AVC_MAIN || profile == MFX_PROFILE_AVC_HIGH;
}

bool avc_level_known(mfxU16 level)
{
  static mfxU16 const levels[] = { 0, 9, 10, 11, 12, 13, 20, 21, 22, 30, 31,
                                   32, 40, 41, 42, 50, 51, 52 };
  for(mfxU16 known : levels)
    if(level == known)
      return true;
  return false;
}

void check_avc_rate_control(mfxInfoMFX& mfx, avc_param_check_t& check)
{
  avc_correct<mfxU16>(mfx.RateControlMethod, MFX_RATECONTROL_VBR, check);
  if(mfx.BRCParamMultiplier > 1)
    avc_correct<mfxU16>(mfx.BRCParamMultiplier, 1, check);
  if(mfx.TargetKbps == 0)
    check.refused_ = true;
  else if(mfx.MaxKbps < mfx.TargetKbps)
    avc_correct<mfxU16>(mfx.MaxKbps, mfx.TargetKbps, check);
}

// The options this encoder has: CAVLC always, no B pictures; HRD and
// timing SEI are not written.
void check_avc_coding_option(mfxExtCodingOption& co, avc_param_check_t& check)
{
  avc_correct<mfxU16>(co.CAVLC, MFX_CODINGOPTION_ON, check);
  if(co.PicTimingSEI == MFX_CODINGOPTION_ON)
    avc_correct<mfxU16>(co.PicTimingSEI, MFX_CODINGOPTION_OFF, check);
  if(co.VuiNalHrdParameters == MFX_CODINGOPTION_ON)
    avc_correct<mfxU16>(co.VuiNalHrdParameters, MFX_CODINGOPTION_OFF, check);
  if(co.VuiVclHrdParameters == MFX_CODINGOPTION_ON)
    avc_correct<mfxU16>(co.VuiVclHrdParameters, MFX_CODINGOPTION_OFF, check);
}

void check_avc_coding_option2(mfxExtCodingOption2& co2, avc_param_check_t& check)
{
  if(co2.BRefType != 0)
    avc_correct<mfxU16>(co2.BRefType, MFX_B_REF_OFF, check);
  if(co2.ExtBRC == MFX_CODINGOPTION_ON)
    avc_correct<mfxU16>(co2.ExtBRC, MFX_CODINGOPTION_OFF, check);
}

// `ext` as the extension buffer `Buffer` when its id and size say that is
// what it is, whole; null otherwise.
template<typename Buffer>
Buffer* ext_buffer_as(mfxExtBuffer* ext, mfxU32 id)
{
  if(ext->BufferId != id || ext->BufferSz != sizeof(Buffer))
    return nullptr;
  return reinterpret_cast<Buffer*>(ext);
}

// An extension buffer the encoder knows, whole; anything else is refused.
void check_avc_ext_buffer(mfxExtBuffer* ext, avc_param_check_t& check)
{
  if(ext == nullptr)
  {
    check.refused_ = true;
    return;
  }
  if(auto* co = ext_buffer_as<mfxExtCodingOption>(ext, MFX_EXTBUFF_CODING_OPTION))
    check_avc_coding_option(*co, check);
  else if(auto* co2 = ext_buffer_as<mfxExtCodingOption2>(ext, MFX_EXTBUFF_CODING_OPTION2))
    check_avc_coding_option2(*co2, check);
  else
    check.refused_ = true;
}

// Corrects in place; refused fields of the record are zeroed, as the SDK's
// Query does. The extension buffers are the ones the record points at.
avc_param_check_t check_avc_param(mfxVideoParam& par)
{
  avc_param_check_t check;
  if(par.mfx.CodecId != MFX_CODEC_AVC)
  {
    par.mfx.CodecId = 0;
    check.refused_ = true;
  }
  if(par.IOPattern != MFX_IOPATTERN_IN_SYSTEM_MEMORY || par.Protected != 0)
  {
    par.IOPattern = par.Protected = 0;
    check.refused_ = true;
  }
  check_avc_frame_info(par.mfx.FrameInfo, check);
  if(!avc_profile_known(par.mfx.CodecProfile))
    avc_correct<mfxU16>(par.mfx.CodecProfile, MFX_PROFILE_AVC_HIGH, check);
  if(!avc_level_known(par.mfx.CodecLevel))
    avc_correct<mfxU16>(par.mfx.CodecLevel, MFX_LEVEL_UNKNOWN, check);
  if(par.mfx.GopRefDist > 1)
    avc_correct<mfxU16>(par.mfx.GopRefDist, 1, check);
  if(par.mfx.GopOptFlag != 0)
    avc_correct<mfxU16>(par.mfx.GopOptFlag, MFX_GOP_CLOSED, check);
  if(par.mfx.EncodedOrder != 0)
    avc_correct<mfxU16>(par.mfx.EncodedOrder, 0, check);
  check_avc_rate_control(par.mfx, check);
  if(par.NumExtParam != 0 && par.ExtParam == nullptr)
    check.refused_ = true;
  else
    for(mfxU16 i = 0; i != par.NumExtParam; ++i)
      check_avc_ext_buffer(par.ExtParam[i], check);
  return check;
}

// Init and QueryIOSurf take a parameter set only as it is.
bool avc_param_acceptable(mfxVideoParam const& par)
{
  mfxVideoParam copy = par;
  std::vector<std::vector<uint8_t>> ext_copies;
  std::vector<mfxExtBuffer*> ext_list;
  for(mfxU16 i = 0; par.ExtParam != nullptr && i != par.NumExtParam; ++i)
  {
    mfxExtBuffer const* ext = par.ExtParam[i];
    if(ext == nullptr || ext->BufferSz < sizeof(mfxExtBuffer))
      return false;
    uint8_t const* bytes = reinterpret_cast<uint8_t const*>(ext);
    ext_copies.emplace_back(bytes, bytes + ext->BufferSz);
    ext_list.push_back(reinterpret_cast<mfxExtBuffer*>(ext_copies.back().data()));
  }
  copy.ExtParam = ext_list.empty() ? par.ExtParam : ext_list.data();
  avc_param_check_t const check = check_avc_param(copy);
  return !check.refused_ && !check.corrected_;
}

// Query's corrections of the caller's extension buffers go to the output
// record's buffers of the same kind.
void copy_avc_ext_buffers(mfxVideoParam const& in, mfxVideoParam& out)
{
  for(mfxU16 i = 0; in.ExtParam != nullptr && i != in.NumExtParam; ++i)
    for(mfxU16 j = 0; out.ExtParam != nullptr && j != out.NumExtParam; ++j)
    {
      mfxExtBuffer const* from = in.ExtParam[i];
      mfxExtBuffer* to = out.ExtParam[j];
      if(from != nullptr && to != nullptr && from != to &&
         from->BufferId == to->BufferId && from->BufferSz == to->BufferSz)
        std::memcpy(to, from, from->BufferSz);
    }
}

// The output buffer a picture needs at most: an uncompressed 4:2:0 picture
// and its headers, in whole kilobytes.
mfxU16 avc_buffer_size_kb(mfxFrameInfo const& info)
{
  uint32_t const bytes = uint32_t{info.Width} * info.Height * 3 / 2 + 4096;
  uint32_t const kb = bytes / 1000 + 1;
  return static_cast<mfxU16>(kb > 0xffff ? 0xffff : kb);
}

char const* avc_preset(mfxU16 target_usage)
{
  static char const* const presets[] = { "veryfast", "medium", "fast", "faster",
                                         "veryfast", "superfast", "ultrafast",
                                         "ultrafast" };
  return presets[target_usage <= 7 ? target_usage : 0];
}

char const* avc_x264_profile(mfxU16 profile)
{
  switch(profile)
  {
  case MFX_PROFILE_AVC_BASELINE:
  case MFX_PROFILE_AVC_CONSTRAINED_BASELINE:
    return "baseline";
  case MFX_PROFILE_AVC_MAIN:
    return "main";
  default:
    return "high";
  }
}

// The settings every encode runs with: CAVLC, no B pictures, closed GOPs
// whose IDR pictures come only where asked (or every GopPicSize pictures),
// one thread, VBR with the maximum rate as the buffer's fill rate.
bool make_x264_param(mfxVideoParam const& par, x264_param_t& p)
{
  mfxInfoMFX const& mfx = par.mfx;
  if(x264_param_default_preset(&p, avc_preset(mfx.TargetUsage), nullptr) < 0)
    return false;
  p.i_log_level = X264_LOG_NONE;
  p.i_threads = 1;
  p.i_lookahead_threads = 1;
  p.b_sliced_threads = 0;
  p.i_sync_lookahead = 0;
  p.i_csp = X264_CSP_I420;
  p.i_width = mfx.FrameInfo.CropW;
  p.i_height = mfx.FrameInfo.CropH;
  p.i_fps_num = mfx.FrameInfo.FrameRateExtN;
  p.i_fps_den = mfx.FrameInfo.FrameRateExtD;
  p.b_vfr_input = 0;
  p.vui.i_sar_width = mfx.FrameInfo.AspectRatioW;
  p.vui.i_sar_height = mfx.FrameInfo.AspectRatioH;
  p.i_keyint_max = mfx.GopPicSize != 0 ? mfx.GopPicSize : X264_KEYINT_MAX_INFINITE;
  p.i_scenecut_threshold = 0;
  p.b_open_gop = 0;
  p.i_bframe = 0;
  p.b_cabac = 0;
  p.rc.i_rc_method = X264_RC_ABR;
  p.rc.i_bitrate = mfx.TargetKbps;
  p.rc.i_vbv_max_bitrate = mfx.MaxKbps != 0 ? mfx.MaxKbps : mfx.TargetKbps;
  p.rc.i_vbv_buffer_size = mfx.BufferSizeInKB != 0 ? mfx.BufferSizeInKB * 8
                                                  : p.rc.i_vbv_max_bitrate;
  p.b_repeat_headers = 1;
  p.b_annexb = 1;
  p.b_aud = 0;
  if(mfx.NumRefFrame != 0)
    p.i_frame_reference = mfx.NumRefFrame;
  if(mfx.NumSlice > 1)
    p.i_slice_count = mfx.NumSlice;
  if(x264_param_apply_profile(&p, avc_x264_profile(mfx.CodecProfile)) < 0)
    return false;
  p.b_cabac = 0;
  if(mfx.CodecLevel != MFX_LEVEL_UNKNOWN)
    p.i_level_idc = mfx.CodecLevel == MFX_LEVEL_AVC_1b ? 9 : mfx.CodecLevel;
  return true;
}

// The SPS and PPS behind 4-byte start codes, as the headers call gives them.
bool take_avc_headers(avc_encoder_t& e)
{
  x264_nal_t* nals = nullptr;
  int count = 0;
  if(x264_encoder_headers(e.x264_, &nals, &count) < 0)
    return false;
  for(int i = 0; i != count; ++i)
  {
    std::vector<uint8_t> bytes(nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
    if(nals[i].i_type == NAL_SPS)
      e.sps_ = std::move(bytes);
    else if(nals[i].i_type == NAL_PPS)
      e.pps_ = std::move(bytes);
  }
  return e.sps_.size() > 4 && e.pps_.size() > 4;
}

// Every option the caller did not ask for reads as "let the encoder
// decide": zero, with the buffer's own header kept so it is still found.
template<typename Buffer>
Buffer& clear_keeping_header(Buffer& buffer)
{
  mfxExtBuffer const header = buffer.Header;
  std::memset(&buffer, 0, sizeof buffer);
  buffer.Header = header;
  return buffer;
}

void fill_avc_coding_option(mfxExtCodingOption& co)
{
  co.CAVLC = MFX_CODINGOPTION_ON;
  co.PicTimingSEI = MFX_CODINGOPTION_OFF;
  co.VuiNalHrdParameters = MFX_CODINGOPTION_OFF;
  co.VuiVclHrdParameters = MFX_CODINGOPTION_OFF;
}

void fill_avc_coding_option2(mfxExtCodingOption2& co2)
{
  co2.ExtBRC = MFX_CODINGOPTION_OFF;
  co2.RepeatPPS = MFX_CODINGOPTION_ON;
  co2.BRefType = MFX_B_REF_OFF;
}

mfxStatus fill_avc_spspps(avc_encoder_t const& e, mfxExtCodingOptionSPSPPS& ps)
{
  if(ps.SPSBuffer == nullptr || ps.PPSBuffer == nullptr)
    return MFX_ERR_NULL_PTR;
  if(ps.SPSBufSize < e.sps_.size() || ps.PPSBufSize < e.pps_.size())
    return MFX_ERR_NOT_ENOUGH_BUFFER;
  std::memcpy(ps.SPSBuffer, e.sps_.data(), e.sps_.size());
  std::memcpy(ps.PPSBuffer, e.pps_.data(), e.pps_.size());
  ps.SPSBufSize = static_cast<mfxU16>(e.sps_.size());
  ps.PPSBufSize = static_cast<mfxU16>(e.pps_.size());
  ps.SPSId = 0;
  ps.PPSId = 0;
  return MFX_ERR_NONE;
}

mfxStatus fill_avc_ext_buffer(avc_encoder_t const& e, mfxExtBuffer* ext)
{
  if(ext == nullptr)
    return MFX_ERR_NULL_PTR;
  if(auto* ps = ext_buffer_as<mfxExtCodingOptionSPSPPS>(
       ext, MFX_EXTBUFF_CODING_OPTION_SPSPPS))
    return fill_avc_spspps(e, *ps);
  if(auto* co = ext_buffer_as<mfxExtCodingOption>(ext, MFX_EXTBUFF_CODING_OPTION))
    fill_avc_coding_option(clear_keeping_header(*co));
  else if(auto* co2 = ext_buffer_as<mfxExtCodingOption2>(ext, MFX_EXTBUFF_CODING_OPTION2))
    fill_avc_coding_option2(clear_keeping_header(*co2));
  else
    return MFX_ERR_UNSUPPORTED;
  return MFX_ERR_NONE;
}

// A surface to encode: its crop rectangle, the size the encoder was
// started for, inside the surface's planes.
mfxStatus check_avc_surface(mfxFrameSurface1 const& surface, mfxFrameInfo const& started)
{
  mfxFrameInfo const& info = surface.Info;
  if(surface.Data.Y == nullptr || surface.Data.UV == nullptr)
    return MFX_ERR_NULL_PTR;
  if(info.FourCC != MFX_FOURCC_NV12 || info.CropX % 2 != 0 || info.CropY % 2 != 0 ||
     uint32_t{info.CropX} + info.CropW > info.Width ||
     uint32_t{info.CropY} + info.CropH > info.Height)
    return MFX_ERR_INVALID_VIDEO_PARAM;
  if(info.CropW != started.CropW || info.CropH != started.CropH)
    return MFX_ERR_INCOMPATIBLE_VIDEO_PARAM;
  if(surface_pitch(surface.Data) < info.Width)
    return MFX_ERR_INVALID_VIDEO_PARAM;
  return MFX_ERR_NONE;
}

// x264 reads the crop rectangle of the NV12 planes where they lie.
void avc_picture_of(mfxFrameSurface1 const& surface, x264_picture_t& pic)
{
  mfxFrameInfo const& info = surface.Info;
  mfxU64 const pitch = surface_pitch(surface.Data);
  pic.img.i_csp = X264_CSP_NV12;
  pic.img.i_plane = 2;
  pic.img.i_stride[0] = static_cast<int>(pitch);
  pic.img.i_stride[1] = static_cast<int>(pitch);
  pic.img.plane[0] = surface.Data.Y + info.CropY * pitch + info.CropX;
  pic.img.plane[1] = surface.Data.UV + info.CropY / 2 * pitch + info.CropX;
}

int x264_type_of(mfxEncodeCtrl const* ctrl)
{
  if(ctrl == nullptr)
    return X264_TYPE_AUTO;
  if(ctrl->FrameType & MFX_FRAMETYPE_IDR)
    return X264_TYPE_IDR;
  if(ctrl->FrameType & MFX_FRAMETYPE_I)
    return X264_TYPE_I;
  return X264_TYPE_AUTO;
}

mfxU16 mfx_type_of(x264_picture_t const& pic)
{
  if(pic.i_type == X264_TYPE_IDR)
    return MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR;
  if(IS_X264_TYPE_I(pic.i_type))
    return MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF;
  if(pic.i_type == X264_TYPE_P)
    return MFX_FRAMETYPE_P | MFX_FRAMETYPE_REF;
  return MFX_FRAMETYPE_B;
}

// Hands the held picture out behind the bitstream's held bytes, or asks
// for a larger buffer and keeps it.
mfxStatus deliver_avc_picture(avc_encoder_t& e, mfxBitstream& bs, mfxSyncPoint* syncp)
{
  uint64_t const held = uint64_t{bs.DataOffset} + bs.DataLength;
  if(bs.MaxLength - held < e.held_bytes_.size())
    return MFX_ERR_NOT_ENOUGH_BUFFER;
  std::memcpy(bs.Data + held, e.held_bytes_.data(), e.held_bytes_.size());
  bs.DataLength += static_cast<mfxU32>(e.held_bytes_.size());
  bs.TimeStamp = e.held_time_;
  bs.DecodeTimeStamp = static_cast<mfxI64>(e.held_time_);
  bs.FrameType = e.held_type_;
  bs.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
  e.held_ = false;
  e.held_bytes_.clear();
  *syncp = done_sync_point();
  return MFX_ERR_NONE;
}

// One x264 call; a picture that comes out is held until delivered.
mfxStatus run_x264(avc_encoder_t& e, x264_picture_t* in)
{
  x264_nal_t* nals = nullptr;
  int count = 0;
  x264_picture_t out;
  x264_picture_init(&out);
  int const size = x264_encoder_encode(e.x264_, &nals, &count, in, &out);
  if(size < 0)
    return MFX_ERR_UNKNOWN;
  if(size == 0)
    return MFX_ERR_MORE_DATA;
  if(e.times_.empty())
    return MFX_ERR_UNDEFINED_BEHAVIOR;
  // The payloads of one call lie one after the other.
  e.held_bytes_.assign(nals[0].p_payload, nals[0].p_payload + size);
  e.held_time_ = e.times_.front();
  e.times_.pop_front();
  e.held_type_ = mfx_type_of(out);
  e.held_ = true;
  return MFX_ERR_NONE;
}

mfxStatus encode_avc_surface(avc_encoder_t& e, mfxEncodeCtrl const* ctrl,
                             mfxFrameSurface1 const& surface)
{
  if(mfxStatus status = check_avc_surface(surface, e.par_.mfx.FrameInfo))
    return status;
  x264_picture_t pic;
  x264_picture_init(&pic);
  avc_picture_of(surface, pic);
  pic.i_type = x264_type_of(ctrl);
  pic.i_pts = e.next_pts_++;
  e.times_.push_back(surface.Data.TimeStamp);
  return run_x264(e, &pic);
}

// The pictures the look-ahead holds, one per call.
// The fields a caller may set, in a record whose extension list stays.
void mark_avc_configurable(mfxVideoParam& out)
{
  clear_but_ext_list(out);
  out.AsyncDepth = out.IOPattern = 1;
  mfxInfoMFX& mfx = out.mfx;
  mfx.CodecId = mfx.CodecProfile = mfx.CodecLevel = mfx.TargetUsage = 1;
  mfx.GopPicSize = mfx.GopRefDist = mfx.GopOptFlag = mfx.NumRefFrame = 1;
  mfx.RateControlMethod = mfx.TargetKbps = mfx.MaxKbps = mfx.BufferSizeInKB = 1;
  mfxFrameInfo& info = mfx.FrameInfo;
  info.FourCC = info.Width = info.Height = info.CropX = info.CropY = 1;
  info.CropW = info.CropH = info.FrameRateExtN = info.FrameRateExtD = 1;
  info.AspectRatioW = info.AspectRatioH = info.PicStruct = info.ChromaFormat = 1;
}

mfxStatus drain_avc(avc_encoder_t& e)
{
  while(x264_encoder_delayed_frames(e.x264_) > 0)
  {
    mfxStatus const status = run_x264(e, nullptr);
    if(status != MFX_ERR_MORE_DATA)
      return status;
  }
  return MFX_ERR_MORE_DATA;
}

mfxStatus avc_encode_query(session_t&, mfxVideoParam* in, mfxVideoParam* out)
{
  if(in == nullptr || out == nullptr)
    return answer_without_input(out, mark_avc_configurable);
  mfxVideoParam checked;
  std::memcpy(&checked, in, sizeof checked);
  // The caller's buffers are checked and corrected in the output's copies.
  copy_avc_ext_buffers(*in, *out);
  checked.ExtParam = out->ExtParam;
  checked.NumExtParam = out->NumExtParam;
  if(in->NumExtParam != out->NumExtParam)
    return MFX_ERR_UNSUPPORTED;
  avc_param_check_t const check = check_avc_param(checked);
  std::memcpy(out, &checked, sizeof *out);
  if(check.refused_)
    return MFX_ERR_UNSUPPORTED;
  return check.corrected_ ? MFX_WRN_INCOMPATIBLE_VIDEO_PARAM : MFX_ERR_NONE;
}

mfxStatus avc_encode_query_io_surf(session_t&, mfxVideoParam* par,
                                   mfxFrameAllocRequest* request)
{
  if(par == nullptr || request == nullptr)
    return MFX_ERR_NULL_PTR;
  if(!avc_param_acceptable(*par))
    return MFX_ERR_INVALID_VIDEO_PARAM;
  *request = one_surface_encode_request(par->mfx.FrameInfo);
  return MFX_ERR_NONE;
}

mfxStatus avc_encode_init(session_t& s, mfxVideoParam* par)
{
  if(mfxStatus const checked = check_init(par, s.avc_encoder_); checked != MFX_ERR_NONE)
    return checked;
  if(!avc_param_acceptable(*par))
    return MFX_ERR_INVALID_VIDEO_PARAM;
  std::unique_ptr<avc_encoder_t, avc_encoder_deleter_t> encoder(new avc_encoder_t);
  std::memcpy(&encoder->par_, par, sizeof encoder->par_);
  encoder->par_.ExtParam = nullptr;
  encoder->par_.NumExtParam = 0;
  x264_param_t p;
  if(!make_x264_param(encoder->par_, p))
    return MFX_ERR_INVALID_VIDEO_PARAM;
  encoder->x264_ = x264_encoder_open(&p);
  if(encoder->x264_ == nullptr)
    return MFX_ERR_INVALID_VIDEO_PARAM;
  if(!take_avc_headers(*encoder))
    return MFX_ERR_UNKNOWN;
  mfxInfoMFX& mfx = encoder->par_.mfx;
  mfx.GopRefDist = 1;
  mfx.GopOptFlag = MFX_GOP_CLOSED;
  mfx.RateControlMethod = MFX_RATECONTROL_VBR;
  mfx.BRCParamMultiplier = 1;
  if(mfx.MaxKbps == 0)
    mfx.MaxKbps = mfx.TargetKbps;
  mfx.BufferSizeInKB = avc_buffer_size_kb(mfx.FrameInfo);
  mfx.NumRefFrame = static_cast<mfxU16>(p.i_frame_reference);
  mfx.CodecLevel = static_cast<mfxU16>(p.i_level_idc);
  s.avc_encoder_ = std::move(encoder);
  return MFX_ERR_NONE;
}

mfxStatus avc_encode_get_video_param(session_t& s, mfxVideoParam* par)
{
  if(par == nullptr)
    return MFX_ERR_NULL_PTR;
  if(!s.avc_encoder_)
    return MFX_ERR_NOT_INITIALIZED;
  if(par->NumExtParam != 0 && par->ExtParam == nullptr)
    return MFX_ERR_NULL_PTR;
  for(mfxU16 i = 0; i != par->NumExtParam; ++i)
    if(mfxStatus status = fill_avc_ext_buffer(*s.avc_encoder_, par->ExtParam[i]))
      return status;
  mfxExtBuffer** const ext = par->ExtParam;
  mfxU16 const num_ext = par->NumExtParam;
  std::memcpy(par, &s.avc_encoder_->par_, sizeof *par);
  par->ExtParam = ext;
  par->NumExtParam = num_ext;
  return MFX_ERR_NONE;
}

mfxStatus avc_encode_close(session_t& s)
{
  return close_component(s.avc_encoder_);
}

mfxStatus avc_encode_frame_async(session_t& s, mfxEncodeCtrl* ctrl,
                                 mfxFrameSurface1* surface, mfxBitstream* bs,
                                 mfxSyncPoint* syncp)
{
  if(!s.avc_encoder_)
    return MFX_ERR_NOT_INITIALIZED;
  if(bs == nullptr || syncp == nullptr)
    return MFX_ERR_NULL_PTR;
  if(mfxStatus status = check_encode_bitstream(*bs))
    return status;
  if(ctrl != nullptr && ctrl->NumExtParam != 0)
    return MFX_ERR_INVALID_VIDEO_PARAM;
  avc_encoder_t& e = *s.avc_encoder_;
  // The repeat of a call whose picture did not fit: its surface was taken.
  if(e.held_)
    return deliver_avc_picture(e, *bs, syncp);
  mfxStatus const status = surface != nullptr ? encode_avc_surface(e, ctrl, *surface)
                                              : drain_avc(e);
  if(status != MFX_ERR_NONE)
    return status;
  return deliver_avc_picture(e, *bs, syncp);
}

} // namespace

encode_entries_t const avc_encode_entries = {
  avc_encode_query,
  avc_encode_query_io_surf,
  avc_encode_init,
  avc_encode_get_video_param,
  avc_encode_close,
  avc_encode_frame_async};

} // namespace mfx_soft
} // namespace trov
