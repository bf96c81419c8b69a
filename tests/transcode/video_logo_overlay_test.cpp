/*
 * Pulls frames through the logo filter and compares the returned NV12 bytes with values worked out
 * for each pixel. A drawing test queues a flat frame, wraps the queue in the filter with a logo, a
 * position and a luma key range, then calls the filter once per frame. Flat logos check the blend
 * arithmetic; numbered ones check placement and cropping. Refusals are expected from construction,
 * before any frame is pulled.
 */
#include "transcode/video_logo_overlay.h"

#include "support/test_util.h"
#include "transcode/video_test_util.h"

#include <gtest/gtest.h>

#include <string>

using namespace trov::video;
using trov_test::flat_frame;

namespace {

frame_source_ptr one_frame(frame_t frame)
{
  std::deque<frame_t> frames;
  frames.push_back(std::move(frame));
  return create_frame_queue(std::move(frames));
}

// A logo whose luma tells its pixels apart: 40 + column + 10 * row.
frame_t numbered_logo(uint32_t width, uint32_t height)
{
  frame_t logo = flat_frame(width, height, 0, 1, 0);
  // The largest logo used here is 12 x 6, so luma runs from 40 to 40 + 11 + 50 = 101: it fits a
  // byte and stays above the key 0..16.
  for(uint32_t row = 0; row != height; ++row)
    for(uint32_t column = 0; column != width; ++column)
      logo.data_[row * width + column] = static_cast<uint8_t>(40 + column + 10 * row);
  return logo;
}

TEST(video_logo_overlay, adds_brightness_outside_the_luma_key)
{
  struct case_t
  {
    // Wider than a byte so that 256..256 can be given: no 8-bit luma equals 256, so nothing is
    // keyed out.
    uint16_t key_min, key_max;
    uint8_t logo, frame, expected;
  };
  // A keyed pixel keeps the frame's luma. Otherwise the values follow from pulling the frame's
  // luma into 16..235, adding the logo's luma minus 16 and stopping at 255: 120 over 60 gives 60 +
  // 104 = 164, and 16 over 240 gives 235 + 0.
  case_t const cases[] = {
    {0, 16, 16, 240, 240},     // the black background is keyed out
    {0, 16, 235, 16, 235},
    {0, 16, 235, 126, 255},    // saturates at 255
    {0, 16, 25, 16, 25},
    {0, 16, 120, 60, 164},
    {256, 256, 16, 240, 235},  // nothing keyed: black pulls into range
    {256, 256, 16, 10, 16},
    {256, 256, 16, 100, 100},
    {20, 30, 25, 60, 60},      // a key range inside the values
    {20, 30, 31, 16, 31},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.logo) + " over " + std::to_string(c.frame) +
                 ", key " + std::to_string(c.key_min) + ".." + std::to_string(c.key_max));
    auto filter = create_logo_filter(one_frame(flat_frame(8, 4, 0, 1, c.frame)),
                                     flat_frame(2, 2, 0, 1, c.logo), 2, 2,
                                     c.key_min, c.key_max);
    frame_t const out = (*filter)();
    ASSERT_EQ(out.data_.size(), 48u);
    for(uint32_t y = 0; y != 4; ++y)
      for(uint32_t x = 0; x != 8; ++x)
      {
        // The 2 x 2 logo at (2, 2) ends on the last row of the 8 x 4 frame, so y needs no upper
        // bound.
        bool const under = x >= 2 && x < 4 && y >= 2;
        EXPECT_EQ(out.data_[y * 8 + x], under ? c.expected : c.frame) << x << "," << y;
      }
    for(std::size_t i = 32; i != 48; ++i)
      EXPECT_EQ(out.data_[i], 128);  // chroma untouched
  }
}

TEST(video_logo_overlay, cuts_off_what_falls_outside_the_frame)
{
  uint32_t const fw = 32, fh = 16;
  struct case_t
  {
    uint32_t x, y;
    uint32_t drawn_columns, drawn_rows;
  };
  // The last case would wrap in 32 bits: 0xFFFFFFFF + 12 is 11, which would look like a position
  // inside the frame.
  case_t const cases[] = {
    {4, 2, 12, 6},          // all of it
    {fw - 10, 2, 10, 6},    // past the right edge: its first 10 columns
    {4, fh - 4, 12, 4},     // past the bottom
    {fw - 2, fh - 2, 2, 2},
    {fw, 0, 0, 0},          // just outside: nothing
    {0, fh, 0, 0},
    {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    auto filter = create_logo_filter(one_frame(flat_frame(fw, fh, 0, 1, 16)),
                                     numbered_logo(12, 6), c.x, c.y, 0, 16);
    frame_t const out = (*filter)();
    ASSERT_EQ(out.data_.size(), fw * fh * 3 / 2);
    for(uint32_t y = 0; y != fh; ++y)
      for(uint32_t x = 0; x != fw; ++x)
      {
        // The comparison comes before the subtraction because x - c.x is unsigned and would wrap
        // for columns left of the logo.
        bool const drawn = x >= c.x && x - c.x < c.drawn_columns &&
                           y >= c.y && y - c.y < c.drawn_rows;
        // Over black, a logo pixel comes out as itself.
        uint32_t const expected = drawn ? 40 + (x - c.x) + 10 * (y - c.y) : 16;
        ASSERT_EQ(out.data_[y * fw + x], expected) << x << "," << y;
      }
  }
}

TEST(video_logo_overlay, the_built_in_logo_over_black_shows_itself)
{
  frame_t const logo = make_default_logo_frame();
  auto filter = create_logo_filter(one_frame(flat_frame(640, 360, 0, 1, 16)),
                                   logo, 12, 14, 0, 16);
  frame_t const out = (*filter)();
  for(uint32_t y = 0; y != logo.height_; ++y)
    for(uint32_t x = 0; x != logo.width_; ++x)
      ASSERT_EQ(out.data_[(14 + y) * 640 + 12 + x], logo.data_[y * logo.width_ + x]);
}

TEST(video_logo_overlay, passes_the_end_frame_untouched)
{
  std::deque<frame_t> frames;
  frames.push_back(flat_frame(32, 16, 0, 90000, 16));
  frames.push_back(frame_t(7200, 90000));
  // With the key 256..256 every logo pixel is drawn, so the key cannot be what leaves the end
  // frame alone.
  auto filter = create_logo_filter(create_frame_queue(std::move(frames)),
                                   numbered_logo(4, 2), 0, 0, 256, 256);
  EXPECT_FALSE((*filter)().empty());
  frame_t const end = (*filter)();
  EXPECT_TRUE(end.empty());
  EXPECT_EQ(end.width_, 0u);
  EXPECT_EQ(end.height_, 0u);
  EXPECT_EQ(end.pts_, 7200u);
  EXPECT_EQ(end.timescale_, 90000u);
}

TEST(video_logo_overlay, refuses_what_it_cannot_draw)
{
  char const where[] = "logo_filter_t::logo_filter_t";
  trov_test::expect_check([&] {
    create_logo_filter(nullptr, numbered_logo(4, 2), 0, 0, 0, 16);
  }, TROV_500, "input", where);
  trov_test::expect_check([&] {
    create_logo_filter(create_frame_queue({}), frame_t(), 0, 0, 0, 16);
  }, TROV_500, "!logo_.empty()", where);
  trov_test::expect_check([&] {
    create_logo_filter(create_frame_queue({}), numbered_logo(4, 2), 0, 0, 17, 16);
  }, TROV_500, "luma_key_min_ <= luma_key_max_", where);

  // A logo whose bytes fall short of its size is never read past them.
  frame_t short_logo = numbered_logo(4, 2);
  // At 400 x 2 the logo would need 1200 bytes, but it still holds the 12 of a 4 x 2 picture.
  short_logo.width_ = 400;
  trov_test::failure_text([&] {
    create_logo_filter(create_frame_queue({}), std::move(short_logo), 0, 0, 0, 16);
  }, TROV_500);
}

} // namespace
