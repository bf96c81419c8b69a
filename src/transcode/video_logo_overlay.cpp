/*
 * Brightens frames with a logo, working directly in the luma bytes of the frame pulled from the
 * input. The constructor checks the logo once, while overlay clips it against the size of the
 * frame at hand, so that size may change between calls. Logo pixels outside the key range go
 * through add_logo_luma, which sums both values after expand_luma has stretched them.
 */
#include "transcode/video_logo_overlay.h"

#include "core/mp4_exception.h"

#include <algorithm>
#include <utility>

namespace trov {
namespace video {

namespace {

// Video-range luma (16..235) stretched to full range (0..255).
uint32_t expand_luma(uint32_t u)
{
  // Handled first because the unsigned subtraction below would wrap for these values.
  if(u < 16)
    return 0;
  if(u > 235)
    return 255;
  // 3986 is 16 * 256 less 110, half the divisor, so the division rounds to nearest: 16 gives 110 /
  // 220 = 0 and 235 gives 56174 / 220 = 255.
  return (256 * u - 3986) / 220;
}

char const logo_filter_where[] = "logo_filter_t::logo_filter_t";

class logo_filter_t : public frame_source_t
{
public:
  logo_filter_t(frame_source_ptr input, frame_t logo, uint32_t x, uint32_t y,
                uint16_t luma_key_min, uint16_t luma_key_max)
    : logo_(std::move(logo)), x_(x), y_(y),
      luma_key_min_(luma_key_min), luma_key_max_(luma_key_max)
  {
    TROV_ASSERT_WHERE(TROV_500, input, logo_filter_where);
    TROV_ASSERT_WHERE(TROV_500, !logo_.empty(), logo_filter_where);
    TROV_ASSERT_WHERE(TROV_500, luma_key_min_ <= luma_key_max_, logo_filter_where);
    // Only the luma plane is read, but all of it.
    TROV_ASSERT_WHERE(TROV_500,
      logo_.data_.size() >= uint64_t(logo_.width_) * logo_.height_,
      logo_filter_where);
    input_ = std::move(input);
  }

  frame_t operator()() override
  {
    frame_t frame = (*input_)();
    if(!frame.empty())
      overlay(frame);
    return frame;
  }

private:
  void overlay(frame_t& frame) const
  {
    uint64_t const fw = frame.width_;
    uint64_t const fh = frame.height_;
    // This also keeps the unsigned differences below from wrapping. At x 1900, a frame 1920 wide
    // takes 20 columns of a logo 100 wide.
    if(x_ >= fw || y_ >= fh)
      return;
    TROV_ASSERT(frame.data_.size() >= fw * fh);
    uint64_t const lw = logo_.width_;
    uint64_t const w = std::min<uint64_t>(lw, fw - x_);
    uint64_t const h = std::min<uint64_t>(logo_.height_, fh - y_);
    for(uint64_t i = 0; i != h; ++i)
    {
      // Logo rows are lw bytes apart even when fewer columns are drawn.
      uint8_t const* from = logo_.data_.data() + i * lw;
      uint8_t* to = frame.data_.data() + (y_ + i) * fw + x_;
      for(uint64_t j = 0; j != w; ++j)
        if(from[j] < luma_key_min_ || from[j] > luma_key_max_)
          to[j] = add_logo_luma(to[j], from[j]);
    }
  }

  frame_source_ptr input_;
  frame_t logo_;
  uint32_t x_;
  uint32_t y_;
  uint16_t luma_key_min_;
  uint16_t luma_key_max_;
};

} // namespace

uint8_t add_logo_luma(uint8_t v, uint8_t t)
{
  uint32_t const s = expand_luma(v) + expand_luma(t);
  // Adding 128 rounds the shift. Two values of 126 expand to 128 each, and their sum 256 gives 220
  // + 16 = 236.
  uint32_t const result = ((s * 220 + 128) >> 8) + 16;
  return static_cast<uint8_t>(std::min<uint32_t>(result, 255));
}

frame_source_ptr create_logo_filter(frame_source_ptr input, frame_t logo,
                                    uint32_t x, uint32_t y,
                                    uint16_t luma_key_min, uint16_t luma_key_max)
{
  return std::make_unique<logo_filter_t>(std::move(input), std::move(logo), x, y,
                                         luma_key_min, luma_key_max);
}

} // namespace video
} // namespace trov
