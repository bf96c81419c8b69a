// Which names are live publishing points, through the real module: the
// server manifest of a live point ends in .isml or .ssml, in any case, and
// the web-server glue and the core read a name alike. A point of each such
// name takes an encoder's fragments and serves them; a GET of a stream's
// ingest URL answers without a body; a stored manifest's name (.ism) takes
// no push.

#include "ingest_test_util.h"
#include "live_push_util.h"
#include "module_suite.h"
#include "module_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;

class mod_quillon_live_point_name : public trov_test::module_suite_t<mod_quillon_live_point_name>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-point-name");
    std::string output;
    if(!note_media(trov_test::run_capturing(
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi"
      " -i testsrc2=size=160x90:rate=25 -t 4 -c:v libx264 -preset veryfast -g 50"
      " -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p"
      " -movflags frag_keyframe+empty_moov+default_base_moof " + media_->path() + "/pushed.mp4",
      output), output))
      return;
    start_live_server();
  }

  // Posts every fragment of the encoder, then its end of stream, to
  // `point`; the statuses of the requests.
  static std::vector<int> push(std::string const& point)
  {
    trov_test::live_fragments_t const pushed =
      trov_test::cut_fragments(media_->path() + "/pushed.mp4");
    std::vector<std::string> bodies;
    for(std::string const& fragment : pushed.fragments)
      bodies.push_back(pushed.init + fragment);
    bodies.push_back(pushed.init + trov_test::empty_mfra);
    std::vector<int> statuses;
    for(std::string const& body : bodies)
    {
      std::string const file = media_->write_file("body", body);
      statuses.push_back(
        http_request(httpd_->url("/live/" + point + "/Streams(camera)"), "--data-binary @" + file)
          .status);
    }
    return statuses;
  }
};

TEST_F(mod_quillon_live_point_name, every_live_point_name_takes_a_push_and_serves_it)
{
  for(char const* point : { "lower.isml", "smooth.ssml", "upper.ISML", "Mixed.SsMl" })
  {
    SCOPED_TRACE(point);
    for(int status : push(point))
      EXPECT_EQ(status, 200) << httpd_->error_log();
    http_answer_t const manifest = http_request(httpd_->url("/live/" + std::string(point) +
                                                            "/Manifest"));
    EXPECT_EQ(manifest.status, 200) << manifest.body;
    EXPECT_NE(manifest.body.find("<SmoothStreamingMedia"), std::string::npos) << manifest.body;
    // An encoder's GET of its ingest URL is answered, without a body.
    http_answer_t const ingest_url =
      http_request(httpd_->url("/live/" + std::string(point) + "/Streams(camera)"));
    EXPECT_EQ(ingest_url.status, 200) << ingest_url.body;
    EXPECT_EQ(ingest_url.body, "");
  }
}

TEST_F(mod_quillon_live_point_name, a_stored_manifest_takes_no_push)
{
  std::vector<int> const statuses = push("stored.ism");
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front(), 403);
}

} // namespace
