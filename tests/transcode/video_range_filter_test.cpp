#include "transcode/video_range_filter.h"

#include "support/peers.h"
#include "support/temp_files.h"
#include "transcode/video_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <vector>

using namespace trov::video;

namespace {

// A 512 x 2 NV12 picture holding every sample value: luma 0-255 twice per
// row, chroma pairs U = i, V = 255 - i.
std::vector<uint8_t> every_value_picture()
{
  std::vector<uint8_t> nv12;
  for(int row = 0; row != 2; ++row)
    for(int x = 0; x != 512; ++x)
      nv12.push_back(static_cast<uint8_t>(x & 0xff));
  for(int i = 0; i != 256; ++i)
  {
    nv12.push_back(static_cast<uint8_t>(i));
    nv12.push_back(static_cast<uint8_t>(255 - i));
  }
  return nv12;
}

TEST(video_range_filter, stretches_the_limited_range)
{
  struct row_t
  {
    int value;
    int luma;
    int chroma;
  };
  // Below and above the limited range clamps; black, white and the chroma
  // zero point land exactly.
  row_t const rows[] = {
    { 0, 0, 0 },       { 16, 0, 0 },       { 17, 1, 1 },     { 126, 128, 125 },
    { 128, 130, 128 }, { 235, 255, 249 },  { 240, 255, 255 }, { 255, 255, 255 },
  };
  std::vector<uint8_t> picture = every_value_picture();
  expand_to_full_range(picture, 512, 2);
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(picture[static_cast<std::size_t>(row.value)], row.luma);
    EXPECT_EQ(picture[1024 + 2 * static_cast<std::size_t>(row.value)], row.chroma);
  }
}

// ffmpeg writes a JPEG of limited-range video through the same stretch:
// every value agrees with its scaler within one step.
TEST(video_range_filter, agrees_with_ffmpeg_for_every_value)
{
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg");
  trov_test::temp_dir_t dir;
  std::vector<uint8_t> const source = every_value_picture();
  trov_test::write_bytes(dir.file("in.nv12"), source);
  trov_test::run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -f rawvideo"
                         " -pix_fmt nv12 -s 512x2 -i " + dir.file("in.nv12") +
                         " -f rawvideo -pix_fmt nv12 -color_range pc"
                         " -vf scale=in_range=tv:out_range=pc " + dir.file("out.nv12"));
  std::vector<uint8_t> const want = trov_test::read_bytes(dir.file("out.nv12"));
  std::vector<uint8_t> got = source;
  expand_to_full_range(got, 512, 2);
  ASSERT_EQ(got.size(), want.size());
  for(std::size_t i = 0; i != got.size(); ++i)
  {
    SCOPED_TRACE(i);
    EXPECT_LE(std::abs(int(got[i]) - int(want[i])), 1) << "source value " << int(source[i]);
  }
}

TEST(video_range_filter, passes_times_and_the_end)
{
  std::deque<frame_t> frames;
  frames.push_back(trov_test::flat_frame(4, 2, 40, 1000, 16));
  frame_source_ptr filter = create_full_range_filter(create_frame_queue(std::move(frames)));
  frame_t const first = (*filter)();
  EXPECT_EQ(first.pts_, 40u);
  EXPECT_EQ(first.data_, std::vector<uint8_t>({ 0, 0, 0, 0, 0, 0, 0, 0, 128, 128, 128, 128 }));
  EXPECT_TRUE((*filter)().empty());
}

} // namespace
