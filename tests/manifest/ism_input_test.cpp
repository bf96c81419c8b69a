// Which tracks an input contributes: track type, track id and expression
// filters over the tracks of an ffmpeg-made file, record and box alike.

#include "manifest/ism_input.h"

#include "core/mp4_read.h"
#include "mp4/mp4_track_media.h"
#include "mp4/mp4_views_movie.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The media file is made once for the suite and shared through static members, because running
// ffmpeg for each test would be slow.
class ism_input_media : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    // Without ffmpeg file_ stays empty, which is what SetUp tests before it skips.
    if(!trov_test::have_program("ffmpeg"))
      return;
    dir_ = new trov_test::temp_dir_t;
    path_ = dir_->file("av.mp4");
    // Video is the first input and audio the second, so the file gets the video track before the
    // audio track; the cases below rely on that order.
    trov_test::run_command(
      "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi "
      "-i sine=sample_rate=48000 -t 0.5 -c:v libx264 -b:v 300k -c:a aac -ac 2 " +
      path_);
    file_ = trov_test::read_bytes(path_);
  }

  // dir_ is still null when ffmpeg was not found, and deleting null does nothing.
  static void TearDownTestSuite() { delete dir_; }

  void SetUp() override
  {
    if(file_.empty())
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  }

  // The trak boxes of the file, in order.
  static std::vector<trov::box_reader::box_t> trak_boxes()
  {
    trov::box_reader const top(file_.data(), file_.size());
    std::vector<trov::box_reader::box_t> boxes;
    for(trov::box_reader::box_t const box : trov::box_reader(*top.find(trov::make_fourcc("moov"))))
      if(box.type() == trov::make_fourcc("trak"))
        boxes.push_back(box);
    return boxes;
  }

  static trov_test::temp_dir_t* dir_;
  static std::string path_;
  static std::vector<uint8_t> file_;
};

trov_test::temp_dir_t* ism_input_media::dir_ = nullptr;
std::string ism_input_media::path_;
std::vector<uint8_t> ism_input_media::file_;

} // namespace

TEST_F(ism_input_media, filters_select_tracks_by_type_id_and_expression)
{
  // An empty type, id 0 and an empty expression each mean no filter. The filters that are set must
  // all hold: "audio" with track id 1 selects nothing, because track 1 is the video.
  struct
  {
    char const* type;
    uint32_t track_id;
    char const* expression;
    bool video;
    bool audio;
  } const cases[] = {
    {"", 0, "", true, true},
    {"video", 0, "", true, false},
    {"audio", 0, "", false, true},
    {"textstream", 0, "", false, false},
    {"", 1, "", true, false},
    {"", 2, "", false, true},
    {"audio", 1, "", false, false},
    {"", 0, "type==\"audio\"", false, true},
    {"", 0, "type==\"video\" && FourCC==\"AVC1\"", true, false},
    {"video", 0, "type==\"audio\"", false, false},
  };
  auto const boxes = trak_boxes();
  // The loop reads boxes[0] and boxes[1], so a wrong count has to stop the test here.
  ASSERT_EQ(boxes.size(), 2u);
  for(auto const& c : cases)
  {
    trov::ism_input_t input{trov::smil_attributes_t(trov::url_t())};
    input.track_type_ = c.type;
    input.track_id_ = c.track_id;
    input.expression_ = c.expression;
    EXPECT_EQ(input.matches_trak(boxes[0]), c.video) << c.type << c.track_id << c.expression;
    EXPECT_EQ(input.matches_trak(boxes[1]), c.audio) << c.type << c.track_id << c.expression;
  }
}

TEST_F(ism_input_media, a_bad_expression_fails_as_the_parser_says)
{
  trov::ism_input_t input{trov::smil_attributes_t(trov::url_t())};
  input.expression_ = "type==";
  // The expression is parsed when a track is matched, not when it is assigned, so the failure is
  // expected from matches_trak.
  trov::exception const e = trov_test::thrown_by([&] { input.matches_trak(trak_boxes()[0]); });
  EXPECT_EQ(e.get_result(), TROV_400) << e.what();
}
