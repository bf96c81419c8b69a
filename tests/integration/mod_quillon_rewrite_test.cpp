// URL rewriting in a real httpd: paths below a manifest or media file and
// HDS segment-fragment names become the file's path and the `file` option,
// which the core (here the scripted one) receives, below the document root
// or behind an Alias. The rewritten path and
// query are observed in a log of what httpd made of each request.

#include "module_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using trov_test::http_request;
using trov_test::httpd_fixture_t;

class mod_quillon_rewrite : public ::testing::Test
{
protected:
  void SetUp() override
  {
    QUILLON_REQUIRE_HTTPD();
    httpd_.load_module_file("quillon_module", QUILLON_SCRIPTED_MODULE_FILE);
    httpd_.add_config("LogFormat \"%U %q %>s\" rewritten\n"
                      "CustomLog \"" + httpd_.root() + "/logs/rewritten.log\" rewritten");
    httpd_.add_config("<Location /vod>\n  KvxHandleIsm On\n  KvxHandleF4f On\n</Location>");
    httpd_.add_config("<Location /vod/static>\n  KvxHandleIsm Off\n</Location>");
    httpd_.add_config("<Location /vod/skip>\n  KvxSkipRewrite On\n</Location>");
    // The same folder behind an Alias.
    httpd_.add_config("Alias /aliased \"" + httpd_.document_root() + "/vod\"");
    httpd_.add_config("<Location /aliased>\n  KvxHandleIsm On\n  KvxHandleF4f On\n</Location>");
    httpd_.write_document("vod/plain.mp4", "plain file");
    ASSERT_TRUE(httpd_.start()) << httpd_.last_error();
  }

  void TearDown() override { trov_test::expect_no_crash(httpd_); }

  // The line the rewrite log gains after asking `path`. httpd writes the
  // access log after the answer has gone out, so the client may see the
  // answer before the line exists: wait for it.
  std::string rewritten(std::string const& path, int* status = nullptr)
  {
    std::string const log_file = httpd_.root() + "/logs/rewritten.log";
    std::size_t const before = log_lines(log_file).size();
    auto const answer = http_request(httpd_.url(path));
    if(status != nullptr)
      *status = answer.status;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for(;;)
    {
      std::vector<std::string> const lines = log_lines(log_file);
      if(lines.size() > before)
        return lines[before];
      if(std::chrono::steady_clock::now() > deadline)
        return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  static std::vector<std::string> log_lines(std::string const& file)
  {
    std::string const log = trov_test::read_text_file(file);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for(std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(log.substr(start, end - start));
    return lines;
  }

  httpd_fixture_t httpd_;
};

TEST_F(mod_quillon_rewrite, every_cut_extension_moves_the_rest_into_file)
{
  for(char const* extension :
      { ".cmfa", ".cmfv", ".cmft", ".f4m", ".ism", ".ssm", ".isms", ".isma", ".isml",
        ".ssml", ".ismv", ".ismt", ".m3u8", ".mp4", ".m4a", ".smil", ".ISM" })
  {
    SCOPED_TRACE(extension);
    int status = 0;
    std::string const base = std::string("/vod/movie") + extension;
    EXPECT_EQ(rewritten(base + "/QualityLevels(100)/Fragments(video=0)", &status),
              base + " ?file=QualityLevels(100)/Fragments(video=0) 501");
    // The scripted core knows no such output: not implemented.
    EXPECT_EQ(status, 501);
  }
}

TEST_F(mod_quillon_rewrite, paths_and_queries)
{
  struct row_t
  {
    char const* request;
    char const* logged;
  };
  std::vector<row_t> const rows = {
    { "/vod/movie.ism/movie.m3u8?a=1", "/vod/movie.ism ?a=1&file=movie.m3u8 501" },
    { "/vod/movie.mp4/hls/index.m3u8", "/vod/movie.mp4 ?file=hls/index.m3u8 501" },
    { "/vod/movie.ism/x%20y.m3u8", "/vod/movie.ism ?file=x%20y.m3u8 501" },
    { "/vod/a.txt/b.ism/c/d.mpd", "/vod/a.txt/b.ism ?file=c/d.mpd 501" },
    // Not rewritten: nothing after the media file, no cut extension, a
    // Smooth manifest asked for an MP4 file (the manifest is still the
    // module's to answer, never the static handler's).
    { "/vod/plain.mp4", "/vod/plain.mp4  200" },
    { "/vod/dir/file.txt", "/vod/dir/file.txt  404" },
    { "/vod/movie.ssm/a.mp4", "/vod/movie.ssm/a.mp4  501" },
    // HDS names.
    { "/vod/movieSeg1-Frag3", "/vod/movieSeg1.f4x ?file=/movieSeg1-Frag3 501" },
    { "/vod/movieSeg1-Frag3?b=2", "/vod/movieSeg1.f4x ?file=/movieSeg1-Frag3&b=2 501" },
    { "/vod/movieSeg01-Frag3", "/vod/movieSeg1.f4x ?file=/movieSeg01-Frag3 501" },
    // The name stays one option's value, whatever it holds.
    { "/vod/a%26b%25Seg1-Frag3", "/vod/a&b%Seg1.f4x ?file=/a%26b%25Seg1-Frag3 501" },
    // A bad index is answered, not passed on and not a crash.
    { "/vod/movieSeg0-Frag3", "/vod/movieSeg0-Frag3  400" },
    { "/vod/movieSeg1-Frag0", "/vod/movieSeg1-Frag0  400" },
    { "/vod/movieSegx-Frag1", "/vod/movieSegx-Frag1  400" },
    { "/vod/movieSeg99999999999-Frag1", "/vod/movieSeg99999999999-Frag1  400" },
    // A location that turns the rewriting off, or skips it.
    { "/vod/static/movie.ism/movie.m3u8", "/vod/static/movie.ism/movie.m3u8  404" },
    { "/vod/skip/movie.ism/movie.m3u8", "/vod/skip/movie.ism/movie.m3u8  404" },
    // Behind an Alias: rewritten the same, then mapped by the Alias.
    { "/aliased/movie.ism/movie.m3u8?a=1", "/aliased/movie.ism ?a=1&file=movie.m3u8 501" },
    { "/aliased/a.txt/b.ism/c/d.mpd", "/aliased/a.txt/b.ism ?file=c/d.mpd 501" },
    { "/aliased/movieSeg1-Frag3", "/aliased/movieSeg1.f4x ?file=/movieSeg1-Frag3 501" },
    { "/aliased/plain.mp4", "/aliased/plain.mp4  200" },
    // Outside the module's locations nothing changes.
    { "/other/movie.ism/movie.m3u8", "/other/movie.ism/movie.m3u8  404" },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.request);
    EXPECT_EQ(rewritten(row.request), row.logged);
  }
}

// A name longer than the rewrite's buffers is not rewritten cut short (a
// path that names another file, a query that names another fragment): it
// reaches the file system as asked, which refuses a path that long.
TEST_F(mod_quillon_rewrite, hds_name_longer_than_the_buffers_is_not_cut)
{
  std::string name = "/vod";
  while(name.size() <= 4096)
    name += "/" + std::string(100, 'a');
  name += "/movieSeg1-Frag3";
  int status = 0;
  EXPECT_EQ(rewritten(name, &status), name + "  403");
  EXPECT_EQ(status, 403);
}

} // namespace
