// The module over the real packaging core: media made by ffmpeg is served
// from a location with KvxHandleIsm. A request the core refuses answers
// the status of its result code and names it in the error log.

#include "module_test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using trov_test::http_request;
using trov_test::httpd_fixture_t;

class mod_quillon_core : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-media");
    std::string output;
    made_ = trov_test::run_capturing(
      "ffmpeg -nostdin -hide_banner -loglevel error -y"
      " -f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine=frequency=440"
      " -t 2 -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p -c:a aac"
      " -movflags +faststart " + media_->path() + "/demo.mp4", output);
  }

  static void TearDownTestSuite()
  {
    delete media_;
    media_ = nullptr;
  }

  void SetUp() override
  {
    QUILLON_REQUIRE_HTTPD();
    if(!made_)
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg could not make the demo media");
    httpd_.load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_.add_config("<Location /vod>\n  KvxHandleIsm On\n  KvxHandleF4f On\n</Location>");
    httpd_.write_document("vod/demo.mp4",
                          trov_test::read_text_file(media_->path() + "/demo.mp4"));
    ASSERT_TRUE(httpd_.start()) << httpd_.last_error();
  }

  void TearDown() override { trov_test::expect_no_crash(httpd_); }

  static trov_test::temp_folder_t* media_;
  static bool made_;
  httpd_fixture_t httpd_;
};

trov_test::temp_folder_t* mod_quillon_core::media_ = nullptr;
bool mod_quillon_core::made_ = false;

// The core's refusal reaches the client as its status and the error log
// as its code and text.
TEST_F(mod_quillon_core, a_name_the_core_refuses_answers_its_status)
{
  auto const answer = http_request(httpd_.url("/vod/demo.mp4/demo.jpg"));
  EXPECT_EQ(answer.status, 400);
  EXPECT_NE(answer.header("server").find("KVX/1.10.24 IISMS/4.0"), std::string::npos)
    << answer.header("server");
  std::string const log = httpd_.error_log();
  EXPECT_NE(log.find("mp4_process("), std::string::npos) << log;
  EXPECT_NE(log.find("TROV_400 Expected track selection"), std::string::npos) << log;

  // The stored file itself is still served by httpd.
  auto const stored = http_request(httpd_.url("/vod/demo.mp4"));
  EXPECT_EQ(stored.status, 200);
  EXPECT_EQ(stored.body, trov_test::read_text_file(media_->path() + "/demo.mp4"));
}

} // namespace
