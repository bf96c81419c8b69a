// An HLS presentation (ffmpeg's TS segments and media playlist) standing
// as the server manifest of requests: the HLS playlists list its segments,
// the segments served hold the frames of ffmpeg's, and the DASH manifest
// builds from the same timeline.

#include "request/mp4_process.h"

#include "input/ism_add_readers.h"

#include "request/request_test_context.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using answer_t = trov_test::request_answer_t;

// Builds one HLS presentation for the whole suite, then sends requests against its index.m3u8 and
// checks the answers. The tests share the directory held by dir_, which stays null when the tools
// are absent, and SetUp then skips each test. In the HLS test every answer supplies the next
// query: master playlist, media playlist, segment.
class m3u8_input_process : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    // What the server's start-up does: the manifest learns the HLS reader.
    trov::register_input_readers();
    if(!trov_test::have_program("ffmpeg") || !trov_test::have_program("ffprobe"))
      return;
    dir_ = new trov_test::temp_dir_t();
    std::string const d = dir_->path() + "/";
    // Six seconds at 24 frames per second give 144 frames. A key frame every 48, with scene-cut
    // key frames turned off, lets the muxer cut at exactly 2 seconds, so there are three segments,
    // seg_0.ts to seg_2.ts. The list size of 0 keeps all of them in the playlist.
    trov_test::run_command(
      "ffmpeg -nostdin -hide_banner -loglevel error -y "
      "-f lavfi -i testsrc2=size=160x120:rate=24 "
      "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 6 "
      "-c:v libx264 -g 48 -keyint_min 48 -sc_threshold 0 -bf 0 -c:a aac "
      "-f hls -hls_time 2 -hls_list_size 0 -hls_playlist_type vod "
      "-hls_flags independent_segments -hls_segment_filename '" + d + "seg_%d.ts' '" + d +
      "index.m3u8'");
  }

  // Deleting a null pointer does nothing, so this also holds when the setup returned early.
  static void TearDownTestSuite()
  {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override
  {
    if(dir_ == nullptr)
      QUILLON_SKIP_WITHOUT_PEER("no ffmpeg or ffprobe");
  }

  static answer_t ask(std::string const& query)
  {
    return trov_test::answer_request(dir_->file("index.m3u8"), query);
  }

  // Keeps the lines that are neither empty nor tags, in playlist order. A URI inside a tag's
  // attribute is not collected.
  static std::vector<std::string> uri_lines(std::string const& playlist)
  {
    std::vector<std::string> uris;
    std::istringstream in(playlist);
    std::string line;
    while(std::getline(in, line))
      if(!line.empty() && line[0] != '#')
        uris.push_back(line);
    return uris;
  }

  static trov_test::temp_dir_t* dir_;
};

trov_test::temp_dir_t* m3u8_input_process::dir_ = nullptr;

TEST_F(m3u8_input_process, hls_output_of_an_hls_input)
{
  answer_t const master = ask("file=hls.m3u8");
  ASSERT_EQ(master.status, 200) << master.text;
  std::vector<std::string> const variants = uri_lines(master.body);
  ASSERT_FALSE(variants.empty()) << master.body;

  answer_t const media = ask("file=" + variants.front());
  ASSERT_EQ(media.status, 200) << media.text;
  std::vector<std::string> const segments = uri_lines(media.body);
  // 6 seconds in pieces of 2 seconds; the index 1 used below relies on this count.
  ASSERT_EQ(segments.size(), 3u) << media.body;

  answer_t const segment = ask("file=" + segments[1]);
  ASSERT_EQ(segment.status, 200) << segment.text;
  std::string const path = dir_->write_file("served.ts", segment.body);
  // The served segment holds the 48 frames of ffmpeg's second segment.
  EXPECT_EQ(trov_test::run_command("ffprobe -v error -select_streams v -count_packets "
                                   "-show_entries stream=nb_read_packets -of csv=p=0 '" +
                                   path + "'"),
            trov_test::run_command("ffprobe -v error -select_streams v -count_packets "
                                   "-show_entries stream=nb_read_packets -of csv=p=0 '" +
                                   dir_->file("seg_1.ts") + "'"));

  // Keeps the served name up to its last hyphen and swaps the number for 99, far past the three
  // segments.
  answer_t const gone = ask("file=" + segments[1].substr(0, segments[1].rfind('-') + 1) +
                            "99.ts");
  // Integer division accepts any 4xx status, such as 404 / 100 = 4.
  EXPECT_EQ(gone.status / 100, 4) << gone.text;
}

TEST_F(m3u8_input_process, dash_manifest_of_an_hls_input)
{
  answer_t const mpd = ask("file=hls.mpd");
  ASSERT_EQ(mpd.status, 200) << mpd.text;
  EXPECT_NE(mpd.body.find("<SegmentTimeline>"), std::string::npos) << mpd.body;
}

} // namespace
