// The HLS media playlists of live points through the real module, reloaded
// as a player reloads them while an encoder's fragments arrive: ffmpeg's
// Smooth-style fragmented MP4 (ismv, AAC audio cut by the encoder apart
// from the video) posted a few fragments per request, as fast as the
// server takes them, so that the live edge moves where the test puts it.
// Every reload of every media playlist, as m3u8-parser reads it, keeps
// RFC 8216's rules: every EXTINF rounded is within the target duration,
// which no reload changes; no segment lasts nothing; the media sequence
// never goes back and a segment keeps its number and URI. An encoder gone
// for 8 s and another one stamping the wall clock after it: the hole is
// listed as EXT-X-GAP segments that last it, and hls.js plays through it.

#include "ingest_test_util.h"
#include "live_push_util.h"
#include "live_test_util.h"
#include "module_suite.h"
#include "module_test_util.h"
#include "player_util.h"
#include "support/json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::live_window_t;
using trov_test::ptree;

std::string const tools = QUILLON_TEST_TOOLS_DIR;

// What the encoder sends: its header (ftyp, the live manifest box, moov)
// and its fragments (a moof and its mdat each, the tracks' in turn), its
// end of stream left out.
struct pushed_t
{
  std::string header;
  std::vector<std::string> fragments;
};

// One reload of a media playlist as m3u8-parser reads it, with the gap
// segments that it does not mark.
struct reload_t
{
  std::string text;
  double target = 0;
  std::vector<double> durations;
  std::vector<bool> gaps;
  /// The EXTINF values as the text gives them.
  std::vector<double> listed;
  std::vector<int64_t> dates;
  live_window_t window;
};

class mod_quillon_hls_live_playlist : public trov_test::module_suite_t<mod_quillon_hls_live_playlist>
{
protected:
  static void SetUpTestSuite()
  {
    start_pushing_suite("quillon-hls-live-playlist", [] { return trov_test::new_live_httpd(); });
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::missing_program("ffmpeg -version", "no ffmpeg"),
            trov_test::m3u8_parser_unavailable_reason()};
  }

  static std::string point_url(std::string const& point, std::string const& path)
  {
    return httpd_->url("/live/" + point + ".isml/" + path);
  }

  // ffmpeg's ismv of `seconds` of a test picture (2-second groups of
  // pictures) and an AAC tone, stamped from `offset` seconds.
  static bool make_push(std::string const& name, int seconds, std::string const& offset,
                        pushed_t& pushed, std::string& error)
  {
    std::string const file = media_->path() + "/" + name + ".ismv";
    if(!trov_test::run_capturing(
         "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
         "testsrc2=size=320x180:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t " +
           std::to_string(seconds) +
           " -c:v libx264 -preset veryfast -g 50 -keyint_min 50 -sc_threshold 0"
           " -pix_fmt yuv420p -c:a aac -b:a 64k -output_ts_offset " + offset +
           " -f ismv -movflags isml+frag_keyframe '" + file + "'",
         error))
      return false;
    std::vector<uint8_t> const bytes = trov_test::read_bytes(file);
    for(trov_test::top_box_t const& box : trov_test::top_boxes(bytes))
    {
      std::string const text(bytes.begin() + static_cast<std::ptrdiff_t>(box.offset_),
                             bytes.begin() + static_cast<std::ptrdiff_t>(box.offset_ + box.size_));
      if(box.type_ == "moof")
        pushed.fragments.push_back(text);
      else if(box.type_ == "mdat" && !pushed.fragments.empty())
        pushed.fragments.back() += text;
      else if(box.type_ != "mfra" && pushed.fragments.empty())
        pushed.header += text;
    }
    error = file + " holds " + std::to_string(pushed.fragments.size()) + " fragments";
    return pushed.fragments.size() >= 2 * std::size_t(seconds / 2);
  }

  // Posts fragments [begin, end) of `pushed` as one request of its encoder.
  static int post(std::string const& point, std::string const& query, pushed_t const& pushed,
                  std::size_t begin, std::size_t end)
  {
    std::string body = pushed.header;
    for(std::size_t i = begin; i != end; ++i)
      body += pushed.fragments[i];
    std::string const file = media_->write_file(point + "-body", body);
    return http_request(point_url(point, "Streams(cam)" + query), "--data-binary @" + file)
      .status;
  }

  static int end_stream(std::string const& point, pushed_t const& pushed)
  {
    std::string const file =
      media_->write_file(point + "-end", pushed.header + trov_test::empty_mfra);
    return http_request(point_url(point, "Streams(cam)"), "--data-binary @" + file).status;
  }

  // The playlist at `uri` of `point` as m3u8-parser reads it.
  static reload_t reload(std::string const& point, std::string const& uri)
  {
    reload_t r;
    http_answer_t const answer = http_request(point_url(point, uri));
    EXPECT_EQ(answer.status, 200) << uri << "\n" << answer.body << httpd_->error_log();
    r.text = answer.body;
    r.window = trov_test::m3u8_parser_window(*media_, r.text);
    std::string const file = media_->write_file(point + "-reload.m3u8", r.text);
    ptree const manifest =
      trov_test::parse_json(trov_test::run_command("node '" + tools + "/m3u8_parse.mjs' '" +
                                                   file + "'"))
        .get_child("manifest");
    r.target = manifest.get<double>("targetDuration", 0);
    if(auto const segments = manifest.get_child_optional("segments"))
    {
      for(auto const& segment : *segments)
      {
        r.durations.push_back(segment.second.get<double>("duration"));
        r.dates.push_back(segment.second.get<int64_t>("programDateTime", -1));
      }
    }
    // m3u8-parser reads an EXTINF of 0 as 0.01 s: the text tells.
    std::string const extinf = "#EXTINF:";
    bool gap = false;
    for(std::string const& line : trov_test::lines_of(r.text))
    {
      if(line.rfind(extinf, 0) == 0)
        r.listed.push_back(std::stod(line.substr(extinf.size())));
      if(line == "#EXT-X-GAP")
        gap = true;
      else if(!line.empty() && line[0] != '#')
      {
        r.gaps.push_back(gap);
        gap = false;
      }
    }
    EXPECT_EQ(r.gaps.size(), r.durations.size()) << r.text;
    EXPECT_EQ(r.listed.size(), r.durations.size()) << r.text;
    return r;
  }

  // Every media playlist the point's master (with `query`) names,
  // reloaded, by URI.
  static std::map<std::string, reload_t> reload_all(std::string const& point,
                                                    std::string const& query = "")
  {
    http_answer_t const master = http_request(point_url(point, point + ".m3u8" + query));
    EXPECT_EQ(master.status, 200) << master.body << httpd_->error_log();
    std::map<std::string, reload_t> reloads;
    for(std::string const& uri : trov_test::media_playlists_of(master.body))
      reloads[uri] = reload(point, uri);
    return reloads;
  }

  // The rules one reload keeps, and the target duration it keeps from the
  // first reload of its playlist (`first_target`, 0 before it).
  static void expect_rules(reload_t const& r, double& first_target)
  {
    ASSERT_GE(r.target, 1) << r.text;
    ASSERT_EQ(r.listed.size(), r.durations.size()) << r.text;
    for(std::size_t i = 0; i != r.durations.size(); ++i)
    {
      EXPECT_LE(std::floor(r.durations[i] + 0.5), r.target)
        << "segment " << i << " outlasts the target duration\n" << r.text;
      EXPECT_GT(r.listed[i], 0) << "segment " << i << " lasts nothing\n" << r.text;
    }
    if(first_target == 0)
      first_target = r.target;
    EXPECT_EQ(r.target, first_target) << "the target duration changed\n" << r.text;
  }
};

// An ismv push stamped from 0, its audio fragments cut about 2 s apart by
// the encoder but a little before the video's (the AAC encoder's delay),
// into a point whose 10-s window slides: every reload of the video and of
// the audio playlists (transport streams with whole-second durations and
// fragmented MP4 with fractional ones) keeps within its target duration
// of 4 s (the segment grid of a live point), the same on every reload,
// and goes on where the reload before was.
TEST_F(mod_quillon_hls_live_playlist, audio_segments_keep_within_the_target_duration)
{
  std::string const point = "audio";
  pushed_t pushed;
  std::string error;
  ASSERT_TRUE(make_push(point, 24, "0", pushed, error)) << error;
  std::map<std::string, std::vector<live_window_t>> windows;
  std::map<std::string, double> targets;
  for(std::size_t at = 0; at < pushed.fragments.size(); at += 2)
  {
    std::size_t const end = std::min(at + 2, pushed.fragments.size());
    ASSERT_EQ(post(point, at == 0 ? "?dvr_window_length=10" : "", pushed, at, end), 200)
      << httpd_->error_log();
    if(at < 4)
      continue;
    for(char const* query : {"", "?hls_trov=true"})
    {
      for(auto const& playlist : reload_all(point, query))
      {
        SCOPED_TRACE(playlist.first + " after fragment " + std::to_string(end));
        expect_rules(playlist.second, targets[playlist.first]);
        windows[playlist.first].push_back(playlist.second.window);
      }
    }
  }
  // Transport streams: the audio-only variant and the variant with both;
  // fragmented MP4: the video and the audio rendition.
  ASSERT_EQ(windows.size(), 4u);
  for(auto const& playlist : windows)
  {
    EXPECT_EQ(targets[playlist.first], 4) << playlist.first;
    trov_test::expect_continuous(playlist.first, playlist.second, true);
  }
  // The window slid: the first segments left it.
  EXPECT_GT(windows.begin()->second.back().front().number,
            windows.begin()->second.front().front().number);
}

// An encoder stamping the wall clock killed, and a new one starting 8 s
// later: every reload lists the hole as EXT-X-GAP segments, each within
// the target duration, that together last the hole where the grid's empty
// slots can hold it (the hole starts on a line of the 4-s grid: two empty
// slots) and as long as the target duration lets them where they cannot
// (2 s after one: one empty slot); the first segment after the hole starts a
// discontinuity dated at the new encoder's first time. Once the stream has
// ended, hls.js plays through the hole to the end.
TEST_F(mod_quillon_hls_live_playlist, a_wall_clock_hole_is_listed_for_its_length)
{
  QUILLON_REQUIRE_PLAYER();
  int64_t const now = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  int64_t const slot = now - now % 4;
  constexpr int push_seconds = 8;
  constexpr int hole_seconds = 8;
  struct case_t
  {
    char const* point;
    int64_t start;
    double listed_hole;
  };
  for(case_t const& c : {case_t{"hole-fits", slot, 8}, case_t{"hole-longer", slot + 2, 4}})
  {
    SCOPED_TRACE(c.point);
    int64_t const second_start = c.start + push_seconds + hole_seconds;
    pushed_t first;
    pushed_t second;
    std::string error;
    ASSERT_TRUE(make_push(std::string(c.point) + "-1", push_seconds, std::to_string(c.start),
                          first, error)) << error;
    ASSERT_TRUE(make_push(std::string(c.point) + "-2", push_seconds,
                          std::to_string(second_start), second, error)) << error;
    std::map<std::string, std::vector<live_window_t>> windows;
    std::map<std::string, double> targets;
    std::map<std::string, reload_t> last;
    auto check = [&](std::string const& when) {
      last = reload_all(c.point);
      for(auto const& playlist : last)
      {
        SCOPED_TRACE(playlist.first + " " + when);
        expect_rules(playlist.second, targets[playlist.first]);
        windows[playlist.first].push_back(playlist.second.window);
      }
    };
    // The first encoder, then the second one two fragments at a time:
    // the hole is listed once the second encoder's first segment is.
    ASSERT_EQ(post(c.point, "?dvr_window_length=60", first, 0, first.fragments.size()), 200)
      << httpd_->error_log();
    check("after the first encoder");
    for(std::size_t at = 0; at < second.fragments.size(); at += 2)
    {
      ASSERT_EQ(post(c.point, "", second, at, std::min(at + 2, second.fragments.size())), 200)
        << httpd_->error_log();
      check("after fragment " + std::to_string(at + 2) + " of the second encoder");
    }
    ASSERT_EQ(windows.size(), 2u);
    for(auto const& playlist : windows)
      trov_test::expect_continuous(playlist.first, playlist.second, true);

    for(auto const& playlist : last)
    {
      SCOPED_TRACE(playlist.first);
      reload_t const& r = playlist.second;
      double gaps = 0;
      std::size_t after = 0;
      for(std::size_t i = 0; i != r.gaps.size(); ++i)
      {
        if(r.gaps[i])
        {
          gaps += r.durations[i];
          after = i + 1;
        }
      }
      ASSERT_NE(after, 0u) << "no gap segment\n" << r.text;
      ASSERT_LT(after, r.durations.size()) << r.text;
      EXPECT_NEAR(gaps, c.listed_hole, 0.1) << r.text;
      // m3u8-parser's dates are milliseconds; the audio starts a little
      // before the video.
      EXPECT_NEAR(double(r.dates[after]), double(second_start) * 1000, 100) << r.text;
      EXPECT_NE(r.text.find("#EXT-X-DISCONTINUITY\n#EXT-X-PROGRAM-DATE-TIME:"),
                std::string::npos) << r.text;
    }

    if(std::string(c.point) != "hole-fits")
      continue;
    ASSERT_EQ(end_stream(c.point, second), 200) << httpd_->error_log();
    trov_test::play_options_t options;
    options.target_seconds = 2 * push_seconds + 2;
    options.until_ended = true;
    options.timeout_seconds = 90;
    trov_test::play_result_t const played = trov_test::play_in_browser(
      *httpd_, point_url(c.point, std::string(c.point) + ".m3u8"), trov_test::player_kind_t::hls,
      options);
    EXPECT_TRUE(trov_test::played_as(played, trov_test::expected_playback_t().ended()))
      << httpd_->error_log();
  }
}

} // namespace
