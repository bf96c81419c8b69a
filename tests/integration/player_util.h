#ifndef QUILLON_TESTS_INTEGRATION_PLAYER_UTIL_H
#define QUILLON_TESTS_INTEGRATION_PLAYER_UTIL_H

// Plays a stream in a real player inside headless Chromium and says what
// happened, so that a test can check that a player decoded frames:
//
//   trov_test::httpd_fixture_t httpd;            // serves the media
//   QUILLON_REQUIRE_PLAYER();                     // skips (fails under CI)
//   ...
//   play_result_t const r = play_in_browser(httpd, httpd.url("/ss/Manifest"),
//                                           player_kind_t::dash);
//   ASSERT_TRUE(played_as(r, expected_playback_t().not_live().no_failed_requests()));
//
// The page (tools/player_page.html) and the player bundles (dash.js with
// its Smooth Streaming support, hls.js, shaka-player, from
// tools/node_modules) are copied
// into the fixture's document root under /player/, so page and media share
// one origin. tools/play.mjs drives Chromium through puppeteer-core and
// prints one JSON line, which is read back here. The runs of one test
// executable reuse their Chromium browsers (support/shared_browser.h): a
// run takes one no other run is using and plays in a browser context of
// its own. played_as() checks what every run must show
// and what the test asks besides (expected_playback_t).

#include "support/httpd_fixture.h"
#include "support/shared_browser.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

// Boost's translator trips a false maybe-uninitialized warning in some
// builds (sanitizers, -O2); its JSON parser still includes the old bind
// header, which otherwise prints a note about global placeholders.
#ifndef BOOST_BIND_GLOBAL_PLACEHOLDERS
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#endif
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#pragma GCC diagnostic pop

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace trov_test {

enum class player_kind_t
{
  dash, // dash.js: MPEG-DASH and, through its plugin, Smooth Streaming
  hls,  // hls.js
  shaka // shaka-player: MPEG-DASH and HLS
};

inline char const* player_kind_name(player_kind_t kind)
{
  switch(kind)
  {
  case player_kind_t::dash:
    return "dash";
  case player_kind_t::hls:
    return "hls";
  case player_kind_t::shaka:
    return "shaka";
  }
  return "";
}

struct play_options_t
{
  /// Media time to reach, in seconds (with `live`: how far playback must
  /// advance from where it began).
  double target_seconds = 10;
  /// The whole run, browser start included; past it the run is a failure.
  double timeout_seconds = 60;
  /// A live stream: its media time does not start at 0.
  bool live = false;
  /// The run succeeds only once the media has ended (the video element's
  /// `ended`), the target reached before: a live stream played to its end.
  bool until_ended = false;
  /// The rendition to start with (-1: the player chooses). hls.js counts
  /// its levels as it lists them; dash.js and shaka-player count the video
  /// renditions from the lowest bit rate up, and hold the picture there
  /// (no adaptation) when this or `switch_level` is given.
  int start_level = -1;
  /// The rendition to switch to once `switch_at_seconds` of media time
  /// have played (-1: none); the run succeeds only when the player
  /// switched to it (dash.js, shaka-player: and frames of its picture size
  /// were decoded after that).
  int switch_level = -1;
  double switch_at_seconds = 3;
  /// A side-car subtitle file (URL) added to the video element as a
  /// <track>; empty for none.
  std::string track;
  /// dash.js, shaka-player: the subtitle track to show, the first of this
  /// language (as the player names it: "en") and MIME type ("text/vtt",
  /// "application/mp4"); each empty: any. None is shown when none fits.
  std::string text_language;
  std::string text_mime_type;
  /// dash.js, shaka-player: ClearKey content keys, "<kid hex>:<key hex>"
  /// separated by commas. The MPD signals the key system and key ids; a
  /// key itself would come from a licence server, which the tests have
  /// not, so it is handed to the player.
  std::string clear_keys;
  /// dash.js: the schemes (scheme id URIs, separated by commas) of the
  /// DASH events to report; shaka-player reports every scheme.
  std::string event_schemes;
  /// dash.js: media times (seconds) to ask its thumbnail API about once
  /// playback succeeded; the answers are the report's "thumbnails" (time,
  /// url, x, y, width, height).
  std::vector<double> thumbnail_times;
};

/// What the driver reported.
struct play_result_t
{
  /// The driver ran and printed its report (false: see `reason`).
  bool ran = false;
  /// Target reached with decoded frames rising and no error.
  bool ok = false;
  std::string reason;
  std::string player_version;
  /// Media time at the end, and how far it advanced since the first
  /// decoded frame.
  double current_time = 0;
  double played = 0;
  /// Media time when decoded frames first rose, and the start of the first
  /// range the video element buffered; -1 when there was none.
  double start_time = -1;
  double first_buffered_start = -1;
  /// The same for the video and the audio source buffers alone.
  double first_video_buffered_start = -1;
  double first_audio_buffered_start = -1;
  /// Decoded video frames at the end.
  int64_t frames = 0;
  bool frames_rose = false;
  /// The video element had ended when the run stopped.
  bool ended = false;
  /// Whether the player took the stream as live (hls.js: its playlist;
  /// dash.js, shaka-player: a dynamic presentation).
  bool live = false;
  /// The asked-for rendition switch happened.
  bool switched = false;
  /// Errors that end playback: the video element's, dash.js ERROR events,
  /// fatal hls.js errors, critical shaka-player errors.
  std::vector<std::string> errors;
  /// Recoverable player errors.
  std::vector<std::string> warnings;
  std::vector<std::string> events;
  /// The renditions the player knew.
  std::vector<std::string> levels;
  /// Renditions switched to, in order (hls.js: level indexes; dash.js:
  /// "<type> <old>-><new>"; shaka-player: "video <old>-><new>").
  std::vector<std::string> switches;
  /// Picture sizes seen, in order ("640x360").
  std::vector<std::string> video_sizes;
  /// Requests that failed or were answered with 400 or above.
  std::vector<std::string> failed_requests;
  /// Requests to another origin than the page's, which the driver refused.
  std::vector<std::string> off_origin_requests;
  /// The driver's JSON line as it was, or its whole output when it gave
  /// none.
  std::string report;
  /// The same, read (empty when it did not read): what hls.js saw of timed
  /// metadata is there ("id3Samples", "metadataCues", "dateRanges"), and
  /// the cues of subtitle and caption tracks ("textCues": track, language,
  /// start, end, text), and the DASH events dash.js and shaka-player raised
  /// ("timedEvents": source, scheme, value, id, start, duration; seconds),
  /// and dash.js's thumbnails ("thumbnails").
  boost::property_tree::ptree tree;
};

inline std::ostream& operator<<(std::ostream& out, play_result_t const& r)
{
  return out << "player report: " << r.report;
}

/// What a test asks of a run besides what every run must show (the driver
/// ran, and playback succeeded: the target reached while decoded frames
/// rose, no error). Each setter adds a condition:
///
///   expected_playback_t().live().played_at_least(25).no_off_origin_requests()
struct expected_playback_t
{
  /// The player took the stream as live (1), or not (0); -1: either.
  int live_ = -1;
  bool ended_ = false;
  bool switched_ = false;
  double media_time_ = -1;
  double played_ = -1;
  int64_t frames_ = -1;
  bool no_failed_requests_ = false;
  bool no_off_origin_requests_ = false;

  expected_playback_t& live(bool yes = true)
  {
    live_ = yes ? 1 : 0;
    return *this;
  }
  expected_playback_t& not_live() { return live(false); }
  /// The video element ended: the stream played to its end.
  expected_playback_t& ended()
  {
    ended_ = true;
    return *this;
  }
  /// The asked-for rendition switch happened.
  expected_playback_t& switched()
  {
    switched_ = true;
    return *this;
  }
  /// The media time at the end is at least `seconds`.
  expected_playback_t& media_time_at_least(double seconds)
  {
    media_time_ = seconds;
    return *this;
  }
  /// Playback advanced at least `seconds` from the first decoded frame.
  expected_playback_t& played_at_least(double seconds)
  {
    played_ = seconds;
    return *this;
  }
  /// At least `count` video frames were decoded.
  expected_playback_t& frames_at_least(int64_t count)
  {
    frames_ = count;
    return *this;
  }
  /// No request failed or was answered with 400 or above.
  expected_playback_t& no_failed_requests()
  {
    no_failed_requests_ = true;
    return *this;
  }
  /// The player asked nothing of another origin (a time server elsewhere,
  /// say).
  expected_playback_t& no_off_origin_requests()
  {
    no_off_origin_requests_ = true;
    return *this;
  }
};

/// Whether `r` shows what every run must and what `want` asks, naming
/// each condition that does not hold, then the driver's report:
///
///   ASSERT_TRUE(played_as(r, expected_playback_t().ended())) << httpd_->error_log();
inline ::testing::AssertionResult played_as(play_result_t const& r,
                                         expected_playback_t const& want = expected_playback_t())
{
  std::ostringstream missing;
  auto const check = [&missing](bool holds, auto const&... what) {
    if(!holds)
      ((missing << what), ...) << "\n";
  };
  check(r.ran, "the driver did not run: ", r.reason);
  if(r.ran)
  {
    check(r.ok, "playback did not succeed: ", r.reason);
    // Playback counts only when decoded frames rise.
    check(r.frames_rose, "decoded video frames did not rise");
    check(r.errors.empty(), "the player or the video element reported an error");
    check(want.live_ < 0 || r.live == (want.live_ == 1),
          want.live_ == 1 ? "the player did not take the stream as live"
                          : "the player took the stream as live");
    check(!want.ended_ || r.ended, "the media did not end");
    check(!want.switched_ || r.switched, "the rendition switch asked for did not happen");
    check(want.media_time_ < 0 || r.current_time >= want.media_time_, "media time ",
          r.current_time, " s, not at least ", want.media_time_, " s");
    check(want.played_ < 0 || r.played >= want.played_, "played ", r.played,
          " s, not at least ", want.played_, " s");
    check(want.frames_ < 0 || r.frames >= want.frames_, r.frames,
          " decoded frames, not at least ", want.frames_);
    check(!want.no_failed_requests_ || r.failed_requests.empty(), "requests failed");
    check(!want.no_off_origin_requests_ || r.off_origin_requests.empty(),
          "requests went to another origin");
  }
  if(missing.str().empty())
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << missing.str() << r;
}

/// Where the driver and its npm packages live.
inline std::string player_tools_dir() { return QUILLON_TEST_TOOLS_DIR; }

inline char const* chromium_binary() { return "/usr/bin/chromium"; }

/// Why a player cannot run here; empty when it can.
inline std::string player_unavailable_reason()
{
  if(!run_quietly("node --version"))
    return "node is not installed";
  if(::access(chromium_binary(), X_OK) != 0)
    return std::string("no chromium at ") + chromium_binary();
  std::string const modules = player_tools_dir() + "/node_modules/";
  for(char const* package : { "puppeteer-core", "dashjs", "hls.js", "shaka-player" })
    if(::access((modules + package + "/package.json").c_str(), R_OK) != 0)
      return std::string("the npm package ") + package + " is not installed in " +
             player_tools_dir() + " (run scripts/setup-node-tools)";
  return std::string();
}

/// Skips the current test when a player cannot run (fails under CI).
#define QUILLON_REQUIRE_PLAYER()                                               \
  do                                                                           \
  {                                                                            \
    std::string const player_missing_ = ::trov_test::player_unavailable_reason(); \
    if(!player_missing_.empty())                                               \
      QUILLON_SKIP_WITHOUT_PEER(player_missing_);                              \
  } while(0)

/// The page's path on the fixture.
inline std::string player_page_path() { return "/player/index.html"; }

/// Puts the page and the player bundles into the fixture's document root
/// (again each time: cheap, and a test may have rewritten them). A file
/// that is already there as it should be is left alone, so that players
/// started in parallel never see one of them rewritten under them. False
/// when one of them cannot be read.
inline bool install_player_page(httpd_fixture_t& fixture)
{
  struct file_t
  {
    std::string from;
    char const* to;
  };
  std::string const modules = player_tools_dir() + "/node_modules/";
  file_t const files[] = {
    { player_tools_dir() + "/player_page.html", "player/index.html" },
    // dash.js's build for current browsers (it also ships one for old ones).
    { modules + "dashjs/dist/modern/umd/dash.all.min.js", "player/dash.all.min.js" },
    { modules + "dashjs/dist/modern/umd/dash.mss.min.js", "player/dash.mss.min.js" },
    { modules + "hls.js/dist/hls.min.js", "player/hls.min.js" },
    { modules + "shaka-player/dist/shaka-player.compiled.js",
      "player/shaka-player.compiled.js" },
  };
  for(file_t const& file : files)
  {
    std::string const bytes = read_text_file(file.from);
    if(bytes.empty())
      return false;
    if(read_text_file(fixture.document_root() + "/" + file.to) != bytes)
      fixture.write_document(file.to, bytes);
  }
  return true;
}

namespace detail {

inline std::string shell_quoted(std::string const& text)
{
  std::string quoted = "'";
  for(char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline std::vector<std::string> json_texts(boost::property_tree::ptree const& tree,
                                           char const* name)
{
  std::vector<std::string> texts;
  if(auto const list = tree.get_child_optional(name))
    for(auto const& item : *list)
      texts.push_back(item.second.data());
  return texts;
}

} // namespace detail

/// The browsers the player runs of this executable share.
inline shared_browser_t& player_browser()
{
  static shared_browser_t browser(player_tools_dir(), chromium_binary());
  return browser;
}

/// The driver's command line for one run, in `browser` (a DevTools
/// WebSocket URL; empty: the driver starts a browser of its own).
inline std::string play_command(httpd_fixture_t& fixture,
                                std::string const& url,
                                player_kind_t kind,
                                play_options_t const& options,
                                std::string const& browser)
{
  std::ostringstream command;
  command << "cd " << detail::shell_quoted(player_tools_dir()) << " && timeout -k 10 "
          << static_cast<int>(options.timeout_seconds) + 60 << " node play.mjs"
          << " --page " << detail::shell_quoted(fixture.url(player_page_path()))
          << " --src " << detail::shell_quoted(url)
          << " --player " << player_kind_name(kind)
          << " --target " << options.target_seconds
          << " --timeout " << options.timeout_seconds;
  if(browser.empty())
    command << " --chromium " << chromium_binary();
  else
    command << " --browser " << detail::shell_quoted(browser);
  if(options.live)
    command << " --live";
  if(options.until_ended)
    command << " --until-ended";
  if(options.start_level >= 0)
    command << " --start-level " << options.start_level;
  if(options.switch_level >= 0)
    command << " --switch-level " << options.switch_level
            << " --switch-at " << options.switch_at_seconds;
  if(!options.track.empty())
    command << " --track " << detail::shell_quoted(options.track);
  if(!options.text_language.empty())
    command << " --text-language " << detail::shell_quoted(options.text_language);
  if(!options.text_mime_type.empty())
    command << " --text-mime-type " << detail::shell_quoted(options.text_mime_type);
  if(!options.clear_keys.empty())
    command << " --clearkeys " << detail::shell_quoted(options.clear_keys);
  if(!options.event_schemes.empty())
    command << " --event-schemes " << detail::shell_quoted(options.event_schemes);
  if(!options.thumbnail_times.empty())
  {
    command << " --thumbnail-times ";
    for(std::size_t i = 0; i != options.thumbnail_times.size(); ++i)
      command << (i == 0 ? "" : ",") << options.thumbnail_times[i];
  }
  // Only the report goes to standard output; what Chromium says on
  // standard error is left out.
  command << " 2>/dev/null";
  return command.str();
}

namespace detail {

/// A run that could not reach the browser, or that ended without a clean
/// verdict (a timeout, a protocol failure), may have found the browser
/// dead or left it wedged: the next run gets another one.
inline bool browser_suspect(std::string const& output)
{
  for(char const* reason : { "\"reason\":\"cannot ", "\"reason\":\"timed out" })
    if(output.find(reason) != std::string::npos)
      return true;
  return output.find("{\"ok\"") == std::string::npos;
}

inline bool browser_unreachable(std::string const& output)
{
  return output.find("\"reason\":\"cannot reach the browser") != std::string::npos;
}

} // namespace detail

/// Runs the driver in a browser of the executable's, once more in a new
/// one when the browser could not be reached (it had died), and returns
/// its output.
inline std::string run_player(httpd_fixture_t& fixture,
                              std::string const& url,
                              player_kind_t kind,
                              play_options_t const& options)
{
  std::string output;
  for(int attempt = 0; attempt != 2; ++attempt)
  {
    shared_browser_t::browser_t browser = player_browser().take();
    output.clear();
    run_capturing(play_command(fixture, url, kind, options, browser->endpoint()), output);
    player_browser().give_back(std::move(browser), detail::browser_suspect(output));
    if(!detail::browser_unreachable(output))
      break;
  }
  return output;
}

/// Plays `url` (on `fixture`, so the page shares its origin) and returns
/// what the driver reported. Never hangs: the driver gives up after the
/// options' timeout, and is killed some time after that.
inline play_result_t play_in_browser(httpd_fixture_t& fixture,
                                     std::string const& url,
                                     player_kind_t kind,
                                     play_options_t const& options = play_options_t())
{
  play_result_t result;
  if(!install_player_page(fixture))
  {
    result.reason = "cannot copy the player page and bundles from " + player_tools_dir();
    return result;
  }
  std::string const output = run_player(fixture, url, kind, options);
  // The report is the last line that starts as one.
  std::istringstream lines(output);
  for(std::string line; std::getline(lines, line);)
    if(line.rfind("{\"ok\"", 0) == 0)
      result.report = line;
  if(result.report.empty())
  {
    result.reason = "the driver gave no report";
    result.report = output;
    return result;
  }

  boost::property_tree::ptree tree;
  try
  {
    std::istringstream in(result.report);
    boost::property_tree::read_json(in, tree);
  }
  catch(std::exception const& e)
  {
    result.reason = std::string("the driver's report is not JSON: ") + e.what();
    return result;
  }
  result.ran = true;
  result.ok = tree.get<std::string>("ok", "") == "true";
  result.reason = tree.get<std::string>("reason", "");
  result.player_version = tree.get<std::string>("playerVersion", "");
  result.current_time = tree.get<double>("currentTime", 0);
  result.played = tree.get<double>("played", 0);
  result.start_time = tree.get<double>("startTime", -1);
  result.first_buffered_start = tree.get<double>("firstBufferedStart", -1);
  result.first_video_buffered_start = tree.get<double>("firstSourceBufferedStart.video", -1);
  result.first_audio_buffered_start = tree.get<double>("firstSourceBufferedStart.audio", -1);
  result.frames = tree.get<int64_t>("frames", 0);
  result.frames_rose = tree.get<std::string>("framesRose", "") == "true";
  result.ended = tree.get<std::string>("ended", "") == "true";
  result.live = tree.get<std::string>("live", "") == "true";
  result.switched = tree.get<std::string>("switched", "") == "true";
  result.errors = detail::json_texts(tree, "errors");
  result.warnings = detail::json_texts(tree, "warnings");
  result.events = detail::json_texts(tree, "events");
  result.levels = detail::json_texts(tree, "levels");
  result.switches = detail::json_texts(tree, "switches");
  result.video_sizes = detail::json_texts(tree, "videoSizes");
  result.failed_requests = detail::json_texts(tree, "failedRequests");
  result.off_origin_requests = detail::json_texts(tree, "offOriginRequests");
  result.tree = tree;
  return result;
}

} // namespace trov_test

#endif
