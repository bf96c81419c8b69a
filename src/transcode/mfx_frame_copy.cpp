/*
 * Copies NV12-style pictures between tightly packed frames and the SDK's pitched surfaces, row by
 * row because a surface row may be longer than the picture is wide. Both directions check sizes
 * before any row is touched, log the addresses if tracing is on, then copy luma followed by chroma
 * at half height. The time stamp travels with the picture. Reading takes the surface's crop
 * rectangle; writing takes the frame's own size, placed at the crop origin.
 */
#include "transcode/mfx_frame_copy.h"

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"

#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace trov {

namespace {

std::string size_text(uint64_t width, uint64_t height)
{
  return std::to_string(width) + "x" + std::to_string(height);
}

// A rectangle of `width` x `height` at (x, y) must lie inside the luma
// plane (pitch x plane height); the chroma rows then lie inside theirs.
void check_fits_surface(mfx_frame_surface1_t const& surface, uint64_t x, uint64_t y,
                        uint64_t width, uint64_t height, char const* what)
{
  check_surface_planes(surface);
  // Sums are 64-bit, so they cannot wrap for 32-bit inputs. With a plane height of 1088, 1080 rows
  // at y 8 end at 1088 and fit; at y 10 they end at 1090 and are refused.
  if(x + width > surface.pitch() || y + height > surface.plane_height())
    throw exception(TROV_500,
      std::string(what) + " " + size_text(width, height) + " at " +
      std::to_string(x) + "," + std::to_string(y) + " does not fit the surface's " +
      size_text(surface.pitch(), surface.plane_height()) + " picture buffer");
}

void trace_frame_copy(mfx_session_impl_t const& session, char const* name,
                      char const* role, void const* frame_data,
                      mfx_frame_surface1_t const& surface)
{
  mp4_process_context_t const* context = session.get_context();
  // Leaves before any text is built, so untraced copies skip the formatting.
  if(!log_enabled(context, log_level_trace))
    return;
  std::ostringstream os;
  os << name << ": " << role << "=" << frame_data
     << " Y=" << static_cast<void const*>(surface.Data.Y)
     << " UV=" << static_cast<void const*>(surface.Data.UV)
     << " TimeStamp=" << surface.Data.TimeStamp;
  context->log_trace(os.str());
}

} // namespace

video::frame_t frame_from_mfx_surface(mfx_session_impl_t const& session,
                                      mfx_frame_surface1_t const& surface,
                                      uint32_t timescale, bool keyframe)
{
  mfxFrameInfo const& info = surface.Info;
  mfxFrameData const& data = surface.Data;
  uint32_t const width = info.CropW;
  uint32_t const height = info.CropH;
  check_fits_surface(surface, info.CropX, info.CropY, width, height, "Crop rectangle");
  // An empty picture would read as the end of the stream.
  if(width == 0 || height == 0)
    throw exception(TROV_500, "Empty crop rectangle " + size_text(width, height));
  // Luma rows plus half as many chroma rows: 1920x1080 takes 1620 rows, or 3110400 bytes. An odd
  // height rounds the chroma rows down.
  std::vector<uint8_t> bytes(std::size_t(height + height / 2) * width);
  trace_frame_copy(session, "frame_from_mfx_surface", "dst", bytes.data(), surface);

  uint8_t* luma = bytes.data();
  for(uint32_t r = 0; r != height; ++r)
    std::memcpy(luma + std::size_t(r) * width,
                data.Y + std::size_t(info.CropY + r) * data.Pitch + info.CropX, width);
  if(height > 1)
  {
    uint8_t* chroma = luma + std::size_t(height) * width;
    // CropY is halved but CropX is not: chroma has half the rows, yet an interleaved UV row is as
    // many bytes wide as a luma row.
    for(uint32_t r = 0; r != height / 2; ++r)
      std::memcpy(chroma + std::size_t(r) * width,
                  data.UV + std::size_t(info.CropY / 2 + r) * data.Pitch + info.CropX,
                  width);
  }
  return video::frame_t(width, height, data.TimeStamp, timescale, std::move(bytes),
                        keyframe);
}

void mfx_surface_from_frame(mfx_session_impl_t const& session,
                            video::frame_t const& frame,
                            mfx_frame_surface1_t& surface)
{
  uint64_t const width = frame.width_;
  uint64_t const height = frame.height_;
  // The frame's own planes must hold what is read from them.
  if(frame.data_.size() < width * height + width * (height / 2))
    throw exception(TROV_500,
      "Frame " + size_text(width, height) + " holds only " +
      std::to_string(frame.data_.size()) + " bytes");
  mfxFrameInfo const& info = surface.Info;
  check_fits_surface(surface, info.CropX, info.CropY, width, height, "Frame");

  mfxFrameData& data = surface.Data;
  // Set after both checks, so a refused frame leaves the surface unchanged, and before the trace,
  // which prints it.
  data.TimeStamp = frame.pts_;
  trace_frame_copy(session, "mfx_surface_from_frame", "src", frame.data_.data(), surface);

  uint8_t const* luma = frame.data_.data();
  for(uint64_t r = 0; r != height; ++r)
    std::memcpy(data.Y + (info.CropY + r) * data.Pitch + info.CropX,
                luma + r * width, width);
  // A single-row picture has no chroma row to copy.
  if(height >= 2)
  {
    uint8_t const* chroma = luma + width * height;
    for(uint64_t r = 0; r != height / 2; ++r)
      std::memcpy(data.UV + (info.CropY / 2 + r) * data.Pitch + info.CropX,
                  chroma + r * width, width);
  }
}

} // namespace trov
