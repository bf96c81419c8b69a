// What the module reads from inputs that have no index of their own, through
// the real module in a private httpd: a transport stream and an SRT file in
// server manifests. The httpd logs the module's debug lines, which give,
// after each request, the bytes it read from each file. Once a request has
// read such a file, the next one for the same version of it reads only the
// bytes of what it sends (a transport-stream segment), or nothing (the
// cues of a subtitle segment or side-car document); a file replaced is
// read afresh. What is sent does not change: a TS input's segment decodes
// to the frames of the same segment from the MP4 it was remuxed from.

#include "module_reads_util.h"
#include "module_suite.h"
#include "module_test_util.h"

#include "hls/hls_segment_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

using trov_test::asked_t;
using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::lines_of;
using trov_test::run_capturing;

std::string av_manifest(std::string const& src)
{
  return "<smil><body><switch><video src=\"" + src + "\"/><audio src=\"" + src +
         "\"/></switch></body></smil>";
}

// The tracks of av.mp4 and a subtitle source, the subtitle playlists of
// WebVTT segments.
std::string text_manifest(std::string const& text_source)
{
  return "<smil><head><meta name=\"hls_client_manifest_version\" content=\"4\"/></head>"
         "<body><switch>"
         "<video src=\"av.mp4\"><param name=\"trackID\" value=\"1\" valuetype=\"data\"/></video>"
         "<audio src=\"av.mp4\"><param name=\"trackID\" value=\"2\" valuetype=\"data\"/></audio>"
         "<textstream src=\"" + text_source + "\"/>"
         "</switch></body></smil>";
}

// A minute of cues, one every two seconds, each saying `word` and its
// number.
std::string minute_of_cues(std::string const& word)
{
  std::string srt;
  for(int i = 0; i != 30; ++i)
  {
    auto const clock = [](int ms) {
      char text[32];
      std::snprintf(text, sizeof text, "00:%02d:%02d,%03d", ms / 60000, ms / 1000 % 60,
                    ms % 1000);
      return std::string(text);
    };
    srt += std::to_string(i + 1) + "\n" + clock(i * 2000 + 200) + " --> " +
           clock(i * 2000 + 1800) + "\n" + word + " " + std::to_string(i) + "\n\n";
  }
  return srt;
}

class mod_quillon_input_reads : public trov_test::module_suite_t<mod_quillon_input_reads>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-input-reads");
    std::string const dir = media_->path();
    std::string const ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    // 30 s with B-frames: a segment is a small part of the file, and the
    // video's decode times start before its presentation times.
    std::string output;
    bool const made =
      run_capturing(ffmpeg + "-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi"
                             " -i sine=frequency=440:sample_rate=48000 -t 30 -c:v libx264"
                             " -preset veryfast -bf 2 -g 50 -keyint_min 50 -sc_threshold 0"
                             " -pix_fmt yuv420p -c:a aac -b:a 64k " + dir + "/av.mp4",
                    output) &&
      run_capturing(ffmpeg + "-i " + dir + "/av.mp4 -c copy -f mpegts " + dir + "/av.ts",
                    output) &&
      run_capturing(ffmpeg + "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi"
                             " -i sine=frequency=880:sample_rate=48000 -t 12 -c:v libx264"
                             " -preset veryfast -g 50 -pix_fmt yuv420p -c:a aac -b:a 64k"
                             " -f mpegts " + dir + "/other.ts",
                    output);
    if(!note_media(made, output) || !trov_test::httpd_available())
      return;
    httpd_ = new trov_test::httpd_fixture_t;
    for(char const* name : {"av.mp4", "av.ts", "other.ts"})
      httpd_->write_document(std::string("vod/") + name,
                             trov_test::read_text_file(dir + "/" + name));
    httpd_->write_document("vod/swap.ts", trov_test::read_text_file(dir + "/av.ts"));
    for(char const* name : {"av.ts", "av.mp4", "other.ts", "swap.ts"})
    {
      std::string const stem = std::string(name).replace(std::string(name).find('.'), 1, "_");
      httpd_->write_document("vod/" + stem + ".ism", av_manifest(name));
    }
    httpd_->write_document("vod/subs.srt", minute_of_cues("Cue"));
    httpd_->write_document("vod/srt.ism", text_manifest("subs.srt"));
    httpd_->write_document("vod/changing.srt", minute_of_cues("Before"));
    httpd_->write_document("vod/changing.ism", text_manifest("changing.srt"));
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    httpd_->set_log_level("warn quillon:debug");
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::missing_program("ffmpeg -version", "no ffmpeg")};
  }

  static asked_t ask(std::string const& path) { return trov_test::ask_reading(*httpd_, path); }

  static std::vector<std::string> uris_of(std::string const& playlist)
  {
    std::vector<std::string> uris;
    for(std::string const& line : lines_of(playlist))
      if(!line.empty() && line[0] != '#')
        uris.push_back(line);
    return uris;
  }

  // The path of segment `n` (from 1) of the first variant of presentation
  // `name`.
  static std::string segment_path(std::string const& name, std::size_t n)
  {
    std::string const base = "/vod/" + name + ".ism/";
    std::vector<std::string> const variants = uris_of(ask(base + name + ".m3u8").answer.body);
    if(variants.empty())
      return base;
    std::vector<std::string> const segments = uris_of(ask(base + variants.front()).answer.body);
    return segments.size() < n ? base : base + segments[n - 1];
  }

  // The path of WebVTT segment `n` (from 1) of the subtitle rendition of
  // presentation `name`.
  static std::string subtitle_segment_path(std::string const& name, std::size_t n)
  {
    std::string const base = "/vod/" + name + ".ism/";
    std::string const master = ask(base + name + ".m3u8").answer.body;
    std::smatch found;
    if(!std::regex_search(master, found,
                          std::regex("#EXT-X-MEDIA:TYPE=SUBTITLES.*URI=\"([^\"]+)\"")))
      return base;
    std::vector<std::string> const segments = uris_of(ask(base + found[1].str()).answer.body);
    return segments.size() < n ? base : base + segments[n - 1];
  }

  static uint64_t file_size(std::string const& name)
  {
    return trov_test::read_text_file(httpd_->document_root() + "/vod/" + name).size();
  }
};

TEST_F(mod_quillon_input_reads, a_ts_input_segment_reads_only_what_it_sends)
{
  std::string const segment = segment_path("av_ts", 3);
  asked_t const first = ask(segment);
  asked_t const again = ask(segment);
  ASSERT_FALSE(again.answer.body.empty());
  EXPECT_EQ(again.answer.body, first.answer.body);
  // Each track reads the packets of its units, those of the other track
  // among them: at most the segment's bytes per track, and a unit more.
  uint64_t const read = again.read_of("av.ts");
  EXPECT_GT(read, 0u);
  EXPECT_LE(read, 3 * again.answer.body.size()) << segment;
  EXPECT_LT(read, file_size("av.ts") / 2) << segment;
}

TEST_F(mod_quillon_input_reads, a_ts_input_segment_decodes_to_the_frames_of_the_mp4_one)
{
  for(std::size_t n : {1, 4, 8})
  {
    SCOPED_TRACE(n);
    std::string const from_ts = media_->write_file("ts.ts", ask(segment_path("av_ts", n)).answer.body);
    std::string const from_mp4 =
      media_->write_file("mp4.ts", ask(segment_path("av_mp4", n)).answer.body);
    std::vector<std::string> const ts_frames = trov_test::decoded_hashes(from_ts, "v:0", "", true);
    ASSERT_FALSE(ts_frames.empty());
    EXPECT_EQ(ts_frames, trov_test::decoded_hashes(from_mp4, "v:0", "", true));
  }
}

TEST_F(mod_quillon_input_reads, a_replaced_ts_input_is_read_afresh)
{
  std::string const before = segment_path("swap_ts", 1);
  asked_t const old_version = ask(before);
  httpd_->write_document("vod/swap.ts",
                         trov_test::read_text_file(media_->path() + "/other.ts"));
  std::string const after = segment_path("swap_ts", 1);
  asked_t const new_version = ask(after);
  EXPECT_NE(new_version.answer.body, old_version.answer.body);
  EXPECT_EQ(new_version.answer.body, ask(segment_path("other_ts", 1)).answer.body);
}

TEST_F(mod_quillon_input_reads, a_kept_srt_input_reads_nothing_for_its_segments)
{
  for(std::size_t n : {1, 5})
  {
    SCOPED_TRACE(n);
    std::string const segment = subtitle_segment_path("srt", n);
    asked_t const first = ask(segment);
    asked_t const again = ask(segment);
    EXPECT_NE(again.answer.body.find("Cue "), std::string::npos) << again.answer.body;
    EXPECT_EQ(again.answer.body, first.answer.body);
    EXPECT_EQ(again.read_of("subs.srt"), 0u) << segment;
  }
  std::string const playlist = "/vod/srt.ism/srt.m3u8";
  ask(playlist);
  EXPECT_EQ(ask(playlist).read_of("subs.srt"), 0u);
}

TEST_F(mod_quillon_input_reads, a_kept_srt_input_reads_nothing_for_its_sidecar_ttml)
{
  std::string const specs = trov_test::track_specs(httpd_->document_root() + "/vod/srt.ism",
                                                   {"text", "subt", "sbtl"});
  std::string const path = "/vod/srt.ism/srt-" + specs + ".ttml";
  asked_t const first = ask(path);
  asked_t const again = ask(path);
  EXPECT_NE(again.answer.body.find("Cue 29"), std::string::npos) << again.answer.body;
  EXPECT_EQ(again.answer.body, first.answer.body);
  EXPECT_EQ(again.read_of("subs.srt"), 0u);
}

TEST_F(mod_quillon_input_reads, a_rewritten_srt_input_serves_its_new_cues)
{
  std::string const segment = subtitle_segment_path("changing", 2);
  EXPECT_NE(ask(segment).answer.body.find("Before 1"), std::string::npos);
  httpd_->write_document("vod/changing.srt", minute_of_cues("Afterwards"));
  asked_t const rewritten = ask(subtitle_segment_path("changing", 2));
  EXPECT_NE(rewritten.answer.body.find("Afterwards 1"), std::string::npos)
    << rewritten.answer.body;
  EXPECT_EQ(rewritten.answer.body.find("Before"), std::string::npos);
}

} // namespace
