// Live MPDs on the wall clock, whatever clock the encoder stamps, through
// the real module while ffmpeg encodes and pushes in real time (-re):
// a push stamped from zero (ffmpeg's default) and one stamped with the
// wall clock both put the MPD's live edge (availabilityStartTime plus the
// Period's start plus the end of its timeline) at the time of the request,
// and dash.js and shaka-player play each at that edge; an encoder killed
// and followed by a new one is a new Period that starts when the new push
// began, and dash.js, shaka-player and hls.js play on into the new push;
// one that ends its push and is followed by a new one leaves the MPD
// dynamic in between.
// Dynamic MPDs tell players the server's time: by default in the MPD
// itself, with KvxUtcTimingUrl from the service it names, or not at all.

#include "ingest_test_util.h"
#include "live_encoder_util.h"
#include "module_suite.h"
#include "module_test_util.h"
#include "player_util.h"
#include "stored_live_manifest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

using trov_test::encoder_t;
using trov_test::expected_playback_t;
using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::play_in_browser;
using trov_test::play_options_t;
using trov_test::play_result_t;
using trov_test::played_as;
using trov_test::player_kind_t;

constexpr double second_us = 1e6;

double now_us()
{
  return double(std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count());
}

// "PnDTnHnMn.nS" in microseconds.
double duration_us(std::string const& text)
{
  std::smatch m;
  static std::regex const pattern(
    "P(?:([0-9]+)D)?(?:T(?:([0-9]+)H)?(?:([0-9]+)M)?(?:([0-9.]+)S)?)?");
  if(!std::regex_match(text, m, pattern))
    return -1;
  auto part = [&m](int i) { return m[i].matched ? std::stod(m[i]) : 0.0; };
  return ((part(1) * 24 + part(2)) * 60 + part(3)) * 60 * second_us + part(4) * second_us;
}

// "YYYY-MM-DDTHH:MM:SS[.f]Z" in microseconds since 1970.
double instant_us(std::string const& text)
{
  std::tm tm{};
  double fraction = 0;
  if(::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm) == nullptr)
    return -1;
  std::size_t const dot = text.find('.');
  if(dot != std::string::npos)
    fraction = std::stod("0" + text.substr(dot, text.find('Z') - dot));
  return (double(::timegm(&tm)) + fraction) * second_us;
}

std::string attribute(std::string const& element, std::string const& name)
{
  std::smatch m;
  std::regex const pattern("\\s" + name + "=\"([^\"]*)\"");
  return std::regex_search(element, m, pattern) ? std::string(m[1]) : std::string();
}

// One Period of a live MPD as a player reckons it: its start, and the first
// SegmentTemplate's timescale, offset and timeline begin and end.
struct period_t
{
  double start_us = -1;
  double timescale = 0;
  double offset = 0;
  double begin = -1;
  double end = 0;

  double seconds() const { return timescale != 0 && begin >= 0 ? (end - begin) / timescale : 0; }
};

struct live_mpd_t
{
  std::string text;
  std::string type;
  double availability_start_us = -1;
  std::vector<period_t> periods;

  // The wall time at which the newest segment of Period `i` was available.
  double edge_us(std::size_t i) const
  {
    period_t const& p = periods.at(i);
    return availability_start_us + p.start_us + (p.end - p.offset) / p.timescale * second_us;
  }
};

live_mpd_t read_mpd(std::string const& text)
{
  live_mpd_t mpd;
  mpd.text = text;
  std::smatch m;
  if(std::regex_search(text, m, std::regex("<MPD[^>]*>")))
  {
    mpd.availability_start_us = instant_us(attribute(m[0], "availabilityStartTime"));
    mpd.type = attribute(m[0], "type");
  }
  for(std::size_t at = text.find("<Period"); at != std::string::npos;)
  {
    std::size_t const next = text.find("<Period", at + 1);
    std::string const block = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
    period_t period;
    period.start_us = duration_us(attribute(block.substr(0, block.find('>')), "start"));
    std::smatch t;
    if(std::regex_search(block, t, std::regex("<SegmentTemplate[^>]*>")))
    {
      std::string const tag = t[0];
      period.timescale = std::stod("0" + attribute(tag, "timescale"));
      period.offset = std::stod("0" + attribute(tag, "presentationTimeOffset"));
    }
    std::string const timeline = block.substr(0, block.find("</SegmentTimeline>"));
    std::regex const entry("<S\\s([^>]*)/>");
    for(std::sregex_iterator s(timeline.begin(), timeline.end(), entry), none; s != none; ++s)
    {
      std::string const a = " " + std::string((*s)[1]);
      std::string const t_text = attribute(a, "t");
      double const start = t_text.empty() ? period.end : std::stod(t_text);
      if(period.begin < 0)
        period.begin = start;
      std::string const r = attribute(a, "r");
      period.end = start + (std::stod("0" + r) + 1) * std::stod("0" + attribute(a, "d"));
    }
    mpd.periods.push_back(period);
    at = next;
  }
  return mpd;
}

class mod_quillon_live_clock : public trov_test::module_suite_t<mod_quillon_live_clock>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-live-clock");
    std::string const movie = media_->path() + "/movie.mp4";
    std::string output;
    if(!note_media(trov_test::make_pushed_media(movie, 12, output), output))
      return;
    if(!make_live_server())
      return;
    // A stored file played as live in three places: the default time, a
    // time service of the installation's, none.
    for(char const* folder : {"clock", "clock/service", "clock/none"})
    {
      httpd_->write_document(std::string("live/") + folder + "/movie.mp4",
                             trov_test::read_text_file(movie));
      httpd_->write_document(std::string("live/") + folder + "/loop.isml",
                             trov_test::stored_live_manifest(movie, media_->path() + "/loop.isml"));
    }
    // Writing them opened the folders above to reading only: encoders
    // make their publishing points in /live.
    ::chmod((httpd_->document_root() + "/live").c_str(), 0777);
    httpd_->add_config("<Location \"/live/clock/service\">\n"
                       "  KvxUtcTimingUrl http://time.test/now?iso\n</Location>\n"
                       "<Location \"/live/clock/none\">\n  KvxUtcTimingUrl none\n</Location>");
    started_ = httpd_->start();
    if(!started_)
      error_ = httpd_->last_error();
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::player_unavailable_reason()};
  }

  static std::string encoder_log() { return media_->path() + "/encoder.log"; }

  static std::string push_url(std::string const& point, bool restartable)
  {
    return httpd_->url("/live/" + point + ".isml/Streams(feed)") +
           (restartable ? "?restart_on_encoder_reconnect=true" : "");
  }

  static std::string mpd_path(std::string const& point)
  {
    return "/live/" + point + ".isml/" + point + ".mpd";
  }

  // The MPD once it lists `periods` Periods with segments in each, the
  // last holding at least `seconds` of media (a bounded wait while the
  // fragments arrive).
  static live_mpd_t wait_for_mpd(std::string const& point, std::size_t periods,
                                 double seconds = 0)
  {
    live_mpd_t mpd;
    for(int i = 0; i != 80 + int(seconds * 4); ++i)
    {
      http_answer_t const answer = http_request(httpd_->url(mpd_path(point)));
      EXPECT_LT(answer.status, 500) << answer.body << "\n" << httpd_->error_log();
      if(answer.status == 200)
      {
        mpd = read_mpd(answer.body);
        if(mpd.periods.size() >= periods && mpd.periods.back().end > 0 &&
           mpd.periods.back().seconds() >= seconds)
          return mpd;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ADD_FAILURE() << point << ": no MPD of " << periods << " Periods\n" << mpd.text << "\n"
                  << httpd_->error_log() << "\nencoders: "
                  << trov_test::read_text_file(encoder_log());
    return mpd;
  }

  // The newest segment was available no later than now (it was stored
  // before the MPD was asked for), and not long before: a player placing
  // the live edge by this MPD finds it where the encoder is, not decades
  // back (the bound leaves room for a loaded machine).
  static void expect_edge_at_now(live_mpd_t const& mpd, std::size_t period)
  {
    double const late = (now_us() - mpd.edge_us(period)) / second_us;
    EXPECT_GE(late, -0.5) << mpd.text;
    EXPECT_LE(late, 20.0) << mpd.text;
  }

  // What a reader of a point's MPD saw until it turned static: when it first
  // was, and until when the dynamic answer read last said it would hold.
  struct static_turn_t
  {
    double seen_us = -1;
    double last_dynamic_expires_us = -1;
  };

  // Reads the MPD every 250 ms until it is static or `stop` is set.
  static static_turn_t watch_for_static(std::string const& point, std::atomic<bool> const& stop)
  {
    static_turn_t turn;
    while(!stop)
    {
      http_answer_t const answer = http_request(httpd_->url(mpd_path(point)));
      EXPECT_EQ(answer.status, 200) << answer.body;
      if(read_mpd(answer.body).type == "static")
      {
        turn.seen_us = now_us();
        return turn;
      }
      std::tm tm{};
      if(::strptime(answer.header("expires").c_str(), "%a, %d %b %Y %H:%M:%S", &tm) != nullptr)
        turn.last_dynamic_expires_us = double(::timegm(&tm)) * second_us;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return turn;
  }

  static play_result_t play(std::string const& point, player_kind_t kind, double seconds,
                            std::string const& url_suffix = ".mpd", bool until_ended = false)
  {
    play_options_t options;
    options.live = true;
    options.until_ended = until_ended;
    options.target_seconds = seconds;
    options.timeout_seconds = 90;
    return play_in_browser(*httpd_, httpd_->url("/live/" + point + ".isml/" + point + url_suffix),
                           kind, options);
  }

  static void expect_played_live(play_result_t const& r, double max_latency = 20)
  {
    // The MPD tells the time: no player asks a time server elsewhere.
    ASSERT_TRUE(played_as(r, expected_playback_t().live().no_off_origin_requests()))
      << httpd_->error_log();
    // Played near the live edge: a player that took the window for long
    // gone reports a latency of decades.
    double const latency = r.tree.get<double>("latency", -1);
    EXPECT_GE(latency, 0) << r;
    EXPECT_LT(latency, max_latency) << r;
  }
};

TEST_F(mod_quillon_live_clock, times_from_zero_put_the_live_edge_at_now)
{
  // Pushing longer than the two players take on a loaded machine: a push
  // that ends while one plays gives it an MPD with an end, which
  // shaka-player no longer reports as live (it is killed at the end).
  encoder_t encoder(push_url("zero", false), 120, false, encoder_log());
  ASSERT_TRUE(encoder.started());
  live_mpd_t const mpd = wait_for_mpd("zero", 1);
  ASSERT_EQ(mpd.periods.size(), 1u) << mpd.text;
  EXPECT_NE(attribute(mpd.text.substr(0, mpd.text.find('>', mpd.text.find("<MPD"))),
                      "availabilityStartTime"), "1970-01-01T00:00:00Z") << mpd.text;
  expect_edge_at_now(mpd, 0);
  // A number template counts its segments from the same anchor.
  http_answer_t const numbered = http_request(
    httpd_->url(mpd_path("zero") + "?mpd_segment_template=number&mpd_minimum_fragment_length=2"));
  ASSERT_EQ(numbered.status, 200) << numbered.body;
  EXPECT_EQ(attribute(read_mpd(numbered.body).text, "availabilityStartTime"),
            attribute(wait_for_mpd("zero", 1).text, "availabilityStartTime"));

  expect_played_live(play("zero", player_kind_t::dash, 8));
  expect_played_live(play("zero", player_kind_t::shaka, 8));
}

TEST_F(mod_quillon_live_clock, wall_clock_times_keep_their_anchor)
{
  encoder_t encoder(push_url("wall", false), 30, true, encoder_log());
  ASSERT_TRUE(encoder.started());
  live_mpd_t const mpd = wait_for_mpd("wall", 1);
  ASSERT_EQ(mpd.periods.size(), 1u) << mpd.text;
  expect_edge_at_now(mpd, 0);
  // dash.js and shaka-player together, at the live edge and on to the end
  // of the push (ffmpeg ends its stream when its input ends).
  play_result_t shaka;
  std::atomic<bool> played{false};
  static_turn_t turn;
  std::thread watcher([&turn, &played] { turn = watch_for_static("wall", played); });
  std::thread other([&shaka] { shaka = play("wall", player_kind_t::shaka, 8, ".mpd", true); });
  play_result_t dash = play("wall", player_kind_t::dash, 8, ".mpd", true);
  other.join();
  played = true;
  watcher.join();
  for(play_result_t const* r : {&dash, &shaka})
  {
    SCOPED_TRACE(r == &dash ? "dash.js" : "shaka-player");
    // At the end a player waits while the ended point stays dynamic (an
    // encoder may still take over), its latency growing all the while.
    expect_played_live(*r, 40);
    EXPECT_TRUE(r->ended) << *r;
  }
  // The ended point is a finished presentation: a player that starts it
  // then plays it from where its window begins, decades after 1970.
  http_answer_t const ended = http_request(httpd_->url(mpd_path("wall")));
  EXPECT_EQ(attribute(ended.body.substr(0, ended.body.find('>', ended.body.find("<MPD"))), "type"),
            "static") << ended.body;
  // The players ended once the MPD was static; no dynamic answer before it
  // said it would hold past then (Expires is in whole seconds).
  ASSERT_GT(turn.seen_us, 0);
  EXPECT_LE(turn.last_dynamic_expires_us, turn.seen_us + second_us);
  play_options_t options;
  // 4 s from where it began (not to media time 4 s).
  options.live = true;
  options.target_seconds = 4;
  options.timeout_seconds = 60;
  play_result_t const late =
    play_in_browser(*httpd_, httpd_->url(mpd_path("wall")), player_kind_t::dash, options);
  EXPECT_TRUE(played_as(late, expected_playback_t().not_live()));
}

// Each kind of encoder, killed and followed 4 s later by a new one: the
// MPD's second Period begins where the new push did, on the wall clock.
TEST_F(mod_quillon_live_clock, a_new_encoder_is_a_new_period)
{
  for(bool const wall_clock : {false, true})
  {
    std::string const point = wall_clock ? "wall-restart" : "zero-restart";
    SCOPED_TRACE(point);
    encoder_t first(push_url(point, true), 30, wall_clock, encoder_log());
    ASSERT_TRUE(first.started());
    wait_for_mpd(point, 1);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    first.kill();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    double const restarted = now_us();
    encoder_t second(push_url(point, true), 30, wall_clock, encoder_log(), true);
    ASSERT_TRUE(second.started());
    live_mpd_t const mpd = wait_for_mpd(point, 2);
    ASSERT_EQ(mpd.periods.size(), 2u) << mpd.text;
    expect_edge_at_now(mpd, 1);
    // The new Period begins on the wall clock after the hole the killed
    // encoder left, once the new encoder had begun (a wall-clock stamp
    // counts from the whole second).
    double const began = mpd.availability_start_us + mpd.periods[1].start_us;
    EXPECT_GT(began, mpd.edge_us(0) + 2 * second_us) << mpd.text;
    EXPECT_GT(began, restarted - 1.5 * second_us) << mpd.text;
  }
}

// A take-over whose new encoder starts its audio 4 s after its video, 1 s
// after the first encoder died (the video's hole alone is no longer than a
// lost fragment): the new push is a Period of its own, listed once every
// track has begun it, and from then on every MPD read keeps the
// availability start, the Periods' ids and starts, and the first segment
// time of each Period, as the DVR window moves on.
TEST_F(mod_quillon_live_clock, a_take_over_whose_audio_starts_late_is_a_new_period)
{
  std::string const point = "late-audio";
  std::string const url =
    httpd_->url("/live/" + point + ".isml/Streams(feed)") + "?dvr_window_length=30";
  encoder_t first(url, 60, true, encoder_log());
  ASSERT_TRUE(first.started());
  wait_for_mpd(point, 1, 6);
  first.kill();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  encoder_t second(url, 30, true, encoder_log(), true, 4);
  ASSERT_TRUE(second.started());

  // Every MPD until 8 s after the new Period appeared.
  std::vector<live_mpd_t> mpds;
  std::size_t listed = 0;
  for(int i = 0; i != 100 && (listed == 0 || mpds.size() < listed + 16); ++i)
  {
    http_answer_t const answer = http_request(httpd_->url(mpd_path(point)));
    ASSERT_EQ(answer.status, 200) << answer.body << "\n" << httpd_->error_log();
    mpds.push_back(read_mpd(answer.body));
    if(listed == 0 && mpds.back().periods.size() == 2)
      listed = mpds.size() - 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_NE(listed, 0u) << mpds.back().text << "\nencoders: "
                        << trov_test::read_text_file(encoder_log());
  live_mpd_t const& two = mpds[listed];
  // The audio of the new Period begins about 4 s into it.
  std::regex const audio_timeline(
    "contentType=\"audio\"[\\s\\S]*?presentationTimeOffset=\"([0-9]+)\"[\\s\\S]*?"
    "<S t=\"([0-9]+)\"");
  std::string const second_period = two.text.substr(two.text.rfind("<Period"));
  std::smatch audio;
  ASSERT_TRUE(std::regex_search(second_period, audio, audio_timeline)) << second_period;
  EXPECT_GT(std::stod(audio[2]) - std::stod(audio[1]), 2.5 * 48000) << second_period;
  for(std::size_t i = 0; i != mpds.size(); ++i)
  {
    live_mpd_t const& mpd = mpds[i];
    EXPECT_EQ(mpd.availability_start_us, mpds.front().availability_start_us) << mpd.text;
    // Before it is listed, nothing of the new push is: no Period runs
    // through a hole of the take-over.
    if(i < listed)
    {
      ASSERT_EQ(mpd.periods.size(), 1u) << mpd.text;
      EXPECT_EQ(mpd.text.find("<S t=", mpd.text.find("<S t=") + 1),
                mpd.text.find("<S t=", mpd.text.find("</SegmentTimeline>")))
        << "a hole in the first Period\n" << mpd.text;
      continue;
    }
    ASSERT_EQ(mpd.periods.size(), 2u) << mpd.text;
    EXPECT_EQ(attribute(mpd.text.substr(mpd.text.rfind("<Period")), "id"),
              attribute(second_period, "id"));
    EXPECT_EQ(mpd.periods[1].start_us, two.periods[1].start_us) << mpd.text;
    EXPECT_EQ(mpd.periods[1].begin, two.periods[1].begin) << mpd.text;
  }
  expect_edge_at_now(mpds.back(), 1);
}

// An encoder that ends its push (it sends its end of stream: the point is
// stopped) and a new one 6 s later: between the two the MPD stays dynamic,
// as a player that reads a static one takes the presentation for finished
// and stops for good; the new push is a new Period.
TEST_F(mod_quillon_live_clock, an_ended_push_taken_over_stays_dynamic)
{
  std::string const point = "ended-restart";
  std::string const state_url = httpd_->url("/live/" + point + ".isml/state");
  auto stopped = [&state_url] {
    return http_request(state_url).body.find("content=\"stopped\"") != std::string::npos;
  };
  encoder_t first(push_url(point, true), 4, true, encoder_log());
  ASSERT_TRUE(first.started());
  wait_for_mpd(point, 1);
  first.wait();
  for(int i = 0; i != 40 && !stopped(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  ASSERT_TRUE(stopped()) << http_request(state_url).body;

  // The hole between the encoders, and the new one until its Period is
  // listed.
  double const restart_at = now_us() + 6 * second_us;
  std::unique_ptr<encoder_t> second;
  live_mpd_t mpd;
  for(int i = 0; i != 120 && (!second || mpd.periods.size() < 2); ++i)
  {
    if(!second && now_us() >= restart_at)
    {
      second = std::make_unique<encoder_t>(push_url(point, true), 8, true, encoder_log(), true);
      ASSERT_TRUE(second->started());
    }
    http_answer_t const answer = http_request(httpd_->url(mpd_path(point)));
    ASSERT_EQ(answer.status, 200) << answer.body << "\n" << httpd_->error_log();
    mpd = read_mpd(answer.body);
    ASSERT_EQ(mpd.type, "dynamic") << (second ? "new encoder started" : "between the encoders")
                                   << "\n" << mpd.text;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_EQ(mpd.periods.size(), 2u) << mpd.text << "\nencoders: "
                                    << trov_test::read_text_file(encoder_log());
}

// For each clock an encoder stamps, one killed while the players play
// and a new one 4 s later that pushes 25 s: the players play the one point
// together, each on into the new push. Reaching the target takes more than
// the first push and its hole can give from where the player began, and
// the new push ends soon after: a player that sits on the hole runs out of
// media. The DASH players, which may jump the hole to the new Period's
// start, must then play on in it.
// The players join a channel that has been on for a while, as viewers do.
// One that joins a stream younger than the delay it keeps behind the edge
// (dash.js: four segments) plays at the edge itself, its buffer running dry
// at every segment; after a few of those, Chromium waits for more than one
// segment ahead before it plays on, so when the encoder dies there the
// last segment never starts it again. dash.js jumps a gap only from the
// end of what it buffered, so it sits there for good, a segment before the
// hole.
TEST_F(mod_quillon_live_clock, players_play_on_into_a_new_encoder)
{
  struct case_t
  {
    player_kind_t kind;
    char const* suffix;
    double target;
    play_result_t result;
  };
  // Seconds a DASH player plays from the start of the new Period.
  constexpr double dash_into_new_period = 4;
  // Seconds of the first push stored before the players start.
  constexpr double joined_after = 12;
  for(bool const wall_clock : {true, false})
  {
    std::string const point = wall_clock ? "cross-wall" : "cross-zero";
    SCOPED_TRACE(point);
    auto first = std::make_unique<encoder_t>(push_url(point, true), 60, wall_clock, encoder_log());
    ASSERT_TRUE(first->started());
    wait_for_mpd(point, 1, joined_after);
    std::unique_ptr<encoder_t> second;
    // The new Period as first listed, before the window leaves the old one.
    live_mpd_t taken_over;
    std::thread restart([&] {
      std::this_thread::sleep_for(std::chrono::seconds(8));
      first->kill();
      std::this_thread::sleep_for(std::chrono::seconds(4));
      second =
        std::make_unique<encoder_t>(push_url(point, true), 25, wall_clock, encoder_log(), true);
      taken_over = wait_for_mpd(point, 2);
    });
    // The DASH players may jump the hole to the new Period, and from zero
    // they begin near the first push's start: the target lies well into
    // the new push either way.
    double const dash_target = 30;
    std::vector<case_t> cases = {{player_kind_t::dash, ".mpd", dash_target, {}},
                                 {player_kind_t::shaka, ".mpd", dash_target, {}},
                                 {player_kind_t::hls, ".m3u8", 24, {}}};
    std::vector<std::thread> players;
    for(case_t& c : cases)
      players.emplace_back([&c, &point] { c.result = play(point, c.kind, c.target, c.suffix); });
    for(std::thread& player : players)
      player.join();
    restart.join();
    ASSERT_TRUE(second && second->started());
    ASSERT_EQ(taken_over.periods.size(), 2u) << taken_over.text;
    // Where the new push's media begin, in seconds of the presentation.
    period_t const& new_period = taken_over.periods[1];
    double const new_media_at =
      (new_period.start_us / second_us) + (new_period.begin - new_period.offset) / new_period.timescale;
    for(case_t const& c : cases)
    {
      SCOPED_TRACE(trov_test::player_kind_name(c.kind));
      // A take-over stamped from zero is stored after what the point
      // holds, its Period starting when it arrived. The DASH players wait
      // at the hole until the new Period is listed and play it from its
      // start: behind the edge, but not decades.
      bool const behind = !wall_clock && c.kind != player_kind_t::hls;
      // Stamped from the wall clock, a player that waits at the hole until
      // the new push's first segment is stored falls behind the edge by
      // about the hole (up to 10 s), beyond the 20 s of a player at the
      // edge: shaka-player on two loaded cores ended 23.8 s behind.
      expect_played_live(c.result, behind ? 60 : 30);
      EXPECT_GE(c.result.played, c.target) << c.result;
      if(c.kind != player_kind_t::hls)
      {
        EXPECT_GE(c.result.current_time, new_media_at + dash_into_new_period)
          << std::fixed << "new Period's media at " << new_media_at << "\n" << c.result << "\n"
          << taken_over.text;
      }
    }
  }
}

TEST_F(mod_quillon_live_clock, dynamic_mpds_tell_players_the_time)
{
  struct case_t
  {
    char const* folder;
    char const* scheme;
  };
  for(case_t const& c : {case_t{"clock", "urn:mpeg:dash:utc:direct:2014"},
                         case_t{"clock/service", "urn:mpeg:dash:utc:http-iso:2014"},
                         case_t{"clock/none", nullptr}})
  {
    http_answer_t const answer =
      http_request(httpd_->url(std::string("/live/") + c.folder + "/loop.isml/loop.mpd"));
    ASSERT_EQ(answer.status, 200) << c.folder << "\n" << answer.body << httpd_->error_log();
    std::smatch m;
    bool const found = std::regex_search(answer.body, m, std::regex("<UTCTiming[^>]*>"));
    if(c.scheme == nullptr)
    {
      EXPECT_FALSE(found) << answer.body;
      continue;
    }
    ASSERT_TRUE(found) << c.folder << "\n" << answer.body;
    EXPECT_EQ(attribute(m[0], "schemeIdUri"), c.scheme) << m[0];
    std::string const value = attribute(m[0], "value");
    if(std::string(c.folder) == "clock/service")
      EXPECT_EQ(value, "http://time.test/now?iso");
    else
      EXPECT_LT(std::abs(instant_us(value) - now_us()), 5 * second_us) << value;
  }
}

} // namespace
