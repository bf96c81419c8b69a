// Live publishing points read through the real module while the test,
// as the encoder, posts ffmpeg's fragments into them one request each (so
// the live edge is exactly where the test puts it):
// - in Smooth, HLS, HDS and DASH a fragment past the live edge answers the
//   output's "not yet available" status, a purged one its "not found" (too
//   old) status, and one whose row is stored but whose media bytes are gone
//   its "missing" status; a second location, over the same folder, sets
//   every one of them with the status directives;
// - after the encoder's end of stream the presentation ends (EXT-X-ENDLIST,
//   no IsLive, the MPD's end) with every listed fragment readable, and with
//   archiving the presentation runs from 0 to the end;
// - a fragment that has left the DVR window but is still stored is served;
// - a fragment read back holds the samples pushed: mp4box.js extracts both;
// - readers are answered while an encoder's request is open and storing;
// - Smooth's look-ahead: the newest fragment of a running stream waits
//   (412) until the next one is stored, then carries it in its tfrf.

#include "ingest_test_util.h"
#include "live_push_util.h"
#include "live_test_util.h"
#include "module_test_util.h"
#include "pushed_live_suite.h"
#include "smooth_test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::run_capturing;
using trov_test::uris_of;
using trov_test::xml_attribute;

// The pushed stream: 8 fragments of 2 s (a group of pictures each).
constexpr int stored_fragments = 8;
constexpr uint64_t fragment_seconds = 2;
// Smooth Streaming's timescale (100 ns units).
constexpr uint64_t hns = 10000000;

// What the status directives of the second location set; none is any
// output's default.
constexpr int strict_not_found = 409;
constexpr int strict_missing = 502;
constexpr int strict_not_available = 504;

// The outputs and their statuses in the module's default configuration.
enum class output_t { smooth, hls, hds, dash };

struct statuses_t
{
  int not_found;
  int missing;
  int not_available;
};

statuses_t default_statuses(output_t output)
{
  switch(output)
  {
  case output_t::smooth: return { 404, 404, 412 };
  case output_t::hls: return { 404, 404, 404 };
  case output_t::hds: return { 404, 503, 503 };
  case output_t::dash: return { 410, 404, 404 };
  }
  return {};
}

char const* name_of(output_t output)
{
  switch(output)
  {
  case output_t::smooth: return "smooth";
  case output_t::hls: return "hls";
  case output_t::hds: return "hds";
  case output_t::dash: return "dash";
  }
  return "";
}

output_t const outputs[] = { output_t::smooth, output_t::hls, output_t::hds, output_t::dash };

// The options of every publishing point's first push: a DVR window of 6 s,
// HLS and HDS on the 2-second grid of the pushed fragments.
std::string const point_options =
  "dvr_window_length=6&hls_minimum_fragment_length=2&hds_minimum_fragment_length=2";

// Runs `sql` on a publishing point's database as another writer would.
void sqlite_write(std::string const& db, std::string const& sql)
{
  std::string output;
  EXPECT_TRUE(run_capturing("sqlite3 '" + db + "' '" + sql + "'", output)) << output;
}

// The two locations that serve the publishing points' folder.
struct location_t
{
  char const* path;
  bool strict;
};

location_t const locations[] = { { "/live", false }, { "/strict", true } };

int expected_status(output_t output, location_t const& location, int statuses_t::*which)
{
  if(location.strict)
  {
    statuses_t const strict = { strict_not_found, strict_missing, strict_not_available };
    return strict.*which;
  }
  return default_statuses(output).*which;
}

// The URLs of one fragment of the single video track of a publishing
// point in each output, read from the point's manifests once: the Smooth
// manifest's Url template, the HLS media playlist's segment URIs (their
// number is the fragment's on the 2-second grid, plus 1), the HDS
// manifest's media URL (fragments numbered likewise) and the MPD's
// SegmentTemplate (by $Time$).
struct fragment_urls_t
{
  std::string smooth_template;
  std::string smooth_bitrate;
  std::string hls_media;
  std::string hls_segment; // one segment URI, its number as "%"
  std::string hds_media;
  std::string dash_init;
  std::string dash_media; // $Time$ as "%"
  uint64_t dash_timescale = 0;
  std::string error;

  /// The path of fragment `index` in `output` below the point's URL.
  std::string path(output_t output, uint64_t index) const
  {
    switch(output)
    {
    case output_t::smooth:
    {
      std::string url = smooth_template;
      url = std::regex_replace(url, std::regex("\\{bitrate\\}"), smooth_bitrate);
      return std::regex_replace(url, std::regex("\\{start time\\}"),
                                std::to_string(index * fragment_seconds * hns));
    }
    case output_t::hls: // media sequence numbers count from 1
      return std::regex_replace(hls_segment, std::regex("%"), std::to_string(index + 1));
    case output_t::hds: // and so do HDS fragment numbers
      return hds_media + "Seg1-Frag" + std::to_string(index + 1);
    case output_t::dash:
      return std::regex_replace(dash_media, std::regex("%"),
                                std::to_string(index * fragment_seconds * dash_timescale));
    }
    return "";
  }
};

class mod_quillon_live_status : public trov_test::pushed_live_suite_t<mod_quillon_live_status>
{
protected:
  static void SetUpTestSuite()
  {
    if(!make_pushed_fragments("quillon-live-status",
                              "-f lavfi -i testsrc2=size=320x180:rate=25 -t " +
                                std::to_string(stored_fragments * fragment_seconds) +
                                " -c:v libx264 -preset veryfast -bf 2 -g 50 -keyint_min 50"
                                " -sc_threshold 0 -pix_fmt yuv420p",
                              stored_fragments))
      return;
    std::string output;
    if(!note_media(trov_test::make_with_ffmpeg("-i " + pushed_file() + " -c copy -f ismv",
                                               media_->path() + "/smooth.ismv", output),
                   output))
      return;
    if(!trov_test::httpd_available())
      return;
    httpd_ = new trov_test::httpd_fixture_t;
    httpd_->write_document("live/.keep", "");
    ::chmod((httpd_->document_root() + "/live").c_str(), 0777);
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_->add_config("<Location /live>\n  KvxHandleIsm On\n  KvxAllowWrites On\n</Location>");
    // The same publishing points, with every fragment status set.
    std::string strict = "Alias /strict \"" + httpd_->document_root() + "/live\"\n"
                         "<Location /strict>\n  KvxHandleIsm On\n";
    for(char const* family : { "Iss", "Hls", "Hds", "Mpd" })
      strict += std::string("  Trov") + family + "FragmentNotFound " +
                std::to_string(strict_not_found) + "\n  Trov" + family + "FragmentMissing " +
                std::to_string(strict_missing) + "\n  Trov" + family +
                "FragmentNotAvailable " + std::to_string(strict_not_available) + "\n";
    httpd_->add_config(strict + "</Location>");
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::missing_program("sqlite3 -version", "no sqlite3"),
             trov_test::missing_program("python3 --version", "no python3"),
             trov_test::mp4box_unavailable_reason(),
             trov_test::m3u8_parser_unavailable_reason() };
  }

  static std::string live_dir() { return httpd_->document_root() + "/live"; }

  /// The URL of `path` below publishing point `point` in `location`.
  static std::string point_url(std::string const& point, std::string const& path,
                               char const* location = "/live")
  {
    return httpd_->url(std::string(location) + "/" + point + ".isml/" + path);
  }

  /// The name of the one stream pushed into `point` (and of its media file,
  /// which lies in the folder all points share).
  static std::string stream_of(std::string const& point) { return point + "-cam"; }

  /// Posts `body` as a request of the encoder of `point`'s stream.
  static void post(std::string const& point, std::string const& body,
                  std::string const& query = "")
  {
    std::string const file = media_->write_file("body-" + point, body);
    http_answer_t const answer =
      http_request(point_url(point, "Streams(" + stream_of(point) + ")" + query),
                   "--data-binary @" + file);
    EXPECT_EQ(answer.status, 200) << answer.body;
  }

  /// Pushes fragments [first, last) into `point`, each in its own request;
  /// the first request of a point carries its options in `query`.
  static void push(std::string const& point, int first, int last,
                   std::string const& query = "")
  {
    for(int i = first; i != last; ++i)
      post(point, pushed_->init + pushed_->fragments[static_cast<std::size_t>(i)],
           i == first ? query : "");
  }

  /// Ends the stream of `point` as an encoder does.
  static void end_stream(std::string const& point)
  {
    post(point, pushed_->init + trov_test::empty_mfra);
  }

  /// The body of `path` below `point`, expected to answer 200.
  static std::string document(std::string const& point, std::string const& path)
  {
    http_answer_t const answer = http_request(point_url(point, path));
    EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
    return answer.body;
  }

  /// Where the fragments of `point` are, read from its four manifests.
  static fragment_urls_t fragment_urls(std::string const& point)
  {
    fragment_urls_t urls;
    std::string const smooth = document(point, "Manifest");
    urls.smooth_template = xml_attribute(smooth, "Url");
    urls.smooth_bitrate = xml_attribute(smooth, "Bitrate");

    std::vector<std::string> const media = uris_of(document(point, point + ".m3u8"));
    if(!media.empty())
      urls.hls_media = media.front();
    std::string const playlist = document(point, urls.hls_media);
    std::smatch sequence;
    std::vector<std::string> const segments = uris_of(playlist);
    if(std::regex_search(playlist, sequence, std::regex("#EXT-X-MEDIA-SEQUENCE:(\\d+)")) &&
       !segments.empty())
    {
      std::smatch number;
      std::string const& uri = segments.front();
      if(std::regex_search(uri, number, std::regex("(\\d+)(\\.[a-z0-9]+)$")) &&
         number[1] == sequence[1].str())
        urls.hls_segment = number.prefix().str() + "%" + number[2].str();
    }

    std::string const hds = document(point, point + ".f4m");
    std::smatch attribute;
    if(std::regex_search(hds, attribute, std::regex("<media[^>]* url=\"([^\"]+)\"")))
      urls.hds_media = attribute[1];

    std::string const mpd = document(point, point + ".mpd");
    std::string representation;
    if(std::regex_search(mpd, attribute, std::regex("<Representation[^>]* id=\"([^\"]+)\"")))
      representation = attribute[1];
    std::string base;
    if(std::regex_search(mpd, attribute, std::regex("<BaseURL>([^<]*)</BaseURL>")))
      base = attribute[1];
    if(std::regex_search(mpd, attribute, std::regex("<SegmentTemplate[^>]*>")))
    {
      std::string const element = attribute[0];
      urls.dash_timescale = std::stoull("0" + xml_attribute(element, "timescale"));
      auto fill = [&representation, &base](std::string text) {
        return base + std::regex_replace(text, std::regex("\\$RepresentationID\\$"),
                                         representation);
      };
      urls.dash_init = fill(xml_attribute(element, "initialization"));
      urls.dash_media = std::regex_replace(fill(xml_attribute(element, "media")),
                                           std::regex("\\$Time\\$"), "%");
    }
    if(urls.smooth_template.empty() || urls.hls_segment.empty() || urls.hds_media.empty() ||
       urls.dash_media.empty() || urls.dash_timescale == 0)
      urls.error = "fragment URLs not found in\n" + smooth + "\n" + playlist + "\n" + hds +
                   "\n" + mpd;
    return urls;
  }

  /// Expects fragment `index` of `point` to answer `which` of the statuses
  /// in every output and both locations.
  static void expect_fragment_status(std::string const& point, fragment_urls_t const& urls,
                                     uint64_t index, int statuses_t::*which,
                                     std::vector<output_t> const& asked = { std::begin(outputs),
                                                                           std::end(outputs) })
  {
    for(output_t output : asked)
    {
      for(location_t const& location : locations)
      {
        std::string const path = urls.path(output, index);
        SCOPED_TRACE(std::string(name_of(output)) + " " + location.path + " " + path);
        http_answer_t const answer = http_request(point_url(point, path, location.path));
        EXPECT_EQ(answer.status, expected_status(output, location, which)) << answer.body;
      }
    }
  }

  /// The HDS bootstrap of a point as tools/hds_summary.py reads it (the
  /// manifest's inline one, or the one it names): the stream type, the
  /// fragments listed (their first number and count) and whether it ends
  /// the presentation.
  struct hds_bootstrap_t
  {
    std::string stream_type;
    uint64_t first = 0;
    uint64_t count = 0;
    bool ended = false;
    std::string summary;
  };

  static std::string hds_summary(char const* kind, std::string const& body)
  {
    std::string const file = media_->write_file("hds-summary.in", body);
    std::string output;
    EXPECT_TRUE(run_capturing("python3 " QUILLON_TEST_TOOLS_DIR "/hds_summary.py " +
                                std::string(kind) + " " + file,
                              output))
      << output;
    return output;
  }

  static hds_bootstrap_t read_hds_bootstrap(std::string const& point)
  {
    hds_bootstrap_t bootstrap;
    std::string const manifest = document(point, point + ".f4m");
    bootstrap.summary = hds_summary("f4m", manifest);
    std::smatch found;
    if(std::regex_search(bootstrap.summary, found, std::regex("streamType (\\w+)")))
      bootstrap.stream_type = found[1];
    if(bootstrap.summary.find("abst ") == std::string::npos &&
       std::regex_search(manifest, found, std::regex("url=\"([^\"]+\\.bootstrap)\"")))
      bootstrap.summary += hds_summary("abst", document(point, found[1]));
    if(std::regex_search(bootstrap.summary, found, std::regex("segments 1:(\\d+)")))
      bootstrap.count = std::stoull(found[1]);
    if(std::regex_search(bootstrap.summary, found, std::regex("fragments (\\d+)@")))
      bootstrap.first = std::stoull(found[1]);
    // An entry of fragment 0 with discontinuity 0 ends the presentation.
    bootstrap.ended = bootstrap.summary.find(" 0@0+0/0") != std::string::npos;
    return bootstrap;
  }

  /// What the Smooth, HLS, HDS and DASH manifests of a point list.
  struct presentation_t
  {
    fragment_urls_t urls;
    std::string smooth_manifest;
    std::vector<uint64_t> smooth_times;
    std::string hls_playlist;
    std::vector<std::string> hls_segments;
    hds_bootstrap_t hds;
    std::string mpd;
    std::vector<uint64_t> dash_times;
  };

  static presentation_t read_presentation(std::string const& point)
  {
    presentation_t presentation;
    presentation.urls = fragment_urls(point);
    EXPECT_EQ(presentation.urls.error, "");
    presentation.smooth_manifest = document(point, "Manifest");
    presentation.smooth_times = timeline_times(presentation.smooth_manifest, "c");
    presentation.hls_playlist = document(point, presentation.urls.hls_media);
    presentation.hls_segments = uris_of(presentation.hls_playlist);
    presentation.hds = read_hds_bootstrap(point);
    presentation.mpd = document(point, point + ".mpd");
    presentation.dash_times = timeline_times(presentation.mpd, "S");
    return presentation;
  }

  /// The start times of the entries of a Smooth (<c>) or MPD (<S>)
  /// timeline: t, d and r attributes, a missing t following on.
  static std::vector<uint64_t> timeline_times(std::string const& text, std::string const& tag)
  {
    std::vector<uint64_t> times;
    std::regex const entry("<" + tag + "( [^>]*)/?>");
    uint64_t next = 0;
    for(std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it)
    {
      std::string const attributes = (*it)[1];
      std::string const t = xml_attribute(attributes, "t");
      std::string const d = xml_attribute(attributes, "d");
      std::string const r = xml_attribute(attributes, "r");
      uint64_t time = t.empty() ? next : std::stoull(t);
      uint64_t const duration = d.empty() ? 0 : std::stoull(d);
      for(uint64_t i = 0; i <= (r.empty() ? 0 : std::stoull(r)); ++i, time += duration)
        times.push_back(time);
      next = time;
    }
    return times;
  }

  /// Until the MPD of the ended `point` is the finished presentation's:
  /// it stays dynamic a few seconds after the end (a bounded wait).
  static void wait_for_finished_mpd(std::string const& point)
  {
    std::string mpd;
    for(int i = 0; i != 120; ++i)
    {
      mpd = document(point, point + ".mpd");
      if(xml_attribute(mpd, "type") == "static")
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ADD_FAILURE() << "the MPD of " << point << " stays dynamic\n" << mpd;
  }

  /// What an ended presentation's manifests say: a static MPD.
  static void expect_ended(presentation_t const& presentation)
  {
    EXPECT_EQ(xml_attribute(presentation.mpd, "type"), "static");
    EXPECT_NE(presentation.hls_playlist.find("#EXT-X-ENDLIST"), std::string::npos)
      << presentation.hls_playlist;
    EXPECT_EQ(xml_attribute(presentation.smooth_manifest, "IsLive"), "")
      << presentation.smooth_manifest;
    EXPECT_TRUE(presentation.hds.ended) << presentation.hds.summary;
    // An MPD ends where its presentation's duration says: at the end of
    // the last segment (of the one Period, which starts where it says).
    ASSERT_FALSE(presentation.dash_times.empty());
    std::smatch duration;
    ASSERT_TRUE(std::regex_search(presentation.mpd, duration,
                                  std::regex("mediaPresentationDuration=\"PT([0-9.]+)S\"")))
      << presentation.mpd;
    std::smatch start;
    double const period_start =
      std::regex_search(presentation.mpd, start, std::regex("<Period[^>]*\\sstart=\"PT([0-9.]+)S\""))
        ? std::stod(start[1])
        : 0;
    std::string const offset = xml_attribute(presentation.mpd, "presentationTimeOffset");
    uint64_t const end = presentation.dash_times.back() + fragment_seconds *
                                                            presentation.urls.dash_timescale;
    EXPECT_DOUBLE_EQ(std::stod(duration[1]),
                     period_start + double(end - std::stoull("0" + offset)) /
                                      double(presentation.urls.dash_timescale))
      << presentation.mpd;
  }

  /// Expects every fragment the manifests list to be served.
  static void expect_readable(std::string const& point, presentation_t const& presentation)
  {
    std::vector<std::string> paths;
    for(uint64_t time : presentation.smooth_times)
      paths.push_back(presentation.urls.path(output_t::smooth, time / (fragment_seconds * hns)));
    paths.insert(paths.end(), presentation.hls_segments.begin(), presentation.hls_segments.end());
    EXPECT_NE(presentation.hds.count, 0u) << presentation.hds.summary;
    for(uint64_t i = 0; i != presentation.hds.count; ++i)
      paths.push_back(presentation.urls.path(output_t::hds, presentation.hds.first + i - 1));
    for(uint64_t time : presentation.dash_times)
      paths.push_back(std::regex_replace(presentation.urls.dash_media, std::regex("%"),
                                         std::to_string(time)));
    for(std::string const& path : paths)
    {
      http_answer_t const answer = http_request(point_url(point, path));
      EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
    }
  }

  /// The fragments (by index) that Smooth fragment `index` of `point`
  /// names in its tfrf box.
  /// `expires` says whether the answer must be fetched again soon (it
  /// names fewer following fragments than the look-ahead asks for).
  static std::vector<uint64_t> lookahead_entries(std::string const& point,
                                                 fragment_urls_t const& urls, uint64_t index,
                                                 bool expires)
  {
    http_answer_t const answer =
      http_request(point_url(point, urls.path(output_t::smooth, index)));
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.has("expires"), expires) << answer.raw_headers;
    EXPECT_EQ(answer.header("cache-control").rfind("max-age=", 0) == 0, expires)
      << answer.raw_headers;
    std::string const file = media_->write_file("lookahead.m4s", answer.body);
    std::vector<uint64_t> entries;
    std::vector<trov_test::ptree const*> boxes;
    trov_test::ptree const tree = trov_test::mp4box_tree(file);
    trov_test::find_nodes(tree.get_child("boxes"), "uuid", boxes);
    for(trov_test::ptree const* box : boxes)
    {
      if(box->get<std::string>("fields.box_name", "") != "TfrfBox")
        continue;
      for(auto const& entry : box->get_child("fields.entries"))
      {
        EXPECT_EQ(entry.second.get<uint64_t>("absolute_duration"), fragment_seconds * hns);
        entries.push_back(entry.second.get<uint64_t>("absolute_time") / (fragment_seconds * hns));
      }
    }
    return entries;
  }

};

// A running stream with fragments [0, 8 s) stored, its manifests up to
// the newest fragment (at 6 s), Smooth's up to the one before (the newest
// answers only once its look-ahead successor is stored): the fragment due
// next (at 8 s) is not yet available in Smooth.
TEST_F(mod_quillon_live_status, a_fragment_past_the_live_edge_is_not_yet_available)
{
  push("edge", 0, 4, "?" + point_options);
  presentation_t const presentation = read_presentation("edge");
  ASSERT_EQ(presentation.urls.error, "");
  EXPECT_EQ(xml_attribute(presentation.smooth_manifest, "IsLive"), "TRUE");
  ASSERT_FALSE(presentation.smooth_times.empty());
  EXPECT_EQ(presentation.smooth_times.back(), 2 * fragment_seconds * hns);
  EXPECT_EQ(presentation.hls_playlist.find("#EXT-X-ENDLIST"), std::string::npos);
  EXPECT_EQ(xml_attribute(presentation.mpd, "type"), "dynamic");
  EXPECT_EQ(xml_attribute(presentation.mpd, "mediaPresentationDuration"), "");
  EXPECT_EQ(presentation.hds.stream_type, "live");
  EXPECT_FALSE(presentation.hds.ended) << presentation.hds.summary;
  expect_fragment_status("edge", presentation.urls, 4, &statuses_t::not_available,
                         { output_t::smooth });
}

// The same in HLS, HDS and DASH: the segment due next of a running stream
// is "not yet available" (each family's directive says "after the DVR
// window (too new)"), not "not found".
TEST_F(mod_quillon_live_status, a_segment_past_the_live_edge_is_not_yet_available)
{
  push("edge-segments", 0, 4, "?" + point_options);
  fragment_urls_t const urls = fragment_urls("edge-segments");
  ASSERT_EQ(urls.error, "");
  expect_fragment_status("edge-segments", urls, 4, &statuses_t::not_available,
                         { output_t::hls, output_t::hds, output_t::dash });
}

// The purge of a publishing point deletes the rows of what it removes:
// a fragment whose rows are gone is too old (not found) in every output,
// while the fragments after it are still served.
TEST_F(mod_quillon_live_status, a_purged_fragment_is_not_found)
{
  push("purged", 0, 5, "?" + point_options);
  fragment_urls_t const urls = fragment_urls("purged");
  ASSERT_EQ(urls.error, "");
  std::string const db = live_dir() + "/purged.db3";
  uint64_t const timescale = std::stoull(trov_test::sqlite(db, "select timescale from streams"));
  sqlite_write(db, "delete from fragments where time < " +
                     std::to_string(2 * fragment_seconds * timescale));
  ASSERT_EQ(trov_test::sqlite(db, "select count(*) from fragments"), "3\n");
  expect_fragment_status("purged", urls, 0, &statuses_t::not_found);
  for(output_t output : outputs)
  {
    SCOPED_TRACE(name_of(output));
    EXPECT_EQ(http_request(point_url("purged", urls.path(output, 2))).status, 200);
  }
}

// A player that read the manifests a moment ago still gets what they
// listed: a fragment that has since left the DVR window but is stored
// (neither purged nor rolled away) is served in every output and both
// locations, and so is the window's first fragment; what no manifest ever
// listed and was never stored stays not found.
TEST_F(mod_quillon_live_status, a_stored_fragment_behind_the_window_is_served)
{
  push("behind", 0, 3, "?" + point_options);
  // As a player read it: the manifests list the first fragment.
  fragment_urls_t const urls = fragment_urls("behind");
  ASSERT_EQ(urls.error, "");
  presentation_t const early = read_presentation("behind");
  ASSERT_FALSE(early.smooth_times.empty());
  EXPECT_EQ(early.smooth_times.front(), 0u);
  push("behind", 3, stored_fragments);
  // The window has moved on: the first fragment is listed no more.
  presentation_t const late = read_presentation("behind");
  ASSERT_FALSE(late.smooth_times.empty());
  EXPECT_GT(late.smooth_times.front(), 2 * fragment_seconds * hns);
  std::string const db = live_dir() + "/behind.db3";
  ASSERT_EQ(trov_test::sqlite(db, "select count(*) from fragments"),
            std::to_string(stored_fragments) + "\n");
  for(uint64_t index : { 0, 1 })
  {
    for(output_t output : outputs)
    {
      for(location_t const& location : locations)
      {
        std::string const path = urls.path(output, index);
        SCOPED_TRACE(std::string(name_of(output)) + " " + location.path + " " + path);
        http_answer_t const answer = http_request(point_url("behind", path, location.path));
        EXPECT_EQ(answer.status, 200) << answer.body;
      }
    }
  }
}

// A fragment whose row is stored but whose bytes are not there (its media
// file cut short, then removed) is missing in every output, not a failure
// of the server.
TEST_F(mod_quillon_live_status, a_fragment_without_its_media_bytes_is_missing)
{
  push("gone", 0, 4, "?" + point_options);
  fragment_urls_t const urls = fragment_urls("gone");
  ASSERT_EQ(urls.error, "");
  std::string const media =
    trov_test::point_media_dir(live_dir(), "gone") + "/" + stream_of("gone") + ".ismv";
  std::vector<trov_test::fragment_row_t> const rows =
    trov_test::fragment_rows(live_dir() + "/gone.db3");
  ASSERT_EQ(rows.size(), 4u);
  // Cut inside the second fragment's mdat.
  std::filesystem::resize_file(media, rows[1].offset + rows[1].moof_size + 100);
  expect_fragment_status("gone", urls, 1, &statuses_t::missing);
  std::filesystem::remove(media);
  expect_fragment_status("gone", urls, 0, &statuses_t::missing);
}

// An encoder's end of stream ends the presentation; without an archive
// its window stays the DVR window before the end.
TEST_F(mod_quillon_live_status, the_end_of_stream_ends_the_presentation)
{
  push("ended", 0, stored_fragments, "?" + point_options);
  end_stream("ended");
  std::string const db = live_dir() + "/ended.db3";
  // The last connection gone, SQLite has removed the journal files of the
  // database: the readers open it read-only all the same.
  EXPECT_FALSE(std::filesystem::exists(db + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(db + "-shm"));
  EXPECT_EQ(trov_test::sqlite(db, "select state from streams"), "1\n");
  wait_for_finished_mpd("ended");
  presentation_t const presentation = read_presentation("ended");
  expect_ended(presentation);
  // The window: the last 6 s before the end at 16 s.
  std::vector<uint64_t> const window = { 10 * hns, 12 * hns, 14 * hns };
  EXPECT_EQ(presentation.smooth_times, window);
  EXPECT_EQ(presentation.dash_times.size(), window.size());
  EXPECT_EQ(presentation.hls_segments.size(), window.size());
  EXPECT_EQ(presentation.hds.count, window.size()) << presentation.hds.summary;
  expect_readable("ended", presentation);
}

// With archiving on, an ended presentation runs from 0 to its end; its HLS
// media playlists keep the DVR window of the live ones (they may only lose
// segments at their front), and the archive from 0 is the playlists of a
// requested range.
TEST_F(mod_quillon_live_status, an_archived_presentation_runs_from_0_to_its_end)
{
  push("archived", 0, stored_fragments, "?archiving=true&" + point_options);
  end_stream("archived");
  presentation_t const presentation = read_presentation("archived");

  expect_ended(presentation);
  std::vector<uint64_t> expected;
  for(int i = 0; i != stored_fragments; ++i)
    expected.push_back(uint64_t(i) * fragment_seconds);
  auto seconds = [](std::vector<uint64_t> times, uint64_t timescale) {
    for(uint64_t& time : times)
      time /= timescale;
    return times;
  };
  EXPECT_EQ(seconds(presentation.smooth_times, hns), expected);
  EXPECT_EQ(seconds(presentation.dash_times, presentation.urls.dash_timescale), expected);
  // The last 6 s before the end at 16 s, numbered from 1 at 0 s.
  EXPECT_EQ(presentation.hls_segments.size(), 3u);
  EXPECT_NE(presentation.hls_playlist.find("#EXT-X-MEDIA-SEQUENCE:6\n"), std::string::npos)
    << presentation.hls_playlist;
  std::vector<std::string> const variants = uris_of(document("archived", "archived.m3u8?vbegin=0"));
  ASSERT_EQ(variants.size(), 1u);
  std::string const archive = document("archived", variants.front());
  EXPECT_NE(archive.find("#EXT-X-MEDIA-SEQUENCE:1\n"), std::string::npos) << archive;
  EXPECT_NE(archive.find("#EXT-X-ENDLIST"), std::string::npos) << archive;
  EXPECT_EQ(uris_of(archive).size(), std::size_t(stored_fragments)) << archive;
  for(std::string const& segment : uris_of(archive))
  {
    http_answer_t const answer = http_request(point_url("archived", segment));
    EXPECT_EQ(answer.status, 200) << segment << ": " << answer.body;
  }
  EXPECT_EQ(presentation.hds.stream_type, "recorded");
  EXPECT_EQ(presentation.hds.first, 1u) << presentation.hds.summary;
  EXPECT_EQ(presentation.hds.count, std::size_t(stored_fragments)) << presentation.hds.summary;
  expect_readable("archived", presentation);
}

// An encoder that ends its push into an archived point whose DVR window is
// shorter than what is stored: as m3u8-parser reads them, each media
// playlist, TS and fMP4, goes on from the live one. It lists from no
// earlier media sequence, and a segment listed in both keeps its number.
TEST_F(mod_quillon_live_status, an_ended_archived_playlist_goes_on_from_the_live_one)
{
  std::string const point = "sequence";
  push(point, 0, 5, "?archiving=true&" + point_options);
  std::vector<std::string> const masters = { point + ".m3u8", point + ".m3u8?hls_trov=true" };
  std::vector<std::string> playlists;
  for(std::string const& master : masters)
  {
    std::vector<std::string> const variants = uris_of(document(point, master));
    ASSERT_EQ(variants.size(), 1u) << master;
    playlists.push_back(variants.front());
  }
  std::vector<std::vector<trov_test::live_window_t>> reloads(playlists.size());
  auto reload = [&] {
    for(std::size_t i = 0; i != playlists.size(); ++i)
      reloads[i].push_back(trov_test::m3u8_parser_window(*media_, document(point, playlists[i])));
  };
  reload();
  push(point, 5, stored_fragments);
  reload();
  end_stream(point);
  reload();
  for(std::size_t i = 0; i != playlists.size(); ++i)
  {
    std::string const ended = document(point, playlists[i]);
    EXPECT_NE(ended.find("#EXT-X-ENDLIST"), std::string::npos) << ended;
    trov_test::expect_continuous(playlists[i], reloads[i], true);
  }
}

// A fragment read back from Smooth and DASH holds the samples of the
// fragment pushed, as mp4box.js extracts them from each; the archive keeps
// 4-second segment files, so the fragments read lie in different files.
TEST_F(mod_quillon_live_status, a_fragment_read_back_holds_the_pushed_samples)
{
  push("readback", 0, 5, "?archiving=true&archive_segment_length=4&" + point_options);
  fragment_urls_t const urls = fragment_urls("readback");
  ASSERT_EQ(urls.error, "");
  std::set<std::string> files;
  for(auto const& entry : std::filesystem::directory_iterator(
         trov_test::point_media_dir(live_dir(), "readback")))
    if(entry.path().filename().string().rfind(stream_of("readback"), 0) == 0)
      files.insert(entry.path().filename().string());
  EXPECT_GE(files.size(), 3u) << ::testing::PrintToString(files);
  std::string const init = media_->write_file("pushed-init.mp4", pushed_->init);
  std::string const smooth_init = media_->write_file(
    "smooth-init.mp4",
    trov_test::ismv_init_segment(trov_test::read_text_file(media_->path() + "/smooth.ismv")));
  std::string const dash_init =
    media_->write_file("dash-init.mp4", document("readback", urls.dash_init));
  for(uint64_t index : { uint64_t(0), uint64_t(3) })
  {
    SCOPED_TRACE("fragment " + std::to_string(index));
    std::string const pushed = media_->write_file("pushed.m4s", pushed_->fragments[index]);
    trov_test::extracted_track_t const expected = trov_test::mp4box_samples({ init, pushed });
    ASSERT_EQ(expected.samples.size(), 50u) << expected.error;
    EXPECT_EQ(expected.samples.front().dts, index * fragment_seconds * expected.timescale);
    for(output_t output : { output_t::smooth, output_t::dash })
    {
      SCOPED_TRACE(name_of(output));
      std::string const served = media_->write_file(
        "served.m4s", document("readback", urls.path(output, index)));
      trov_test::expect_same_samples(
        expected, trov_test::mp4box_samples(
                    { output == output_t::smooth ? smooth_init : dash_init, served }));
    }
  }
}

// A stream name in the database that is not a plain name of the
// publishing point's folder (another writer put it there) is refused as
// the stream's fault, never opened or fetched: the manifests answer 415,
// and a fragment of the manifest's stream is no longer found.
TEST_F(mod_quillon_live_status, a_stored_name_that_leads_elsewhere_is_refused)
{
  push("tampered", 0, 4, "?" + point_options);
  fragment_urls_t const urls = fragment_urls("tampered");
  ASSERT_EQ(urls.error, "");
  std::string const db = live_dir() + "/tampered.db3";
  for(char const* name :
      { "http://127.0.0.1:1/tampered-cam.ismv", "file:///etc/passwd", "/etc/passwd",
        "../tampered-cam.ismv", "events/../../tampered-cam.ismv" })
  {
    SCOPED_TRACE(name);
    sqlite_write(db, "update streams set name=\"" + std::string(name) + "\"");
    for(char const* manifest : { "Manifest", "tampered.m3u8", "tampered.f4m", "tampered.mpd" })
    {
      http_answer_t const answer = http_request(point_url("tampered", manifest));
      EXPECT_EQ(answer.status, 415) << manifest << ": " << answer.body;
    }
    for(output_t output : outputs)
    {
      SCOPED_TRACE(name_of(output));
      int const status = http_request(point_url("tampered", urls.path(output, 1))).status;
      EXPECT_TRUE(status == 404 || (output == output_t::hds && status == 503)) << status;
    }
  }
}

// Readers open the database read-only beside the encoder's open request,
// which goes on storing: one request body that stays open (curl uploads
// what the test writes into its standard input as it comes).
TEST_F(mod_quillon_live_status, readers_are_answered_while_an_encoder_writes)
{
  std::string const db = live_dir() + "/open.db3";
  trov_test::open_push_t encoder(
    point_url("open", "Streams(" + stream_of("open") + ")?" + point_options),
    media_->path() + "/open-status");
  ASSERT_TRUE(encoder.started());
  auto send = [&encoder](std::string const& bytes) { encoder.send(bytes); };
  auto stored = [&db](int count) { return trov_test::wait_for_fragments(db, count); };

  send(pushed_->init);
  for(int i = 0; i != 3; ++i)
    send(pushed_->fragments[static_cast<std::size_t>(i)]);
  int const first = stored(2);
  ASSERT_GE(first, 2);
  // The encoder's connection is open, in WAL mode.
  EXPECT_TRUE(std::filesystem::exists(db + "-wal"));
  auto const asked = std::chrono::steady_clock::now();
  std::vector<uint64_t> const listed = timeline_times(document("open", "Manifest"), "c");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  // All but the newest, which waits for its look-ahead successor.
  EXPECT_GE(listed.size() + 1, std::size_t(first));
  fragment_urls_t const urls = fragment_urls("open");
  EXPECT_EQ(urls.error, "");
  for(output_t output : outputs)
  {
    SCOPED_TRACE(name_of(output));
    EXPECT_EQ(http_request(point_url("open", urls.path(output, 0))).status, 200);
  }

  for(int i = 3; i != stored_fragments; ++i)
    send(pushed_->fragments[static_cast<std::size_t>(i)]);
  send(trov_test::empty_mfra);
  EXPECT_EQ(encoder.finish(), "200");
  EXPECT_EQ(trov_test::sqlite(db, "select count(*) from fragments"),
            std::to_string(stored_fragments) + "\n");
  EXPECT_EQ(trov_test::sqlite(db, "select state from streams"), "1\n");
  EXPECT_NE(document("open", urls.hls_media).find("#EXT-X-ENDLIST"), std::string::npos);
}

// Smooth's look-ahead: the newest fragment of a running stream is answered
// 412 until the fragment after it is stored; then it names that one in its
// tfrf and expires soon, while an older fragment names as many as the
// look-ahead asks for and lasts.
TEST_F(mod_quillon_live_status, the_newest_smooth_fragment_waits_for_the_next)
{
  push("ahead", 0, 3, "?lookahead_fragments=2&" + point_options);
  fragment_urls_t const urls = fragment_urls("ahead");
  ASSERT_EQ(urls.error, "");
  for(location_t const& location : locations)
  {
    SCOPED_TRACE(location.path);
    http_answer_t const newest =
      http_request(point_url("ahead", urls.path(output_t::smooth, 2), location.path));
    EXPECT_EQ(newest.status, 412) << newest.body;
  }
  push("ahead", 3, 4);
  EXPECT_EQ(lookahead_entries("ahead", urls, 2, true), (std::vector<uint64_t>{ 3 }));
  EXPECT_EQ(lookahead_entries("ahead", urls, 1, false), (std::vector<uint64_t>{ 2, 3 }));
  EXPECT_EQ(lookahead_entries("ahead", urls, 0, false), (std::vector<uint64_t>{ 1, 2 }));
}

} // namespace
