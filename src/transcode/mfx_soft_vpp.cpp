#include "transcode/mfx_soft_vpp.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace trov {
namespace mfx_soft {

// The SDK's records as the headers of API 1.35 lay them out: the runtime
// reads and writes them in place.
static_assert(sizeof(mfxFrameInfo) == 68, "mfxFrameInfo layout");
static_assert(sizeof(mfxFrameData) == 96, "mfxFrameData layout");
static_assert(sizeof(mfxFrameSurface1) == 184, "mfxFrameSurface1 layout");
static_assert(sizeof(mfxVideoParam) == 208, "mfxVideoParam layout");
static_assert(sizeof(mfxFrameAllocRequest) == 92, "mfxFrameAllocRequest layout");

namespace {

constexpr mfxU16 vpp_io_pattern =
  MFX_IOPATTERN_IN_SYSTEM_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY;

// The picture sizes the processor works on are multiples of 16, as a
// hardware processor's are.
constexpr mfxU32 vpp_size_alignment = 16;

// Rows of the scaled picture start on this boundary, so the scaler's vector
// code neither slows down nor complains.
constexpr std::size_t vpp_row_alignment = 64;

// libswscale's vector code reads up to 16 bytes past the end of a row and
// may write a pair or more of chroma past it at odd widths: every row and
// the whole picture get this much room behind them.
constexpr std::size_t vpp_row_slack = 64;

std::size_t vpp_align(std::size_t n, std::size_t a)
{
  return (n + a - 1) / a * a;
}

// What checking one frame info found: nothing, a field corrected, or a field
// the processor cannot work with (zeroed, as the SDK's Query does).
struct vpp_check_t
{
  bool corrected_ = false;
  bool unsupported_ = false;

  mfxStatus status() const
  {
    if(unsupported_)
      return MFX_ERR_UNSUPPORTED;
    return corrected_ ? MFX_WRN_INCOMPATIBLE_VIDEO_PARAM : MFX_ERR_NONE;
  }
};

void vpp_refuse(vpp_check_t& check, mfxU16& field)
{
  field = 0;
  check.unsupported_ = true;
}

void vpp_check_size(vpp_check_t& check, mfxU16& size)
{
  if(size == 0 || size > max_picture_size)
    return vpp_refuse(check, size);
  mfxU32 const aligned = mfxU32(vpp_align(size, vpp_size_alignment));
  if(aligned != size)
  {
    size = mfxU16(aligned);
    check.corrected_ = true;
  }
}

// Checks (and where it can, corrects) one side's frame info.
void vpp_check_frame_info(vpp_check_t& check, mfxFrameInfo& info)
{
  if(info.FourCC != MFX_FOURCC_NV12)
  {
    info.FourCC = 0;
    check.unsupported_ = true;
  }
  if(info.ChromaFormat != 0 && info.ChromaFormat != MFX_CHROMAFORMAT_YUV420)
    vpp_refuse(check, info.ChromaFormat);
  if(info.PicStruct != MFX_PICSTRUCT_UNKNOWN && info.PicStruct != MFX_PICSTRUCT_PROGRESSIVE)
    vpp_refuse(check, info.PicStruct);
  vpp_check_size(check, info.Width);
  vpp_check_size(check, info.Height);
  if(info.CropW == 0 || mfxU32(info.CropX) + info.CropW > info.Width)
  {
    vpp_refuse(check, info.CropW);
    info.CropX = 0;
  }
  if(info.CropH == 0 || mfxU32(info.CropY) + info.CropH > info.Height)
  {
    vpp_refuse(check, info.CropH);
    info.CropY = 0;
  }
}

// The processor scales; it converts no frame rate.
bool vpp_same_frame_rate(mfxFrameInfo const& in, mfxFrameInfo const& out)
{
  return uint64_t(in.FrameRateExtN) * out.FrameRateExtD ==
         uint64_t(out.FrameRateExtN) * in.FrameRateExtD;
}

// Checks the parameters in place: MFX_ERR_NONE, MFX_WRN_INCOMPATIBLE_VIDEO_PARAM
// after a correction, MFX_ERR_UNSUPPORTED with the offending fields zeroed.
// The extension list is the caller's and stays as it is; `ext_count` is the
// length of the list that came in.
mfxStatus vpp_check_param(mfxVideoParam& par, mfxU16 ext_count)
{
  vpp_check_t check;
  if(par.IOPattern != vpp_io_pattern)
    vpp_refuse(check, par.IOPattern);
  if(par.Protected != 0)
    vpp_refuse(check, par.Protected);
  // No extension buffer (composition, denoising, ...) is offered.
  if(ext_count != 0)
    check.unsupported_ = true;
  vpp_check_frame_info(check, par.vpp.In);
  vpp_check_frame_info(check, par.vpp.Out);
  if(!vpp_same_frame_rate(par.vpp.In, par.vpp.Out))
  {
    par.vpp.Out.FrameRateExtN = 0;
    par.vpp.Out.FrameRateExtD = 0;
    check.unsupported_ = true;
  }
  return check.status();
}

// Init and QueryIOSurf take parameters as they are: what Query would have to
// correct or refuses is invalid there.
mfxStatus vpp_check_exact(mfxVideoParam const& par)
{
  mfxVideoParam copy = par;
  return vpp_check_param(copy, par.NumExtParam) == MFX_ERR_NONE ? MFX_ERR_NONE : MFX_ERR_INVALID_VIDEO_PARAM;
}

// The answer of Query without input parameters: the fields the caller may
// set.
void vpp_configurable_fields(mfxVideoParam& out)
{
  clear_but_ext_list(out);
  out.AsyncDepth = 1;
  out.IOPattern = 1;
  for(mfxFrameInfo* info : {&out.vpp.In, &out.vpp.Out})
  {
    info->FourCC = 1;
    info->Width = 1;
    info->Height = 1;
    info->CropX = 1;
    info->CropY = 1;
    info->CropW = 1;
    info->CropH = 1;
    info->FrameRateExtN = 1;
    info->FrameRateExtD = 1;
    info->AspectRatioW = 1;
    info->AspectRatioH = 1;
    info->PicStruct = 1;
    info->ChromaFormat = 1;
  }
}

// A surface the processor reads or writes at run time: an NV12 picture in
// system memory of even size (so its chroma plane holds Height / 2 rows of
// Pitch bytes), no larger than the processor was made for, whose crop
// rectangle lies inside it.
mfxStatus vpp_check_surface(mfxFrameSurface1 const& surface, mfxFrameInfo const& init)
{
  mfxFrameInfo const& info = surface.Info;
  mfxFrameData const& data = surface.Data;
  if(data.Y == nullptr || data.UV == nullptr)
    return MFX_ERR_NULL_PTR;
  if(info.FourCC != MFX_FOURCC_NV12 || data.PitchHigh != 0)
    return MFX_ERR_INVALID_VIDEO_PARAM;
  if(info.Width == 0 || info.Height == 0 || info.Width % 2 != 0 || info.Height % 2 != 0 ||
     info.Width > init.Width || info.Height > init.Height || data.Pitch < info.Width)
    return MFX_ERR_INCOMPATIBLE_VIDEO_PARAM;
  if(info.CropW == 0 || info.CropH == 0 ||
     mfxU32(info.CropX) + info.CropW > info.Width ||
     mfxU32(info.CropY) + info.CropH > info.Height)
    return MFX_ERR_INCOMPATIBLE_VIDEO_PARAM;
  return MFX_ERR_NONE;
}

struct vpp_av_free_t
{
  void operator()(uint8_t* p) const { av_free(p); }
};

// A picture the scaler reads or writes (the input's crop rectangle, the
// scaled picture before it is placed): luma rows, then rows of interleaved
// chroma pairs, each rounded up for odd sizes as the scaler rounds them,
// with room behind every row.
struct vpp_picture_t
{
  mfxU32 width_ = 0;
  mfxU32 height_ = 0;
  std::size_t luma_pitch_ = 0;
  std::size_t chroma_pitch_ = 0;
  std::unique_ptr<uint8_t, vpp_av_free_t> bytes_;

  mfxU32 chroma_pairs() const { return (width_ + 1) / 2; }
  mfxU32 chroma_rows() const { return (height_ + 1) / 2; }
  uint8_t* luma() const { return bytes_.get(); }
  uint8_t* chroma() const { return bytes_.get() + luma_pitch_ * height_; }

  // Makes room for a width x height picture; false when memory runs out.
  bool reserve(mfxU32 width, mfxU32 height)
  {
    if(width == width_ && height == height_)
      return true;
    std::size_t const luma_pitch = vpp_align(width + vpp_row_slack, vpp_row_alignment);
    std::size_t const chroma_pitch =
      vpp_align(2 * std::size_t((width + 1) / 2) + vpp_row_slack, vpp_row_alignment);
    std::size_t const size =
      luma_pitch * height + chroma_pitch * ((height + 1) / 2) + vpp_row_slack;
    // Zeroed: the bytes behind the rows are read, never used, but must not
    // make a run depend on what memory held before.
    bytes_.reset(static_cast<uint8_t*>(av_mallocz(size)));
    width_ = bytes_ ? width : 0;
    height_ = bytes_ ? height : 0;
    luma_pitch_ = luma_pitch;
    chroma_pitch_ = chroma_pitch;
    return bool(bytes_);
  }
};

// Copies the scaled picture into the output surface's crop rectangle.
// Luma goes exactly there. The chroma rectangle is every chroma sample the
// luma rectangle touches, from the sample pair holding its first column and
// the row holding its first row: at an odd position or with an odd size it
// is one pair or one row more than the scaled chroma, and the last scaled
// pair or row fills it.
void vpp_place(vpp_picture_t const& picture, mfxFrameSurface1& out)
{
  mfxFrameInfo const& info = out.Info;
  std::size_t const pitch = out.Data.Pitch;
  for(mfxU32 r = 0; r != info.CropH; ++r)
    std::memcpy(out.Data.Y + (info.CropY + std::size_t(r)) * pitch + info.CropX,
                picture.luma() + r * picture.luma_pitch_, info.CropW);
  mfxU32 const first_pair = info.CropX / 2u;
  mfxU32 const pairs = (info.CropX + mfxU32(info.CropW) + 1) / 2 - first_pair;
  mfxU32 const first_row = info.CropY / 2u;
  mfxU32 const rows = (info.CropY + mfxU32(info.CropH) + 1) / 2 - first_row;
  mfxU32 const scaled_pairs = std::min(pairs, picture.chroma_pairs());
  for(mfxU32 r = 0; r != rows; ++r)
  {
    uint8_t const* from = picture.chroma() +
      std::min(r, picture.chroma_rows() - 1) * picture.chroma_pitch_;
    uint8_t* to =
      out.Data.UV + (first_row + std::size_t(r)) * pitch + 2 * std::size_t(first_pair);
    std::memcpy(to, from, 2 * std::size_t(scaled_pairs));
    for(mfxU32 p = scaled_pairs; p != pairs; ++p)
      std::memcpy(to + 2 * std::size_t(p), from + 2 * std::size_t(scaled_pairs - 1), 2);
  }
}

} // namespace

struct vpp_t
{
  explicit vpp_t(mfxVideoParam const& par) : par_(par) {}
  ~vpp_t() { sws_freeContext(scaler_); }

  vpp_t(vpp_t const&) = delete;
  vpp_t& operator=(vpp_t const&) = delete;

  mfxVideoParam par_;
  // Remade (by libswscale's cache) when the crop sizes change between runs.
  SwsContext* scaler_ = nullptr;
  // The input's crop rectangle and the scaled picture, kept between runs.
  vpp_picture_t source_;
  vpp_picture_t picture_;
};

void vpp_deleter_t::operator()(vpp_t* p) const
{
  delete p;
}

namespace {

// The input's crop rectangle as the scaler reads it: luma from the
// rectangle's corner, chroma from the pair and row that hold it.
struct vpp_source_t
{
  uint8_t const* luma_;
  uint8_t const* chroma_;
  std::size_t pitch_;
};

vpp_source_t vpp_source(mfxFrameSurface1 const& in)
{
  mfxFrameInfo const& info = in.Info;
  std::size_t const pitch = in.Data.Pitch;
  return {in.Data.Y + info.CropY * pitch + info.CropX,
          in.Data.UV + (info.CropY / 2u) * pitch + (info.CropX & ~1u), pitch};
}

// Copies the input's crop rectangle into a picture of its size: the scaler
// reads up to 16 bytes past the end of a row, which past the last row of a
// caller's surface would be past its buffer.
void vpp_copy(vpp_source_t const& from, vpp_picture_t& picture)
{
  for(mfxU32 r = 0; r != picture.height_; ++r)
    std::memcpy(picture.luma() + r * picture.luma_pitch_, from.luma_ + r * from.pitch_,
                picture.width_);
  for(mfxU32 r = 0; r != picture.chroma_rows(); ++r)
    std::memcpy(picture.chroma() + r * picture.chroma_pitch_, from.chroma_ + r * from.pitch_,
                2 * std::size_t(picture.chroma_pairs()));
}

// Bicubic, as ffmpeg's scale filter does by default.
mfxStatus vpp_resample(vpp_t& vpp)
{
  vpp_picture_t const& from = vpp.source_;
  vpp_picture_t& to = vpp.picture_;
  vpp.scaler_ = sws_getCachedContext(vpp.scaler_, int(from.width_), int(from.height_),
                                     AV_PIX_FMT_NV12, int(to.width_), int(to.height_),
                                     AV_PIX_FMT_NV12, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if(vpp.scaler_ == nullptr)
    return MFX_ERR_MEMORY_ALLOC;
  uint8_t const* const src[4] = {from.luma(), from.chroma(), nullptr, nullptr};
  int const src_stride[4] = {int(from.luma_pitch_), int(from.chroma_pitch_), 0, 0};
  uint8_t* const dst[4] = {to.luma(), to.chroma(), nullptr, nullptr};
  int const dst_stride[4] = {int(to.luma_pitch_), int(to.chroma_pitch_), 0, 0};
  if(sws_scale(vpp.scaler_, src, src_stride, 0, int(from.height_), dst, dst_stride) !=
     int(to.height_))
    return MFX_ERR_UNKNOWN;
  return MFX_ERR_NONE;
}

// Scales the input surface's crop rectangle into the output surface's. A
// rectangle of the output's size is placed as it is: scaling by 1 changes
// nothing, and libswscale's unscaled NV12 path (6.x) leaves the chroma
// plane unwritten.
mfxStatus vpp_scale(vpp_t& vpp, mfxFrameSurface1 const& in, mfxFrameSurface1& out)
{
  mfxFrameInfo const& from = in.Info;
  mfxFrameInfo const& to = out.Info;
  if(!vpp.source_.reserve(from.CropW, from.CropH))
    return MFX_ERR_MEMORY_ALLOC;
  vpp_copy(vpp_source(in), vpp.source_);
  if(from.CropW == to.CropW && from.CropH == to.CropH)
  {
    vpp_place(vpp.source_, out);
    return MFX_ERR_NONE;
  }
  if(!vpp.picture_.reserve(to.CropW, to.CropH))
    return MFX_ERR_MEMORY_ALLOC;
  if(mfxStatus const status = vpp_resample(vpp); status != MFX_ERR_NONE)
    return status;
  vpp_place(vpp.picture_, out);
  return MFX_ERR_NONE;
}

} // namespace

mfxStatus vpp_query(session_t&, mfxVideoParam* in, mfxVideoParam* out)
{
  if(in == nullptr || out == nullptr)
    return answer_without_input(out, vpp_configurable_fields);
  mfxU16 const ext_count = in->NumExtParam;
  if(in != out)
  {
    // The answer goes into the caller's record; its own extension list stays.
    mfxExtBuffer** const ext = out->ExtParam;
    mfxU16 const out_ext_count = out->NumExtParam;
    *out = *in;
    out->ExtParam = ext;
    out->NumExtParam = out_ext_count;
  }
  return vpp_check_param(*out, ext_count);
}

mfxStatus vpp_query_io_surf(session_t&, mfxVideoParam* par, mfxFrameAllocRequest request[2])
{
  if(par == nullptr || request == nullptr)
    return MFX_ERR_NULL_PTR;
  if(mfxStatus const status = vpp_check_exact(*par); status != MFX_ERR_NONE)
    return status;
  // One surface on each side: every run finishes before it returns.
  mfxU16 const memory = MFX_MEMTYPE_SYSTEM_MEMORY | MFX_MEMTYPE_EXTERNAL_FRAME;
  request[0] = mfxFrameAllocRequest();
  request[0].Info = par->vpp.In;
  request[0].Type = memory | MFX_MEMTYPE_FROM_VPPIN;
  request[1] = mfxFrameAllocRequest();
  request[1].Info = par->vpp.Out;
  request[1].Type = memory | MFX_MEMTYPE_FROM_VPPOUT;
  for(int i = 0; i != 2; ++i)
  {
    request[i].NumFrameMin = 1;
    request[i].NumFrameSuggested = 1;
  }
  return MFX_ERR_NONE;
}

mfxStatus vpp_init(session_t& s, mfxVideoParam* par)
{
  if(mfxStatus const checked = check_init(par, s.vpp_); checked != MFX_ERR_NONE)
    return checked;
  if(mfxStatus const status = vpp_check_exact(*par); status != MFX_ERR_NONE)
    return status;
  s.vpp_.reset(new vpp_t(*par));
  s.vpp_->par_.ExtParam = nullptr;
  s.vpp_->par_.NumExtParam = 0;
  return MFX_ERR_NONE;
}

mfxStatus vpp_close(session_t& s)
{
  return close_component(s.vpp_);
}

mfxStatus vpp_run_frame_async(session_t& s, mfxFrameSurface1* in, mfxFrameSurface1* out,
                              mfxExtVppAuxData*, mfxSyncPoint* syncp)
{
  if(!s.vpp_)
    return MFX_ERR_NOT_INITIALIZED;
  if(out == nullptr || syncp == nullptr)
    return MFX_ERR_NULL_PTR;
  // Nothing is held back, so draining yields nothing more.
  if(in == nullptr)
    return MFX_ERR_MORE_DATA;
  mfxVideoParam const& par = s.vpp_->par_;
  if(mfxStatus const status = vpp_check_surface(*in, par.vpp.In); status != MFX_ERR_NONE)
    return status;
  if(mfxStatus const status = vpp_check_surface(*out, par.vpp.Out); status != MFX_ERR_NONE)
    return status;
  if(mfxStatus const status = vpp_scale(*s.vpp_, *in, *out); status != MFX_ERR_NONE)
    return status;
  out->Data.TimeStamp = in->Data.TimeStamp;
  out->Data.FrameOrder = in->Data.FrameOrder;
  *syncp = done_sync_point();
  return MFX_ERR_NONE;
}

} // namespace mfx_soft
} // namespace trov
