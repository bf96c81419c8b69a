/*
 * Compares the mosaics of the tile filter byte for byte with those of ffmpeg's tile filter over
 * the same raw NV12 pictures, then checks what the filter refuses. Raw frames are written to a
 * temporary directory, read by ffmpeg from there, and cut into a frame queue for the filter under
 * test, so both sides see the same input. Null inputs and empty grids fail when the filter is
 * created; problems that depend on the frames appear only when a mosaic is pulled.
 */
#include "transcode/video_tile_filter.h"

#include "support/temp_files.h"
#include "support/test_util.h"
#include "transcode/video_ffmpeg_frames.h"
#include "transcode/video_test_util.h"

#include <gtest/gtest.h>

#include <string>

using namespace trov::video;

namespace {

// ffmpeg's tile filter over the same raw frames, every mosaic as raw NV12
// one after the other.
std::vector<uint8_t> ffmpeg_mosaics(trov_test::temp_dir_t const& dir,
                                    uint32_t width, uint32_t height,
                                    uint32_t columns, uint32_t rows)
{
  std::string const path = dir.file("out.nv12");
  // Expects testsrc2.nv12 in the directory already, so the raw frames have to be made there before
  // this runs. The passthrough mode keeps ffmpeg from repeating or dropping mosaics to hold a
  // constant rate.
  trov_test::run_command(
    "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt nv12 -s " +
    std::to_string(width) + "x" + std::to_string(height) + " -i " +
    dir.file("testsrc2.nv12") + " -vf tile=" + std::to_string(columns) + "x" +
    std::to_string(rows) + ":padding=0:margin=0:color=black" +
    " -fps_mode passthrough -pix_fmt nv12 -f rawvideo " + path);
  return trov_test::read_bytes(path);
}

std::deque<frame_t> split_frames(std::vector<uint8_t> const& raw, uint32_t width,
                                 uint32_t height, uint32_t timescale)
{
  std::size_t const size = std::size_t(width) * height * 3 / 2;
  std::deque<frame_t> frames;
  // The queue's size before each insertion is the index of the new frame: frame 4 gets time 160
  // and no key flag, frame 6 gets 240 and a key flag. Trailing bytes short of a whole picture are
  // left out.
  for(std::size_t at = 0; at + size <= raw.size(); at += size)
    frames.emplace_back(width, height, frames.size() * 40, timescale,
                        std::vector<uint8_t>(raw.begin() + at, raw.begin() + at + size),
                        frames.size() % 3 == 0);
  return frames;
}

TEST(video_tile_filter, mosaics_equal_ffmpeg_tile)
{
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");

  struct case_t
  {
    uint32_t width, height, columns, rows, frames;
  };
  case_t const cases[] = {
    {320, 180, 2, 2, 5},   // a full mosaic, then one with three black tiles
    {320, 180, 1, 1, 3},   // every frame as it came
    {96, 54, 4, 1, 8},     // ends exactly after a full mosaic: no more
    {64, 36, 3, 2, 13},    // several mosaics, the last one partial
    {64, 36, 1, 3, 2},     // a column, only its top filled
  };
  for(auto const& c : cases)
  {
    std::string const name = std::to_string(c.width) + "x" + std::to_string(c.height) +
      " in " + std::to_string(c.columns) + "x" + std::to_string(c.rows) +
      " over " + std::to_string(c.frames);
    SCOPED_TRACE(name);
    trov_test::temp_dir_t dir("quillon-tile");
    std::vector<uint8_t> const raw = trov_test::testsrc2_nv12(dir, c.width, c.height, c.frames);
    std::vector<uint8_t> const expected =
      ffmpeg_mosaics(dir, c.width, c.height, c.columns, c.rows);

    auto filter = create_tile_filter(
      create_frame_queue(split_frames(raw, c.width, c.height, 1000)), c.columns, c.rows);
    std::vector<uint8_t> ours;
    uint32_t const per_mosaic = c.columns * c.rows;
    uint32_t mosaic = 0;
    for(frame_t frame = (*filter)(); !frame.empty(); frame = (*filter)(), ++mosaic)
    {
      EXPECT_EQ(frame.width_, c.width * c.columns);
      EXPECT_EQ(frame.height_, c.height * c.rows);
      // The time and key flag of the first tile.
      uint32_t const first = mosaic * per_mosaic;
      // With 2 x 2 tiles the second mosaic starts at frame 4, so its time is 160 and it is not a
      // keyframe; with 3 x 2 tiles the mosaics start at frames 0, 6 and 12, all of them keyframes.
      EXPECT_EQ(frame.pts_, first * 40u);
      EXPECT_EQ(frame.timescale_, 1000u);
      EXPECT_EQ(frame.keyframe_, first % 3 == 0);
      ours.insert(ours.end(), frame.data_.begin(), frame.data_.end());
    }
    // Rounds up, since a partial mosaic still comes out: 13 frames in sixes give (13 + 5) / 6 = 3,
    // while 8 frames in fours give 11 / 4 = 2.
    EXPECT_EQ(mosaic, (c.frames + per_mosaic - 1) / per_mosaic);
    ASSERT_EQ(ours.size(), expected.size());
    EXPECT_TRUE(ours == expected) << "mosaic bytes differ from ffmpeg's";
  }
}

TEST(video_tile_filter, refuses_a_change_of_size_within_a_mosaic)
{
  std::deque<frame_t> frames;
  frames.push_back(trov_test::flat_frame(320, 180, 0, 1000, 50));
  frames.push_back(trov_test::flat_frame(320, 180, 40, 1000, 50));
  // The third of four tiles is the first to differ, so the failure has to come from the very first
  // pull, while that mosaic is still being filled.
  frames.push_back(trov_test::flat_frame(640, 360, 80, 1000, 50));
  auto filter = create_tile_filter(create_frame_queue(std::move(frames)), 2, 2);
  trov_test::expect_failure([&] { (*filter)(); }, TROV_500,
                            "Size of next frame does not match size of first frame");
}

TEST(video_tile_filter, checks_its_settings_and_the_mosaic_size)
{
  struct case_t
  {
    bool input;
    uint32_t columns, rows;
    char const* condition;
  };
  case_t const cases[] = {
    {false, 2, 2, "input != nullptr"},
    {true, 0, 2, "width_ > 0 && \"Tiling width must be greater than 0\""},
    {true, 2, 0, "height_ > 0 && \"Tiling height must be greater than 0\""},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.condition);
    std::string const text = trov_test::failure_text([&] {
      // No frame is pulled here, so these checks must run at creation.
      create_tile_filter(c.input ? create_frame_queue({}) : nullptr, c.columns, c.rows);
    }, TROV_500);
    EXPECT_NE(text.find(c.condition), std::string::npos) << text;
  }

  // A grid too large for the frames is refused before its picture is
  // allocated, whatever the product of the terms would wrap to in 32 bits.
  uint32_t const grids[][2] = {{26, 1}, {1, 46}, {65536, 65536}, {0x80000000u, 2}};
  // With 320 x 180 frames, 26 columns are 8320 samples wide and 46 rows are 8280 high. The other
  // two grids have a tile count of 2^32, which is 0 in 32 bits.
  for(auto const& grid : grids)
  {
    std::deque<frame_t> frames;
    frames.push_back(trov_test::flat_frame(320, 180, 0, 1000, 50));
    // Creation lies outside the checked call and has to succeed: the size of the mosaic is known
    // only once the first frame arrives.
    auto filter = create_tile_filter(create_frame_queue(std::move(frames)),
                                     grid[0], grid[1]);
    trov_test::failure_text([&] { (*filter)(); }, TROV_415);
  }
}

} // namespace
