// CEA-608 captions through the module, from an x264 file into which the
// test writes caption SEI (pop-on captions on channels 1 and 2, an italic
// span, an extended character, a registered T.35 SEI of another kind) and
// whose file type announces captions ('ccea'). The caption track of its
// stored presentation, as side-car WebVTT and TTML, holds the captions of
// channel 1 with the texts and times that ffmpeg's caption decoder finds
// in the same file; xmllint takes the TTML; the HLS master playlist and
// the MPD announce the captions in the video. WebVTT of a caption track
// over video without captions is refused as not holding any.

#include "module_reads_util.h"
#include "module_suite.h"
#include "module_test_util.h"
#include "player_util.h"

#include "hls/hls_segment_test_util.h"
#include "timed_text/cc608_sei_test_util.h"
#include "timed_text/cc608_test_util.h"
#include "timed_text/smptett_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

using trov_test::bytes_t;
using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::httpd_fixture_t;

using pairs_t = std::vector<std::pair<uint8_t, uint8_t>>;

pairs_t operator+(pairs_t a, pairs_t const& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Text as byte pairs of character codes.
pairs_t text(std::string const& characters)
{
  pairs_t pairs;
  for(std::size_t i = 0; i < characters.size(); i += 2)
    pairs.emplace_back(characters[i], i + 1 < characters.size() ? characters[i + 1] : 0);
  return pairs;
}

// A control code, sent twice as encoders do.
pairs_t control(uint8_t first, uint8_t second) { return {{first, second}, {first, second}}; }

bytes_t caption_sei(pairs_t const& pairs)
{
  trov_test::cc_data_t cc;
  cc.pairs = pairs;
  return trov_test::sei_unit(trov_test::avc_sei, {trov_test::t35_payload(cc)});
}

// The SEI of each captioned picture (10 pictures a second). Channel 1:
// "CAFÉ" (an E that the extended character replaces) with "to go" in
// italics, shown from 1 s to 2 s, then a caption with '<' and '&' from 3 s
// to 4.5 s; a registered T.35 message of another kind (active format
// description, user identifier "DTG1") comes among them. With `channel_2`, channel 2 (control codes
// 0x1c for 0x14) loads and shows its own caption in between.
std::map<int, std::vector<bytes_t>> caption_frames(bool channel_2)
{
  trov_test::cc_data_t afd;
  afd.head = {0xb5, 0x00, 0x31, 'D', 'T', 'G', '1', 0x41};
  std::map<int, std::vector<bytes_t>> frames = {
    {0, {caption_sei(trov_test::load("CAFE") + control(0x12, 0x21) + control(0x11, 0x2e) +
                     text("to go"))}},
    {5, {trov_test::sei_unit(trov_test::avc_sei, {trov_test::t35_payload(afd)})}},
    {10, {caption_sei(trov_test::eoc)}},
    {20, {caption_sei(trov_test::edm)}},
    {25, {caption_sei(trov_test::load("FISH & CHIPS < 5"))}},
    {30, {caption_sei(trov_test::eoc)}},
    {45, {caption_sei(trov_test::edm)}},
  };
  if(channel_2)
  {
    frames[3] = {caption_sei(control(0x1c, 0x20) + control(0x1c, 0x2e) + control(0x1c, 0x70) +
                             text("OTHER CHANNEL"))};
    frames[8] = {caption_sei(control(0x1c, 0x2f))};
    frames[35] = {caption_sei(control(0x1c, 0x2c))};
  }
  return frames;
}

// The video of `source` and the caption track in it, listed as a server
// manifest made from the file lists them: a textstream of FourCC csei over
// the video's track, whose parent is the video.
std::string manifest(std::string const& source)
{
  return "<smil><head>"
         "<meta name=\"hls_client_manifest_version\" content=\"4\"/>"
         "</head><body><switch>"
         "<video src=\"" + source + "\"/>"
         "<textstream src=\"" + source + "\" systemBitrate=\"1000\">"
         "<param name=\"trackID\" value=\"1\" valuetype=\"data\"/>"
         "<param name=\"parentTrackName\" value=\"video\" valuetype=\"data\"/>"
         "<param name=\"FourCC\" value=\"csei\" valuetype=\"data\"/>"
         "</textstream>"
         "</switch></body></smil>";
}

// A cue as "begin-end:text", times in milliseconds, tags left out and rows
// joined with '|': the form in which trov_test::srt_cues gives ffmpeg's.
std::string cue_key(trov_test::srt_cue_t const& cue)
{
  auto const ms = [](std::string const& clock) {
    return std::to_string(std::stoul(clock.substr(0, 2)) * 3600000 +
                          std::stoul(clock.substr(3, 2)) * 60000 +
                          std::stoul(clock.substr(6, 2)) * 1000 +
                          std::stoul(clock.substr(9, 3)));
  };
  std::string const plain = std::regex_replace(cue.text, std::regex(R"(</?[^>]*>)"), "");
  return ms(cue.begin) + "-" + ms(cue.end) + ":" +
         std::regex_replace(plain, std::regex("\n"), "|");
}

std::vector<std::string> cue_keys(std::vector<trov_test::srt_cue_t> const& cues)
{
  std::vector<std::string> keys;
  for(trov_test::srt_cue_t const& cue : cues)
    keys.push_back(cue_key(cue));
  return keys;
}

class mod_quillon_caption : public trov_test::module_suite_t<mod_quillon_caption>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-caption");
    std::string const dir = media_->path();
    std::string const ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    std::string output;
    made_ = trov_test::run_capturing(
      ffmpeg + "-f lavfi -i testsrc=size=160x120:rate=10:duration=8 -c:v libx264 -bf 0 -g 10 "
               "-pix_fmt yuv420p -bsf:v h264_mp4toannexb -f h264 " + dir + "/plain.h264",
      output);
    // cc.mp4 carries both channels, cc1.mp4 channel 1 alone: ffmpeg's
    // decoder takes the codes of every channel for channel 1's, so its
    // cues of cc1.mp4 are the reference. Both files say they carry
    // captions, and so does plain.mp4, which carries none.
    for(bool const channel_2 : {true, false})
    {
      std::string const name = channel_2 ? "cc" : "cc1";
      if(!made_)
        break;
      trov_test::write_bytes(
        dir + "/" + name + ".h264",
        trov_test::with_units_before_pictures(trov_test::read_bytes(dir + "/plain.h264"),
                                              &trov_test::is_avc_picture,
                                              caption_frames(channel_2)));
      made_ = trov_test::run_capturing(ffmpeg + "-r 10 -i " + dir + "/" + name +
                                         ".h264 -c copy -brand ccea " + dir + "/" + name +
                                         ".mp4",
                                       output);
    }
    if(!note_media(made_ &&
                    trov_test::run_capturing(ffmpeg + "-r 10 -i " + dir + "/plain.h264 -c copy "
                                                      "-brand ccea " + dir + "/plain.mp4", output) &&
                    trov_test::run_capturing(ffmpeg + "-f lavfi -i 'movie=" + dir +
                                               "/cc1.mp4[out0+subcc]' -map 0:1 " + dir + "/cc1.srt",
                                             output), output))
      return;
    if(!trov_test::httpd_available())
      return;
    httpd_ = new httpd_fixture_t;
    for(char const* name : {"cc.mp4", "plain.mp4"})
      httpd_->write_document(std::string("vod/") + name,
                             trov_test::read_text_file(dir + "/" + name));
    httpd_->write_document("vod/cc.ism", manifest("cc.mp4"));
    httpd_->write_document("vod/plain.ism", manifest("plain.mp4"));
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    // The debug lines give what each answer read from each file.
    httpd_->set_log_level("warn quillon:debug");
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::missing_program("xmllint --version", "no xmllint"),
            trov_test::missing_program("python3 --version", "no python3")};
  }

  static http_answer_t get(std::string const& path) { return http_request(httpd_->url(path)); }

  // The path of the caption track of presentation `name` as `extension`.
  static std::string caption_path(std::string const& name, std::string const& extension)
  {
    std::string const specs = trov_test::track_specs(
      httpd_->document_root() + "/vod/" + name + ".ism", {"sbtl"});
    return "/vod/" + name + ".ism/" + name + "-" + specs + extension;
  }

  // ffmpeg's cues of channel 1, the reference.
  static std::vector<std::string> ffmpeg_cues()
  {
    return trov_test::srt_cues(trov_test::read_text_file(media_->path() + "/cc1.srt"));
  }
};

// The captions are extracted from every video sample once per version of
// the file: asking again reads no sample, and answers the same document.
TEST_F(mod_quillon_caption, sidecar_ttml_asked_again_reads_no_video_sample)
{
  std::string const path = caption_path("cc", ".ttml");
  http_answer_t const first = get(path);
  ASSERT_EQ(first.status, 200) << path << "\n" << first.body;
  std::size_t const logged = httpd_->error_log().size();
  http_answer_t const again = get(path);
  uint64_t const read =
    trov_test::read_of(trov_test::module_reads(httpd_->error_log().substr(logged)), "cc.mp4");
  EXPECT_EQ(again.body, first.body);
  EXPECT_NE(again.body.find("CHIPS"), std::string::npos) << again.body;
  // At most the first page and a box header: no sample.
  EXPECT_LE(read, 8192u);
}

TEST_F(mod_quillon_caption, the_reference_holds_the_captions_of_channel_1)
{
  std::vector<std::string> const theirs = ffmpeg_cues();
  ASSERT_EQ(theirs.size(), 2u) << trov_test::read_text_file(media_->path() + "/cc1.srt");
  EXPECT_EQ(theirs[0], "1000-2000:CAFÉ to go");
  EXPECT_EQ(theirs[1], "3000-4500:FISH & CHIPS < 5");
}

TEST_F(mod_quillon_caption, sidecar_webvtt_holds_the_captions_ffmpeg_decodes)
{
  for(char const* extension : {".vtt", ".webvtt"})
  {
    std::string const path = caption_path("cc", extension);
    http_answer_t const answer = get(path);
    ASSERT_EQ(answer.status, 200) << path << "\n" << answer.body << httpd_->error_log();
    EXPECT_EQ(answer.header("content-type"), "text/vtt");
    EXPECT_EQ(answer.body.rfind("WEBVTT", 0), 0u) << answer.body;
    EXPECT_NE(answer.body.find("to go</i>"), std::string::npos) << answer.body;
    EXPECT_EQ(cue_keys(trov_test::read_webvtt_document(answer.body).cues), ffmpeg_cues())
      << answer.body;
  }
}

TEST_F(mod_quillon_caption, sidecar_ttml_holds_the_captions_ffmpeg_decodes)
{
  for(char const* extension : {".ttml", ".dfxp"})
  {
    std::string const path = caption_path("cc", extension);
    http_answer_t const answer = get(path);
    ASSERT_EQ(answer.status, 200) << path << "\n" << answer.body << httpd_->error_log();
    EXPECT_EQ(answer.header("content-type"), "application/ttml+xml");
    std::string const file = media_->path() + "/captions" + extension;
    EXPECT_EQ(trov_test::xmllint_errors(file, answer.body), "") << answer.body;
    EXPECT_NE(answer.body.find("italic"), std::string::npos) << answer.body;
    EXPECT_EQ(cue_keys(trov_test::python_cues(file)), ffmpeg_cues()) << answer.body;
  }
}

TEST_F(mod_quillon_caption, the_hls_master_playlist_announces_the_captions)
{
  http_answer_t const answer = get("/vod/cc.ism/cc.m3u8");
  ASSERT_EQ(answer.status, 200) << answer.body;
  std::smatch media;
  std::regex const media_re(
    R"re(#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID="([^"]+)"[^\n]*INSTREAM-ID="CC1")re");
  ASSERT_TRUE(std::regex_search(answer.body, media, media_re)) << answer.body;
  EXPECT_NE(answer.body.find("CLOSED-CAPTIONS=\"" + media[1].str() + "\""), std::string::npos)
    << answer.body;
  EXPECT_EQ(answer.body.find("TYPE=SUBTITLES"), std::string::npos) << answer.body;
}

TEST_F(mod_quillon_caption, the_mpd_announces_the_captions_on_the_video)
{
  http_answer_t const answer = get("/vod/cc.ism/cc.mpd");
  ASSERT_EQ(answer.status, 200) << answer.body;
  std::regex const video_re(
    R"re(<AdaptationSet[^>]*contentType="video"[^>]*>(?:(?!</AdaptationSet>)[\s\S])*)re"
    R"re(<Accessibility\s+schemeIdUri="urn:scte:dash:cc:cea-608:2015")re");
  EXPECT_TRUE(std::regex_search(answer.body, video_re)) << answer.body;
  // The captions play from the video: no AdaptationSet of their own.
  EXPECT_EQ(answer.body.find("contentType=\"text\""), std::string::npos) << answer.body;
}

// WebVTT refuses a caption track whose video carries no captions; the
// TTML of such a track is a document without cues.
TEST_F(mod_quillon_caption, captions_of_video_without_them)
{
  std::string const vtt = caption_path("plain", ".vtt");
  http_answer_t const refused = get(vtt);
  EXPECT_EQ(refused.status, 415) << vtt << "\n" << refused.body;
  EXPECT_NE(refused.body.find("holds no subtitles or captions"), std::string::npos)
    << refused.body;

  std::string const ttml = caption_path("plain", ".ttml");
  http_answer_t const empty = get(ttml);
  ASSERT_EQ(empty.status, 200) << ttml << "\n" << empty.body;
  std::string const file = media_->path() + "/plain.ttml";
  EXPECT_EQ(trov_test::xmllint_errors(file, empty.body), "") << empty.body;
  EXPECT_TRUE(trov_test::python_cues(file).empty()) << empty.body;
}

// hls.js reads the captions from the video segments and shows channel 1
// on the text track of the master playlist's CLOSED-CAPTIONS rendition,
// with ffmpeg's times and texts. The player hands the caption text to
// the video element as cue text, where a '<' opens a tag: what follows it
// is not shown.
TEST_F(mod_quillon_caption, hlsjs_shows_the_captions_of_the_video)
{
  QUILLON_REQUIRE_PLAYER();
  http_answer_t const master = get("/vod/cc.ism/cc.m3u8");
  std::smatch name;
  ASSERT_TRUE(std::regex_search(master.body, name,
                                std::regex(R"re(TYPE=CLOSED-CAPTIONS,[^\n]*NAME="([^"]+)")re")))
    << master.body;
  trov_test::play_options_t options;
  options.target_seconds = 6;
  trov_test::play_result_t const r = trov_test::play_in_browser(
    *httpd_, httpd_->url("/vod/cc.ism/cc.m3u8"), trov_test::player_kind_t::hls, options);
  ASSERT_TRUE(trov_test::played_as(r, trov_test::expected_playback_t().no_failed_requests()));
  std::vector<std::string> shown;
  if(auto const list = r.tree.get_child_optional("textCues"))
  {
    for(auto const& item : *list)
    {
      if(item.second.get<std::string>("track", "") != name[1].str())
        continue;
      auto const ms = [&](char const* key) {
        return std::to_string(std::lround(item.second.get<double>(key, -1) * 1000));
      };
      shown.push_back(ms("start") + "-" + ms("end") + ":" + item.second.get<std::string>("text", ""));
    }
  }
  std::vector<std::string> expected;
  for(std::string const& cue : ffmpeg_cues())
    expected.push_back(cue.substr(0, cue.find('<')));
  EXPECT_EQ(shown, expected) << r;
}

} // namespace
