#include "transcode/mfx_soft_encode_util.h"
#include "transcode/mfx_soft_jpeg_writer.h"

#include <cstring>

namespace trov {
namespace mfx_soft {

// The records this encoder reads and writes beside the frame and parameter
// records, as the SDK's 1.35 headers lay them out for 64-bit builds.
static_assert(sizeof(mfxBitstream) == 72, "mfxBitstream layout");
static_assert(sizeof(mfxEncodeCtrl) == 56, "mfxEncodeCtrl layout");

// The started encoder: exactly the parameters Init accepted, byte for byte.
struct jpeg_encoder_t
{
  mfxVideoParam par_;
};

void jpeg_encoder_deleter_t::operator()(jpeg_encoder_t* p) const
{
  delete p;
}

namespace {

constexpr mfxU16 jpeg_min_quality = 1;
constexpr mfxU16 jpeg_max_quality = 100;

// What checking a parameter set found: a field the encoder cannot work
// with at all (refused), or one it can only honour as corrected.
struct jpeg_param_check_t
{
  bool refused_ = false;
  bool corrected_ = false;
};

bool jpeg_size_ok(mfxU32 size)
{
  return size != 0 && size <= max_picture_size;
}

// The picture is the crop rectangle, which must lie inside the surface;
// NV12 chroma pairs start on even columns and rows.
bool jpeg_crop_ok(mfxFrameInfo const& info)
{
  return info.CropW != 0 && info.CropH != 0 &&
         info.CropX % 2 == 0 && info.CropY % 2 == 0 &&
         uint64_t{info.CropX} + info.CropW <= info.Width &&
         uint64_t{info.CropY} + info.CropH <= info.Height;
}

// Refuses or corrects the frame description in place; refused fields are
// zeroed, as the SDK's Query does.
void check_jpeg_frame_info(mfxFrameInfo& info, jpeg_param_check_t& check)
{
  if(info.FourCC != MFX_FOURCC_NV12)
  {
    info.FourCC = 0;
    check.refused_ = true;
  }
  if((info.BitDepthLuma != 0 && info.BitDepthLuma != 8) ||
     (info.BitDepthChroma != 0 && info.BitDepthChroma != 8) || info.Shift != 0)
  {
    info.BitDepthLuma = info.BitDepthChroma = info.Shift = 0;
    check.refused_ = true;
  }
  if(!jpeg_size_ok(info.Width) || !jpeg_size_ok(info.Height))
  {
    info.Width = info.Height = 0;
    check.refused_ = true;
  }
  if(!jpeg_crop_ok(info))
  {
    info.CropX = info.CropY = info.CropW = info.CropH = 0;
    check.refused_ = true;
  }
  if(info.ChromaFormat != MFX_CHROMAFORMAT_YUV420)
  {
    info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
    check.corrected_ = true;
  }
  if(info.PicStruct != MFX_PICSTRUCT_UNKNOWN &&
     info.PicStruct != MFX_PICSTRUCT_PROGRESSIVE)
  {
    info.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
    check.corrected_ = true;
  }
}

// The encoder writes baseline pictures in one interleaved scan from NV12
// surfaces in system memory, with no extension buffers.
jpeg_param_check_t check_jpeg_param(mfxVideoParam& par)
{
  jpeg_param_check_t check;
  if(par.mfx.CodecId != MFX_CODEC_JPEG)
  {
    par.mfx.CodecId = 0;
    check.refused_ = true;
  }
  if(par.IOPattern != MFX_IOPATTERN_IN_SYSTEM_MEMORY)
  {
    par.IOPattern = 0;
    check.refused_ = true;
  }
  if(par.Protected != 0)
  {
    par.Protected = 0;
    check.refused_ = true;
  }
  if(par.NumExtParam != 0)
    check.refused_ = true;
  check_jpeg_frame_info(par.mfx.FrameInfo, check);
  if(par.mfx.CodecProfile != MFX_PROFILE_UNKNOWN &&
     par.mfx.CodecProfile != MFX_PROFILE_JPEG_BASELINE)
  {
    par.mfx.CodecProfile = MFX_PROFILE_JPEG_BASELINE;
    check.corrected_ = true;
  }
  if(par.mfx.Interleaved != 1)
  {
    par.mfx.Interleaved = 1;
    check.corrected_ = true;
  }
  if(par.mfx.Quality < jpeg_min_quality || par.mfx.Quality > jpeg_max_quality)
  {
    par.mfx.Quality = par.mfx.Quality < jpeg_min_quality
                        ? jpeg_min_quality : jpeg_max_quality;
    check.corrected_ = true;
  }
  return check;
}

// Init and QueryIOSurf take a parameter set only as it is.
bool jpeg_param_acceptable(mfxVideoParam const& par)
{
  mfxVideoParam copy = par;
  jpeg_param_check_t const check = check_jpeg_param(copy);
  return !check.refused_ && !check.corrected_;
}

// Query without input: the fields the encoder lets a caller set are 1.
void mark_jpeg_configurable(mfxVideoParam& out)
{
  clear_but_ext_list(out);
  out.AsyncDepth = out.IOPattern = 1;
  out.mfx.CodecId = out.mfx.CodecProfile = 1;
  out.mfx.Interleaved = out.mfx.Quality = out.mfx.RestartInterval = 1;
  mfxFrameInfo& info = out.mfx.FrameInfo;
  info.FourCC = info.FrameRateExtN = info.FrameRateExtD = 1;
  info.Width = info.Height = 1;
  info.CropX = info.CropY = info.CropW = info.CropH = 1;
  info.AspectRatioW = info.AspectRatioH = 1;
  info.PicStruct = info.ChromaFormat = 1;
}

// A surface to encode: its crop rectangle is the picture, which must lie
// inside the surface (whose planes hold Width x Height NV12 samples, each
// row Pitch bytes after the one above) and must not be larger than the
// picture the encoder was started for.
mfxStatus check_jpeg_surface(mfxFrameSurface1 const& surface,
                             mfxFrameInfo const& started)
{
  mfxFrameInfo const& info = surface.Info;
  if(surface.Data.Y == nullptr || surface.Data.UV == nullptr)
    return MFX_ERR_NULL_PTR;
  if(info.FourCC != MFX_FOURCC_NV12 || !jpeg_size_ok(info.Width) ||
     !jpeg_size_ok(info.Height) || !jpeg_crop_ok(info))
    return MFX_ERR_INVALID_VIDEO_PARAM;
  // A chroma row of an odd width still holds whole pairs.
  if(surface_pitch(surface.Data) < (uint64_t{info.Width} + 1) / 2 * 2)
    return MFX_ERR_INVALID_VIDEO_PARAM;
  if(info.CropW > started.Width || info.CropH > started.Height)
    return MFX_ERR_INCOMPATIBLE_VIDEO_PARAM;
  return MFX_ERR_NONE;
}

jpeg_nv12_picture_t jpeg_picture_of(mfxFrameSurface1 const& surface)
{
  mfxFrameInfo const& info = surface.Info;
  uint64_t const pitch = surface_pitch(surface.Data);
  jpeg_nv12_picture_t view;
  view.y_ = surface.Data.Y + info.CropY * pitch + info.CropX;
  view.uv_ = surface.Data.UV + info.CropY / 2 * pitch + info.CropX;
  view.pitch_ = pitch;
  view.width_ = info.CropW;
  view.height_ = info.CropH;
  return view;
}

// Every picture is a key frame shown at the time of its surface.
void stamp_jpeg_picture(mfxBitstream& bs, mfxFrameSurface1 const& surface)
{
  bs.TimeStamp = surface.Data.TimeStamp;
  bs.DecodeTimeStamp = static_cast<mfxI64>(surface.Data.TimeStamp);
  bs.FrameType = MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR;
  bs.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
}

mfxStatus jpeg_query(session_t&, mfxVideoParam* in, mfxVideoParam* out)
{
  if(in == nullptr || out == nullptr)
    return answer_without_input(out, mark_jpeg_configurable);
  // Copied as bytes, so that what goes back (and on to Init) is the
  // caller's record to the last byte but for the corrections.
  mfxVideoParam checked;
  std::memcpy(&checked, in, sizeof checked);
  jpeg_param_check_t const check = check_jpeg_param(checked);
  // The extension-buffer list belongs to the caller's output record.
  checked.ExtParam = out->ExtParam;
  checked.NumExtParam = out->NumExtParam;
  std::memcpy(out, &checked, sizeof *out);
  if(check.refused_)
    return MFX_ERR_UNSUPPORTED;
  return check.corrected_ ? MFX_WRN_INCOMPATIBLE_VIDEO_PARAM : MFX_ERR_NONE;
}

mfxStatus jpeg_query_io_surf(session_t&, mfxVideoParam* par,
                             mfxFrameAllocRequest* request)
{
  if(par == nullptr || request == nullptr)
    return MFX_ERR_NULL_PTR;
  if(!jpeg_param_acceptable(*par))
    return MFX_ERR_INVALID_VIDEO_PARAM;
  *request = one_surface_encode_request(par->mfx.FrameInfo);
  return MFX_ERR_NONE;
}

mfxStatus jpeg_init(session_t& s, mfxVideoParam* par)
{
  if(mfxStatus const checked = check_init(par, s.encoder_); checked != MFX_ERR_NONE)
    return checked;
  if(!jpeg_param_acceptable(*par))
    return MFX_ERR_INVALID_VIDEO_PARAM;
  std::unique_ptr<jpeg_encoder_t, jpeg_encoder_deleter_t> encoder(new jpeg_encoder_t);
  std::memcpy(&encoder->par_, par, sizeof encoder->par_);
  s.encoder_ = std::move(encoder);
  return MFX_ERR_NONE;
}

mfxStatus jpeg_get_video_param(session_t& s, mfxVideoParam* par)
{
  if(par == nullptr)
    return MFX_ERR_NULL_PTR;
  if(!s.encoder_)
    return MFX_ERR_NOT_INITIALIZED;
  // No extension buffer is filled in: the encoder has none.
  if(par->NumExtParam != 0)
    return MFX_ERR_UNSUPPORTED;
  std::memcpy(par, &s.encoder_->par_, sizeof *par);
  return MFX_ERR_NONE;
}

mfxStatus jpeg_close(session_t& s)
{
  return close_component(s.encoder_);
}

mfxStatus jpeg_encode_frame_async(session_t& s, mfxEncodeCtrl* ctrl,
                                  mfxFrameSurface1* surface, mfxBitstream* bs,
                                  mfxSyncPoint* syncp)
{
  if(!s.encoder_)
    return MFX_ERR_NOT_INITIALIZED;
  if(bs == nullptr || syncp == nullptr)
    return MFX_ERR_NULL_PTR;
  // Nothing is ever held back, so there is nothing to drain.
  if(surface == nullptr)
    return MFX_ERR_MORE_DATA;
  if(ctrl != nullptr && ctrl->NumExtParam != 0)
    return MFX_ERR_INVALID_VIDEO_PARAM;
  mfxVideoParam const& par = s.encoder_->par_;
  if(mfxStatus status = check_jpeg_surface(*surface, par.mfx.FrameInfo))
    return status;
  if(mfxStatus status = check_encode_bitstream(*bs))
    return status;
  uint64_t const held = uint64_t{bs->DataOffset} + bs->DataLength;
  uint64_t written = 0;
  mfxStatus const status =
    write_baseline_jpeg(jpeg_picture_of(*surface), par.mfx.Quality,
                        par.mfx.RestartInterval, bs->Data + held,
                        bs->MaxLength - held, &written);
  if(status != MFX_ERR_NONE)
    return status;
  bs->DataLength += static_cast<mfxU32>(written);
  stamp_jpeg_picture(*bs, *surface);
  *syncp = done_sync_point();
  return MFX_ERR_NONE;
}

} // namespace

encode_entries_t const jpeg_encode_entries = {
  jpeg_query,
  jpeg_query_io_surf,
  jpeg_init,
  jpeg_get_video_param,
  jpeg_close,
  jpeg_encode_frame_async};

} // namespace mfx_soft
} // namespace trov
