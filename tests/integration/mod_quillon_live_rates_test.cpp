// The rates a live point announces, through the real module in a private
// httpd, against what its segments hold as fetched: one encoder pushing two
// video renditions of the same track name (and audio) gives each HLS
// variant and each DASH Representation the rate of its own segments, and
// an encoder gone for a while and back is measured over its media, not
// over the hole between its pushes. The master playlists are read with
// m3u8-parser, the MPDs with mpd-parser, as players read them.

#include "ingest_test_util.h"
#include "module_suite.h"
#include "module_test_util.h"
#include "mp4/mp4_test_media.h"
#include "support/json.h"
#include "support/peers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::ptree;
using trov_test::run_capturing;

std::string const ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y";
std::string const tools = QUILLON_TEST_TOOLS_DIR;

// Seconds of each push (2-second groups of pictures).
constexpr int push_seconds = 8;

// What a player fetches of one media playlist or Representation: the bits
// per second of all its segments over their summed durations, and of its
// busiest segment over its own.
struct fetched_rate_t
{
  double average = 0;
  double peak = 0;
  std::size_t segments = 0;
};

fetched_rate_t rate_of(std::vector<std::pair<double, double>> const& segments)
{
  fetched_rate_t rate;
  double bytes = 0;
  double seconds = 0;
  for(auto const& segment : segments)
  {
    bytes += segment.first;
    seconds += segment.second;
    if(segment.second > 0)
      rate.peak = std::max(rate.peak, segment.first * 8 / segment.second);
  }
  rate.average = seconds > 0 ? bytes * 8 / seconds : 0;
  rate.segments = segments.size();
  return rate;
}

class mod_quillon_live_rates : public trov_test::module_suite_t<mod_quillon_live_rates>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-live-rates");
    // The media are made as they are pushed.
    made_ = true;
    start_live_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::missing_program("ffmpeg -version", "no ffmpeg"),
            trov_test::read_text_file(tools + "/node_modules/m3u8-parser/package.json").empty()
              ? "no m3u8-parser (run scripts/setup-node-tools)" : "",
            trov_test::mpd_parser_unavailable_reason()};
  }

  static std::string point_url(std::string const& point)
  {
    return httpd_->url("/live/" + point + ".isml");
  }

  // ffmpeg encoding `push_seconds` of a test picture and tone and pushing
  // them to the point's stream cam, stamped from `offset` seconds (the
  // tone's pitch too, so that one push's media differ from another's):
  // each of `renditions` (width, kbit/s) a video track of its own, all
  // named video by the encoder.
  static bool push(std::string const& point, std::vector<std::pair<int, int>> const& renditions,
                   int offset, std::string& output)
  {
    std::string graph = "[0:v]split=" + std::to_string(renditions.size());
    for(std::size_t i = 0; i != renditions.size(); ++i)
      graph += "[in" + std::to_string(i) + "]";
    std::string maps;
    std::string rates;
    for(std::size_t i = 0; i != renditions.size(); ++i)
    {
      std::string const n = std::to_string(i);
      int const width = renditions[i].first;
      std::string const kbps = std::to_string(renditions[i].second) + "k";
      graph += ";[in" + n + "]scale=" + std::to_string(width) + ":" +
               std::to_string(width * 9 / 16) + "[v" + n + "]";
      maps += " -map '[v" + n + "]'";
      rates += " -b:v:" + n + " " + kbps + " -maxrate:v:" + n + " " + kbps + " -bufsize:v:" + n +
               " " + std::to_string(renditions[i].second * 2) + "k";
    }
    return run_capturing(
      ffmpeg + " -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i sine=frequency=" +
        std::to_string(440 + offset) + ":sample_rate=48000 -t " + std::to_string(push_seconds) +
        " -filter_complex '" + graph + "'" + maps + " -map 1:a -c:v libx264 -preset veryfast"
        " -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p" + rates +
        " -c:a aac -b:a 64k -output_ts_offset " + std::to_string(offset) +
        " -f ismv -movflags isml+frag_keyframe -method POST '" + point_url(point) +
        "/Streams(cam)?restart_on_encoder_reconnect=true'",
      output);
  }

  static std::string state_of(std::string const& point)
  {
    std::string const body = http_request(point_url(point) + "/state").body;
    for(char const* state : {"stopped", "started", "starting"})
      if(body.find(std::string("content=\"") + state + "\"") != std::string::npos)
        return state;
    return body;
  }

  // ffmpeg exits once it has sent its last request, which the server may
  // still be handling.
  static std::string wait_until_stopped(std::string const& point)
  {
    std::string state;
    for(int i = 0; i != 100 && (state = state_of(point)) != "stopped"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return state;
  }

  static std::string database_of(std::string const& point)
  {
    return httpd_->document_root() + "/live/" + point + ".db3";
  }

  // What m3u8-parser reads from a playlist.
  static ptree parsed_playlist(std::string const& text)
  {
    std::string const file = media_->write_file("playlist.m3u8", text);
    return trov_test::parse_json(
             trov_test::run_command("node '" + tools + "/m3u8_parse.mjs' '" + file + "'"))
      .get_child("manifest");
  }

  // The rate of the media playlist at `uri` (relative to `base`), its
  // segments fetched; a gap's segment (EXT-X-GAP, which m3u8-parser does
  // not read) is not there to fetch.
  static fetched_rate_t playlist_rate(std::string const& base, std::string const& uri)
  {
    http_answer_t const playlist = http_request(base + uri);
    EXPECT_EQ(playlist.status, 200) << uri << "\n" << playlist.body;
    std::set<std::string> gaps;
    bool gap = false;
    for(std::string const& line : trov_test::lines_of(playlist.body))
    {
      if(line == "#EXT-X-GAP")
        gap = true;
      else if(!line.empty() && line[0] != '#')
      {
        if(gap)
          gaps.insert(line);
        gap = false;
      }
    }
    std::string const folder = base + uri.substr(0, uri.rfind('/') + 1);
    std::vector<std::pair<double, double>> segments;
    ptree const parsed = parsed_playlist(playlist.body);
    for(auto const& segment : parsed.get_child("segments"))
    {
      std::string const segment_uri = segment.second.get<std::string>("uri");
      if(gaps.count(segment_uri) != 0)
        continue;
      http_answer_t const fetched = http_request(folder + segment_uri);
      EXPECT_EQ(fetched.status, 200) << segment_uri << "\n" << playlist.body;
      segments.emplace_back(double(fetched.body.size()), segment.second.get<double>("duration"));
    }
    return rate_of(segments);
  }

  // Each variant of the point's master playlist (with `query`) against
  // what its playlists hold, the audio rendition's included: BANDWIDTH at
  // least the sum of their busiest segments' rates and not far above it,
  // AVERAGE-BANDWIDTH (else BANDWIDTH) near the rate of their segments
  // over their durations. Returns the rate measured of each variant by
  // its width (0: audio alone).
  static std::map<int, double> check_master(std::string const& point, std::string const& query)
  {
    std::string const base = point_url(point) + "/";
    http_answer_t const master = http_request(base + point + ".m3u8" + query);
    EXPECT_EQ(master.status, 200) << master.body << "\n" << httpd_->error_log();
    ptree const parsed = parsed_playlist(master.body);
    std::map<int, double> measured;
    for(auto const& variant : parsed.get_child("playlists"))
    {
      ptree const& attributes = variant.second.get_child("attributes");
      std::vector<std::string> uris{variant.second.get<std::string>("uri")};
      if(auto const audio = attributes.get_optional<std::string>("AUDIO"))
        for(auto const& rendition : parsed.get_child("mediaGroups.AUDIO." + *audio))
          if(auto const uri = rendition.second.get_optional<std::string>("uri"))
            uris.push_back(*uri);
      double average = 0;
      double peak = 0;
      for(std::string const& uri : uris)
      {
        fetched_rate_t const rate = playlist_rate(base, uri);
        EXPECT_GT(rate.segments, 0u) << uri;
        average += rate.average;
        peak += rate.peak;
      }
      double const bandwidth = attributes.get<double>("BANDWIDTH");
      double const mean = attributes.get<double>("AVERAGE-BANDWIDTH", bandwidth);
      std::string const what = uris.front() + query + " measures " + std::to_string(average) +
                               ", peak " + std::to_string(peak) + "\n" + master.body;
      EXPECT_GE(bandwidth, peak) << what;
      EXPECT_LE(bandwidth, peak * 1.3) << what;
      EXPECT_GE(mean, average * 0.7) << what;
      EXPECT_LE(mean, average * 1.3) << what;
      measured[attributes.get<int>("RESOLUTION.width", 0)] = average;
    }
    return measured;
  }

  // Each Representation of each Period of the point's MPD against what its
  // segments there hold, bytes over duration, as mpd-parser finds them
  // (it joins a Representation's Periods into one playlist, each segment
  // marked with the start of its Period). Returns the ids.
  static std::set<std::string> check_mpd(std::string const& point)
  {
    std::string const base = point_url(point) + "/";
    http_answer_t const mpd = http_request(base + point + ".mpd");
    EXPECT_EQ(mpd.status, 200) << mpd.body;
    std::string const file = media_->write_file("rates.mpd", mpd.body);
    ptree const parsed = trov_test::parse_json(
      trov_test::run_command("node '" + tools + "/mpd_parse.mjs' '" + file + "'"));
    // By id, then by the start of its Period.
    std::map<std::string, std::map<double, double>> bandwidths;
    for(auto const& r : parsed.get_child("representations"))
      bandwidths[r.second.get<std::string>("attributes.id")]
                [r.second.get<double>("attributes.periodStart")] =
        r.second.get<double>("attributes.bandwidth");
    std::string const origin = "http://origin.test/media/";
    std::map<std::string, std::map<double, std::vector<std::pair<double, double>>>> segments;
    for(auto const& playlist : parsed.get_child("playlists"))
    {
      std::string const id = playlist.second.get<std::string>("name");
      for(auto const& segment : playlist.second.get_child("segments"))
      {
        std::string const uri = segment.second.get<std::string>("resolvedUri");
        http_answer_t const fetched = http_request(base + uri.substr(origin.size()));
        EXPECT_EQ(fetched.status, 200) << uri;
        segments[id][segment.second.get<double>("timeline")].emplace_back(
          double(fetched.body.size()), segment.second.get<double>("duration"));
      }
    }
    std::set<std::string> ids;
    for(auto const& representation : bandwidths)
    {
      for(auto const& period : representation.second)
      {
        std::string const what = representation.first + " of the Period at " +
                                 std::to_string(period.first) + " s";
        fetched_rate_t const rate = rate_of(segments[representation.first][period.first]);
        EXPECT_GT(rate.segments, 0u) << what << "\n" << mpd.body;
        EXPECT_GE(period.second, rate.average * 0.7)
          << what << " measures " << rate.average << "\n" << mpd.body;
        EXPECT_LE(period.second, rate.average * 1.3)
          << what << " measures " << rate.average << "\n" << mpd.body;
      }
      ids.insert(representation.first);
    }
    return ids;
  }
};

// Two video renditions of one encoder share the track name the encoder
// gives them: each is still announced at its own rate, in HLS (transport
// stream variants with the audio muxed in; fragmented MP4 with the audio a
// rendition of its own) and in DASH.
TEST_F(mod_quillon_live_rates, each_rendition_is_announced_at_its_own_rate)
{
  std::string const point = "ladder";
  std::string output;
  ASSERT_TRUE(push(point, {{320, 250}, {640, 800}}, 0, output)) << output;
  ASSERT_EQ(wait_until_stopped(point), "stopped") << httpd_->error_log();
  for(char const* query : {"", "?hls_trov=true"})
  {
    SCOPED_TRACE(query);
    std::map<int, double> const rates = check_master(point, query);
    ASSERT_EQ(rates.count(320), 1u);
    ASSERT_EQ(rates.count(640), 1u);
    // The renditions tell apart: the high one runs at about three times
    // the low one's video.
    EXPECT_GT(rates.at(640), 1.8 * rates.at(320));
  }
  EXPECT_EQ(check_mpd(point).size(), 3u);
}

// The encoder gone for 10 s and back, its times going on as the clock
// did: the rates are taken over the media on both sides of the hole, and
// the busiest segment after it is within BANDWIDTH.
TEST_F(mod_quillon_live_rates, a_hole_in_the_media_is_not_measured)
{
  std::string const point = "hole";
  std::string output;
  ASSERT_TRUE(push(point, {{640, 800}}, 1000, output)) << output;
  ASSERT_EQ(wait_until_stopped(point), "stopped") << httpd_->error_log();
  std::string const db = database_of(point);
  int const first = std::stoi(trov_test::sqlite(db, "select count(*) from fragments"));
  ASSERT_GT(first, 0);
  ASSERT_TRUE(push(point, {{640, 800}}, 1000 + push_seconds + 10, output)) << output;
  // The point was stopped before the second push too: as many fragments
  // again tell when it has been handled.
  EXPECT_GE(trov_test::wait_for_fragments(db, 2 * first), 2 * first) << httpd_->error_log();
  ASSERT_EQ(wait_until_stopped(point), "stopped") << httpd_->error_log();
  for(char const* query : {"", "?hls_trov=true"})
  {
    SCOPED_TRACE(query);
    EXPECT_EQ(check_master(point, query).count(640), 1u);
  }
  EXPECT_EQ(check_mpd(point).size(), 2u);
}

} // namespace
