// A transport stream made by ffmpeg (H.264 with B-frames and AAC) as the
// input of a server manifest (and one with HEVC, as a progressive MP4):
// served as a progressive MP4, as HLS with
// transport-stream segments, as DASH and as Smooth fragments, what ffmpeg
// decodes from the answers is frame for frame what it decodes from the
// source; hls.js plays the HLS answer; damaged inputs are refused as
// unsupported media.

#include "module_suite.h"
#include "module_test_util.h"
#include "player_util.h"
#include "smooth_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using trov_test::decoded_hashes;
using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::run_capturing;

// The source is named twice, once as video and once as audio, because one transport stream carries
// both. The name goes into the XML unescaped, so it must hold no quotes, ampersands or angle
// brackets.
std::string manifest_of(std::string const& src)
{
  return "<smil><head><meta name=\"progressive_playout\" content=\"true\"/></head>"
         "<body><switch><video src=\"" + src + "\"/><audio src=\"" + src +
         "\"/></switch></body></smil>";
}

// All tests share the media and the server that the suite sets up once. They only read the served
// documents; the Smooth test adds its own scratch files to the media folder, named after the track
// type so that the two rounds of its loop do not overwrite each other.
class mod_quillon_ts_input : public trov_test::module_suite_t<mod_quillon_ts_input>
{
protected:
  // The folder comes first, since source() and hevc_source() read their paths from media_. Each
  // failed step returns before the server is created, so httpd_ exists only when both streams were
  // made.
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-ts-input");
    std::string output;
    // Six seconds at 25 frames a second give the 150 frames the tests count on. With -g 50, key
    // frames are at most two seconds apart, so there are several places to cut segments.
    if(!note_media(run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y"
                                  " -f lavfi -i testsrc2=size=320x180:rate=25"
                                  " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 6"
                                  " -c:v libx264 -preset veryfast -bf 2 -g 50 -pix_fmt yuv420p"
                                  " -c:a aac -b:a 64k -f mpegts " + source(),
                                  output), output))
      return;
    // Two seconds at 25 frames a second give 50 HEVC frames, with a key frame at least every 25,
    // so this short stream can be cut too.
    made_ = run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y"
                          " -f lavfi -i testsrc2=size=320x180:rate=25"
                          " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2"
                          " -c:v libx265 -x265-params log-level=none:bframes=3:keyint=25"
                          " -pix_fmt yuv420p -c:a aac -b:a 64k -f mpegts " +
                            hevc_source(),
                          output);
    if(!made_)
    {
      error_ = "ffmpeg could not make the HEVC media: " + output;
      return;
    }
    if(!trov_test::httpd_available())
      return;
    httpd_ = new trov_test::httpd_fixture_t;
    httpd_->write_document("vod/hevc.ts", trov_test::read_text_file(hevc_source()));
    httpd_->write_document("vod/hevc.ism", manifest_of("hevc.ts"));
    std::string const ts = trov_test::read_text_file(source());
    httpd_->write_document("vod/demo.ts", ts);
    httpd_->write_document("vod/demo.ism", manifest_of("demo.ts"));
    httpd_->write_document("vod/empty.ts", "");
    httpd_->write_document("vod/empty.ism", manifest_of("empty.ts"));
    // Four packets' length of text, 752 bytes: the size is a whole number of 188-byte packets, but
    // none starts with the sync byte 0x47, so only the content can give it away.
    httpd_->write_document("vod/text.ts", std::string(4 * 188, 'x'));
    httpd_->write_document("vod/text.ism", manifest_of("text.ts"));
    // Taking 100 bytes off the end leaves the last packet with 88 of its 188 bytes, while all
    // packets before it stay intact.
    httpd_->write_document("vod/cut.ts", ts.substr(0, ts.size() - 100));
    httpd_->write_document("vod/cut.ism", manifest_of("cut.ts"));
    // The module and its configuration have to be in place before the server starts, as httpd
    // reads them at startup. The location matches the vod folder that holds the documents.
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    start_server();
  }

  // No browser is listed here, because only the hls.js test needs one and asks for it itself; the
  // other tests can run without it.
  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::missing_program("ffprobe -version", "no ffprobe")};
  }

  static std::string source() { return media_->path() + "/demo.ts"; }
  static std::string hevc_source() { return media_->path() + "/hevc.ts"; }
  static std::string media(std::string const& name) { return media_->path() + "/" + name; }
  static std::string url(std::string const& path) { return httpd_->url(path); }
};

// The source and the answer go through the same decoder and their lists of frame hashes are
// compared, so a lost, repeated, reordered or altered frame shows up.
TEST_F(mod_quillon_ts_input, answers_decode_to_the_frames_of_the_source)
{
  std::vector<std::string> const video = decoded_hashes(source(), "v:0");
  std::vector<std::string> const audio = decoded_hashes(source(), "a:0");
  // The counts are checked first because two empty lists would compare equal. For the audio, 6 s
  // at 48000 Hz in AAC frames of 1024 samples is about 281 frames, above the limit of 250 below.
  ASSERT_EQ(video.size(), 150u);
  ASSERT_GT(audio.size(), 250u);
  std::string const path = "/vod/demo.ism/demo.mp4";
  http_answer_t const answer = http_request(url(path));
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.header("content-type"), "video/mp4");
  EXPECT_EQ(decoded_hashes(url(path), "v:0"), video);
  EXPECT_EQ(decoded_hashes(url(path), "a:0"), audio);
}

// HEVC (with B-frames) comes out of the transport stream as hvc1 with its
// parameter sets in the sample entry.
TEST_F(mod_quillon_ts_input, hevc_answer_decodes_to_the_frames_of_the_source)
{
  std::vector<std::string> const video = decoded_hashes(hevc_source(), "v:0");
  ASSERT_EQ(video.size(), 50u);
  std::string const path = "/vod/hevc.ism/hevc.mp4";
  http_answer_t const answer = http_request(url(path));
  ASSERT_EQ(answer.status, 200) << answer.body << httpd_->error_log();
  // With hvc1 the parameter sets are kept out of the samples, and the hvcC box of the sample entry
  // holds them.
  EXPECT_NE(answer.body.find("hvc1"), std::string::npos);
  EXPECT_NE(answer.body.find("hvcC"), std::string::npos);
  EXPECT_EQ(decoded_hashes(url(path), "v:0"), video) << httpd_->error_log();
  EXPECT_EQ(decoded_hashes(url(path), "a:0"), decoded_hashes(hevc_source(), "a:0"));
}

// The same comparison after segmenting: ffmpeg opens the playlist or the MPD as one input and
// joins the segments itself, so a frame dropped or doubled at a cut changes the list.
TEST_F(mod_quillon_ts_input, hevc_hls_and_dash_decode_to_the_frames_of_the_source)
{
  std::vector<std::string> const video = decoded_hashes(hevc_source(), "v:0");
  for(char const* path : {"/vod/hevc.ism/hevc.m3u8", "/vod/hevc.ism/.mpd"})
  {
    SCOPED_TRACE(path);
    http_answer_t const answer = http_request(url(path));
    ASSERT_EQ(answer.status, 200) << answer.body << httpd_->error_log();
    EXPECT_EQ(decoded_hashes(url(path), "v:0"), video) << httpd_->error_log();
  }
}

// Segments are cut from the whole stream at the video's key frames; the
// audio of a muxed HLS segment is cut to the same span, so the joined
// presentation loses and repeats nothing.
TEST_F(mod_quillon_ts_input, hls_and_dash_decode_to_the_frames_of_the_source)
{
  std::vector<std::string> const video = decoded_hashes(source(), "v:0");
  std::vector<std::string> const audio = decoded_hashes(source(), "a:0");
  ASSERT_EQ(video.size(), 150u);
  for(char const* path : {"/vod/demo.ism/demo.m3u8", "/vod/demo.ism/.mpd"})
  {
    SCOPED_TRACE(path);
    http_answer_t const answer = http_request(url(path));
    ASSERT_EQ(answer.status, 200) << answer.body << httpd_->error_log();
    EXPECT_EQ(decoded_hashes(url(path), "v:0"), video) << httpd_->error_log();
    EXPECT_EQ(decoded_hashes(url(path), "a:0"), audio) << httpd_->error_log();
  }
  // The MPD must offer both streams under their own codecs. The URL is quoted for the shell.
  std::string output;
  ASSERT_TRUE(run_capturing("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" +
                              url("/vod/demo.ism/.mpd") + "'",
                            output))
    << output;
  EXPECT_NE(output.find("h264"), std::string::npos) << output;
  EXPECT_NE(output.find("aac"), std::string::npos) << output;
}

// Every Smooth track walked from its first listed fragment along the Link
// headers, behind an init segment ffmpeg writes for the same stream.
TEST_F(mod_quillon_ts_input, smooth_fragments_decode_to_the_frames_of_the_source)
{
  http_answer_t const manifest = http_request(url("/vod/demo.ism/Manifest"));
  ASSERT_EQ(manifest.status, 200) << manifest.body << httpd_->error_log();
  for(std::string const type : {"video", "audio"})
  {
    SCOPED_TRACE(type);
    std::string const stream = type == "video" ? "v:0" : "a:0";
    // The attributes are looked up from this position on, so that name, bitrate and first start
    // time belong to this track and not to one listed earlier.
    std::size_t const index = manifest.body.find("Type=\"" + type + "\"");
    ASSERT_NE(index, std::string::npos) << manifest.body;
    std::string const name = trov_test::xml_attribute(manifest.body, "Name", index);
    std::string const bitrate = trov_test::xml_attribute(manifest.body, "Bitrate", index);
    uint64_t const time = std::stoull(trov_test::xml_attribute(manifest.body, "t", index));
    std::string const ismv = media(type + ".ismv");
    std::string made;
    // The stream is copied, not encoded again, so its coded frames stay those of the source. AAC
    // in a transport stream has ADTS headers, which MP4 does not use; the filter turns them into
    // the configuration for the sample entry.
    ASSERT_TRUE(run_capturing("ffmpeg -nostdin -v error -y -i " + source() + " -map 0:" +
                                stream + " -c copy" + (type == "audio" ? " -bsf:a aac_adtstoasc" : "") +
                                " -f ismv " + ismv,
                              made))
      << made;
    // Smooth fragments carry no codec setup, so they cannot be decoded without an init segment in
    // front.
    std::string const init = trov_test::ismv_init_segment(trov_test::read_text_file(ismv));
    ASSERT_FALSE(init.empty());
    trov_test::smooth_fragments_t const fragments =
      trov_test::fetch_smooth_fragments(url("/vod/demo.ism"), name, bitrate, time, 40);
    ASSERT_EQ(fragments.error, "") << httpd_->error_log();
    // At least two links show that the walk went on past the first fragment.
    EXPECT_GE(fragments.links, 2);
    std::string const joined_file =
      media_->write_file(type + ".joined.mp4", init + fragments.bytes);
    // Against ffmpeg's own ismv of the stream, read the same way (its
    // edit list is not the fragments'; its mono AAC decodes as stereo).
    std::vector<std::string> const expected = decoded_hashes(ismv, "0", "-ignore_editlist 1");
    // The reference itself must have kept every frame of the source before the fragments are
    // measured against it.
    EXPECT_EQ(expected.size(), decoded_hashes(source(), stream).size());
    EXPECT_EQ(decoded_hashes(joined_file, "0", "-ignore_editlist 1"), expected);
  }
}

TEST_F(mod_quillon_ts_input, hlsjs_plays_the_transport_stream_input)
{
  // This comes first, so that nothing is played where no browser is available.
  QUILLON_REQUIRE_PLAYER();
  trov_test::play_options_t options;
  // Four of the six seconds must play, which takes playback beyond the first two-second group of
  // pictures.
  options.target_seconds = 4;
  trov_test::play_result_t const r = trov_test::play_in_browser(
    *httpd_, url("/vod/demo.ism/demo.m3u8"), trov_test::player_kind_t::hls, options);
  EXPECT_TRUE(trov_test::played_as(
    r, trov_test::expected_playback_t().media_time_at_least(4).no_failed_requests()))
    << httpd_->error_log();
}

// Each of the three sources is asked for in four forms, twelve requests in all. Playlists and
// manifests must be refused as well as media, so the damage has to be noticed before any segment
// is requested.
TEST_F(mod_quillon_ts_input, damaged_sources_are_unsupported_media)
{
  for(std::string const name : {"empty", "text", "cut"})
    for(std::string const& output : {name + ".mp4", name + ".m3u8", std::string("Manifest"),
                                    std::string(".mpd")})
    {
      std::string const path = "/vod/" + name + ".ism/" + output;
      SCOPED_TRACE(path);
      EXPECT_EQ(http_request(url(path)).status, 415);
    }
}

} // namespace
