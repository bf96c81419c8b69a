#include "transcode/video_frame.h"
#include "transcode/video_frame_source.h"

#include "support/test_util.h"
#include "transcode/video_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace trov::video;

namespace {

char const sanity_where[] = "trov::video::frame_t::sanity_check";

TEST(video_frame, sanity_check_reports_the_first_failed_condition)
{
  struct case_t
  {
    uint32_t width, height, timescale;
    char const* condition;
  };
  char const* const odd_width = "width_ % 2 == 0 && \"NV12 frame must have even width\"";
  char const* const odd_height = "height_ % 2 == 0 && \"NV12 frame must have even height\"";
  char const* const no_timescale = "timescale_ > 0 && \"NV12 frame must have nonzero timescale\"";
  case_t const cases[] = {
    {305, 181, 0, odd_width},      // every check fails: the width is named
    {304, 181, 0, odd_height},
    {304, 180, 0, no_timescale},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.condition);
    trov_test::expect_check([&] {
      frame_t(c.width, c.height, 0, c.timescale,
              std::vector<uint8_t>(std::size_t(c.width) * c.height * 3 / 2), false);
    }, TROV_500, c.condition, sanity_where);
  }
  trov_test::expect_check([] { frame_t(40, 0); }, TROV_500, no_timescale,
                          sanity_where);
  // No stage may hand on a picture past the size bound (its bytes do not
  // matter to the check, so none are made here).
  for(auto const& size : {std::pair<uint32_t, uint32_t>{8194, 2}, {2, 8194}})
    trov_test::expect_check([&] {
      frame_t(size.first, size.second, 0, 1, {}, false);
    }, TROV_500, "width_ <= max_frame_dimension && height_ <= max_frame_dimension",
      sanity_where);
}

TEST(video_frame, end_frames_are_valid_and_empty)
{
  frame_t const plain;
  EXPECT_TRUE(plain.empty());
  EXPECT_EQ(plain.width_, 0u);
  EXPECT_EQ(plain.height_, 0u);
  EXPECT_EQ(plain.pts_, 0u);
  EXPECT_EQ(plain.timescale_, 1u);
  EXPECT_FALSE(plain.keyframe_);

  frame_t const timed(7200, 90000);
  EXPECT_TRUE(timed.empty());
  EXPECT_EQ(timed.width_, 0u);
  EXPECT_EQ(timed.pts_, 7200u);
  EXPECT_EQ(timed.timescale_, 90000u);
  EXPECT_NO_THROW(timed.sanity_check());
}

TEST(video_frame, queue_returns_its_frames_in_order_then_the_end)
{
  frame_source_ptr empty = create_frame_queue({});
  frame_t const end = (*empty)();
  EXPECT_TRUE(end.empty());
  EXPECT_EQ(end.width_, 0u);
  EXPECT_EQ(end.height_, 0u);
  EXPECT_EQ(end.pts_, 0u);
  EXPECT_EQ(end.timescale_, 1u);

  frame_source_ptr queue = create_frame_queue(trov_test::frames_at({30, 10, 20}));
  frame_t last;
  auto const frames = trov_test::drain(*queue, &last);
  EXPECT_EQ(trov_test::ptss_of(frames), (std::vector<uint64_t>{30, 10, 20}));
  EXPECT_EQ(last.timescale_, 1u);
}

// Sizes that must be refused before a byte is allocated: the largest ones
// could not be allocated at all, so a std::bad_alloc or std::length_error
// in place of the TROV_415 would show an allocation that came first.
TEST(video_frame, picture_sizes_are_checked_before_allocation)
{
  uint64_t const huge = std::numeric_limits<uint32_t>::max() - 1;
  struct case_t
  {
    uint64_t width, height;
  };
  case_t const refused[] = {
    {0, 0}, {0, 180}, {320, 0},              // nothing to draw
    {321, 180}, {320, 181}, {1, 1},          // odd: no whole chroma pairs
    {8194, 2}, {2, 8194}, {8194, 8194},      // past the bound
    {huge, huge}, {1ull << 40, 2},           // beyond any allocation
  };
  for(auto const& c : refused)
  {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::string const text = trov_test::failure_text(
      [&] { make_nv12_picture(c.width, c.height); }, TROV_415);
    EXPECT_NE(text.find(std::to_string(c.width) + "x" + std::to_string(c.height)),
              std::string::npos) << text;
  }

  case_t const accepted[] = {{2, 2}, {8192, 2}, {2, 8192}, {320, 180}};
  for(auto const& c : accepted)
  {
    auto const picture = make_nv12_picture(c.width, c.height);
    std::size_t const luma = std::size_t(c.width * c.height);
    ASSERT_EQ(picture.size(), luma * 3 / 2);
    EXPECT_TRUE(std::all_of(picture.begin(), picture.begin() + luma,
                            [](uint8_t b) { return b == 16; }));
    EXPECT_TRUE(std::all_of(picture.begin() + luma, picture.end(),
                            [](uint8_t b) { return b == 128; }));
  }
}

TEST(video_frame, blit_places_both_planes_and_refuses_what_does_not_fit)
{
  // A 2 x 2 picture (luma 1 2 / 3 4, chroma U=5 V=6) into a 6 x 4 one at
  // (4, 2): the bottom-right corner.
  std::vector<uint8_t> const in = {1, 2, 3, 4, 5, 6};
  std::vector<uint8_t> out = make_nv12_picture(6, 4);
  nv12_blit(in, 2, 2, out, 6, 4, 4, 2);
  std::vector<uint8_t> const expected = {
    16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 1, 2,
    16, 16, 16, 16, 3, 4,
    128, 128, 128, 128, 128, 128,
    128, 128, 128, 128, 5, 6};
  EXPECT_EQ(out, expected);

  struct case_t
  {
    uint32_t x, y;
    char const* condition;
  };
  case_t const refused[] = {
    {1, 0, "destx % 2 == 0"},
    {0, 1, "desty % 2 == 0"},
    // Past the right edge though inside the buffer: no wrap into the
    // next row.
    {6, 0, "destx + uint64_t(inw) <= outw"},
    {0, 4, "uint64_t(desty) + inh <= outh"},
  };
  for(auto const& c : refused)
  {
    SCOPED_TRACE(c.condition);
    std::vector<uint8_t> target = make_nv12_picture(6, 4);
    std::string const text = trov_test::failure_text(
      [&] { nv12_blit(in, 2, 2, target, 6, 4, c.x, c.y); }, TROV_500);
    EXPECT_NE(text.find(c.condition), std::string::npos) << text;
    EXPECT_EQ(target, make_nv12_picture(6, 4));
  }
  // A source shorter than its size is not read past its end.
  std::vector<uint8_t> const short_in = {1, 2, 3, 4};
  trov_test::failure_text([&] { nv12_blit(short_in, 2, 2, out, 6, 4, 0, 0); },
                          TROV_500);
}

TEST(video_frame, default_logo_is_a_306_by_92_grayscale_picture)
{
  frame_t const logo = make_default_logo_frame();
  EXPECT_EQ(logo.width_, 306u);
  EXPECT_EQ(logo.height_, 92u);
  EXPECT_EQ(logo.pts_, 0u);
  EXPECT_EQ(logo.timescale_, 1u);
  EXPECT_FALSE(logo.keyframe_);
  ASSERT_EQ(logo.data_.size(), 42228u);

  auto const luma_end = logo.data_.begin() + 306 * 92;
  auto const [low, high] = std::minmax_element(logo.data_.begin(), luma_end);
  EXPECT_EQ(*low, 16);   // the background the usual key 0..16 removes
  EXPECT_EQ(*high, 235);
  EXPECT_TRUE(std::all_of(luma_end, logo.data_.end(),
                          [](uint8_t b) { return b == 128; }));
  // Something is drawn, and not everywhere: the edges are background.
  auto const drawn = std::count_if(logo.data_.begin(), luma_end,
                                   [](uint8_t b) { return b > 16; });
  EXPECT_GT(drawn, 306 * 92 / 10);
  EXPECT_LT(drawn, 306 * 92 / 2);
  for(uint32_t x = 0; x != 306; ++x)
  {
    EXPECT_EQ(logo.data_[x], 16);
    EXPECT_EQ(logo.data_[91 * 306 + x], 16);
  }
}

} // namespace
