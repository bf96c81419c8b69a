// Thumbnails through the module over the real core, in a private httpd.
// ffmpeg makes an x264 video with B-frames (640x360, 25 fps, two-second
// groups of pictures, 10 s), a fragmented copy of it with a gap of 3 s, a
// video of odd size and a thumbnail-tile track (thumbnail_tiles_util.h:
// 2x2 tile pictures). A picture at a time
// must be the frame ffmpeg decodes at that time (PSNR), at the video's
// size rounded down to even, read by ffprobe as JPEG; tiles come back byte for byte as
// stored; every time or tile with nothing to show is 404, every name that
// does not read 400.

#include "module_suite.h"
#include "module_test_util.h"
#include "mp4/mp4_test_media.h"
#include "thumbnail_tiles_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::httpd_fixture_t;
using trov_test::ptree;
using trov_test::run_capturing;

constexpr char ffmpeg[] = "ffmpeg -nostdin -hide_banner -loglevel error -y";
// Three tiles of 2 x 2 thumbnails of 160x90, half a second each: a tile
// covers two seconds.
trov_test::thumbnail_tiles_t const tiles;

using trov_test::one_track_manifest;

uint64_t read_be(std::string const& bytes, std::size_t at, int size)
{
  uint64_t value = 0;
  for(int i = 0; i != size; ++i)
    value = value << 8 | uint8_t(bytes[at + i]);
  return value;
}

void write_be(std::string& bytes, std::size_t at, int size, uint64_t value)
{
  for(int i = size - 1; i >= 0; --i, value >>= 8)
    bytes[at + i] = char(value & 0xff);
}

// A fragmented MP4 (one track, no index) with a gap: the decode time of
// every fragment from the `first`-th on (counting from 0) moves `ticks`
// later, so nothing is shown between the end of the fragment before it and
// its new start. False when the file is not laid out as expected.
bool open_gap(std::string& file, int first, uint64_t ticks)
{
  int fragment = 0;
  for(std::size_t at = 0; at + 8 <= file.size();)
  {
    uint64_t const size = read_be(file, at, 4);
    if(size < 8 || at + size > file.size())
      return false;
    if(file.compare(at + 4, 4, "moof") == 0 && fragment++ >= first)
    {
      std::size_t const tfdt = file.find("tfdt", at);
      if(tfdt == std::string::npos || tfdt > at + size)
        return false;
      int const width = file[tfdt + 4] == 1 ? 8 : 4;
      write_be(file, tfdt + 8, width, read_be(file, tfdt + 8, width) + ticks);
    }
    at += size;
  }
  return fragment > first;
}

class mod_quillon_thumbnail : public trov_test::module_suite_t<mod_quillon_thumbnail>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-thumbnail");
    std::string const dir = media_->path();
    std::string output;
    std::string const x264 = " -c:v libx264 -preset veryfast -g 50 -keyint_min 50"
                             " -sc_threshold 0 -bf 2 -an ";
    bool made =
      run_capturing(std::string(ffmpeg) + " -f lavfi -i testsrc2=size=640x360:rate=25 -t 10" +
                      x264 + "-pix_fmt yuv420p -b:v 800k " + dir + "/video.mp4",
                    output) &&
      // 4:2:0 H.264 has even sizes; 4:4:4 lets the picture be odd.
      run_capturing(std::string(ffmpeg) + " -f lavfi -i testsrc2=size=319x179:rate=25 -t 4" +
                      x264 + "-pix_fmt yuv444p " + dir + "/odd.mp4",
                    output) &&
      trov_test::make_thumbnail_tiles(dir, tiles, output) &&
      // One fragment per two-second group of pictures, no index to mend.
      run_capturing(std::string(ffmpeg) + " -i " + dir + "/video.mp4 -c copy -movflags"
                      " frag_keyframe+empty_moov+default_base_moof+skip_trailer " + dir +
                      "/fragmented.mp4",
                    output);
    std::string gap = made ? trov_test::read_text_file(dir + "/fragmented.mp4") : "";
    // The fragments from 4 s on move 3 s later (12800 ticks a second):
    // nothing is shown from 4 s to 7 s.
    made = made && open_gap(gap, 2, 3 * 12800);
    if(!note_media(made, output) || !trov_test::httpd_available())
      return;
    media_->write_file("gap.mp4", gap);

    httpd_ = new httpd_fixture_t;
    httpd_->write_document("vod/video.mp4", trov_test::read_text_file(dir + "/video.mp4"));
    httpd_->write_document("vod/odd.mp4", trov_test::read_text_file(dir + "/odd.mp4"));
    httpd_->write_document("vod/tiles.mp4", trov_test::read_text_file(dir + "/tiles.mp4"));
    httpd_->write_document("vod/x.ism",
                           one_track_manifest("video", "video.mp4", "video", "800000"));
    httpd_->write_document("vod/odd.ism",
                           one_track_manifest("video", "odd.mp4", "video", "300000"));
    httpd_->write_document("vod/tiles.ism", one_track_manifest("img", "tiles.mp4", "img", "1000"));
    httpd_->write_document("vod/gap.mp4", gap);
    httpd_->write_document("vod/gap.ism",
                           one_track_manifest("video", "gap.mp4", "video", "800000"));
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::missing_program("ffprobe -version", "no ffprobe") };
  }

  static std::string media(std::string const& name) { return media_->path() + "/" + name; }

  // The time base ffprobe reads for the fragmented video's track.
  static std::string ffprobe_time_base()
  {
    std::vector<ptree> const streams =
      trov_test::ffprobe_streams(trov_test::ffprobe(media("fragmented.mp4")));
    return streams.empty() ? "" : streams[0].get<std::string>("time_base", "");
  }

  static http_answer_t get(std::string const& path) { return http_request(httpd_->url(path)); }

  // The served picture, checked as a JPEG of `width` x `height` that
  // ffprobe reads; its path.
  static std::string expect_jpeg(http_answer_t const& answer, std::string const& name,
                                 int width, int height)
  {
    EXPECT_EQ(answer.status, 200) << answer.body << httpd_->error_log();
    EXPECT_EQ(answer.header("content-type"), "image/jpeg");
    std::string const path = media_->write_file(name, answer.body);
    std::vector<ptree> const streams =
      trov_test::ffprobe_streams(trov_test::ffprobe(path));
    EXPECT_EQ(streams.size(), 1u);
    if(streams.size() == 1)
    {
      EXPECT_EQ(streams[0].get<std::string>("codec_name", ""), "mjpeg");
      EXPECT_EQ(streams[0].get<std::string>("pix_fmt", ""), "yuvj420p");
      EXPECT_EQ(streams[0].get<int>("width", 0), width);
      EXPECT_EQ(streams[0].get<int>("height", 0), height);
    }
    return path;
  }

  // ffmpeg's own picture of the source at `seconds`, as PNG.
  static std::string reference_frame(std::string const& source, std::string const& seconds)
  {
    return trov_test::reference_frame(media(source), seconds, media_->path());
  }

  // The luma of a picture as raw bytes, `width` per row.
  static std::string gray(std::string const& picture)
  {
    std::string output;
    run_capturing(std::string("ffmpeg -nostdin -hide_banner -loglevel error -i ") + picture +
                    " -f rawvideo -pix_fmt gray - 2>/dev/null",
                  output);
    return output;
  }
};

// On a sync frame and inside a group of pictures (a B-frame), the picture
// is the frame ffmpeg shows at that time, not its neighbour. A time between
// two frame starts (a frame lasts 0.04 s) shows the frame that started
// last; a whole number of seconds or minutes may carry its unit.
TEST_F(mod_quillon_thumbnail, pictures_are_the_frames_shown_at_their_times)
{
  struct row_t
  {
    char const* request;
    char const* seconds;
    char const* neighbour;
  };
  row_t const rows[] = {
    { "4", "4", "4.04" },
    { "00:00:05.48", "5.48", "5.44" },
    { "7.12s", "7.12", "7.16" },
    { "0", "0", "0.04" },
    { "0.5", "0.48", "0.52" },
    { "1.5", "1.48", "1.52" },
    { "3.333", "3.32", "3.36" },
    { "00:00:06.01", "6", "6.04" },
    { "9.999", "9.96", "9.92" },
    { "8s", "8", "7.96" },
    { "0m", "0", "0.04" },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.request);
    std::string const served =
      expect_jpeg(get(std::string("/vod/x.ism/x-video=800000-") + row.request + ".jpg"),
                  std::string("at-") + row.seconds + ".jpg", 640, 360);
    double const same = trov_test::pictures_psnr(served, reference_frame("video.mp4", row.seconds));
    double const other = trov_test::pictures_psnr(served, reference_frame("video.mp4", row.neighbour));
    // About 44 dB here; a picture left in the video's limited range scores
    // under 30 against ffmpeg's full-range JPEG.
    EXPECT_GT(same, 40.0) << "neighbour " << other;
    EXPECT_GT(same, other + 3.0) << "the neighbouring frame matches as well";
  }
}

// Nothing to show is the client's miss, and a name that does not read is
// its mistake: never a server fault.
TEST_F(mod_quillon_thumbnail, misses_are_404_and_bad_names_400)
{
  struct row_t
  {
    char const* name;
    int status;
    char const* text;
  };
  row_t const rows[] = {
    { "x-video=800000-30", 404, "No picture at 00:00:30" },
    { "x-video=800000-30s", 404, "No picture at 00:00:30" },
    { "x-video=800000-1m", 404, "No picture at 00:01:00" },
    { "x-video=800000-10", 404, "No picture at 00:00:10" },
    { "x-video=800000-5ss", 400, "Invalid time specifier (5ss)" },
    { "x-video=800000-5x", 400, "Invalid time specifier (5x)" },
    { "x-video=800000-s", 400, "Invalid time specifier (s)" },
    { "x-video=800000-10.5", 404, "No picture at 00:00:10" },
    { "x-video=800000-99999999999", 404, "No picture at" },
    { "x-video=800000-2020-01-01T00:00:00Z", 404, "No picture at" },
    { "x-video=800000", 400, "Expected time specifier" },
    { "x-video=800000-abc", 400, "Invalid time specifier (abc)" },
    { "x", 400, "Expected track selection" },
    { "x-audio=1-3", 400, "Invalid track_spec" },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    http_answer_t const answer = get(std::string("/vod/x.ism/") + row.name + ".jpg");
    EXPECT_EQ(answer.status, row.status) << answer.body;
    EXPECT_NE(answer.body.find(row.text), std::string::npos) << answer.body;
  }
}

// A time in a gap shows nothing (the next picture starts after it); the
// pictures around the gap are the ones ffmpeg shows there. Without an edit
// list the first picture is shown at 0.08 s (two B-frames of delay), from
// where ffmpeg counts its seek times.
TEST_F(mod_quillon_thumbnail, a_time_in_a_gap_is_404)
{
  ASSERT_EQ(ffprobe_time_base(), "1/12800") << "the gap was opened in the wrong ticks";
  for(char const* time : { "4.5", "6.96", "7" })
  {
    SCOPED_TRACE(time);
    http_answer_t const answer = get(std::string("/vod/gap.ism/gap-video=800000-") + time + ".jpg");
    EXPECT_EQ(answer.status, 404) << answer.body;
    EXPECT_NE(answer.body.find("No picture at"), std::string::npos) << answer.body;
  }
  struct row_t
  {
    char const* time;
    char const* ffmpeg_time;
  };
  for(row_t const row : { row_t{ "3.96", "3.88" }, row_t{ "7.08", "7" }, row_t{ "8.48", "8.4" } })
  {
    SCOPED_TRACE(row.time);
    std::string const served = expect_jpeg(get(std::string("/vod/gap.ism/gap-video=800000-") +
                                               row.time + ".jpg"),
                                           std::string("gap-") + row.time + ".jpg", 640, 360);
    EXPECT_GT(trov_test::pictures_psnr(served, reference_frame("gap.mp4", row.ffmpeg_time)), 40.0);
  }
}

// With transcode_logo the logo is drawn near the top-left corner (2 per
// cent of the width in): the luma there differs from the clean picture,
// and far from it does not.
TEST_F(mod_quillon_thumbnail, the_logo_marks_the_top_left_corner)
{
  std::string const clean =
    expect_jpeg(get("/vod/x.ism/x-video=800000-6.jpg"), "clean.jpg", 640, 360);
  std::string const marked = expect_jpeg(get("/vod/x.ism/x-video=800000-6.jpg?transcode_logo"),
                                         "marked.jpg", 640, 360);
  std::string const a = gray(clean);
  std::string const b = gray(marked);
  ASSERT_EQ(a.size(), 640u * 360u);
  ASSERT_EQ(b.size(), a.size());
  auto const mean_difference = [&](int x0, int y0, int w, int h) {
    double sum = 0;
    for(int y = y0; y != y0 + h; ++y)
      for(int x = x0; x != x0 + w; ++x)
        sum += std::abs(int(uint8_t(a[y * 640 + x])) - int(uint8_t(b[y * 640 + x])));
    return sum / (w * h);
  };
  int const offset = (640 * 2 + 50) / 100;
  EXPECT_GT(mean_difference(offset, offset, 24, 12), 8.0);
  EXPECT_LT(mean_difference(400, 240, 200, 100), 2.0);
}

// NV12 pictures have even sizes: an odd video's thumbnail is its size
// rounded down to even.
TEST_F(mod_quillon_thumbnail, odd_sizes_round_down_to_even)
{
  expect_jpeg(get("/vod/odd.ism/odd-video=300000-1.jpg"), "odd.jpg", 318, 178);
}

// Stored tiles come back as they are stored, by number and by time; a tile
// that is not there is 404, number 0 a bad sequence number.
TEST_F(mod_quillon_thumbnail, tiles_are_served_as_stored)
{
  for(int n = 1; n <= tiles.count; ++n)
  {
    SCOPED_TRACE(n);
    std::string const stored = trov_test::read_text_file(media("tile-" + std::to_string(n) + ".jpg"));
    http_answer_t const by_number =
      get("/vod/tiles.ism/tiles-img=1000-n-" + std::to_string(n) + ".jpg");
    EXPECT_EQ(by_number.status, 200) << by_number.body << httpd_->error_log();
    EXPECT_EQ(by_number.header("content-type"), "image/jpeg");
    EXPECT_TRUE(by_number.body == stored) << by_number.body.size() << " bytes, not " << stored.size();
    // In the track's 16384 ticks a second.
    http_answer_t const by_time = get("/vod/tiles.ism/tiles-img=1000-t-" +
                                      std::to_string((n - 1) * tiles.seconds * 16384) + ".jpg");
    EXPECT_EQ(by_time.status, 200) << by_time.body;
    EXPECT_TRUE(by_time.body == stored);
  }

  // Only a tile's start time names it (the MPD's $Time$ gives nothing
  // else); number 0 is no sequence number.
  struct row_t
  {
    char const* name;
    int status;
    char const* text;
  };
  row_t const rows[] = {
    { "tiles-img=1000-n-4", 404, "No thumbnail tile 4" },
    { "tiles-img=1000-n-99999999999999", 404, "No thumbnail tile 99999999999999" },
    { "tiles-img=1000-t-1", 404, "No thumbnail tile at time 1" },
    { "tiles-img=1000-t-98304", 404, "No thumbnail tile at time 98304" },
    { "tiles-img=1000-t-999999999", 404, "No thumbnail tile at time 999999999" },
    { "tiles-img=1000-n-0", 400, "TROV_INVALID_MEDIA_SEQUENCE" },
    { "tiles-img=1000-n-", 400, "Expected number specifier" },
    { "tiles-img=1000-t-", 400, "Expected time specifier" },
    { "tiles-img=1000-x-1", 400, "Expected time or number discriminator" },
    { "tiles-img=1000-n", 400, "Expected time or number discriminator" },
    { "tiles-img=1000-2", 400, "Expected time or number discriminator" },
    { "tiles-img=1000", 400, "Expected time or number discriminator" },
    { "tiles-img=1000-n-1x", 415, "Invalid character conversion (1x)" },
    { "tiles-video=1000-n-1", 400, "Invalid track_spec" },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    http_answer_t const answer = get(std::string("/vod/tiles.ism/") + row.name + ".jpg");
    EXPECT_EQ(answer.status, row.status) << answer.body;
    EXPECT_NE(answer.body.find(row.text), std::string::npos) << answer.body;
  }
}

} // namespace
