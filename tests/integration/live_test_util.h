#ifndef QUILLON_TESTS_INTEGRATION_LIVE_TEST_UTIL_H
#define QUILLON_TESTS_INTEGRATION_LIVE_TEST_UTIL_H

// Reading a live presentation as a player reloads it: the window of an HLS
// media playlist (its media sequence and segment URIs), the segments
// mpd-parser derives from an MPD and the newest chunks of a Smooth
// Streaming manifest, and whether successive reloads of a playlist or MPD
// go on where the previous one was, with every segment keeping its number
// (or sequence), its URI and its times.

#include "module_test_util.h"
#include "mp4/mp4_test_media.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace trov_test {

/// One segment of a reload: its number (HLS: media sequence), the URI the
/// document names it by, and (MPD) its start and duration in seconds.
struct live_segment_t
{
  uint64_t number = 0;
  std::string uri;
  double start = 0;
  double duration = 0;
};

/// The segments of one reload of one playlist or representation, in order.
using live_window_t = std::vector<live_segment_t>;

/// The window of an HLS media playlist: EXT-X-MEDIA-SEQUENCE (0 when
/// absent) numbers its first URI, and each next URI one more.
inline live_window_t hls_window(std::string const& playlist)
{
  std::string const tag = "#EXT-X-MEDIA-SEQUENCE:";
  uint64_t number = 0;
  for(std::string const& line : lines_of(playlist))
  {
    if(line.rfind(tag, 0) == 0)
      number = std::stoull(line.substr(tag.size()));
  }
  live_window_t window;
  for(std::string const& uri : uris_of(playlist))
    window.push_back({ number++, uri, 0, 0 });
  return window;
}

/// The seconds an HLS media playlist lists: its EXTINF durations added up.
inline double listed_seconds(std::string const& playlist)
{
  double seconds = 0;
  std::smatch match;
  static std::regex const extinf("^#EXTINF:([0-9.]+)");
  for(std::string const& line : lines_of(playlist))
    if(std::regex_search(line, match, extinf))
      seconds += std::stod(match[1].str());
  return seconds;
}

/// The state a publishing point's state page names ("started",
/// "stopped", ...); empty where it names none.
inline std::string state_in(std::string const& page)
{
  std::smatch match;
  static std::regex const state("name=\"state\"\\s+content=\"([a-z]+)\"");
  return std::regex_search(page, match, state) ? match[1].str() : std::string();
}

/// The window of an HLS media playlist as a player's parser reads it
/// (m3u8-parser, tools/m3u8_parse.mjs): its media sequence numbers its
/// first segment, and each next segment one more. A warning of the parser
/// fails the test.
inline live_window_t m3u8_parser_window(temp_folder_t& folder, std::string const& playlist)
{
  std::string const file = folder.write_file("reload.m3u8", playlist);
  ptree const parsed = parse_json(run_command(
    "node '" + std::string(QUILLON_TEST_TOOLS_DIR) + "/m3u8_parse.mjs' '" + file + "'"));
  EXPECT_EQ(parsed.get_child("warnings").size(), 0u) << playlist;
  ptree const& manifest = parsed.get_child("manifest");
  uint64_t number = manifest.get<uint64_t>("mediaSequence", 0);
  live_window_t window;
  if(auto const segments = manifest.get_child_optional("segments"))
  {
    for(auto const& segment : *segments)
      window.push_back({ number++, segment.second.get<std::string>("uri"), 0, 0 });
  }
  return window;
}

/// The URIs of the media playlists a master playlist names: its variants
/// and the URI attributes of its EXT-X-MEDIA renditions.
inline std::vector<std::string> media_playlists_of(std::string const& master)
{
  std::vector<std::string> uris = uris_of(master);
  for(std::string const& line : lines_of(master))
  {
    std::size_t const at = line.find("URI=\"");
    if(line.rfind("#EXT-X-MEDIA:", 0) != 0 || at == std::string::npos)
      continue;
    std::size_t const end = line.find('"', at + 5);
    uris.push_back(line.substr(at + 5, end - at - 5));
  }
  return uris;
}

/// Every media playlist and segment of the HLS presentation whose master
/// playlist is `base` + `master` that does not answer 200, with its status
/// (the master's own failure as "master"); empty when every one answers.
inline std::map<std::string, int> failing_hls_requests(std::string const& base,
                                                       std::string const& master)
{
  http_answer_t const top = http_request(base + master);
  if(top.status != 200)
    return {{"master", top.status}};
  std::map<std::string, int> failing;
  for(std::string const& uri : media_playlists_of(top.body))
  {
    http_answer_t const playlist = http_request(base + uri);
    if(playlist.status != 200)
      failing[uri] = playlist.status;
    for(std::string const& segment : uris_of(playlist.body))
    {
      int const status = http_request(base + segment, "-o /dev/null").status;
      if(status != 200)
        failing[segment] = status;
    }
  }
  return failing;
}

/// The number a segment URI "...-<number>.m4s[?query]" ends in.
inline uint64_t number_in(std::string const& uri)
{
  std::string const path = uri.substr(0, uri.find('?'));
  std::size_t const dash = path.rfind('-');
  return std::stoull(path.substr(dash + 1, path.rfind('.') - dash - 1));
}

/// The segments mpd-parser (tools/mpd_parse.mjs) derives from an MPD, by
/// the name of the representation's playlist; each URI as the MPD makes
/// it, relative to the MPD. The parser counts the segments of a number
/// template from 0: their numbers are read from their URIs.
inline std::map<std::string, live_window_t> mpd_windows(temp_folder_t& folder,
                                                       std::string const& mpd)
{
  bool const numbered = mpd.find("$Number$") != std::string::npos;
  // A file of its own for each call: tests read points side by side.
  static std::atomic<unsigned> calls{0};
  std::string const file =
    folder.write_file("reload-" + std::to_string(calls++) + ".mpd", mpd);
  std::string const json = run_command(
    "node '" + std::string(QUILLON_TEST_TOOLS_DIR) + "/mpd_parse.mjs' '" + file + "'");
  std::remove(file.c_str());
  ptree const parsed = parse_json(json);
  std::string const base = "http://origin.test/media/";
  std::map<std::string, live_window_t> windows;
  for(auto const& playlist : parsed.get_child("playlists"))
  {
    live_window_t& window = windows[playlist.second.get<std::string>("name")];
    for(auto const& s : playlist.second.get_child("segments"))
    {
      std::string uri = s.second.get<std::string>("resolvedUri");
      if(uri.rfind(base, 0) == 0)
        uri.erase(0, base.size());
      window.push_back({ numbered ? number_in(uri) : s.second.get<uint64_t>("number"), uri,
                         s.second.get<double>("presentationTime"),
                         s.second.get<double>("duration") });
    }
  }
  return windows;
}

/// The chunks of one stream of a Smooth Streaming manifest: what its
/// fragment URLs need, and the start time of each chunk.
struct smooth_stream_t
{
  std::string name;
  std::string bitrate;
  std::vector<uint64_t> times;
};

/// The chunks of each StreamIndex of a Smooth Streaming manifest (its first
/// quality level): chunk times run on from each t by d, r times (r absent:
/// once).
inline std::vector<smooth_stream_t> smooth_streams(std::string const& manifest)
{
  auto attribute = [](std::string const& element, std::string const& name) {
    std::size_t const at = element.find(" " + name + "=\"");
    if(at == std::string::npos)
      return std::string();
    std::size_t const begin = at + name.size() + 3;
    return element.substr(begin, element.find('"', begin) - begin);
  };
  std::vector<smooth_stream_t> streams;
  for(std::size_t at = manifest.find("<StreamIndex"); at != std::string::npos;
      at = manifest.find("<StreamIndex", at + 1))
  {
    std::size_t const end = manifest.find("</StreamIndex>", at);
    std::string const index = manifest.substr(at, end - at);
    smooth_stream_t stream;
    stream.name = attribute(index.substr(0, index.find('>')), "Name");
    stream.bitrate = attribute(index.substr(index.find("<QualityLevel")), "Bitrate");
    uint64_t next = 0;
    for(std::size_t c = index.find("<c "); c != std::string::npos; c = index.find("<c ", c + 1))
    {
      std::string const element = index.substr(c, index.find('>', c) - c);
      std::string const t = attribute(element, "t");
      std::string const r = attribute(element, "r");
      uint64_t const d = std::stoull(attribute(element, "d"));
      next = t.empty() ? next : std::stoull(t);
      for(uint64_t i = 0, repeat = r.empty() ? 1 : std::stoull(r); i != repeat; ++i, next += d)
        stream.times.push_back(next);
    }
    streams.push_back(stream);
  }
  return streams;
}

/// Where a window ends: one past its last number, or (by time) where its
/// last segment ends.
inline double window_end(live_window_t const& window, bool numbered)
{
  if(window.empty())
    return 0;
  return numbered ? double(window.back().number + 1) : window.back().start + window.back().duration;
}

inline double window_begin(live_window_t const& window, bool numbered)
{
  return numbered ? double(window.front().number) : window.front().start;
}

/// Successive reloads of one playlist or representation go on where the
/// previous one was: no reload is empty; within one each segment has a URI
/// of its own and follows the one before (the next number; with times: it
/// starts where that one ends); a reload begins and ends no earlier than
/// the one before and leaves no gap after it; and a segment two reloads
/// share keeps its number, URI and times, and the end moved on over the
/// reloads. `numbered`: segments are known by their numbers (HLS media
/// sequence, an MPD's $Number$); else by their URIs (an MPD's $Time$,
/// whose numbers mean nothing).
inline void expect_continuous(std::string const& what, std::vector<live_window_t> const& reloads,
                              bool numbered)
{
  SCOPED_TRACE(what);
  ASSERT_GE(reloads.size(), 2u);
  std::map<std::string, live_segment_t> seen;
  live_window_t const* previous = nullptr;
  for(std::size_t r = 0; r != reloads.size(); ++r)
  {
    SCOPED_TRACE("reload " + std::to_string(r));
    live_window_t const& window = reloads[r];
    ASSERT_FALSE(window.empty());
    std::map<std::string, uint64_t> uris;
    for(std::size_t i = 0; i != window.size(); ++i)
    {
      live_segment_t const& s = window[i];
      EXPECT_TRUE(uris.emplace(s.uri, s.number).second) << s.uri << " twice";
      if(i != 0)
      {
        EXPECT_TRUE(!numbered || s.number == window[i - 1].number + 1) << s.uri;
        EXPECT_NEAR(s.start, window[i - 1].start + window[i - 1].duration, 0.001) << s.uri;
      }
      std::string const key = numbered ? std::to_string(s.number) : s.uri;
      auto const known = seen.emplace(key, s);
      if(!known.second)
      {
        EXPECT_EQ(s.uri, known.first->second.uri) << "number " << s.number;
        EXPECT_TRUE(!numbered || s.number == known.first->second.number) << s.uri;
        EXPECT_NEAR(s.start, known.first->second.start, 0.001) << s.uri;
        EXPECT_NEAR(s.duration, known.first->second.duration, 0.001) << s.uri;
      }
    }
    if(previous != nullptr)
    {
      EXPECT_GE(window_begin(window, numbered), window_begin(*previous, numbered));
      EXPECT_LE(window_begin(window, numbered), window_end(*previous, numbered) + 0.001)
        << "a gap after the last reload";
      EXPECT_GE(window_end(window, numbered), window_end(*previous, numbered));
    }
    previous = &window;
  }
  EXPECT_GT(window_end(reloads.back(), numbered), window_end(reloads.front(), numbered))
    << "the live edge stood";
}

} // namespace trov_test

#endif
