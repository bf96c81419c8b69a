// A stored presentation played as an endless live loop (vod2live) from an
// MPEG-TS file and from an HLS presentation that ffmpeg made, through the
// real module: the live point lies thousands of passes after 1970, so every
// segment the live HLS playlist and the live MPD list belongs to a later
// pass, and each one answers with media of its own time.

#include "module_suite.h"
#include "module_test_util.h"
#include "stored_live_manifest.h"
#include "input/ism_add_readers.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::run_capturing;

class mod_quillon_vod2live_inputs
  : public trov_test::module_suite_t<mod_quillon_vod2live_inputs>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-vod2live-inputs");
    std::string const dir = media_->path();
    std::string const ffmpeg =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=320x180:rate=25"
      " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 6 -c:v libx264 -preset veryfast"
      " -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p -c:a aac -b:a 64k ";
    std::string output;
    if(!note_media(run_capturing(ffmpeg + dir + "/movie.ts", output) &&
                     run_capturing(ffmpeg + "-f hls -hls_time 2 -hls_playlist_type vod " + dir +
                                     "/hls.m3u8",
                                   output),
                   output))
      return;
    if(!trov_test::httpd_available())
      return;
    httpd_ = new trov_test::httpd_fixture_t;
    httpd_->write_document("vod/movie.ts", trov_test::read_text_file(dir + "/movie.ts"));
    httpd_->write_document("vod/hls.m3u8", trov_test::read_text_file(dir + "/hls.m3u8"));
    for(int i = 0; i != 3; ++i)
    {
      std::string const name = "hls" + std::to_string(i) + ".ts";
      httpd_->write_document("vod/" + name, trov_test::read_text_file(dir + "/" + name));
    }
    // The packager reads the sources as the module does.
    trov::register_input_readers();
    for(char const* source : { "movie.ts", "hls.m3u8" })
    {
      std::string const isml =
        trov_test::stored_live_manifest(dir + "/" + source, dir + "/loop.isml");
      if(isml.empty())
      {
        made_ = false;
        error_ = std::string("cannot write the live server manifest of ") + source;
        return;
      }
      httpd_->write_document(std::string("vod/") + source + ".isml", isml);
    }
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    start_server();
  }

  std::vector<std::string> missing_peers() const override { return {}; }

  static http_answer_t expect_served(std::string const& path)
  {
    http_answer_t const answer = http_request(httpd_->url(path));
    EXPECT_EQ(answer.status, 200) << path << "\n" << answer.body.substr(0, 400) << "\n"
                                  << httpd_->error_log();
    return answer;
  }

  // The lines of `text` that are not tags.
  static std::vector<std::string> uris(std::string const& text)
  {
    std::vector<std::string> result;
    std::istringstream lines(text);
    std::string line;
    while(std::getline(lines, line))
      if(!line.empty() && line[0] != '#')
        result.push_back(line);
    return result;
  }
};

TEST_F(mod_quillon_vod2live_inputs, every_listed_segment_of_a_later_pass_answers)
{
  for(std::string const source : { "movie.ts", "hls.m3u8" })
  {
    SCOPED_TRACE(source);
    std::string const base = "/vod/" + source + ".isml/";
    http_answer_t const master = expect_served(base + ".m3u8");
    std::vector<std::string> const variants = uris(master.body);
    ASSERT_FALSE(variants.empty()) << master.body;
    http_answer_t const media = expect_served(base + variants.front());
    // A live playlist: no end, and numbers far from the first pass's.
    EXPECT_EQ(media.body.find("#EXT-X-ENDLIST"), std::string::npos) << media.body;
    std::vector<std::string> const segments = uris(media.body);
    ASSERT_GE(segments.size(), 4u) << media.body;
    // Each segment holds both streams, and each starts where the one before
    // it ended (the playlist's 2 s segments), also from one pass to the
    // next: ffmpeg's streams start 1.4 s in, and a pass runs from the
    // stream's start to its end, with no gap between passes.
    double previous_start = -1;
    for(std::string const& segment : segments)
    {
      http_answer_t const answer = expect_served(base + segment);
      std::string const file = media_->write_file("segment.ts", answer.body);
      std::string packets;
      ASSERT_TRUE(run_capturing("ffprobe -v error -show_entries packet=stream_index,pts_time"
                                " -of csv=p=0 '" + file + "'",
                                packets))
        << packets;
      std::istringstream lines(packets);
      std::string line;
      double video_start = -1;
      int audio_packets = 0;
      while(std::getline(lines, line))
      {
        std::size_t const comma = line.find(',');
        if(comma == std::string::npos)
          continue;
        if(line.substr(0, comma) == "1")
          ++audio_packets;
        else if(video_start < 0)
          video_start = std::stod(line.substr(comma + 1));
      }
      EXPECT_GT(audio_packets, 10) << segment;
      ASSERT_GE(video_start, 0) << segment << "\n" << packets.substr(0, 400);
      if(previous_start >= 0)
      {
        EXPECT_NEAR(video_start - previous_start, 2.0, 0.1) << segment;
      }
      previous_start = video_start;
    }
  }
}

// The value of attribute `name` in `text` from `from` on; empty when none.
std::string attribute(std::string const& text, std::string const& name, std::size_t from = 0)
{
  std::size_t const at = text.find(" " + name + "=\"", from);
  if(at == std::string::npos)
    return std::string();
  std::size_t const begin = at + name.size() + 3;
  return text.substr(begin, text.find('"', begin) - begin);
}

// Every segment of the live MPD's timelines (segments addressed by time,
// which a later pass reaches by its wall-clock time) answers with media.
TEST_F(mod_quillon_vod2live_inputs, every_segment_of_the_live_mpd_answers)
{
  for(std::string const source : { "movie.ts", "hls.m3u8" })
  {
    SCOPED_TRACE(source);
    std::string const base = "/vod/" + source + ".isml/";
    http_answer_t const mpd = expect_served(base + ".mpd");
    EXPECT_NE(mpd.body.find("type=\"dynamic\""), std::string::npos) << mpd.body;
    int sets = 0;
    for(std::size_t set = mpd.body.find("<AdaptationSet"); set != std::string::npos;
        set = mpd.body.find("<AdaptationSet", set + 1))
    {
      ++sets;
      std::string const media = attribute(mpd.body, "media", set);
      std::size_t const representation = mpd.body.find("<Representation", set);
      ASSERT_NE(representation, std::string::npos) << mpd.body;
      std::string const id = attribute(mpd.body, "id", representation);
      std::size_t const end = mpd.body.find("</SegmentTimeline>", set);
      uint64_t time = 0;
      int segments = 0;
      for(std::size_t s = mpd.body.find("<S ", set); s < end; s = mpd.body.find("<S ", s + 1))
      {
        std::string const element = mpd.body.substr(s, mpd.body.find('>', s) - s);
        if(!attribute(element, "t").empty())
          time = std::stoull(attribute(element, "t"));
        std::string const repeat = attribute(element, "r");
        for(int k = 0; k <= (repeat.empty() ? 0 : std::stoi(repeat)); ++k)
        {
          std::string path = media;
          path.replace(path.find("$RepresentationID$"), 18, id);
          path.replace(path.find("$Time$"), 6, std::to_string(time));
          http_answer_t const answer = expect_served(base + "dash/" + path);
          EXPECT_GT(answer.body.size(), 100u) << path;
          time += std::stoull(attribute(element, "d"));
          ++segments;
        }
      }
      EXPECT_GE(segments, 10) << id;
    }
    EXPECT_EQ(sets, 2) << mpd.body;
  }
}

} // namespace
