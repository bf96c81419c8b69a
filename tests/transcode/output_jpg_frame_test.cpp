// Thumbnails written by the core alone (no web server) over an ffmpeg-made
// file: the frame at a time is a JPEG that ffprobe reads at the video's
// size; a name that does not read is the client's mistake (400), a time
// past the end a miss (404).

#include "transcode/output_jpg.h"

#include "io/output_buckets.h"
#include "io/process_context_life.h"
#include "manifest/load_server_manifest.h"
#include "manifest/smil_switch.h"
#include "mp4/ffmpeg_suite.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/temp_files.h"
#include "support/test_util.h"
#include "xml/mp4_xml_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trov::ism_t;
using trov_test::prep_context_t;

class output_jpg_media : public trov_test::ffmpeg_suite_t<output_jpg_media>
{
public:
  static void add_files(trov_test::ffmpeg_files_t& files)
  {
    files.add("movie", "-f lavfi -i testsrc2=size=160x90:rate=25 -t 4 "
                       "-c:v libx264 -g 50 -keyint_min 50 -sc_threshold 0 -bf 0");
  }

protected:
  // The result of output_jpg for the video track's name followed by "-"
  // and `time` ("movie-video=<bitrate>-<time>", without ".jpg"), its body
  // in `body`.
  static trov_result thumbnail(std::string const& time, std::string& body)
  {
    prep_context_t context(0);
    ism_t ism(trov::create_url_from_path(files_->path("movie")));
    trov::load_server_manifest_from_url(context.context, ism);
    EXPECT_EQ(ism.tracks_.size(), 1u);
    std::string const name = "movie-" + trov::get_track_name(ism.tracks_.front()) + "=" +
                             std::to_string(trov::get_bitrate(ism.tracks_.front())) + "-" +
                             time;
    try
    {
      trov_result const result =
        trov::run_request(trov::jpg_front, trov::output_jpg, context.context, ism,
                          name.data(), name.data() + name.size());
      std::vector<uint8_t> const bytes = trov::buckets_flatten_to_vector(context.context.buckets_);
      body.assign(bytes.begin(), bytes.end());
      return result;
    }
    catch(trov::exception const& e)
    {
      return e.get_result();
    }
  }
};

TEST_F(output_jpg_media, frame_at_a_time_is_a_jpeg_of_the_video_size)
{
  std::string body;
  ASSERT_EQ(thumbnail("1.5", body), TROV_OK);
  ASSERT_GE(body.size(), 2u);
  EXPECT_EQ(body.substr(0, 2), "\xff\xd8");
  trov_test::temp_dir_t dir;
  std::string const file = dir.write_file("thumb.jpg", body);
  EXPECT_EQ(trov_test::run_command("ffprobe -v error -show_entries stream=codec_name,width,height"
                                   " -of csv=p=0 '" + file + "'"),
            "mjpeg,160,90\n");
}

TEST_F(output_jpg_media, unreadable_names_and_times_past_the_end)
{
  std::string body;
  EXPECT_EQ(thumbnail("1.5x", body), TROV_400);
  EXPECT_EQ(thumbnail("30", body), TROV_404);
}

} // namespace
