// A transport stream made by ffmpeg (H.264 with B-frames and AAC) as the
// input of a server manifest: served as a progressive MP4, what ffmpeg
// decodes from the answer is frame for frame what it decodes from the
// source; damaged inputs are refused as unsupported media.

#include "module_suite.h"
#include "module_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::run_capturing;

// The hash of each decoded frame: containers time frames differently.
std::vector<std::string> decoded_hashes(std::string const& input, std::string const& stream)
{
  std::vector<std::string> hashes;
  for(std::string const& line : trov_test::frame_hashes(input, stream))
    hashes.push_back(line.substr(line.rfind(',') + 1));
  return hashes;
}

std::string manifest_of(std::string const& src)
{
  return "<smil><head><meta name=\"progressive_playout\" content=\"true\"/></head>"
         "<body><switch><video src=\"" + src + "\"/><audio src=\"" + src +
         "\"/></switch></body></smil>";
}

class mod_quillon_ts_input : public trov_test::module_suite_t<mod_quillon_ts_input>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-ts-input");
    std::string output;
    made_ = run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y"
                          " -f lavfi -i testsrc2=size=320x180:rate=25"
                          " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 6"
                          " -c:v libx264 -preset veryfast -bf 2 -g 50 -pix_fmt yuv420p"
                          " -c:a aac -b:a 64k -f mpegts " + source(),
                          output);
    if(!made_)
    {
      error_ = "ffmpeg could not make the media: " + output;
      return;
    }
    if(!trov_test::httpd_available())
      return;
    httpd_ = new trov_test::httpd_fixture_t;
    std::string const ts = trov_test::read_text_file(source());
    httpd_->write_document("vod/demo.ts", ts);
    httpd_->write_document("vod/demo.ism", manifest_of("demo.ts"));
    httpd_->write_document("vod/empty.ts", "");
    httpd_->write_document("vod/empty.ism", manifest_of("empty.ts"));
    httpd_->write_document("vod/text.ts", std::string(4 * 188, 'x'));
    httpd_->write_document("vod/text.ism", manifest_of("text.ts"));
    httpd_->write_document("vod/cut.ts", ts.substr(0, ts.size() - 100));
    httpd_->write_document("vod/cut.ism", manifest_of("cut.ts"));
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    started_ = httpd_->start();
    if(!started_)
      error_ = httpd_->last_error();
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::missing_program("ffprobe -version", "no ffprobe")};
  }

  static std::string source() { return media_->path() + "/demo.ts"; }
  static std::string url(std::string const& path) { return httpd_->url(path); }
};

TEST_F(mod_quillon_ts_input, answers_decode_to_the_frames_of_the_source)
{
  std::vector<std::string> const video = decoded_hashes(source(), "v:0");
  std::vector<std::string> const audio = decoded_hashes(source(), "a:0");
  ASSERT_EQ(video.size(), 150u);
  ASSERT_GT(audio.size(), 250u);
  std::string const path = "/vod/demo.ism/demo.mp4";
  http_answer_t const answer = http_request(url(path));
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.header("content-type"), "video/mp4");
  EXPECT_EQ(decoded_hashes(url(path), "v:0"), video);
  EXPECT_EQ(decoded_hashes(url(path), "a:0"), audio);
}

// Segmented outputs need fragments cut from the whole stream, which are
// not built: the answer says so rather than misreading the stream as MP4.
TEST_F(mod_quillon_ts_input, segmented_outputs_are_not_implemented)
{
  for(char const* path : {"/vod/demo.ism/Manifest", "/vod/demo.ism/demo.mpd"})
  {
    SCOPED_TRACE(path);
    EXPECT_EQ(http_request(url(path)).status, 501);
  }
}

TEST_F(mod_quillon_ts_input, damaged_sources_are_unsupported_media)
{
  for(char const* name : {"empty", "text", "cut"})
  {
    SCOPED_TRACE(name);
    std::string const path = std::string("/vod/") + name + ".ism/" + name + ".mp4";
    EXPECT_EQ(http_request(url(path)).status, 415);
  }
}

} // namespace
