// Queries the module does not read, through the real module in a private
// httpd: a player's token or a cache-buster on a stored presentation's
// playlists goes on into the links of each answer, but the presentation
// behind them is read from its file once. The httpd logs the module's
// debug lines, which name every box the module reads from a file: after
// the first playlist, asking with other tokens reads no movie box again.
// Asked again, a manifest or playlist is the answer kept, however the case
// of its name. Under KvxCacheSize 0 (a server of its own) nothing is kept:
// the server's one budget reaches every cache of its processes.

#include "module_suite.h"
#include "module_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::run_capturing;

// The answer to `path` from `httpd`, and how many movie boxes the module
// read from the files while making it.
std::pair<http_answer_t, std::size_t> ask_counting_movies(trov_test::httpd_fixture_t& httpd,
                                                          std::string const& path)
{
  std::size_t const logged = httpd.error_log().size();
  http_answer_t answer = http_request(httpd.url(path));
  std::string const log = httpd.error_log().substr(logged);
  std::size_t reads = 0;
  for(std::size_t at = log.find("type=moov"); at != std::string::npos;
      at = log.find("type=moov", at + 1))
    ++reads;
  EXPECT_EQ(answer.status, 200) << path << "\n" << answer.body;
  return {answer, reads};
}

class mod_quillon_query_cache : public trov_test::module_suite_t<mod_quillon_query_cache>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-query-cache");
    std::string const file = media_->path() + "/single.mp4";
    std::string output;
    bool const made = run_capturing(
      "ffmpeg -nostdin -hide_banner -loglevel error -y"
      " -f lavfi -i testsrc2=size=320x180:rate=25"
      " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 12"
      " -c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p -c:a aac -b:a 64k " + file,
      output);
    if(!note_media(made, output) || !trov_test::httpd_available())
      return;
    std::string const shorter = media_->path() + "/shorter.mp4";
    if(!note_media(run_capturing(
                     "ffmpeg -nostdin -hide_banner -loglevel error -y -i " + file +
                     " -t 6 -c copy " + shorter, output),
                   output))
      return;
    httpd_ = new trov_test::httpd_fixture_t;
    httpd_->write_document("vod/single.mp4", trov_test::read_text_file(file));
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    httpd_->set_log_level("warn quillon:debug");
    start_server();
  }

  // The answer to `path`, and how many movie boxes the module read from
  // the file while making it.
  static std::pair<http_answer_t, std::size_t> ask(std::string const& path)
  {
    return ask_counting_movies(*httpd_, path);
  }

  static std::string replaced(std::string text, std::string const& from, std::string const& to)
  {
    for(std::size_t at = text.find(from); at != std::string::npos;
        at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
    return text;
  }
};

TEST_F(mod_quillon_query_cache, a_new_token_reads_no_movie_box_again)
{
  std::string const master = "/vod/single.mp4/single.m3u8";
  auto const first = ask(master + "?token=a");
  EXPECT_GT(first.second, 0u) << "the first request reads the movie";
  std::vector<std::string> const uris = trov_test::uris_of(first.first.body);
  ASSERT_FALSE(uris.empty()) << first.first.body;
  for(std::string const& uri : uris)
    EXPECT_NE(uri.find("?token=a"), std::string::npos) << uri;

  for(char const* token : {"b", "c"})
  {
    SCOPED_TRACE(token);
    auto const again = ask(master + "?token=" + token);
    EXPECT_EQ(again.second, 0u) << "read the movie again";
    EXPECT_EQ(again.first.body, replaced(first.first.body, "token=a", std::string("token=") + token));
  }

  // The media playlists, each with a token of its own: their segments come
  // from the kept presentation too.
  std::string const media = uris.front().substr(0, uris.front().find('?'));
  auto const playlist = ask("/vod/single.mp4/" + media + "?token=d");
  EXPECT_EQ(playlist.second, 0u) << playlist.first.body;
  EXPECT_NE(playlist.first.body.find("?token=d"), std::string::npos) << playlist.first.body;

  // What the module reads still makes its own answer: a filter keeps only
  // the sound.
  auto const audio = ask(master + "?token=b&filter=type%3D%3D%22audio%22");
  EXPECT_EQ(audio.second, 0u);
  EXPECT_EQ(audio.first.body.find("avc1"), std::string::npos) << audio.first.body;
  EXPECT_NE(audio.first.body.find("mp4a"), std::string::npos) << audio.first.body;
}

// A media file asked as the presentation itself: the answer kept for it
// follows the file, so a file replaced by another gives the other's answer.
TEST_F(mod_quillon_query_cache, a_kept_answer_of_a_media_file_follows_the_file)
{
  std::string const stored = httpd_->write_document("vod/changing.mp4",
    trov_test::read_text_file(media_->path() + "/single.mp4"));
  // A file changed within the last second is not kept: let it settle.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  std::string const playlist = "/vod/changing.mp4/changing.mpd";
  auto const first = ask(playlist);
  auto const again = ask(playlist);
  EXPECT_EQ(again.second, 0u) << "the answer is kept";
  EXPECT_EQ(again.first.body, first.first.body);

  std::string const next = httpd_->write_document("vod/changing.next",
    trov_test::read_text_file(media_->path() + "/shorter.mp4"));
  ASSERT_EQ(std::rename(next.c_str(), stored.c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto const replaced_file = ask(playlist);
  EXPECT_NE(replaced_file.first.body, first.first.body);
  EXPECT_NE(replaced_file.first.body.find("mediaPresentationDuration=\"PT6"), std::string::npos)
    << replaced_file.first.body;
}

// Manifests and playlists are named in any case, as the module matches
// their names: each is kept however it is spelled. A kept answer is sent
// without opening the file (the module logs each opening).
TEST_F(mod_quillon_query_cache, a_manifest_is_kept_in_any_case)
{
  for(char const* name : {"single.mpd", "single.MPD", "single.m3u8", "single.M3U8",
                          "Manifest", "manifest"})
  {
    SCOPED_TRACE(name);
    std::string const path = std::string("/vod/single.mp4/") + name;
    http_answer_t const first = ask(path).first;
    std::size_t const logged = httpd_->error_log().size();
    http_answer_t const again = ask(path).first;
    std::string const log = httpd_->error_log().substr(logged);
    EXPECT_EQ(log.find("get_handler_io"), std::string::npos) << "made afresh:\n" << log;
    EXPECT_EQ(again.body, first.body);
  }
}

// A server whose KvxCacheSize is 0: a manifest asked again is made again
// from the files, and is the same answer.
class mod_quillon_cache_size : public trov_test::module_suite_t<mod_quillon_cache_size>
{
protected:
  static void SetUpTestSuite()
  {
    if(!make_rendition_server("quillon-cache-size", 8, 400, 200))
      return;
    httpd_->write_document("vod/ladder.ism", rendition_manifest(""));
    httpd_->add_config("KvxCacheSize 0");
    httpd_->set_log_level("warn quillon:debug");
    // Files changed within the last second are never kept, whatever the
    // budget: once they settle, only the budget keeps nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    start_server();
  }
};

TEST_F(mod_quillon_cache_size, zero_keeps_no_answer_and_no_index)
{
  for(char const* name : {"ladder.mpd", "ladder.m3u8", "Manifest"})
  {
    SCOPED_TRACE(name);
    std::string const path = std::string("/vod/ladder.ism/") + name;
    auto const first = ask_counting_movies(*httpd_, path);
    auto const again = ask_counting_movies(*httpd_, path);
    EXPECT_GT(first.second, 0u) << "the first request reads the movies";
    EXPECT_EQ(again.second, first.second) << "a kept answer or index was used";
    EXPECT_EQ(again.first.body, first.first.body);
  }
}

} // namespace
