// What a live reader reads of a publishing point's server manifest, through
// the real module in a private httpd of one child while the test, as the
// encoder, posts ffmpeg's fragments. The httpd logs the module's debug
// lines, which give, after each request, the bytes it read from each file:
// - once a request has read the point's .isml, the next ones (manifests,
//   playlists, segments, another query) read none of it again;
// - a request's options never stay with the manifest the child keeps;
// - an .isml rewritten, in place or replaced by another file, is read
//   afresh: the next answer follows its new options.

#include "ingest_test_util.h"
#include "live_push_util.h"
#include "module_reads_util.h"
#include "module_test_util.h"
#include "pushed_live_suite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

using trov_test::asked_t;
using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::run_capturing;
using trov_test::uris_of;

constexpr int pushed_fragments = 4;

class mod_quillon_live_manifest_reads
  : public trov_test::pushed_live_suite_t<mod_quillon_live_manifest_reads>
{
protected:
  static void SetUpTestSuite()
  {
    if(!make_pushed_fragments("quillon-live-manifest-reads",
                              "-f lavfi -i testsrc2=size=320x180:rate=25 -t " +
                                std::to_string(pushed_fragments * 2) +
                                " -c:v libx264 -preset veryfast -g 50 -keyint_min 50"
                                " -sc_threshold 0 -pix_fmt yuv420p",
                              pushed_fragments) ||
       !make_live_server())
      return;
    // One child: every request meets what the earlier ones kept.
    httpd_->add_config("ServerLimit 1\nMaxRequestWorkers 16\n");
    httpd_->set_log_level("warn quillon:debug");
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::missing_program("ffmpeg -version", "no ffmpeg")};
  }

  static std::string manifest_file(std::string const& point)
  {
    return httpd_->document_root() + "/live/" + point + ".isml";
  }

  static std::string point_path(std::string const& point, std::string const& path)
  {
    return "/live/" + point + ".isml/" + path;
  }

  // Makes `point` with every fragment, its stream still running (the
  // Smooth manifest announces the DVR window of a live point only): a DVR
  // window of 600 seconds, HLS segments on the fragments' 2-second grid.
  static void push(std::string const& point)
  {
    for(std::size_t i = 0; i != pushed_->fragments.size(); ++i)
    {
      std::string const file = media_->write_file(
        "body-" + point + "-" + std::to_string(i), pushed_->init + pushed_->fragments[i]);
      std::string const query =
        i == 0 ? "?dvr_window_length=600&hls_minimum_fragment_length=2" : "";
      ASSERT_EQ(http_request(httpd_->url(point_path(point, "Streams(cam)" + query)),
                             "--data-binary @" + file)
                  .status,
                200);
    }
  }

  static asked_t ask(std::string const& path) { return trov_test::ask_reading(*httpd_, path); }

  // The DVR window the Smooth manifest of `point` announces, in its
  // timescale's ticks; empty when it announces none.
  static std::string smooth_dvr_window(std::string const& point)
  {
    std::string const body = ask(point_path(point, "Manifest")).answer.body;
    std::smatch found;
    if(!std::regex_search(body, found, std::regex("DVRWindowLength=\"([0-9]+)\"")))
      return std::string();
    return found[1].str();
  }

  static std::string read_manifest(std::string const& point)
  {
    return trov_test::read_text_file(manifest_file(point));
  }

  // The manifest of `point` with its DVR window set to `seconds`.
  static std::string with_dvr_window(std::string const& point, std::string const& seconds)
  {
    std::string text = read_manifest(point);
    std::smatch found;
    if(std::regex_search(text, found,
                         std::regex("name=\"dvr_window_length\"\\s+content=\"([0-9]+)\"")))
      text.replace(static_cast<std::size_t>(found.position(1)),
                   static_cast<std::size_t>(found.length(1)), seconds);
    return text;
  }
};

// Every kind of live answer reads the .isml once: the second request of
// each, and every request after the first of any, reads none of it.
TEST_F(mod_quillon_live_manifest_reads, the_server_manifest_is_read_once_per_version)
{
  std::string const point = "once";
  push(point);
  std::string const isml = point + ".isml";
  asked_t const first = ask(point_path(point, point + ".m3u8"));
  EXPECT_GT(first.read_of(isml), 0u) << httpd_->error_log();
  std::vector<std::string> const media = uris_of(first.answer.body);
  ASSERT_FALSE(media.empty()) << first.answer.body;
  asked_t const playlist = ask(point_path(point, media.front()));
  std::vector<std::string> const segments = uris_of(playlist.answer.body);
  ASSERT_FALSE(segments.empty()) << playlist.answer.body;

  std::vector<std::string> const paths = {point + ".m3u8", media.front(),  segments.front(),
                                          segments.back(),  "Manifest",     point + ".mpd",
                                          point + ".m3u8?token=x"};
  for(std::string const& path : paths)
  {
    SCOPED_TRACE(path);
    asked_t const again = ask(point_path(point, path));
    EXPECT_FALSE(again.answer.body.empty());
    EXPECT_EQ(again.read_of(isml), 0u);
  }
  EXPECT_EQ(playlist.read_of(isml), 0u);
}

// A request's option changes its own answer only: the Smooth manifest's
// version asked in one query is not the next plain request's.
TEST_F(mod_quillon_live_manifest_reads, a_request_option_stays_with_its_request)
{
  std::string const point = "query";
  push(point);
  std::regex const minor("MinorVersion=\"([0-9]+)\"");
  auto const minor_of = [&](std::string const& path) {
    std::string const body = ask(point_path(point, path)).answer.body;
    std::smatch found;
    return std::regex_search(body, found, minor) ? found[1].str() : std::string("none");
  };
  std::string const plain = minor_of("Manifest");
  std::string const other = plain == "2" ? "20" : "22";
  std::string const asked = minor_of("Manifest?iss_client_manifest_version=" + other);
  ASSERT_NE(asked, plain) << "the option does not change the answer";
  EXPECT_EQ(minor_of("Manifest"), plain);
  EXPECT_EQ(minor_of("Manifest?iss_client_manifest_version=" + other), asked);
  EXPECT_EQ(minor_of("Manifest"), plain);
}

// The ways the .isml of a point changes on disk: written over in place
// (the same file, longer now) and replaced by a new file as ingest and the
// REST API do.
TEST_F(mod_quillon_live_manifest_reads, a_rewritten_server_manifest_is_read_afresh)
{
  struct change_t
  {
    char const* name;
    bool in_place;
  };
  for(change_t const change : {change_t{"inplace", true}, change_t{"replaced", false}})
  {
    SCOPED_TRACE(change.name);
    std::string const point = change.name;
    push(point);
    std::string const before = smooth_dvr_window(point);
    ASSERT_FALSE(before.empty()) << read_manifest(point);
    // Read twice: the second answer comes from what the child keeps.
    ASSERT_EQ(smooth_dvr_window(point), before);

    std::string const changed = with_dvr_window(point, "1200");
    ASSERT_NE(changed, read_manifest(point));
    if(change.in_place)
    {
      std::FILE* const file = std::fopen(manifest_file(point).c_str(), "r+");
      ASSERT_NE(file, nullptr);
      std::fwrite(changed.data(), 1, changed.size(), file);
      std::fclose(file);
    }
    else
    {
      std::string const written = manifest_file(point) + ".new";
      std::FILE* const file = std::fopen(written.c_str(), "w");
      ASSERT_NE(file, nullptr);
      std::fwrite(changed.data(), 1, changed.size(), file);
      std::fclose(file);
      ASSERT_EQ(std::rename(written.c_str(), manifest_file(point).c_str()), 0);
    }
    std::string const after = smooth_dvr_window(point);
    EXPECT_NE(after, before);
    EXPECT_EQ(after, std::to_string(uint64_t(1200) * 10000000)) << read_manifest(point);
  }
}

} // namespace
