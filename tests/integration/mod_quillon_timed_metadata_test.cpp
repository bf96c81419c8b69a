// Timed metadata through the module in a real httpd, read by outside
// readers. A stored presentation (H.264 and AAC made by ffmpeg) carries
// ID3 tags listed in a `.meta` file: its TS segments hold a timed-ID3
// stream that ffprobe shows at the listed times, and hls.js in headless
// Chromium exposes the tags' frames while it decodes video. Another carries
// a metadata track of SCTE-35 signals written as XML (an MP4 file built
// here, its sections the SCTE 35 standard's samples): its media playlists
// carry EXT-X-DATERANGE lines that hls.js reads with their SCTE35
// attributes. The MPDs of both carry the events as Period EventStreams,
// which dash.js and shaka-player raise at the events' media times.

#include "module_suite.h"
#include "module_test_util.h"
#include "metadata_track_media.h"
#include "player_util.h"

#include "metadata/scte35_samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::expected_playback_t;
using trov_test::http_request;
using trov_test::play_in_browser;
using trov_test::play_options_t;
using trov_test::play_result_t;
using trov_test::played_as;
using trov_test::player_kind_t;
using trov_test::metadata_mp4;
using trov_test::run_capturing;
using trov_test::signal_xml;

// --- ID3v2.4 tags, byte for byte as the ID3 standard lays them out -------

std::string syncsafe(uint32_t value)
{
  std::string bytes(4, '\0');
  for(int i = 3; i >= 0; --i, value >>= 7)
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(value & 0x7f);
  return bytes;
}

// A tag with one TXXX frame (UTF-8 description and value).
std::string txxx_tag(std::string const& description, std::string const& value)
{
  std::string const body = std::string(1, '\3') + description + '\0' + value;
  std::string const frame = "TXXX" + syncsafe(static_cast<uint32_t>(body.size())) +
                            std::string(2, '\0') + body;
  return std::string("ID3\4\0\0", 6) + syncsafe(static_cast<uint32_t>(frame.size())) + frame;
}

// The times (seconds) at which tags are listed, and their text.
std::vector<int> const tag_seconds = {2, 4, 6, 8};
std::string tag_text(int second) { return "tag at " + std::to_string(second) + " s"; }

class mod_quillon_timed_metadata
  : public trov_test::module_suite_t<mod_quillon_timed_metadata>
{
protected:
  static void SetUpTestSuite()
  {
    if(!make_rendition_server("quillon-timed-metadata", 12, 400, 200))
      return;
    std::string meta;
    for(int second : tag_seconds)
    {
      std::string const name = "tags/tag_" + std::to_string(second) + ".id3";
      httpd_->write_document("vod/" + name, txxx_tag("quillon", tag_text(second)));
      meta += std::to_string(second) + " id3 " + name + "\n";
    }
    httpd_->write_document("vod/tags.meta", meta);
    std::string const head =
      "<smil><head><meta name=\"timed_metadata\" content=\"true\"/></head><body><switch>"
      "<video src=\"video_320.mp4\"/><audio src=\"audio.mp4\"/>";
    httpd_->write_document("vod/id3.ism",
                           head + "<meta src=\"tags.meta\"/></switch></body></smil>");

    namespace samples = trov_test::scte35;
    httpd_->write_document(
      "vod/signals.mp4",
      metadata_mp4({signal_xml(30000000, samples::splice_insert_out),
                    signal_xml(70000000, samples::time_signal_placement_start)},
                   "urn:cablelabs:md:xsd:signaling:3.0"));
    httpd_->write_document("vod/scte.ism",
                           head + "<meta src=\"signals.mp4\"/></switch></body></smil>");
    httpd_->write_document("vod/mismatch.ism",
                           head + "<textstream src=\"signals.mp4\"/></switch></body></smil>");
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::missing_program("ffprobe -version", "no ffprobe"),
            trov_test::player_unavailable_reason()};
  }

  // The URIs of a playlist (its non-comment lines).
  static std::vector<std::string> uris(std::string const& playlist)
  {
    std::vector<std::string> found;
    std::istringstream lines(playlist);
    for(std::string line; std::getline(lines, line);)
      if(!line.empty() && line[0] != '#')
        found.push_back(line);
    return found;
  }

  static std::string get(std::string const& path)
  {
    http_answer_t const answer = http_request(httpd_->url(path));
    EXPECT_EQ(answer.status, 200) << path << "\n" << answer.body << "\n" << httpd_->error_log();
    return answer.body;
  }
};

// The segments' timed-ID3 stream, as ffprobe reads it, has a packet at
// each listed time (counted from the first video frame).
TEST_F(mod_quillon_timed_metadata, ts_segments_carry_the_listed_id3_tags)
{
  std::vector<std::string> const variants = uris(get("/vod/id3.ism/id3.m3u8"));
  ASSERT_FALSE(variants.empty());
  std::string const media = get("/vod/id3.ism/" + variants.front());
  std::vector<double> times;
  double video_start = -1;
  for(std::string const& segment : uris(media))
  {
    std::string const path = media_->path() + "/segment.ts";
    http_answer_t const answer = http_request(httpd_->url("/vod/id3.ism/" + segment));
    ASSERT_EQ(answer.status, 200) << segment << "\n" << answer.body;
    trov_test::write_bytes(path, std::vector<uint8_t>(answer.body.begin(), answer.body.end()));
    std::string out;
    ASSERT_TRUE(run_capturing("ffprobe -v error -show_entries stream=codec_type,codec_name,start_time"
                              ":packet=codec_type,pts_time -of csv=p=0 " + path,
                              out));
    std::istringstream lines(out);
    for(std::string line; std::getline(lines, line);)
    {
      if(video_start < 0 && line.rfind("h264,video,", 0) == 0)
        video_start = std::stod(line.substr(11));
      if(line.rfind("data,", 0) == 0 && line.size() > 5)
        times.push_back(std::stod(line.substr(5)));
    }
  }
  ASSERT_GE(video_start, 0) << "no video stream";
  // Besides the tags, each segment's timed-ID3 stream opens with a padding
  // tag of its own.
  for(int second : tag_seconds)
    EXPECT_NE(std::find_if(times.begin(), times.end(),
                           [&](double t) { return std::abs(t - video_start - second) < 0.05; }),
              times.end())
      << second << " s";
}

// hls.js parses the ID3 samples of the segments and exposes each tag's
// TXXX frame as a metadata cue with its text, while frames are decoded.
TEST_F(mod_quillon_timed_metadata, hlsjs_exposes_the_id3_tags_as_cues)
{
  play_options_t options;
  options.target_seconds = 9;
  play_result_t const r =
    play_in_browser(*httpd_, httpd_->url("/vod/id3.ism/id3.m3u8"), player_kind_t::hls, options);
  ASSERT_TRUE(played_as(r)) << httpd_->error_log();
  // Every tag is parsed from the segments at its time (the first video
  // frame presents at about 0.08 s)...
  std::vector<double> samples;
  for(auto const& sample : r.tree.get_child("id3Samples"))
    samples.push_back(sample.second.get<double>("pts", -1));
  for(int second : tag_seconds)
    EXPECT_NE(std::find_if(samples.begin(), samples.end(),
                           [&](double pts) { return pts >= second && pts < second + 0.2; }),
              samples.end())
      << second << " s\n" << r;
  // ... and shown as a cue with its frame's text. hls.js drops the cues of
  // what it flushes when playback starts, so the first segment's tag may be
  // gone before it can be seen.
  std::vector<std::string> texts;
  for(auto const& cue : r.tree.get_child("metadataCues"))
    if(cue.second.get<std::string>("key", "") == "TXXX")
      texts.push_back(cue.second.get<std::string>("data", ""));
  for(int second : tag_seconds)
  {
    if(second < 4)
      continue;
    EXPECT_NE(std::find(texts.begin(), texts.end(), tag_text(second)), texts.end())
      << tag_text(second) << "\n" << r;
  }
}

// The signals of the metadata track become EXT-X-DATERANGE lines that
// hls.js reads, with their SCTE35 attributes holding the sections.
TEST_F(mod_quillon_timed_metadata, scte35_xml_samples_become_dateranges_hlsjs_reads)
{
  std::vector<std::string> const variants = uris(get("/vod/scte.ism/scte.m3u8"));
  ASSERT_FALSE(variants.empty());
  std::string const media = get("/vod/scte.ism/" + variants.front());
  EXPECT_NE(media.find("#EXT-X-DATERANGE"), std::string::npos) << media;

  play_options_t options;
  options.target_seconds = 4;
  play_result_t const r =
    play_in_browser(*httpd_, httpd_->url("/vod/scte.ism/scte.m3u8"), player_kind_t::hls, options);
  ASSERT_TRUE(played_as(r)) << httpd_->error_log();
  std::size_t with_scte35 = 0;
  for(auto const& range : r.tree.get_child("dateRanges"))
  {
    for(auto const& attribute : range.second.get_child("attributes"))
      if(attribute.first.rfind("SCTE35-", 0) == 0 && attribute.second.data().rfind("0x", 0) == 0)
      {
        ++with_scte35;
        break;
      }
  }
  EXPECT_EQ(with_scte35, 2u) << media << "\n" << r;
}

// A manifest entry of another kind than its source's track is the stored
// files disagreeing: a clear 415, not a failed precondition.
TEST_F(mod_quillon_timed_metadata, an_entry_of_another_kind_than_its_track_is_415)
{
  http_answer_t const answer = http_request(httpd_->url("/vod/mismatch.ism/mismatch.m3u8"));
  EXPECT_EQ(answer.status, 415) << answer.body;
  EXPECT_NE(answer.body.find("signals.mp4"), std::string::npos) << answer.body;
}

// The DASH events of a presentation as players raise them: the MPD of each
// presentation carries its timed metadata as Period EventStreams, and
// dash.js and shaka-player, while they decode video, raise one event per
// listed tag or signal at its media time.
TEST_F(mod_quillon_timed_metadata, dash_players_raise_the_events_at_their_times)
{
  struct event_case_t
  {
    char const* manifest;
    std::vector<double> seconds; // the media times of the source events
  };
  event_case_t const cases[] = {
    {"scte", {3, 7}},
    {"id3", {2, 4, 6, 8}},
  };
  for(event_case_t const& c : cases)
  {
    std::string const path = std::string("/vod/") + c.manifest + ".ism/.mpd";
    std::string const mpd = get(path);
    ASSERT_NE(mpd.find("<EventStream"), std::string::npos) << mpd;
    std::smatch scheme;
    ASSERT_TRUE(std::regex_search(mpd, scheme, std::regex("<EventStream[^>]* schemeIdUri=\"([^\"]+)\"")))
      << mpd;
    for(player_kind_t player : {player_kind_t::dash, player_kind_t::shaka})
    {
      SCOPED_TRACE(std::string(c.manifest) + " in " + trov_test::player_kind_name(player));
      play_options_t options;
      options.target_seconds = 9;
      options.timeout_seconds = 40;
      options.event_schemes = scheme.str(1);
      play_result_t const r = play_in_browser(*httpd_, httpd_->url(path), player, options);
      ASSERT_TRUE(played_as(r)) << httpd_->error_log();
      std::vector<double> starts;
      for(auto const& event : r.tree.get_child("timedEvents"))
        if(event.second.get<std::string>("scheme", "") == scheme.str(1))
          starts.push_back(event.second.get<double>("start", -1));
      for(double second : c.seconds)
        EXPECT_NE(std::find_if(starts.begin(), starts.end(),
                               [&](double start) { return std::abs(start - second) <= 0.1; }),
                  starts.end())
          << second << " s\n" << mpd << "\n" << r;
    }
  }
}

} // namespace
