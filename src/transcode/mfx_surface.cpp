/*
 * Builds the picture memory and the parameter blocks handed to the media SDK. A surface is made in
 * one pass: format and size are checked, plane sizes worked out, one buffer allocated and
 * blackened, and the SDK's plane pointers aimed into it. A pool is filled with such surfaces from
 * one allocation request, and a caller then picks one whose lock count is zero. Parameter blocks
 * keep the SDK's raw pointer and count in step with a vector through copying, assignment and
 * growth.
 */
#include "transcode/mfx_surface.h"

#include "core/mp4_exception.h"
#include "core/mp4_platform.h"
#include "transcode/video_frame.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace trov {

namespace {

constexpr uint32_t surface_pitch_alignment = 128;
constexpr uint32_t surface_height_alignment = 64;

// The division drops the remainder, so a multiple stays as it is: a height of 1080 gives 1143 / 64
// = 17, hence 1088, while a width of 1920 is already 15 * 128.
uint32_t round_up_surface(uint32_t value, uint32_t alignment)
{
  return (value + alignment - 1) / alignment * alignment;
}

// Width and height are bounded before the pitch and plane height are
// rounded up, so the rounding (16-bit in the SDK's records) cannot wrap.
void check_surface_size(mfxFrameInfo const& info)
{
  uint32_t const limit = video::max_frame_dimension;
  if(info.Width == 0 || info.Height == 0 || info.Width > limit || info.Height > limit)
    throw exception(TROV_500,
      "Unsupported surface size " + std::to_string(info.Width) + "x" +
      std::to_string(info.Height) + " (width and height must be from 1 to " +
      std::to_string(limit) + ")");
}

uint8_t* allocate_surface_buffer(std::size_t size)
{
  // The pitch is a multiple of the alignment, so is the size.
  void* buffer = std::aligned_alloc(surface_pitch_alignment, size);
  if(buffer == nullptr)
    throw std::bad_alloc();
  return static_cast<uint8_t*>(buffer);
}

} // namespace

mfx_frame_surface1_t::mfx_frame_surface1_t(mfxFrameInfo const& info)
  : mfxFrameSurface1()
{
  TROV_ASSERT_WHERE(TROV_500, info.FourCC == MFX_FOURCC_NV12,
                    "trov::mfx_frame_surface1_t::mfx_frame_surface1_t");
  check_surface_size(info);
  Info = info;
  buffer_pitch_ = round_up_surface(info.Width, surface_pitch_alignment);
  plane_height_ = round_up_surface(info.Height, surface_height_alignment);
  std::size_t const luma = std::size_t(buffer_pitch_) * plane_height_;
  // The plane height is a multiple of 64, so halving it is exact: 1920x1080 takes 1920 * 1088 =
  // 2088960 bytes of luma and 1044480 of chroma.
  std::size_t const chroma = std::size_t(buffer_pitch_) * (plane_height_ / 2);
  // Allocation is the last step that can throw, so a failing constructor leaves no buffer behind;
  // the destructor would not run to free it.
  buffer_ = allocate_surface_buffer(luma + chroma);
  std::memset(buffer_, video::black_luma, luma);
  std::memset(buffer_ + luma, video::black_chroma, chroma);
  Data.Y = buffer_;
  Data.UV = buffer_ + luma;
  Data.V = Data.UV + 1;
  Data.Pitch = static_cast<mfxU16>(buffer_pitch_);
  Data.PitchHigh = 0;
}

mfx_frame_surface1_t::~mfx_frame_surface1_t()
{
  aligned_free(buffer_);
}

void check_surface_planes(mfx_frame_surface1_t const& surface)
{
  mfxFrameData const& data = surface.Data;
  uint8_t const* const chroma =
    surface.buffer_ + std::size_t(surface.buffer_pitch_) * surface.plane_height_;
  bool const intact = data.Y == surface.buffer_ && data.UV == chroma &&
    data.Pitch == surface.buffer_pitch_ && data.PitchHigh == 0;
  if(!intact)
    throw exception(TROV_500,
      "Surface planes changed since the surface was made (pitch " +
      std::to_string(data.Pitch) + ", made with " +
      std::to_string(surface.buffer_pitch_) + ")");
}

mfx_surface_pool_t make_surface_pool(mfxFrameAllocRequest const& request,
                                     uint16_t extra)
{
  uint16_t const count = static_cast<uint16_t>(request.NumFrameSuggested + extra);
  mfx_surface_pool_t pool;
  pool.reserve(count);
  for(uint16_t i = 0; i != count; ++i)
    pool.push_back(std::make_unique<mfx_frame_surface1_t>(request.Info));
  return pool;
}

mfx_frame_surface1_t* find_free_surface(mfx_surface_pool_t const& pool)
{
  // Nothing is marked here, so a second call returns the same surface until its lock count
  // changes. The pool keeps ownership.
  for(auto const& surface : pool)
    if(surface->Data.Locked == 0)
      return surface.get();
  throw exception(TROV_500, "Can't find free surface");
}

mfx_video_param_t::mfx_video_param_t()
  : mfxVideoParam()
{
}

mfx_video_param_t::mfx_video_param_t(mfx_video_param_t const& other)
  : mfxVideoParam(other), ext_buffers_(other.ext_buffers_)
{
  // The base copy brought over the other block's ExtParam, which points into the other's vector
  // and would dangle once that is gone. The copied count already fits.
  ExtParam = ext_buffers_.empty() ? nullptr : ext_buffers_.data();
}

mfx_video_param_t& mfx_video_param_t::operator=(mfx_video_param_t const& other)
{
  if(this != &other)
  {
    static_cast<mfxVideoParam&>(*this) = other;
    ext_buffers_ = other.ext_buffers_;
    ExtParam = ext_buffers_.empty() ? nullptr : ext_buffers_.data();
  }
  return *this;
}

void mfx_video_param_t::add_ext_buffer(mfxExtBuffer* buffer)
{
  TROV_ASSERT(ext_buffers_.size() < UINT16_MAX);
  ext_buffers_.push_back(buffer);
  // push_back may move the array, so the pointer is taken anew after each addition.
  ExtParam = ext_buffers_.data();
  NumExtParam = static_cast<mfxU16>(ext_buffers_.size());
}

} // namespace trov
