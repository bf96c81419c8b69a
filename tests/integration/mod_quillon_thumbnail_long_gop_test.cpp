// Thumbnails of a video whose groups of pictures are long, through the
// module in a private httpd. ffmpeg makes 30 s of x264 at 25 fps with a key
// frame every 24 s only (and B-frames); a picture far past its key frame
// must still be the frame ffmpeg decodes at that time (PSNR), decoded from
// that key frame, not a server fault. A copy whose sync-sample table loses
// its first entry has nothing to decode the first 24 s from: a clear 415.

#include "module_suite.h"
#include "module_test_util.h"
#include "mp4/mp4_test_media.h"
#include "patched_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::httpd_fixture_t;
using trov_test::run_capturing;

constexpr char ffmpeg[] = "ffmpeg -nostdin -hide_banner -loglevel error -y";

using trov_test::read_be32;
using trov_test::write_be32;

// `file` without the first entry of its sync-sample table (sample 1): the
// pictures before the second key frame then have none to be decoded from.
// The box keeps its size; its count drops by one. False when the table
// does not start at sample 1 with a second key frame after it.
bool drop_first_key_frame(std::string& file)
{
  std::size_t const at = file.find("stss");
  if(at == std::string::npos || at + 12 > file.size())
    return false;
  std::size_t const count_at = at + 8;
  uint32_t const entries = read_be32(file, count_at);
  if(entries < 2 || count_at + 4 + 4 * std::size_t(entries) > file.size() ||
     read_be32(file, count_at + 4) != 1)
    return false;
  for(uint32_t i = 1; i != entries; ++i)
    write_be32(file, count_at + 4 * i, read_be32(file, count_at + 4 + 4 * i));
  write_be32(file, count_at, entries - 1);
  return true;
}

class mod_quillon_thumbnail_long_gop
  : public trov_test::module_suite_t<mod_quillon_thumbnail_long_gop>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-thumbnail-long-gop");
    std::string const dir = media_->path();
    std::string output;
    bool made = run_capturing(std::string(ffmpeg) +
                                " -f lavfi -i testsrc2=size=320x180:rate=25 -t 30"
                                " -c:v libx264 -preset veryfast -g 600 -keyint_min 600"
                                " -sc_threshold 0 -bf 2 -an -pix_fmt yuv420p -b:v 400k " +
                                dir + "/video.mp4",
                              output);
    std::string no_key = made ? trov_test::read_text_file(dir + "/video.mp4") : "";
    made = made && drop_first_key_frame(no_key);
    if(!made && output.empty())
      output = "the video has no second key frame in its stss";
    if(!note_media(made, output) || !trov_test::httpd_available())
      return;
    httpd_ = new httpd_fixture_t;
    httpd_->write_document("vod/video.mp4", trov_test::read_text_file(dir + "/video.mp4"));
    httpd_->write_document("vod/x.ism",
                           trov_test::one_track_manifest("video", "video.mp4", "video", "400000"));
    httpd_->write_document("vod/nokey.mp4", no_key);
    httpd_->write_document("vod/nokey.ism", trov_test::one_track_manifest(
                                              "video", "nokey.mp4", "video", "400000"));
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::missing_program("ffprobe -version", "no ffprobe") };
  }

  // ffmpeg's own picture of the video at `seconds`, as PNG.
  static std::string reference_frame(std::string const& seconds)
  {
    return trov_test::reference_frame(media_->path() + "/video.mp4", seconds, media_->path());
  }
};

// 12 s and 23.96 s are 12 s and almost 24 s past the key frame at 0, well
// beyond the 8 s first read before the time; 24.2 s and 29 s are past the
// one at 24 s, where a read from 8 s earlier begins with a B-frame (whose
// composition offset is below the file's edit: without a read from the key
// frame they came out two frames early). Each is the frame ffmpeg shows
// then, not its neighbour.
TEST_F(mod_quillon_thumbnail_long_gop, pictures_far_past_their_key_frame_are_decoded)
{
  struct row_t
  {
    char const* seconds;
    char const* neighbour;
  };
  for(row_t const row : { row_t{ "12", "12.04" }, row_t{ "23.96", "23.92" },
                          row_t{ "24.2", "24.24" }, row_t{ "29", "29.04" } })
  {
    SCOPED_TRACE(row.seconds);
    http_answer_t const answer =
      http_request(httpd_->url(std::string("/vod/x.ism/x-video=400000-") + row.seconds + ".jpg"));
    ASSERT_EQ(answer.status, 200) << answer.body << httpd_->error_log();
    EXPECT_EQ(answer.header("content-type"), "image/jpeg");
    std::string const served =
      media_->write_file(std::string("at-") + row.seconds + ".jpg", answer.body);
    double const same = trov_test::pictures_psnr(served, reference_frame(row.seconds));
    double const other = trov_test::pictures_psnr(served, reference_frame(row.neighbour));
    EXPECT_GT(same, 35.0) << "neighbour " << other;
    EXPECT_GT(same, other + 3.0) << "the neighbouring frame matches as well";
  }
}

// With no key frame before the time there is nothing to decode from: the
// file's fault, named, never a server fault.
TEST_F(mod_quillon_thumbnail_long_gop, no_key_frame_before_the_time_is_415)
{
  http_answer_t const answer = http_request(httpd_->url("/vod/nokey.ism/nokey-video=400000-12.jpg"));
  EXPECT_EQ(answer.status, 415) << answer.body;
  EXPECT_NE(answer.body.find("No key frame before the picture at 00:00:12"), std::string::npos)
    << answer.body;
}

} // namespace
