#include "transcode/video_frame.h"

#include "core/mp4_exception.h"

#include <cstring>
#include <string>
#include <utility>

namespace trov {
namespace video {

frame_t::frame_t(uint32_t width, uint32_t height, uint64_t pts,
                 uint32_t timescale, std::vector<uint8_t> data, bool keyframe)
  : width_(width), height_(height), pts_(pts), timescale_(timescale),
    data_(std::move(data)), keyframe_(keyframe)
{
  sanity_check();
}

frame_t::frame_t(uint64_t pts, uint32_t timescale)
  : pts_(pts), timescale_(timescale)
{
  sanity_check();
}

void frame_t::sanity_check() const
{
  TROV_ASSERT(width_ % 2 == 0 && "NV12 frame must have even width");
  TROV_ASSERT(height_ % 2 == 0 && "NV12 frame must have even height");
  TROV_ASSERT(timescale_ > 0 && "NV12 frame must have nonzero timescale");
  // Stages check outside sizes with check_frame_size() before allocating;
  // a larger frame here is a stage that did not.
  TROV_ASSERT(width_ <= max_frame_dimension && height_ <= max_frame_dimension);
}

uint64_t nv12_size(uint64_t width, uint64_t height)
{
  return width * height * 3 / 2;
}

void check_frame_size(uint64_t width, uint64_t height)
{
  bool const fits = width != 0 && height != 0 &&
    width % 2 == 0 && height % 2 == 0 &&
    width <= max_frame_dimension && height <= max_frame_dimension;
  if(!fits)
    throw exception(TROV_415,
      "Unsupported NV12 picture size " + std::to_string(width) + "x" +
      std::to_string(height) + " (width and height must be even, from 2 to " +
      std::to_string(max_frame_dimension) + ")");
}

std::vector<uint8_t> make_nv12_picture(uint64_t width, uint64_t height)
{
  check_frame_size(width, height);
  std::size_t const luma = static_cast<std::size_t>(width * height);
  std::vector<uint8_t> picture(static_cast<std::size_t>(nv12_size(width, height)),
                               black_chroma);
  std::memset(picture.data(), black_luma, luma);
  return picture;
}

void nv12_blit(std::vector<uint8_t> const& in, uint32_t inw, uint32_t inh,
               std::vector<uint8_t>& out, uint32_t outw, uint32_t outh,
               uint32_t destx, uint32_t desty)
{
  TROV_ASSERT(destx % 2 == 0);
  TROV_ASSERT(desty % 2 == 0);
  // Sizes are checked against max_frame_dimension before pictures exist,
  // but a 64-bit reckoning keeps every bound below exact regardless.
  uint64_t const inysize = uint64_t(inw) * inh;
  uint64_t const outysize = uint64_t(outw) * outh;
  uint64_t const inuvsize = inysize / 2;
  uint64_t const outuvsize = outysize / 2;
  TROV_ASSERT(in.size() >= inysize + inuvsize);
  TROV_ASSERT(out.size() >= outysize + outuvsize);
  // The last row of each plane is the farthest reach: checking it first
  // means a failed check leaves `out` untouched.
  TROV_ASSERT(destx + uint64_t(inw) <= outw);
  TROV_ASSERT(uint64_t(desty) + inh <= outh);

  for(uint64_t r = 0; r != inh; ++r)
  {
    uint64_t const inpos = inw * r;
    uint64_t const outpos = destx + outw * (desty + r);
    std::memcpy(out.data() + outpos, in.data() + inpos, inw);
  }
  for(uint64_t r = 0; r != inh / 2; ++r)
  {
    uint64_t const inpos = inw * r;
    uint64_t const outpos = destx + outw * (r + desty / 2);
    std::memcpy(out.data() + outysize + outpos, in.data() + inysize + inpos, inw);
  }
}

} // namespace video
} // namespace trov
