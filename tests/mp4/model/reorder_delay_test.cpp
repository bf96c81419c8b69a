// The reorder delay a video track's parameter sets announce, read from
// files that x264 and x265 (through ffmpeg) write, against the delay
// ffmpeg itself gives their first picture (its presentation time less its
// decode time), in the timescales the outputs use.

#include "mp4/model/reorder_delay.h"

#include "mp4/load/mp4_load_moov.h"
#include "mp4/load/mp4_scanner.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace trov;
using namespace trov_test;

// The video track of a file.
trak_t video_trak(std::string const& path)
{
  std::vector<uint8_t> const bytes = read_bytes(path);
  prep_context_t ctx(0);
  unique_buckets_ptr buckets = buckets_create();
  buckets_insert_tail(buckets.get(), bucket_heap_create(bytes.data(), bytes.size()));
  mp4_scanner_t const scanner(ctx.context, std::move(buckets));
  return load_track_samples(ctx.context, scanner, 1, url_t(), {0, UINT64_MAX}).trak_;
}

// How long before its presentation ffmpeg decodes the first picture, in
// seconds.
double first_picture_delay(std::string const& path)
{
  std::string const text = run_command(
    "ffprobe -v error -select_streams v:0 -show_packets -read_intervals '%+#1'"
    " -show_entries packet=pts_time,dts_time -of csv=p=0 '" + path + "'");
  double pts = 0;
  double dts = 0;
  if(std::sscanf(text.c_str(), "%lf,%lf", &pts, &dts) != 2)
    return -1;
  return pts - dts;
}

} // namespace

TEST(reorder_delay, is_the_announced_depth_at_the_announced_picture_rate)
{
  if(!have_program("ffmpeg") || !have_program("ffprobe"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg");
  struct case_t
  {
    char const* name;
    char const* rate;
    char const* codec; // ffmpeg's options for the video
    int frames;        // the depth the encoder announces; -1: not checked
  } const cases[] = {
    { "x264 B-pyramid, 3 B-frames, 25 fps", "25", "-c:v libx264 -bf 3", 2 },
    { "x264 B-pyramid, 2 B-frames, 29.97 fps", "30000/1001", "-c:v libx264 -bf 2", 2 },
    { "x264 without B-frames", "25", "-c:v libx264 -bf 0", 0 },
    { "x265, 4 B-frames, 25 fps", "25", "-c:v libx265 -x265-params bframes=4:log-level=none", -1 },
  };
  temp_dir_t dir;
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::string const path = dir.file(std::string(c.name).substr(0, 4) + "-" +
                                      std::to_string(&c - cases) + ".mp4");
    run_command("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=" +
                std::string(c.rate) + " -t 2 " + c.codec + " -pix_fmt yuv420p '" + path + "'");
    trak_t const trak = video_trak(path);
    double const delay = first_picture_delay(path);
    ASSERT_GE(delay, 0);
    uint32_t const frames = reorder_frames(trak);
    if(c.frames >= 0)
    {
      EXPECT_EQ(frames, uint32_t(c.frames));
    }
    // The delay ffmpeg gives the first picture is the one announced,
    // rounded up in a timescale that cannot hold it exactly.
    for(uint32_t timescale : { 90000u, 12800u, 1000u })
      EXPECT_EQ(reorder_delay(trak, timescale),
                static_cast<uint32_t>(std::ceil(delay * timescale - 1e-6)))
        << "timescale " << timescale;
  }
}
