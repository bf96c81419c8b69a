// What goes to which level of httpd's error log, through the module in a
// private httpd at LogLevel warn (the module's own lines from info on):
// a client's mistake (a miss, an option that does not parse, a push that
// is no media) is logged at info, as httpd logs a missing static file, and
// leaves no line at error; a server's fault (a point it may not write) is
// logged at error.

#include "ingest_test_util.h"
#include "module_suite.h"
#include "module_test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;

class mod_quillon_log_levels : public trov_test::module_suite_t<mod_quillon_log_levels>
{
protected:
  static void SetUpTestSuite()
  {
    if(!make_live_server())
      return;
    std::string const vod = httpd_->document_root() + "/vod";
    std::string output;
    made_ = trov_test::run_capturing(
      "mkdir -p " + vod + " && ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi"
      " -i testsrc2=size=320x180:rate=25 -t 4 -c:v libx264 -preset veryfast -g 50"
      " -pix_fmt yuv420p -an " + vod + "/video.mp4 && ffmpeg -nostdin -hide_banner"
      " -loglevel error -y -i " + vod + "/video.mp4 -c copy -movflags"
      " frag_keyframe+empty_moov+default_base_moof " + pushed_file(),
      output);
    if(!made_)
    {
      error_ = "ffmpeg could not make the video: " + output;
      return;
    }
    // The pushed stream with its first trun counting 0xFFFFFFFF samples.
    std::string damaged = trov_test::read_text_file(pushed_file());
    std::size_t const trun = damaged.find("trun");
    if(trun != std::string::npos && trun + 12 <= damaged.size())
      damaged.replace(trun + 8, 4, "\xff\xff\xff\xff");
    std::ofstream(damaged_file(), std::ios::binary) << damaged;
    httpd_->write_document("vod/damaged.mp4", damaged);
    httpd_->write_document("vod/x.ism", trov_test::one_track_manifest(
                                          "video", "video.mp4", "video", "800000"));
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    httpd_->set_log_level("warn quillon:info");
    start_server();
  }

  static std::string pushed_file() { return httpd_->root() + "/pushed.mp4"; }
  static std::string damaged_file() { return httpd_->root() + "/damaged.mp4"; }

  // The lines of the error log that `request` added.
  static std::string lines_of(std::string const& path, std::string const& options,
                              int& status)
  {
    std::size_t const before = httpd_->error_log().size();
    http_answer_t const answer = http_request(httpd_->url(path), options);
    status = answer.status;
    return httpd_->error_log().substr(before);
  }
};

// Each of the client's mistakes is told at info, and nothing of it at error.
TEST_F(mod_quillon_log_levels, a_clients_mistake_is_logged_at_info)
{
  struct row_t
  {
    char const* what;
    char const* path;
    std::string options;
    int status;
  };
  row_t const rows[] = {
    { "a missing file", "/vod/missing.ism/Manifest", "", 404 },
    { "a segment past the end", "/vod/x.ism/x-video=800000-99.ts", "", 404 },
    { "a fragment past the end",
      "/vod/x.ism/QualityLevels(800000)/Fragments(video=999999999999)", "", 404 },
    { "a filter that does not parse", "/vod/x.ism/Manifest?filter=((", "", 400 },
    { "a push that is no media", "/live/junk.isml/Streams(x)",
      "--data-binary xxxxxxxxxxxxxxxxxxxxxxxx", 415 },
    // Where the check failed goes to the log too, at the answer's level.
    { "a push whose trun counts more samples than it holds", "/live/damaged.isml/Streams(x)",
      "--data-binary @" + damaged_file(), 415 },
    { "a stored file whose trun counts more samples than it holds",
      "/vod/damaged.mp4/damaged.m3u8", "", 415 },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.what);
    int status = 0;
    std::string const lines = lines_of(row.path, row.options, status);
    EXPECT_EQ(status, row.status) << lines;
    EXPECT_NE(lines.find("[quillon:info]"), std::string::npos) << lines;
    EXPECT_EQ(lines.find(":error]"), std::string::npos) << lines;
  }
}

// A point whose database the server may not write refuses a push with 503:
// the server's condition, told at error.
TEST_F(mod_quillon_log_levels, a_servers_fault_is_logged_at_error)
{
  int status = 0;
  std::string const push = "--data-binary @" + pushed_file();
  std::string lines = lines_of("/live/kept.isml/Streams(x)", push, status);
  ASSERT_EQ(status / 100, 2) << lines;
  std::string const db = httpd_->document_root() + "/live/kept.db3";
  ASSERT_EQ(::chmod(db.c_str(), 0444), 0);
  lines = lines_of("/live/kept.isml/Streams(x)", push, status);
  ::chmod(db.c_str(), 0644);
  EXPECT_EQ(status, 503) << lines;
  EXPECT_NE(lines.find("[quillon:error]"), std::string::npos) << lines;
}

} // namespace
