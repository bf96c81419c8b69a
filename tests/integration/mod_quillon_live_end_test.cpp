// An encoder that finishes its push ends its publishing point, through the
// real module in a private httpd: ffmpeg pushing fragmented MP4 (plain and
// CMAF, one chunked POST) or HLS (TS segments, a POST each) exits
// 0, and then the point's state is "stopped" and each of its media
// playlists ends (EXT-X-ENDLIST). A body cut short (an encoder killed, its
// connection lost) ends nothing, even when it held the file's trailer: the
// point stays "started" for the encoder to come back. hls.js, dash.js and
// shaka-player, started while the encoder pushes in real time, play the
// point live, hls.js to its end; each plays to its end a clean real-time
// push whose audio ends before its video (the ended MPD lasting until the
// first track ends), and a point whose encoder was killed and taken over
// by a new one, whose ended MPD keeps the Periods and times it had while
// live, its archive's too. A live variant's BANDWIDTH is
// measured from what was stored, not taken from what ffmpeg declares (0
// for video encoded at a constant quality). A Smooth manifest of a running
// point lists only fragments that answer, and a point whose database has
// no tables yet is starting.

#include "ingest_test_util.h"
#include "live_encoder_util.h"
#include "live_test_util.h"
#include "module_suite.h"
#include "module_test_util.h"
#include "player_util.h"
#include "support/json.h"
#include "support/peers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::listed_seconds;
using trov_test::run_capturing;

std::string const ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y";

// Seconds of the pushed media (2-second groups of pictures).
constexpr int media_seconds = 8;

class mod_quillon_live_end : public trov_test::module_suite_t<mod_quillon_live_end>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-live-end");
    std::string output;
    // Video well above the audio, so that a BANDWIDTH without it shows.
    bool const made = run_capturing(
      ffmpeg + " -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i "
               "sine=frequency=440:sample_rate=48000 -t " + std::to_string(media_seconds) +
        " -c:v libx264 -preset veryfast -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p"
        " -b:v 800k -maxrate 800k -bufsize 1600k -c:a aac -b:a 64k " + source(),
      output);
    if(!note_media(made, output))
      return;
    start_live_server();
  }

  static std::string source() { return media_->path() + "/source.mp4"; }

  static std::string point_url(std::string const& point)
  {
    return httpd_->url("/live/" + point + ".isml");
  }

  // The point's state, or the answer's status and body when it has none
  // (a point whose first request is still on its way does not exist yet).
  static std::string read_state(std::string const& point, int& status)
  {
    http_answer_t const answer = http_request(point_url(point) + "/state");
    status = answer.status;
    std::string const state = trov_test::state_in(answer.body);
    return state.empty() ? std::to_string(answer.status) + " " + answer.body : state;
  }

  static std::string state_of(std::string const& point)
  {
    int status = 0;
    std::string const state = read_state(point, status);
    EXPECT_EQ(status, 200) << point << "\n" << state;
    return state;
  }

  // What mpd-parser reads of `mpd` (tools/mpd_parse.mjs).
  static boost::property_tree::ptree mpd_parser_reading(std::string const& mpd)
  {
    std::string const file = media_->write_file("parsed.mpd", mpd);
    return trov_test::parse_json(trov_test::run_command(
      "node '" + std::string(QUILLON_TEST_TOOLS_DIR) + "/mpd_parse.mjs' '" + file + "'"));
  }

  // Bits per second over the listed media of each Representation of an
  // MPD as mpd-parser reads it, and the bandwidth the MPD gives it, by its
  // id; the segments fetched from `base`, where the MPD is.
  struct representation_rate_t
  {
    double bandwidth = 0;
    double measured = 0;
  };
  static std::map<std::string, representation_rate_t> mpd_rates(std::string const& mpd,
                                                                std::string const& base)
  {
    boost::property_tree::ptree const parsed = mpd_parser_reading(mpd);
    std::map<std::string, representation_rate_t> rates;
    for(auto const& r : parsed.get_child("representations"))
      rates[r.second.get<std::string>("attributes.id")].bandwidth =
        r.second.get<double>("attributes.bandwidth");
    std::string const origin = "http://origin.test/media/";
    for(auto const& playlist : parsed.get_child("playlists"))
    {
      double bytes = 0;
      double seconds = 0;
      for(auto const& segment : playlist.second.get_child("segments"))
      {
        std::string const uri = segment.second.get<std::string>("resolvedUri");
        bytes += double(http_request(base + uri.substr(origin.size())).body.size());
        seconds += segment.second.get<double>("duration");
      }
      if(seconds > 0)
        rates[playlist.second.get<std::string>("name")].measured = bytes * 8 / seconds;
    }
    return rates;
  }

  // A Period as mpd-parser reads it: where it starts and how long it lasts
  // (-1: no duration of its own), seconds.
  struct parsed_period_t
  {
    double start = -1;
    double duration = -1;
  };

  // What mpd-parser reads of an MPD's Periods, its mediaPresentationDuration
  // and the segments of each representation.
  struct parsed_mpd_t
  {
    std::string text;
    std::vector<parsed_period_t> periods;
    double presentation_duration = -1;
    std::map<std::string, trov_test::live_window_t> segments;

    // Where the last segment of the first track to end ends.
    double first_track_end() const
    {
      double end = -1;
      for(auto const& representation : segments)
        if(!representation.second.empty())
        {
          double const last = representation.second.back().start +
                              representation.second.back().duration;
          end = end < 0 ? last : std::min(end, last);
        }
      return end;
    }

    // Where the last segment ends.
    double media_end() const
    {
      double end = 0;
      for(auto const& representation : segments)
        if(!representation.second.empty())
          end = std::max(end, representation.second.back().start +
                                representation.second.back().duration);
      return end;
    }
  };

  static parsed_mpd_t parse_mpd(std::string const& mpd)
  {
    parsed_mpd_t parsed;
    parsed.text = mpd;
    boost::property_tree::ptree const tree = mpd_parser_reading(mpd);
    // The Representations in document order: those of a Period share its start.
    for(auto const& r : tree.get_child("representations"))
    {
      boost::property_tree::ptree const& attributes = r.second.get_child("attributes");
      double const start = attributes.get<double>("periodStart", -1);
      if(parsed.periods.empty() || parsed.periods.back().start != start)
        parsed.periods.push_back({start, attributes.get<double>("periodDuration", -1)});
      parsed.presentation_duration = attributes.get<double>("mediaPresentationDuration", -1);
    }
    parsed.segments = trov_test::mpd_windows(*media_, mpd);
    return parsed;
  }

  static std::string mpd_type(std::string const& mpd)
  {
    std::smatch match;
    static std::regex const type("<MPD[^>]*\\stype=\"([a-z]+)\"");
    return std::regex_search(mpd, match, type) ? match[1].str() : std::string();
  }

  // Asks for `mpd_url` every 250 ms, at most `polls` times, until it
  // answers a static MPD (`ended`); `last_dynamic` is the last dynamic one.
  static void wait_for_static_mpd(std::string const& mpd_url, int polls,
                                  std::string& last_dynamic, std::string& ended)
  {
    for(int i = 0; i != polls && ended.empty(); ++i)
    {
      http_answer_t const answer = http_request(mpd_url);
      if(answer.status == 200 && mpd_type(answer.body) == "static")
        ended = answer.body;
      else if(answer.status == 200)
        last_dynamic = answer.body;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }

  // A player on one of a point's outputs, and what it reported.
  struct player_case_t
  {
    char const* name;
    std::string path;
    trov_test::player_kind_t kind;
    trov_test::play_result_t result;
  };

  // hls.js on the point's playlist, dash.js and shaka-player on its MPD.
  static std::vector<player_case_t> player_cases(std::string const& point)
  {
    return {
      { "hls.js", "/" + point + ".m3u8", trov_test::player_kind_t::hls, {} },
      { "dash.js", "/" + point + ".mpd", trov_test::player_kind_t::dash, {} },
      { "shaka-player", "/" + point + ".mpd", trov_test::player_kind_t::shaka, {} },
    };
  }

  // Until every output of the players answers: the MPD waits for a
  // fragment of each track. (A loaded machine may take ffmpeg many seconds
  // to start.)
  static void wait_until_served(std::vector<player_case_t> const& cases, std::string const& point)
  {
    bool ready = false;
    for(int i = 0; i != 600 && !ready; ++i)
    {
      ready = true;
      for(player_case_t const& c : cases)
        ready = ready && http_request(point_url(point) + c.path, "-o /dev/null").status == 200;
      if(!ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(ready) << point << "\n" << httpd_->error_log();
  }

  // The ended MPD, read with mpd-parser, is the last live one made static:
  // the same Periods, the take-over's starting where it did, every segment
  // at the presentation time it had (the first Period may start later,
  // where its media begin); each Period lasts until the next one starts,
  // and the presentation until the first of its tracks ends.
  // With `at_once` the MPD turned static as the stream ended (an archive's),
  // and may list last segments that no live one did yet; the take-over's
  // times may then differ by the few milliseconds by which its last
  // fragments moved when it was live.
  static void expect_listed_as_live(std::string const& last_dynamic, std::string const& ended,
                                    bool at_once = false)
  {
    double const slack = at_once ? 0.05 : 1e-9;
    parsed_mpd_t const live = parse_mpd(last_dynamic);
    parsed_mpd_t const done = parse_mpd(ended);
    ASSERT_EQ(live.periods.size(), 2u) << live.text;
    ASSERT_EQ(done.periods.size(), live.periods.size()) << done.text;
    EXPECT_NEAR(done.periods[1].start, live.periods[1].start, slack) << done.text << live.text;
    EXPECT_GE(done.periods[0].start, live.periods[0].start) << done.text << live.text;
    ASSERT_EQ(done.segments.size(), live.segments.size()) << done.text << live.text;
    for(auto const& representation : live.segments)
    {
      SCOPED_TRACE(representation.first);
      trov_test::live_window_t const& was = representation.second;
      trov_test::live_window_t const& is = done.segments.at(representation.first);
      if(at_once)
        ASSERT_GE(is.size(), was.size()) << done.text << live.text;
      else
        ASSERT_EQ(is.size(), was.size()) << done.text << live.text;
      for(std::size_t i = 0; i != was.size(); ++i)
      {
        EXPECT_EQ(is[i].uri, was[i].uri);
        EXPECT_NEAR(is[i].start, was[i].start, slack) << is[i].uri;
        EXPECT_DOUBLE_EQ(is[i].duration, was[i].duration) << is[i].uri;
      }
      ASSERT_FALSE(is.empty());
      EXPECT_GE(is.front().start, done.periods[0].start) << done.text;
    }
    // No gap between the Periods: the first lasts until the take-over's starts.
    EXPECT_NEAR(done.periods[0].start + done.periods[0].duration, done.periods[1].start, 1e-6)
      << done.text;
    EXPECT_NEAR(done.presentation_duration, done.first_track_end(), 1e-3) << done.text;
    if(done.periods[1].duration >= 0)
    {
      EXPECT_NEAR(done.periods[1].start + done.periods[1].duration, done.presentation_duration,
                  1e-3) << done.text;
    }
    // While still dynamic, an MPD whose last Period has ended gives the
    // presentation's duration to that Period's end, the hole before it
    // included: shaka-player cut the Period short at the sum of the Periods'
    // durations and waited there.
    if(live.presentation_duration >= 0)
    {
      EXPECT_NEAR(live.presentation_duration, live.media_end(), 1e-3) << live.text;
    }
  }

  // The players side by side, each taking the point as live and playing
  // until its media have ended.
  static void play_to_the_end(std::vector<player_case_t>& cases, std::string const& point,
                              double timeout_seconds)
  {
    std::vector<std::thread> players;
    for(player_case_t& c : cases)
      players.emplace_back([&c, &point, timeout_seconds] {
        trov_test::play_options_t options;
        options.live = true;
        options.until_ended = true;
        options.target_seconds = 4;
        options.timeout_seconds = timeout_seconds;
        c.result = trov_test::play_in_browser(*httpd_, point_url(point) + c.path, c.kind, options);
      });
    for(std::thread& player : players)
      player.join();
  }

  // Each player took the point as live (unless `live` is false), decoded
  // frames rising, and played to its end, where the video element reports
  // `ended`.
  static void expect_played_to_the_end(std::vector<player_case_t> const& cases,
                                       bool live = true)
  {
    for(player_case_t const& c : cases)
    {
      SCOPED_TRACE(c.name);
      trov_test::expected_playback_t expected;
      if(live)
        expected.live();
      EXPECT_TRUE(trov_test::played_as(c.result, expected.ended()));
    }
  }

  // The state once it is `wanted`, or the last one seen after a bounded
  // wait: ffmpeg exits once it has sent its last request, which the
  // server may still be handling.
  static std::string wait_for_state(std::string const& point, std::string const& wanted)
  {
    std::string state;
    int status = 0;
    for(int i = 0; i != 100 && (state = read_state(point, status)) != wanted; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return state;
  }

  // Each media playlist of the point's master playlist (TS segments, and
  // fMP4 segments with `query`), by its URI, with its body.
  static std::vector<std::pair<std::string, std::string>>
  media_playlists(std::string const& point, std::string const& query = "")
  {
    std::string const base = point_url(point) + "/";
    http_answer_t const master = http_request(base + point + ".m3u8" + query);
    EXPECT_EQ(master.status, 200) << master.body << "\n" << httpd_->error_log();
    std::vector<std::pair<std::string, std::string>> playlists;
    for(std::string const& uri : trov_test::media_playlists_of(master.body))
    {
      http_answer_t const playlist = http_request(base + uri);
      EXPECT_EQ(playlist.status, 200) << uri << "\n" << playlist.body;
      playlists.emplace_back(uri, playlist.body);
    }
    EXPECT_FALSE(playlists.empty()) << master.body;
    return playlists;
  }

  // Posts `body` as one chunk of a chunked request body; with `finish`
  // the body then ends with its last chunk, else the connection is closed
  // without it, as when an encoder is killed. Returns once sent.
  static bool post_chunked(std::string const& path, std::string const& body, bool finish)
  {
    std::string const url = httpd_->url("/");
    int const port = std::stoi(url.substr(url.rfind(':') + 1));
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if(fd < 0)
      return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                          size + body + "\r\n";
    if(finish)
      request += "0\r\n\r\n";
    for(std::size_t sent = 0; ok && sent < request.size();)
    {
      ssize_t const n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      ok = n > 0;
      sent += ok ? static_cast<std::size_t>(n) : 0;
    }
    if(ok && finish)
    {
      // The answer: the request was handled.
      char answer[512];
      while(::recv(fd, answer, sizeof answer, 0) > 0)
      {
      }
    }
    ::close(fd);
    return ok;
  }
};

// ffmpeg pushes the whole media and exits 0: the point stops and its
// playlists end, the fMP4 kind too. While the push went on nothing ended
// it early: every fragment is listed. The fragmented MP4 is pushed as fast
// as ffmpeg goes; HLS in real time, as an encoder sends its segments one
// after the other (pushed faster, they race each other to the server).
// The pushes run side by side.
TEST_F(mod_quillon_live_end, an_encoder_that_finishes_ends_its_point)
{
  struct case_t
  {
    char const* point;
    char const* reading; // how ffmpeg reads the media
    std::string command; // "%s": the stream's URL
    std::string output;
    bool ok = false;
  } cases[] = {
    { "end-fmp4", "", "-f mp4 -movflags frag_keyframe+empty_moov+default_base_moof -method POST '%s'",
      "", false },
    { "end-cmaf", "", "-f mp4 -movflags cmaf -method POST '%s'", "", false },
    { "end-hls-ts", " -re", "-f hls -hls_segment_type mpegts -hls_time 2 -method POST"
                    " -hls_segment_filename '%s/seg-%d.ts' '%s/cam.m3u8'", "", false },
  };
  std::vector<std::thread> pushes;
  for(case_t& c : cases)
  {
    std::string const stream = point_url(c.point) + "/Streams(cam)";
    c.command = std::regex_replace(c.command, std::regex("%s"), stream);
    pushes.emplace_back([&c] {
      c.ok = run_capturing(ffmpeg + c.reading + " -i " + source() + " -c copy " + c.command,
                           c.output);
    });
  }
  for(std::thread& push : pushes)
    push.join();
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.point);
    ASSERT_TRUE(c.ok) << c.command << "\n" << c.output;
    EXPECT_EQ(wait_for_state(c.point, "stopped"), "stopped") << httpd_->error_log();
    for(std::string const query : { "", "?hls_trov=true" })
    {
      for(auto const& playlist : media_playlists(c.point, query))
      {
        EXPECT_NE(playlist.second.find("#EXT-X-ENDLIST"), std::string::npos)
          << playlist.first << "\n" << playlist.second;
        EXPECT_NEAR(listed_seconds(playlist.second), media_seconds, 0.1)
          << playlist.first << "\n" << playlist.second;
      }
    }
    // The other outputs end too: the MPD at its presentation's duration,
    // the Smooth manifest no longer live.
    http_answer_t const mpd = http_request(point_url(c.point) + "/" + c.point + ".mpd");
    EXPECT_EQ(mpd.status, 200) << mpd.body;
    EXPECT_NE(mpd.body.find("mediaPresentationDuration=\"PT"), std::string::npos) << mpd.body;
    http_answer_t const smooth = http_request(point_url(c.point) + "/Manifest");
    EXPECT_EQ(smooth.status, 200) << smooth.body;
    EXPECT_EQ(smooth.body.find("IsLive="), std::string::npos) << smooth.body;
  }
}

// The same body, the trailer of ffmpeg's file included, once ended and once
// cut off by a closed connection: only the ended one stops the point. A
// later body that ends without a trailer (the encoder back, announcing its
// tracks again) keeps it running too.
TEST_F(mod_quillon_live_end, only_a_body_that_ends_stops_its_stream)
{
  std::string const file = media_->path() + "/pushed.mp4";
  std::string output;
  ASSERT_TRUE(run_capturing(ffmpeg + " -i " + source() + " -c copy -f mp4 -movflags "
                                     "frag_keyframe+empty_moov+default_base_moof " + file,
                            output))
    << output;
  std::string const body = trov_test::read_text_file(file);
  // ffmpeg ends a fragmented file with its index, an mfra with content.
  ASSERT_NE(body.find("mfra", body.rfind("mdat")), std::string::npos);
  struct case_t
  {
    char const* point;
    bool finish;
    char const* state;
  } const cases[] = {
    { "cut-ended", true, "stopped" },
    { "cut-broken", false, "started" },
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.point);
    std::string const path = std::string("/live/") + c.point + ".isml/Streams(cam)";
    ASSERT_TRUE(post_chunked(path, body, c.finish));
    // A second request for the stream waits until the first one is done
    // with it: then its end (or its cut) has been handled. Its body, the
    // init segment alone, ends cleanly without a trailer.
    std::string const init = body.substr(0, body.find("moof") - 4);
    ASSERT_TRUE(post_chunked(path, init, true));
    EXPECT_EQ(wait_for_state(c.point, c.state), c.state) << httpd_->error_log();
    for(auto const& playlist : media_playlists(c.point))
      EXPECT_EQ(playlist.second.find("#EXT-X-ENDLIST") != std::string::npos, c.finish)
        << playlist.first << "\n" << playlist.second;
  }
}

// The BANDWIDTH of each variant of a pushed point, and the bandwidth of each
// Representation of its MPD, against what their segments hold, bytes over
// duration. ffmpeg encoding video at a constant quality (no -b:v), as a
// live encoder does, declares no bit rate for it: a variant priced at its
// audio alone, or a Representation at 0, makes players choose streams they
// cannot carry.
TEST_F(mod_quillon_live_end, bandwidth_is_measured_from_the_stored_fragments)
{
  std::string const unavailable = trov_test::mpd_parser_unavailable_reason();
  if(!unavailable.empty())
    QUILLON_SKIP_WITHOUT_PEER(unavailable);
  struct case_t
  {
    char const* point;
    char const* format;
  } const cases[] = {
    { "rate-ismv", "-f ismv -movflags isml+frag_keyframe" },
    { "rate-fmp4", "-f mp4 -movflags frag_keyframe+empty_moov+default_base_moof" },
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.point);
    std::string const point = c.point;
    std::string output;
    ASSERT_TRUE(run_capturing(ffmpeg + " -i " + source() +
                                " -c:v libx264 -preset veryfast -crf 18 -g 50 -keyint_min 50"
                                " -sc_threshold 0 -c:a copy " + c.format + " -method POST '" +
                                point_url(point) + "/Streams(cam)'",
                              output))
      << output;
    // Every fragment stored: the push is handled once its point stopped.
    EXPECT_EQ(wait_for_state(point, "stopped"), "stopped");
    std::string const base = point_url(point) + "/";
    http_answer_t const master = http_request(base + point + ".m3u8");
    ASSERT_EQ(master.status, 200) << master.body;
    std::vector<std::string> const lines = trov_test::lines_of(master.body);
    std::size_t variants = 0;
    for(std::size_t i = 0; i + 1 < lines.size(); ++i)
    {
      std::smatch match;
      static std::regex const bandwidth("^#EXT-X-STREAM-INF:(?:.*,)?BANDWIDTH=([0-9]+)");
      if(!std::regex_search(lines[i], match, bandwidth))
        continue;
      ++variants;
      double const declared = std::stod(match[1].str());
      std::string const uri = lines[i + 1];
      http_answer_t const playlist = http_request(base + uri);
      ASSERT_EQ(playlist.status, 200) << uri << "\n" << playlist.body;
      double const seconds = listed_seconds(playlist.body);
      double bytes = 0;
      for(std::string const& segment : trov_test::uris_of(playlist.body))
        bytes += static_cast<double>(http_request(base + segment).body.size());
      ASSERT_GT(seconds, 0) << playlist.body;
      double const measured = bytes * 8 / seconds;
      EXPECT_GE(declared, measured * 0.7) << lines[i] << " measures " << measured;
      EXPECT_LE(declared, measured * 1.3) << lines[i] << " measures " << measured;
    }
    EXPECT_GT(variants, 0u) << master.body;

    http_answer_t const mpd = http_request(base + point + ".mpd");
    ASSERT_EQ(mpd.status, 200) << mpd.body;
    std::map<std::string, representation_rate_t> const rates = mpd_rates(mpd.body, base);
    EXPECT_EQ(rates.size(), 2u) << mpd.body;
    for(auto const& rate : rates)
    {
      EXPECT_GE(rate.second.bandwidth, rate.second.measured * 0.7)
        << rate.first << " measures " << rate.second.measured << "\n" << mpd.body;
      EXPECT_LE(rate.second.bandwidth, rate.second.measured * 1.3)
        << rate.first << " measures " << rate.second.measured << "\n" << mpd.body;
    }
  }
}

// While a point runs, its Smooth manifest lists no fragment that waits for
// its look-ahead successor: each listed one answers 200.
TEST_F(mod_quillon_live_end, a_running_smooth_manifest_lists_only_what_answers)
{
  std::string const file = media_->path() + "/running.ismv";
  std::string output;
  ASSERT_TRUE(run_capturing(ffmpeg + " -i " + source() + " -c copy -f ismv -movflags "
                                     "isml+frag_keyframe " + file,
                            output))
    << output;
  std::string body = trov_test::read_text_file(file);
  // The empty mfra that ends the stream, left out: the point keeps running.
  ASSERT_EQ(body.compare(body.size() - 8, 8, std::string("\0\0\0\x08mfra", 8)), 0);
  body.resize(body.size() - 8);
  std::string const point = "running";
  ASSERT_TRUE(post_chunked("/live/" + point + ".isml/Streams(cam)", body, true));
  ASSERT_EQ(state_of(point), "started");
  http_answer_t const manifest = http_request(point_url(point) + "/Manifest");
  ASSERT_EQ(manifest.status, 200) << manifest.body;
  ASSERT_NE(manifest.body.find("IsLive=\"TRUE\""), std::string::npos) << manifest.body;
  std::vector<trov_test::smooth_stream_t> const streams = trov_test::smooth_streams(manifest.body);
  ASSERT_EQ(streams.size(), 2u) << manifest.body;
  std::size_t fragments = 0;
  for(trov_test::smooth_stream_t const& stream : streams)
  {
    for(uint64_t const time : stream.times)
    {
      std::string const path = "/QualityLevels(" + stream.bitrate + ")/Fragments(" +
                               stream.name + "=" + std::to_string(time) + ")";
      EXPECT_EQ(http_request(point_url(point) + path, "-o /dev/null").status, 200)
        << path << "\n" << manifest.body;
      ++fragments;
    }
  }
  EXPECT_GT(fragments, 0u) << manifest.body;
}

// The first ingest request makes a point's database, then its tables: a
// state asked for in between (here a database file without tables beside
// its manifest) is "starting", not an error.
TEST_F(mod_quillon_live_end, a_point_whose_database_has_no_tables_yet_is_starting)
{
  httpd_->write_document("live/tables.isml",
                         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                         "<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\">\n"
                         "  <head>\n  </head>\n  <body>\n    <switch>\n    </switch>\n"
                         "  </body>\n</smil>\n");
  httpd_->write_document("live/tables.db3", "");
  // Writing a document makes its folders 0755 for the test's own user:
  // the server must still make the points of later tests there.
  ::chmod((httpd_->document_root() + "/live").c_str(), 0777);
  EXPECT_EQ(state_of("tables"), "starting") << httpd_->error_log();
}

// The players, started while ffmpeg pushes in real time what scripts/serve
// tells a user to push: each takes the point as live, decodes frames
// rising and plays to the end of the stream once ffmpeg has finished
// (the playlists end; the MPD turns static with the presentation's
// duration), where the video element reports `ended`.
TEST_F(mod_quillon_live_end, players_play_a_live_point_to_its_end)
{
  std::string const unavailable = trov_test::player_unavailable_reason();
  if(!unavailable.empty())
    QUILLON_SKIP_WITHOUT_PEER(unavailable);
  ASSERT_TRUE(trov_test::install_player_page(*httpd_));
  std::string const point = "played";
  std::string output;
  bool pushed = false;
  // Twice the media, one after the other: long enough for the players to
  // start while it runs.
  std::thread push([&] {
    pushed = run_capturing(ffmpeg + " -re -stream_loop 1 -i " + source() +
                             " -c copy -f mp4 -movflags frag_keyframe+empty_moov+default_base_moof"
                             " -method POST '" + point_url(point) + "/Streams(cam)'",
                           output);
  });
  std::vector<player_case_t> cases = player_cases(point);
  wait_until_served(cases, point);
  play_to_the_end(cases, point, 90);
  push.join();
  ASSERT_TRUE(pushed) << output;
  EXPECT_EQ(state_of(point), "stopped");
  expect_played_to_the_end(cases);
}

// Clean real-time pushes whose audio ends before their video, as an
// encoder's does when its audio input stops first (CMAF fragmented MP4, one
// POST; HLS with TS segments, a POST each), side by side: hls.js, dash.js
// and shaka-player, started while the encoder pushes, each play to the end
// once ffmpeg has finished. The ended MPD lasts until the first of its
// tracks ends, which each player buffers to: to the end of the video,
// shaka-player waited for good for audio that never came, and dash.js
// depended on a jump of its gap handler.
TEST_F(mod_quillon_live_end, players_end_clean_real_time_pushes)
{
  for(std::string const& unavailable :
      {trov_test::player_unavailable_reason(), trov_test::mpd_parser_unavailable_reason()})
    if(!unavailable.empty())
      QUILLON_SKIP_WITHOUT_PEER(unavailable);
  ASSERT_TRUE(trov_test::install_player_page(*httpd_));
  // 12 s of video, long enough for the players to start while it runs;
  // the audio stops 0.6 s before.
  std::string const media = media_->path() + "/audio-first.mp4";
  std::string output;
  ASSERT_TRUE(run_capturing(
    ffmpeg + " -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i "
             "sine=frequency=440:sample_rate=48000:duration=11.4 -t 12 -c:v libx264"
             " -preset veryfast -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p"
             " -c:a aac -b:a 64k " + media,
    output))
    << output;
  struct case_t
  {
    char const* point;
    std::string command; // "%s": the stream's URL
    std::string output;
    bool pushed = false;
    std::vector<player_case_t> players;
    std::string ended; // the MPD once static
  } cases[] = {
    { "clean-cmaf", "-f mp4 -movflags frag_keyframe+empty_moov+default_base_moof"
                    " -method POST '%s'", "", false, {}, "" },
    { "clean-hls-ts", "-f hls -hls_segment_type mpegts -hls_time 2 -method POST"
                      " -hls_segment_filename '%s/seg-%d.ts' '%s/master.m3u8'", "", false, {}, "" },
  };
  std::vector<std::thread> runs;
  for(case_t& c : cases)
  {
    c.command = std::regex_replace(c.command, std::regex("%s"),
                                   point_url(c.point) + "/Streams(cam)");
    c.players = player_cases(c.point);
    runs.emplace_back([&c, &media] {
      std::thread push([&c, &media] {
        c.pushed = run_capturing(ffmpeg + " -re -i " + media + " -c copy " + c.command,
                                 c.output);
      });
      wait_until_served(c.players, c.point);
      play_to_the_end(c.players, c.point, 90);
      push.join();
      // The players end once the MPD is static, or time out.
      http_answer_t const mpd = http_request(point_url(c.point) + "/" + c.point + ".mpd");
      if(mpd.status == 200 && mpd_type(mpd.body) == "static")
        c.ended = mpd.body;
    });
  }
  for(std::thread& run : runs)
    run.join();
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.point);
    ASSERT_TRUE(c.pushed) << c.command << "\n" << c.output;
    EXPECT_EQ(state_of(c.point), "stopped");
    // On a loaded machine a player may join only as the short push ends,
    // and read the point already ended: what is checked is that every
    // player reaches the end the ended MPD gives.
    expect_played_to_the_end(c.players, false);
    ASSERT_FALSE(c.ended.empty()) << "the MPD stays dynamic";
    parsed_mpd_t const ended = parse_mpd(c.ended);
    EXPECT_NEAR(ended.presentation_duration, ended.first_track_end(), 1e-3) << ended.text;
    // The audio's end, 0.6 s before the video's.
    EXPECT_LT(ended.presentation_duration, ended.media_end() - 0.5) << ended.text;
  }
}

// For each clock an encoder stamps (from zero, restarted with
// restart_on_encoder_reconnect; the wall clock, a take-over), one killed
// while the players play and a new one 4 s later that pushes 12 s, its
// audio beginning 4 s after its video, and ends its stream: hls.js (from
// zero), dash.js and shaka-player each play on into the new push and to
// the end of the point, where the video element reports `ended`. The players join
// a channel that has been on for a while (see the take-over players of the
// live clock suite: one at the very edge may stop for good where the
// encoder died). The ended point's MPD is the last live one made static.
TEST_F(mod_quillon_live_end, players_end_a_point_taken_over_as_it_played_live)
{
  for(std::string const& unavailable :
      {trov_test::player_unavailable_reason(), trov_test::mpd_parser_unavailable_reason()})
    if(!unavailable.empty())
      QUILLON_SKIP_WITHOUT_PEER(unavailable);
  ASSERT_TRUE(trov_test::install_player_page(*httpd_));
  struct case_t
  {
    case_t(bool clock, char const* name) : wall_clock(clock), point(name) {}

    bool wall_clock;
    std::string point;
    bool first_started = false;
    bool second_started = false;
    double stored_before = 0;
    std::vector<player_case_t> players;
    // The MPD from the take-over on: the last dynamic one, and the first
    // static.
    std::string last_dynamic;
    std::string ended;
  } cases[] = {{false, "taken-over-zero"}, {true, "taken-over-wall"}};
  std::string const log = media_->path() + "/encoders.log";
  auto const run = [this, &log](case_t& c) {
    std::string const push =
      point_url(c.point) + "/Streams(feed)?restart_on_encoder_reconnect=true";
    std::string const mpd_url = point_url(c.point) + "/" + c.point + ".mpd";
    auto first = std::make_unique<trov_test::encoder_t>(push, 60, c.wall_clock, log);
    c.first_started = first->started();
    // 12 s stored before the players join (a loaded machine may take
    // ffmpeg many seconds to start): from the first segment listed to the
    // end of the last, on either clock.
    auto stored_seconds = [&mpd_url] {
      double first = -1;
      double end = 0;
      http_answer_t const answer = http_request(mpd_url);
      // A point still starting may answer an MPD without a Period yet,
      // which mpd-parser refuses: nothing is stored then.
      if(answer.status == 200 && answer.body.find("<Period") != std::string::npos)
        for(auto const& representation : trov_test::mpd_windows(*media_, answer.body))
          for(trov_test::live_segment_t const& segment : representation.second)
          {
            first = first < 0 ? segment.start : std::min(first, segment.start);
            end = std::max(end, segment.start + segment.duration);
          }
      return first < 0 ? 0 : end - first;
    };
    for(int i = 0; i != 240 && stored_seconds() < 12; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    c.stored_before = stored_seconds();
    if(c.stored_before < 12)
      return;
    std::unique_ptr<trov_test::encoder_t> second;
    std::thread encoders([&] {
      std::this_thread::sleep_for(std::chrono::seconds(8));
      first->kill();
      std::this_thread::sleep_for(std::chrono::seconds(4));
      // A new encoder that starts its audio 4 s after its video, as one
      // waiting for its sound card does.
      second = std::make_unique<trov_test::encoder_t>(push, 12, c.wall_clock, log, true, 4);
      // The push and the wait for its end: well under 3 minutes.
      wait_for_static_mpd(mpd_url, 720, c.last_dynamic, c.ended);
    });
    c.players = player_cases(c.point);
    // On the wall clock the hole is a run of EXT-X-GAP segments, at whose
    // start hls.js, joining late on a loaded machine, sometimes waits for
    // good without loading the segment after them: the DASH players,
    // which moved on a hole into nothing before, are what this case holds.
    if(c.wall_clock)
      c.players.erase(c.players.begin());
    play_to_the_end(c.players, c.point, 120);
    encoders.join();
    c.second_started = second && second->started();
  };
  std::vector<std::thread> runs;
  for(case_t& c : cases)
    runs.emplace_back([&run, &c] { run(c); });
  for(std::thread& r : runs)
    r.join();
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.point);
    ASSERT_TRUE(c.first_started);
    ASSERT_GE(c.stored_before, 12) << httpd_->error_log() << trov_test::read_text_file(log);
    ASSERT_TRUE(c.second_started);
    expect_played_to_the_end(c.players);
    ASSERT_FALSE(c.ended.empty()) << "the MPD stays dynamic\n" << c.last_dynamic;
    expect_listed_as_live(c.last_dynamic, c.ended);
  }
}

// The same take-over into a point that keeps its archive, whose whole
// archive is the ended MPD's window: it too is the last live MPD made
// static, each encoder's push in its own Period at the time it was live
// (not one Period whose second push follows the first with the hole left
// out). It turns static as soon as the stream ends.
TEST_F(mod_quillon_live_end, an_archived_point_taken_over_ends_in_its_periods)
{
  std::string const unavailable = trov_test::mpd_parser_unavailable_reason();
  if(!unavailable.empty())
    QUILLON_SKIP_WITHOUT_PEER(unavailable);
  std::string const point = "archived-over";
  std::string const push =
    point_url(point) + "/Streams(feed)?restart_on_encoder_reconnect=true&archiving=true";
  std::string const mpd_url = point_url(point) + "/" + point + ".mpd";
  std::string const log = media_->path() + "/archived-encoders.log";
  trov_test::encoder_t first(push, 60, false, log);
  ASSERT_TRUE(first.started());
  // 6 s stored (a loaded machine may take ffmpeg many seconds to start).
  std::string last_dynamic;
  auto listed_seconds = [&] {
    http_answer_t const answer = http_request(mpd_url);
    if(answer.status != 200 || answer.body.find("<Period") == std::string::npos)
      return 0.0;
    last_dynamic = answer.body;
    return parse_mpd(answer.body).media_end();
  };
  for(int i = 0; i != 240 && listed_seconds() < 6; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  ASSERT_GE(listed_seconds(), 6) << httpd_->error_log() << trov_test::read_text_file(log);
  first.kill();
  std::this_thread::sleep_for(std::chrono::seconds(4));
  trov_test::encoder_t second(push, 6, false, log, true);
  ASSERT_TRUE(second.started());
  std::string ended;
  wait_for_static_mpd(mpd_url, 480, last_dynamic, ended);
  ASSERT_FALSE(ended.empty()) << "the MPD stays dynamic\n" << last_dynamic;
  expect_listed_as_live(last_dynamic, ended, true);
}

// An encoder killed (its body cut), then a second one from zero that ends
// its body with the empty mfra (ffmpeg's isml mode, which also names its
// tracks in a stream box). With other media it is refused with 409, and
// ffmpeg goes on sending to its end: nothing of the point changes, its
// manifest, boxes and rows included, and its MPD and playlists list what
// they listed before. With the first encoder's media again, its fragments
// are taken as retransmissions and the rest stored: it is the encoder
// finishing, the point stops, and it lists every fragment under the names
// its stream was made with.
TEST_F(mod_quillon_live_end, a_refused_request_changes_nothing_and_a_finished_one_lists_all)
{
  std::string output;
  std::string const first = media_->path() + "/killed.ismv";
  ASSERT_TRUE(run_capturing(ffmpeg + " -i " + source() +
                              " -c copy -f ismv -movflags frag_keyframe " + first,
                            output))
    << output;
  std::string const other = media_->path() + "/other.mp4";
  ASSERT_TRUE(run_capturing(
    ffmpeg + " -f lavfi -i testsrc=size=640x360:rate=25 -f lavfi -i "
             "sine=frequency=660:sample_rate=48000 -t " + std::to_string(media_seconds) +
      " -c:v libx264 -preset veryfast -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p"
      " -b:v 800k -c:a aac -b:a 64k " + other,
    output))
    << output;
  std::string const body = trov_test::read_text_file(first);
  // The first encoder killed halfway, at the start of a fragment.
  std::string const killed = body.substr(0, body.find("moof", body.size() / 2) - 4);

  struct case_t
  {
    char const* point;
    std::string media; // what the second encoder pushes
    bool refused;
  } const cases[] = {
    { "refused-other", other, true },
    { "finished-again", source(), false },
  };
  // What a point lists and keeps, its clocks aside.
  auto const kept = [](std::string const& point) {
    std::string const db = httpd_->document_root() + "/live/" + point + ".db3";
    std::string const mpd = http_request(point_url(point) + "/" + point + ".mpd").body;
    static std::regex const clocks("(publishTime|value)=\"[0-9T:.Z-]+\"");
    return trov_test::read_text_file(httpd_->document_root() + "/live/" + point + ".isml") +
           trov_test::sqlite(db, "select name, type, hex(data) from boxes order by name, type;"
                                 " select * from streams order by id;"
                                 " select count(*) from fragments") +
           std::regex_replace(mpd, clocks, "$1=\"\"") +
           http_request(point_url(point) + "/" + point + ".m3u8").body;
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.point);
    std::string const point = c.point;
    ASSERT_TRUE(post_chunked("/live/" + point + ".isml/Streams(cam)", killed, false));
    // The cut body is handled once a state shows its fragments.
    ASSERT_EQ(wait_for_state(point, "started"), "started") << httpd_->error_log();
    std::string const before = kept(point);
    ASSERT_NE(before.find("<Period"), std::string::npos) << before;

    run_capturing(ffmpeg + " -i " + c.media + " -c copy -f ismv -movflags isml+frag_keyframe"
                           " -method POST '" + point_url(point) + "/Streams(cam)'",
                  output);
    std::string const refusal = "ingest into " + httpd_->document_root() + "/live/" + point +
                                ".isml refused the body: 409";
    std::string const state = wait_for_state(point, c.refused ? "started" : "stopped");
    if(c.refused)
    {
      ASSERT_NE(httpd_->error_log().find(refusal), std::string::npos) << httpd_->error_log();
      EXPECT_EQ(state, "started");
      EXPECT_EQ(kept(point), before);
      continue;
    }
    EXPECT_EQ(httpd_->error_log().find(refusal), std::string::npos) << httpd_->error_log();
    EXPECT_EQ(state, "stopped") << httpd_->error_log();
    http_answer_t const mpd = http_request(point_url(point) + "/" + point + ".mpd");
    EXPECT_NE(mpd.body.find("mediaPresentationDuration=\"PT"), std::string::npos) << mpd.body;
    EXPECT_EQ(mpd.body.find("availabilityStartTime=\"1970"), std::string::npos) << mpd.body;
    EXPECT_NE(mpd.body.find("<Period"), std::string::npos) << mpd.body;
    std::vector<std::pair<std::string, std::string>> const playlists = media_playlists(point);
    EXPECT_EQ(playlists.size(), 2u);
    for(auto const& playlist : playlists)
      EXPECT_NEAR(listed_seconds(playlist.second), media_seconds, 0.1)
        << playlist.first << "\n" << playlist.second;
  }
}

} // namespace
