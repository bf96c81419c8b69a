// The times of Smooth fragments, read by outside tools: ffmpeg makes H.264
// with B-frames (two-second groups of pictures) and AAC, whose edit lists
// start the pictures two frames into their composition offsets and skip
// the AAC encoder delay of 1024 samples. Every fragment of a track, joined
// behind an init segment that ffmpeg writes for the stream (with no edit
// list, as a Smooth client builds its own), must time each sample as the
// source presents it: mp4box.js reads the composition times of the
// pictures and of the sound equal to those ffprobe reports for the source
// (the sound's first, the encoder delay, before 0 by its length, so that
// the first sample heard is at 0).

#include "live_push_util.h"
#include "module_suite.h"
#include "module_test_util.h"
#include "smooth_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

using trov_test::run_capturing;

constexpr uint64_t smooth_timescale = 10000000;

// The presentation times of a stream's frames or packets (`entries`, as
// ffprobe's "frame=pts" or "packet=pts"), in 100 ns rounded to the
// nearest, in the order ffprobe gives them.
std::vector<int64_t> probed_times(std::string const& file, char const* stream,
                                  char const* entries)
{
  std::string const probe = std::string("ffprobe -v error -select_streams ") + stream;
  std::string base;
  run_capturing(probe + " -show_entries stream=time_base -of csv=p=0 '" + file + "' 2>/dev/null",
                base);
  std::size_t const slash = base.find('/');
  if(slash == std::string::npos)
    return {};
  int64_t const num = std::stoll(base.substr(0, slash));
  int64_t const den = std::stoll(base.substr(slash + 1));
  std::string output;
  run_capturing(probe + " -show_entries " + entries + " -of csv=p=0 '" + file + "' 2>/dev/null",
                output);
  std::vector<int64_t> times;
  std::istringstream in(output);
  std::string line;
  while(std::getline(in, line))
    if(!line.empty() && line != "N/A")
      times.push_back(std::llround(double(std::stoll(line)) * num * double(smooth_timescale) /
                                   double(den)));
  return times;
}

// Each sample's composition time (decode time and offset) as mp4box.js
// reads it, in its track's timescale.
std::vector<int64_t> composition_times(trov_test::extracted_track_t const& track)
{
  std::vector<int64_t> times;
  for(trov_test::extracted_sample_t const& s : track.samples)
    times.push_back(int64_t(s.dts) + s.cts_offset);
  return times;
}

class mod_quillon_smooth_times : public trov_test::module_suite_t<mod_quillon_smooth_times>
{
protected:
  static void SetUpTestSuite()
  {
    if(!make_rendition_server("quillon-smooth-times", 6, 600, 300))
      return;
    httpd_->write_document(
      "vod/movie.ism",
      "<smil><head/><body><switch>"
      "<video src=\"video_320.mp4\" systemBitrate=\"300000\">"
      "<param name=\"trackName\" value=\"video\" valuetype=\"data\"/></video>"
      "<audio src=\"audio.mp4\" systemBitrate=\"64000\">"
      "<param name=\"trackName\" value=\"audio\" valuetype=\"data\"/></audio>"
      "</switch></body></smil>");
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::missing_program("ffprobe -version", "no ffprobe"),
            trov_test::mp4box_unavailable_reason()};
  }

  static std::string media(std::string const& name) { return media_->path() + "/" + name; }

  // An init segment that ffmpeg writes for `source`'s only stream, then
  // every fragment of Smooth stream `name` from time 0 along the Links,
  // written to a file; empty on failure.
  static std::string joined_fragments(std::string const& source, std::string const& name,
                                      std::string const& bitrate)
  {
    std::string output;
    std::string const ismv = media(name + ".ismv");
    EXPECT_TRUE(run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" +
                                media(source) + "' -c copy -f ismv '" + ismv + "'",
                              output))
      << output;
    std::string const init = trov_test::ismv_init_segment(trov_test::read_text_file(ismv));
    trov_test::smooth_fragments_t const fragments = trov_test::fetch_smooth_fragments(
      httpd_->url("/vod/movie.ism"), name, bitrate, 0, 20);
    EXPECT_EQ(fragments.error, "") << httpd_->error_log();
    EXPECT_GE(fragments.links, 2);
    if(init.empty() || !fragments.error.empty())
      return std::string();
    return media_->write_file(name + ".joined.mp4", init + fragments.bytes);
  }
};

// Reordered pictures are presented before they are decoded once the edit
// is folded into their offsets: negative offsets, which a version-0 run
// would hold as unsigned (minutes late).
TEST_F(mod_quillon_smooth_times, pictures_are_presented_at_the_source_times)
{
  std::string const joined = joined_fragments("video_320.mp4", "video", "300000");
  ASSERT_FALSE(joined.empty());
  trov_test::extracted_track_t const track = trov_test::mp4box_samples({joined});
  ASSERT_EQ(track.error, "");
  ASSERT_EQ(track.timescale, smooth_timescale);
  std::vector<int64_t> const ours = composition_times(track);

  std::vector<int64_t> source =
    probed_times(media("video_320.mp4"), "v:0", "frame=pts");
  ASSERT_EQ(source.size(), 150u);
  std::sort(source.begin(), source.end());
  std::vector<int64_t> sorted = ours;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, source);
  // Not merely the same set: the B-frames come before the pictures they
  // follow in decode order.
  EXPECT_NE(ours, sorted);
}

// The edit skips the encoder delay: the first sample, all priming, is
// presented before 0 by its length, as the source presents it (ffmpeg
// marks it to be discarded there). ffmpeg's own reader moves a run of
// offsets that are all negative back into the decode times, so mp4box.js
// is the reader here.
TEST_F(mod_quillon_smooth_times, sound_is_presented_at_the_source_times)
{
  std::string const joined = joined_fragments("audio.mp4", "audio", "64000");
  ASSERT_FALSE(joined.empty());
  std::vector<int64_t> const source = probed_times(media("audio.mp4"), "a:0", "packet=pts");
  trov_test::extracted_track_t const track = trov_test::mp4box_samples({joined});
  ASSERT_EQ(track.error, "");
  ASSERT_EQ(track.timescale, smooth_timescale);
  std::vector<int64_t> const ours = composition_times(track);
  ASSERT_FALSE(source.empty());
  ASSERT_EQ(ours.size(), source.size());
  // ffmpeg's AAC encoder puts 1024 samples of priming in front, at 48 kHz.
  EXPECT_EQ(source.front(), -213333);
  for(std::size_t i = 0; i != source.size(); ++i)
  {
    SCOPED_TRACE("sample " + std::to_string(i));
    EXPECT_LE(std::llabs(ours[i] - source[i]), 1);
  }
}

} // namespace
