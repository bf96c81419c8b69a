// Kept segments and fragments of a live publishing point, through the real
// module with a single httpd child (so that a second request meets what the
// first kept):
// - a segment asked again is the same bytes, and ffprobe reads them;
// - a purge makes a kept segment and a kept fragment not found at once;
// - a point removed and pushed again under its name, with fragments of the
//   very same sizes, serves the new bytes;
// - a Smooth fragment asked while its look-ahead is still short is not kept
//   as it was: once the successor is stored (by the same open push) it
//   names it.

#include "ingest_test_util.h"
#include "module_test_util.h"
#include "one_child_live_suite.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::run_capturing;
using trov_test::uris_of;

class mod_quillon_live_kept_segment
  : public trov_test::one_child_live_suite_t<mod_quillon_live_kept_segment, 8>
{
protected:
  static void SetUpTestSuite() { set_up_live_suite("quillon-live-segment"); }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::missing_program("ffprobe -version", "no ffprobe") };
  }

  // The Smooth fragment `index` of the point's stream, by the manifest's
  // URL template, bit rate and the time of the fragment (its fragments are
  // all 2 s long, from its first).
  static std::string fragment_path(std::string const& point, int index)
  {
    http_answer_t const manifest = http_request(point_url(point, "Manifest"));
    EXPECT_EQ(manifest.status, 200) << manifest.body << httpd_->error_log();
    std::smatch bitrate;
    std::smatch chunk;
    if(!std::regex_search(manifest.body, bitrate, std::regex("Bitrate=\"([0-9]+)\"")) ||
       !std::regex_search(manifest.body, chunk, std::regex("<c t=\"([0-9]+)\" d=\"([0-9]+)\"")))
    {
      ADD_FAILURE() << manifest.body;
      return std::string();
    }
    uint64_t const time = std::stoull(chunk[1].str()) + uint64_t(index) * std::stoull(chunk[2].str());
    return "QualityLevels(" + bitrate[1].str() + ")/Fragments(video=" + std::to_string(time) + ")";
  }

  // Asks `url` twice (the second answer is the one the child kept); both
  // must agree.
  static http_answer_t ask_twice(std::string const& url)
  {
    http_answer_t const first = http_request(url);
    http_answer_t const again = http_request(url);
    EXPECT_EQ(again.status, first.status) << url;
    EXPECT_TRUE(again.body == first.body) << url << ": " << first.body.size() << " bytes, then "
                                          << again.body.size();
    EXPECT_EQ(again.header("last-modified"), first.header("last-modified")) << url;
    EXPECT_EQ(again.header("content-type"), first.header("content-type")) << url;
    return again;
  }

  // What ffprobe reads of a TS segment: its video codec and frame count.
  static std::string probe_ts(std::string const& name, std::string const& bytes)
  {
    std::string const file = media_->write_file(name + ".ts", bytes);
    std::string output;
    run_capturing("ffprobe -v error -count_frames -select_streams v:0 -show_entries"
                  " stream=codec_name,nb_read_frames -of csv=p=0 " + file,
                  output);
    return output;
  }

  // Removes everything of `point` from the live folder: its manifest, its
  // database and its media.
  static void remove_point(std::string const& point)
  {
    for(auto const& entry : std::filesystem::directory_iterator(live_dir()))
    {
      std::string const name = entry.path().filename().string();
      if(name.compare(0, point.size() + 1, point + ".") == 0 || name == point)
        std::filesystem::remove_all(entry.path());
    }
  }

};

// A TS segment and a Smooth fragment asked again give the same bytes and
// headers; the segment is whole H.264 (50 frames) to ffprobe.
TEST_F(mod_quillon_live_kept_segment, a_segment_asked_again_is_the_same)
{
  std::string const point = "same";
  for(int i = 0; i != 6; ++i)
    ASSERT_EQ(post(point, i), 200);
  std::vector<std::string> const names = segments(point);
  ASSERT_GE(names.size(), 4u);
  for(std::size_t i = 1; i != 3; ++i)
  {
    SCOPED_TRACE(names[i]);
    http_answer_t const segment = ask_twice(point_url(point, names[i]));
    ASSERT_EQ(segment.status, 200) << segment.body;
    EXPECT_TRUE(http_request(point_url(point, names[i])).body == segment.body);
    // ffprobe lists the stream under the TS program as well.
    std::string const probed = probe_ts("same-" + std::to_string(i), segment.body);
    EXPECT_EQ(probed.rfind("h264,50\n", 0), 0u) << probed;
  }
  // Kept apart: two segments never answer each other's bytes.
  EXPECT_TRUE(http_request(point_url(point, names[1])).body !=
              http_request(point_url(point, names[2])).body);
  http_answer_t const fragment = ask_twice(point_url(point, fragment_path(point, 1)));
  ASSERT_EQ(fragment.status, 200) << fragment.body;
  EXPECT_EQ(fragment.body.compare(4, 4, "moof"), 0);
}

// A purge of a running point: the segment and fragment kept of what it
// purged are not found at once; a later one is still served.
TEST_F(mod_quillon_live_kept_segment, a_purge_makes_a_kept_segment_not_found_at_once)
{
  std::string const point = "purge";
  for(int i = 0; i != 6; ++i)
    ASSERT_EQ(post(point, i), 200);
  std::vector<std::string> const names = segments(point);
  ASSERT_GE(names.size(), 4u);
  std::string const fragment = point_url(point, fragment_path(point, 1));
  ASSERT_EQ(ask_twice(point_url(point, names[1])).status, 200);
  ASSERT_EQ(ask_twice(point_url(point, names[3])).status, 200);
  ASSERT_EQ(ask_twice(fragment).status, 200);

  ASSERT_EQ(http_request(point_url(point, "purge?vbegin=0&vend=4"), "-X POST").status, 200)
    << httpd_->error_log();
  EXPECT_EQ(http_request(point_url(point, names[1])).status, 404);
  EXPECT_EQ(http_request(fragment).status, 404);
  EXPECT_EQ(http_request(point_url(point, names[3])).status, 200);
}

// A point removed and pushed again under its name with other bytes in
// fragments of the very same sizes (every row as before, in another
// database file): its segment is the new one.
TEST_F(mod_quillon_live_kept_segment, a_point_pushed_again_serves_its_new_bytes)
{
  std::string const point = "again";
  for(int i = 0; i != 6; ++i)
    ASSERT_EQ(post(point, i), 200);
  std::vector<std::string> const names = segments(point);
  ASSERT_GE(names.size(), 4u);
  std::string const url = point_url(point, names[1]);
  std::string const fragment = point_url(point, fragment_path(point, 1));
  http_answer_t const before = ask_twice(url);
  ASSERT_EQ(before.status, 200);
  std::string const fragment_before = ask_twice(fragment).body;

  remove_point(point);
  for(int i = 0; i != 6; ++i)
  {
    std::string bytes = pushed_->fragments[static_cast<std::size_t>(i)];
    // The last byte of its media data: the size of every box stays.
    bytes.back() = static_cast<char>(bytes.back() ^ 0x5a);
    ASSERT_EQ(post(point, i, bytes), 200) << httpd_->error_log();
  }
  http_answer_t const after = http_request(url);
  ASSERT_EQ(after.status, 200) << after.body;
  EXPECT_EQ(after.body.size(), before.body.size());
  EXPECT_TRUE(after.body != before.body) << "the old point's bytes";
  std::string const fragment_after = http_request(fragment).body;
  EXPECT_EQ(fragment_after.size(), fragment_before.size());
  EXPECT_TRUE(fragment_after != fragment_before) << "the old point's bytes";
  EXPECT_EQ(fragment_after.back(), static_cast<char>(fragment_before.back() ^ 0x5a));
}

// A Smooth fragment with one successor stored of its two of look-ahead is
// answered, and not kept as it was: once the next fragment is stored (by
// the same open push, which leaves the .isml as it was) it names both
// successors, as a point that had them from the start does.
TEST_F(mod_quillon_live_kept_segment, a_fragment_at_the_live_edge_follows_its_look_ahead)
{
  std::string const point = "edge";
  std::string const db = live_dir() + "/" + point + ".db3";
  trov_test::open_push_t encoder(
    point_url(point, "Streams(cam)?dvr_window_length=600&hls_minimum_fragment_length=2"),
    media_->path() + "/edge-status");
  ASSERT_TRUE(encoder.started());
  auto send = [&encoder](std::string const& bytes) { encoder.send(bytes); };
  auto stored = [&db](int count) { return trov_test::wait_for_fragments(db, count); };

  send(pushed_->init);
  for(int i = 0; i != 4; ++i)
    send(pushed_->fragments[static_cast<std::size_t>(i)]);
  ASSERT_EQ(stored(4), 4);
  std::string const url = point_url(point, fragment_path(point, 2));
  http_answer_t const short_ahead = ask_twice(url);
  ASSERT_EQ(short_ahead.status, 200) << short_ahead.body;

  send(pushed_->fragments[4]);
  ASSERT_EQ(stored(5), 5);
  http_answer_t const full_ahead = http_request(url);
  ASSERT_EQ(full_ahead.status, 200);
  EXPECT_TRUE(full_ahead.body != short_ahead.body) << "the fragment as kept before";

  std::string const fresh = "fresh";
  for(int i = 0; i != 5; ++i)
    ASSERT_EQ(post(fresh, i), 200);
  EXPECT_TRUE(http_request(point_url(fresh, fragment_path(fresh, 2))).body == full_ahead.body);
  // Full now: kept, and the same again.
  EXPECT_TRUE(ask_twice(url).body == full_ahead.body);

  send(trov_test::empty_mfra);
  EXPECT_EQ(encoder.finish(), "200");
}

} // namespace
