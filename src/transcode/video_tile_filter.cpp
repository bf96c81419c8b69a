/*
 * Builds mosaics by reading one frame ahead of what it has placed. The constructor already pulls
 * the first frame, so creating the filter runs the input. A call places the held frame and pulls
 * its successor until the grid is full or the input ends; what is then in next_ opens the
 * following mosaic or ends the stream.
 */
#include "transcode/video_tile_filter.h"

#include "core/mp4_exception.h"

#include <utility>
#include <vector>

namespace trov {
namespace video {

namespace {

class tile_filter_t : public frame_source_t
{
public:
  tile_filter_t(frame_source_ptr input, uint32_t width, uint32_t height)
    : width_(width), height_(height)
  {
    TROV_ASSERT(input != nullptr);
    TROV_ASSERT(width_ > 0 && "Tiling width must be greater than 0");
    TROV_ASSERT(height_ > 0 && "Tiling height must be greater than 0");
    input_ = std::move(input);
    next_ = (*input_)();
  }

  frame_t operator()() override
  {
    // An empty next_ is returned as a copy and stays in place, so later calls end the same way
    // without pulling the input again.
    if(next_.empty())
      return next_;

    uint32_t const fw = next_.width_;
    uint32_t const fh = next_.height_;
    // The grid comes from the configuration and the frame size from the
    // stream: their product is bounded before it is allocated.
    uint64_t const mosaic_w = uint64_t(fw) * width_;
    uint64_t const mosaic_h = uint64_t(fh) * height_;
    std::vector<uint8_t> mosaic = make_nv12_picture(mosaic_w, mosaic_h);
    // Narrowed only after make_nv12_picture has accepted the 64-bit sizes.
    uint32_t const w = static_cast<uint32_t>(mosaic_w);
    uint32_t const h = static_cast<uint32_t>(mosaic_h);
    // Saved before the loop, which overwrites next_ with later frames.
    uint64_t const pts = next_.pts_;
    uint32_t const timescale = next_.timescale_;
    bool const keyframe = next_.keyframe_;

    uint32_t const tiles = width_ * height_;
    for(uint32_t i = 0; i != tiles; ++i)
    {
      // With 3 columns of 160x90 frames, tile 4 is column 1 of row 1 and lands at 160, 90.
      nv12_blit(next_.data_, fw, fh, mosaic, w, h,
                (i % width_) * fw, (i / width_) * fh);
      next_ = (*input_)();
      if(next_.empty())
        break;
      if(next_.width_ != fw || next_.height_ != fh)
        throw exception(TROV_500,
                        "Size of next frame does not match size of first frame");
    }
    return frame_t(w, h, pts, timescale, std::move(mosaic), keyframe);
  }

private:
  frame_source_ptr input_;
  uint32_t width_;
  uint32_t height_;
  // The next input frame not yet placed in a mosaic.
  frame_t next_;
};

} // namespace

frame_source_ptr create_tile_filter(frame_source_ptr input, uint32_t columns,
                                    uint32_t rows)
{
  return std::make_unique<tile_filter_t>(std::move(input), columns, rows);
}

} // namespace video
} // namespace trov
