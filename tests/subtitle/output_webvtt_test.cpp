// WebVTT documents (.webvtt, .vtt) asked of their writer,
// over a presentation that ffmpeg makes: video and audio with an stpp
// track of an SRT file, or with the SRT file itself as input. Every
// segment holds pieces of the SRT's cues with its texts ('&' and '<'
// included) and times, and together they hold every cue; the whole track
// holds them all. The X-TIMESTAMP-MAP depends on the directories of the
// name; tracks without subtitles are refused without a byte of them; names
// that name no document, and closed playout switches, get their codes.

#include "subtitle/output_webvtt.h"

#include "hls/hls_segment_test_util.h"
#include "subtitle/subtitle_media_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trov_test::fetch_subtitle_segment;
using trov_test::segment_answer_t;

std::string const timestamp_map = "X-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000";

class output_webvtt : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if(!media().error_.empty())
      QUILLON_SKIP_WITHOUT_PEER(media().error_);
  }
  static trov_test::subtitle_media_t& media() { return trov_test::subtitle_media_t::get(); }
  static std::string spec(std::string const& presentation, std::string const& handler)
  {
    return trov_test::track_specs(media().path(presentation + ".ism"), {handler});
  }
  static trov_test::webvtt_document_t document(segment_answer_t const& answer)
  {
    return trov_test::read_webvtt_document(std::string(answer.body.begin(), answer.body.end()));
  }
};

TEST_F(output_webvtt, every_segment_holds_the_srt_cues_of_its_time)
{
  for(auto const& [presentation, handler] :
      {std::pair<std::string, std::string>{"presentation", "subt"}, {"srt", "text"}})
  {
    std::string const manifest = media().path(presentation + ".ism");
    std::string const prefix = presentation + "-" + spec(presentation, handler) + "-";
    std::vector<trov_test::srt_cue_t> seen;
    uint64_t n = 1;
    for(; n <= 20; ++n)
    {
      segment_answer_t const answer =
        fetch_subtitle_segment(manifest, prefix + std::to_string(n) + ".webvtt");
      if(answer.result == TROV_HLS_FRAGMENT_NOT_FOUND)
        break;
      ASSERT_EQ(answer.result, TROV_OK) << prefix << n << ": " << answer.text;
      EXPECT_EQ(answer.content_type, "text/vtt");
      trov_test::webvtt_document_t const vtt = document(answer);
      std::string const body(answer.body.begin(), answer.body.end());
      EXPECT_EQ(vtt.header, (std::vector<std::string>{"WEBVTT", timestamp_map})) << body;
      EXPECT_EQ(trov_test::foreign_cue(vtt.cues), "") << body;
      seen.insert(seen.end(), vtt.cues.begin(), vtt.cues.end());
    }
    EXPECT_GT(n, 1u) << presentation;
    EXPECT_LE(n, 20u) << presentation << ": no end";
    EXPECT_EQ(trov_test::uncovered_cue(seen), "") << presentation;
  }
}

TEST_F(output_webvtt, the_whole_track_holds_every_cue)
{
  for(auto const& [presentation, handler] :
      {std::pair<std::string, std::string>{"presentation", "subt"}, {"srt", "text"}})
  {
    segment_answer_t const answer = fetch_subtitle_segment(
      media().path(presentation + ".ism"), presentation + "-" + spec(presentation, handler) + ".vtt");
    ASSERT_EQ(answer.result, TROV_OK) << presentation << ": " << answer.text;
    EXPECT_EQ(document(answer).cues, trov_test::srt_cues()) << presentation;
  }
}

TEST_F(output_webvtt, the_directories_decide_the_timestamp_map)
{
  std::string const name = "presentation-" + spec("presentation", "subt") + "-1.webvtt";
  struct row_t
  {
    std::string directories;
    bool mapped;
  };
  row_t const rows[] = {
    {"", true},        {"hls/", false},      {"dash/", false},   {"a/hls/b/", false},
    {"hlsx/", true},   {"xhls/", true},      {"HLS/", true},     {"keyframes/", true},
  };
  for(row_t const& row : rows)
  {
    segment_answer_t const answer =
      fetch_subtitle_segment(media().path("presentation.ism"), row.directories + name);
    ASSERT_EQ(answer.result, TROV_OK) << row.directories << ": " << answer.text;
    std::vector<std::string> expected = {"WEBVTT"};
    if(row.mapped)
      expected.push_back(timestamp_map);
    EXPECT_EQ(document(answer).header, expected) << row.directories;
  }
}

// Whatever the track, the body holds cue text only: the samples of a track
// without subtitles are never sent.
TEST_F(output_webvtt, a_track_without_subtitles_is_refused_without_its_bytes)
{
  for(std::string const handler : {"vide", "soun"})
  {
    std::string const specs = spec("presentation", handler);
    for(std::string const suffix : {"-1.webvtt", ".vtt"})
    {
      segment_answer_t const answer =
        fetch_subtitle_segment(media().path("presentation.ism"), "presentation-" + specs + suffix);
      EXPECT_EQ(answer.result, TROV_415) << specs << suffix << ": " << answer.text;
      EXPECT_NE(answer.text.find(handler == "vide" ? "video" : "audio"), std::string::npos)
        << answer.text;
      EXPECT_TRUE(answer.body.empty()) << specs << suffix;
    }
  }
}

TEST_F(output_webvtt, names_that_name_no_document_get_their_codes)
{
  std::string const text = spec("presentation", "subt");
  std::vector<trov_test::name_answer_row_t> const rows = {
    {"presentation", "presentation-" + text + "(1).webvtt", TROV_400, "Missing fragment specifier"},
    {"presentation", "presentation-" + text + "-1x.webvtt", TROV_400,
     "Invalid character conversion (1x)"},
    {"presentation", "presentation-" + text + "--1.webvtt", TROV_400, ""},
    {"presentation", "presentation-.webvtt", TROV_400, "Invalid request"},
    {"presentation", "presentation.webvtt", TROV_400, "Invalid request"},
    {"presentation", "presentation-nosuch=1000-1.webvtt", TROV_400, "Invalid track_spec"},
    {"presentation", "presentation-" + text + "-0.webvtt", TROV_INVALID_MEDIA_SEQUENCE, ""},
    {"presentation", "presentation-" + text + "-99.webvtt", TROV_HLS_FRAGMENT_NOT_FOUND, ""},
    {"presentation", "dash/presentation-" + text + "-99.webvtt", TROV_HLS_FRAGMENT_NOT_FOUND, ""},
    {"hls_off", "hls_off-" + text + "-1.webvtt", TROV_HLS_FORBIDDEN, "TROV_HLS_FORBIDDEN"},
    {"hls_off", "hls_off-" + text + ".vtt", TROV_HLS_FORBIDDEN, ""},
    // Below "dash/" the document is MPEG-DASH's, and so is the switch.
    {"mpd_off", "dash/mpd_off-" + text + "-1.webvtt", TROV_MPD_FORBIDDEN, ""},
    {"hls_off", "dash/hls_off-" + text + "-1.webvtt", TROV_OK, ""},
    {"mpd_off", "mpd_off-" + text + "-1.webvtt", TROV_OK, ""},
  };
  trov_test::expect_name_answers(media().dir_, rows);
}

} // namespace
