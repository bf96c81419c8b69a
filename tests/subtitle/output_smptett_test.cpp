// SMPTE-TT segments (.smptett) asked of their writer, over
// a presentation that ffmpeg makes: video and audio, and an stpp track of
// an SRT file. Every segment of the subtitle track is one TTML document
// that xmllint takes and whose cues Python's XML reader finds with the
// SRT's texts and times; together they hold every cue. A video track is
// refused without a byte of it; names that name no segment, and closed
// playout switches, get their codes.

#include "subtitle/output_smptett.h"

#include "mp4/model/ttml_timing_strip.h"
#include "timed_text/ttml_untimed.h"

#include "hls/hls_segment_test_util.h"
#include "timed_text/smptett_test_util.h"
#include "subtitle/subtitle_media_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trov_test::fetch_subtitle_segment;
using trov_test::segment_answer_t;

std::string manifest(std::string const& head)
{
  return "<smil><head>" + head + "</head><body><switch>"
         "<video src=\"av.mp4\"><param name=\"trackID\" value=\"1\" valuetype=\"data\"/></video>"
         "<audio src=\"av.mp4\"><param name=\"trackID\" value=\"2\" valuetype=\"data\"/></audio>"
         "<textstream src=\"stpp.mp4\"/>"
         "</switch></body></smil>";
}

// The media, made once for the test program.
class smptett_media_t
{
public:
  static smptett_media_t& get()
  {
    static smptett_media_t media;
    return media;
  }

  std::string error_;
  trov_test::temp_dir_t dir_{"quillon-smptett"};

  std::string path(std::string const& name) const { return dir_.file(name); }

private:
  smptett_media_t()
  {
    // What the module's global context installs, as the test context does
    // not.
    trov::register_ttml_timing_stripper(&trov::strip_ttml_timing);
    error_ = trov_test::make_subtitle_media(dir_);
    if(!error_.empty())
      return;
    dir_.write_file("presentation.ism", manifest(""));
    dir_.write_file("hls_off.ism", manifest("<meta name=\"hls_disable\" content=\"true\"/>"));
    dir_.write_file("mpd_off.ism", manifest("<meta name=\"mpd_disable\" content=\"true\"/>"));
  }
};

class output_smptett : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if(!media().error_.empty())
      QUILLON_SKIP_WITHOUT_PEER(media().error_);
  }
  static smptett_media_t& media() { return smptett_media_t::get(); }
  static std::string text_spec()
  {
    return trov_test::track_specs(media().path("presentation.ism"), {"subt"});
  }
};

TEST_F(output_smptett, every_segment_is_a_ttml_document_of_the_srt_cues)
{
  std::string const manifest = media().path("presentation.ism");
  std::string const prefix = "presentation-" + text_spec() + "-";
  std::vector<trov_test::srt_cue_t> seen;
  uint64_t n = 1;
  for(; n <= 20; ++n)
  {
    segment_answer_t const answer =
      fetch_subtitle_segment(manifest, prefix + std::to_string(n) + ".smptett");
    if(answer.result == TROV_HLS_FRAGMENT_NOT_FOUND)
      break;
    ASSERT_EQ(answer.result, TROV_OK) << n << ": " << answer.text;
    EXPECT_EQ(answer.content_type, "application/ttml+xml");
    std::string const document(answer.body.begin(), answer.body.end());
    std::string const file = media().path("segment-" + std::to_string(n) + ".ttml");
    EXPECT_EQ(trov_test::xmllint_errors(file, document), "") << document;
    std::vector<trov_test::srt_cue_t> const cues = trov_test::python_cues(file);
    EXPECT_EQ(trov_test::foreign_cue(cues), "") << document;
    seen.insert(seen.end(), cues.begin(), cues.end());
  }
  EXPECT_GT(n, 1u);
  EXPECT_LE(n, 20u) << "no end";
  EXPECT_EQ(trov_test::uncovered_cue(seen), "");
}

// Sent under the TTML type, a video track's samples would be the clear
// media of any presentation, protected ones too.
TEST_F(output_smptett, a_track_without_ttml_is_refused_without_its_bytes)
{
  std::string const manifest = media().path("presentation.ism");
  std::string const video = trov_test::track_specs(manifest, {"vide"});
  std::string const both = trov_test::track_specs(manifest, {"vide", "subt"});
  for(std::string const& specs : {video, both})
  {
    segment_answer_t const answer =
      fetch_subtitle_segment(manifest, "presentation-" + specs + "-1.smptett");
    EXPECT_EQ(answer.result, TROV_415) << specs << ": " << answer.text;
    EXPECT_NE(answer.text.find("video"), std::string::npos) << answer.text;
    EXPECT_TRUE(answer.body.empty()) << specs;
  }
}

TEST_F(output_smptett, names_that_name_no_segment_get_their_codes)
{
  std::string const text = text_spec();
  std::vector<trov_test::name_answer_row_t> const rows = {
    {"presentation", "presentation-" + text + ".smptett", TROV_400, "Missing fragment specifier"},
    {"presentation", "presentation-" + text + "(1).smptett", TROV_400, "Missing fragment specifier"},
    {"presentation", "presentation-" + text + "-1x.smptett", TROV_400,
     "Invalid character conversion (1x)"},
    {"presentation", "presentation-" + text + "--1.smptett", TROV_400, ""},
    {"presentation", "presentation-.smptett", TROV_400, "Invalid request"},
    {"presentation", "presentation-nosuch=1000-1.smptett", TROV_400, "Invalid track_spec"},
    {"presentation", "presentation-" + text + "-0.smptett", TROV_INVALID_MEDIA_SEQUENCE, ""},
    {"presentation", "presentation-" + text + "-99.smptett", TROV_HLS_FRAGMENT_NOT_FOUND, ""},
    {"hls_off", "hls_off-" + text + "-1.smptett", TROV_HLS_FORBIDDEN, "TROV_HLS_FORBIDDEN"},
    {"hls_off", "hls_off-" + text + ".smptett", TROV_HLS_FORBIDDEN, ""},
    // Below "dash/" the segment is MPEG-DASH's, and so is the switch.
    {"mpd_off", "dash/mpd_off-" + text + "-1.smptett", TROV_MPD_FORBIDDEN, ""},
    {"hls_off", "dash/hls_off-" + text + "-1.smptett", TROV_OK, ""},
    {"mpd_off", "mpd_off-" + text + "-1.smptett", TROV_OK, ""},
  };
  trov_test::expect_name_answers(media().dir_, rows);
}

} // namespace
