// Side-car TTML (.ttml, .dfxp) asked of their writer, over
// presentations of every kind of subtitle source that ffmpeg makes from
// one SRT file: the SRT itself, a WebVTT file, a TTML file, an stpp track
// and a wvtt track. Each answer is one TTML document that xmllint takes
// and whose cues Python's XML reader finds with the SRT's texts and times;
// documents converted from WebVTT and SRT carry the fixed style, region and
// the track's language. Names that name no single track, tracks of another
// kind, damaged sources and closed playout switches get their codes, and
// never a byte of media.

#include "subtitle/output_ttml.h"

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

// A presentation of the video and audio of av.mp4 and one text track.
std::string manifest(std::string const& text_track, std::string const& head = "")
{
  return "<smil><head>" + head + "</head><body><switch>"
         "<video src=\"av.mp4\"><param name=\"trackID\" value=\"1\" valuetype=\"data\"/></video>"
         "<audio src=\"av.mp4\"><param name=\"trackID\" value=\"2\" valuetype=\"data\"/></audio>" +
         text_track + "</switch></body></smil>";
}

std::string textstream(std::string const& src, std::string const& language = "")
{
  std::string element = "<textstream src=\"" + src + "\"";
  if(!language.empty())
    element += " systemLanguage=\"" + language + "\"";
  return element + "/>";
}

// The SRT's cues as WebVTT, the second one in italics.
std::string subtitles_vtt()
{
  return "WEBVTT\n\n"
         "00:00:00.500 --> 00:00:02.000\nFirst cue\n\n"
         "00:00:02.500 --> 00:00:04.000\nFish & <i>chips</i> < five\n\n"
         "00:00:05.000 --> 00:00:07.500\nThird cue\n";
}

// One source kind: its presentation and what its document must show.
struct source_t
{
  std::string name;
  // The layout python_ttml_layout finds; empty: the source's own.
  std::string layout;
  // A piece of the document's text, if any.
  std::string markup;
};

std::string converted_layout(std::string const& lang)
{
  return "tt " + lang + "\nstyle basic\nregion speaker basic\ndiv " + lang +
         "\np speaker\np speaker\np speaker\n";
}

std::vector<source_t> const& sources()
{
  static std::vector<source_t> const list = {
    {"srt", converted_layout("nl"), ""},
    {"vtt", converted_layout("en"), "<span tts:fontStyle=\"italic\">chips</span>"},
    {"wvtt", converted_layout("de"), "<span tts:fontStyle=\"italic\">chips</span>"},
    {"ttml", "", ""},
    {"stpp", "", ""},
  };
  return list;
}

// The media, made once for the test program.
class ttml_media_t
{
public:
  static ttml_media_t& get()
  {
    static ttml_media_t media;
    return media;
  }

  std::string error_;
  trov_test::temp_dir_t dir_{"quillon-ttml"};

  std::string path(std::string const& name) const { return dir_.file(name); }

private:
  ttml_media_t()
  {
    // What the module's global context installs, as the test context does
    // not.
    trov::register_ttml_timing_stripper(&trov::strip_ttml_timing);
    error_ = trov_test::make_subtitle_media(dir_);
    if(!error_.empty())
      return;
    std::string const ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    dir_.write_file("subs.vtt", subtitles_vtt());
    dir_.write_file("bad.srt", "1\n00:00:xx,500 --> 00:00:02,000\nBroken\n");
    try
    {
      trov_test::run_command(ffmpeg + "-i '" + path("subs.srt") + "' -c:s ttml -f ttml '" +
                             path("subs.ttml") + "'");
    }
    catch(std::exception const& e)
    {
      error_ = e.what();
      return;
    }
    // ffmpeg cannot put WebVTT into MP4: the progressive output of the
    // WebVTT file's track (a wvtt track) serves as the wvtt source.
    dir_.write_file("vtt_progressive.ism",
                    "<smil><head><meta name=\"progressive_playout\" content=\"true\"/>"
                    "</head><body><switch>" + textstream("subs.vtt") +
                    "</switch></body></smil>");
    trov_test::segment_answer_t const wvtt =
      fetch_subtitle_segment(path("vtt_progressive.ism"), "vtt_progressive.mp4");
    // Without it the wvtt source's case fails, naming the missing file.
    if(wvtt.result == TROV_OK)
      dir_.write_file("wvtt.mp4", std::string(wvtt.body.begin(), wvtt.body.end()));
    dir_.write_file("srt.ism", manifest(textstream("subs.srt", "nld")));
    dir_.write_file("vtt.ism", manifest(textstream("subs.vtt")));
    dir_.write_file("wvtt.ism", manifest(textstream("wvtt.mp4", "deu")));
    dir_.write_file("ttml.ism", manifest(textstream("subs.ttml")));
    dir_.write_file("stpp.ism", manifest(textstream("stpp.mp4")));
    dir_.write_file("bad.ism", manifest(textstream("bad.srt")));
    dir_.write_file("two.ism", manifest(textstream("subs.srt", "nld") + textstream("subs.vtt")));
    dir_.write_file("hls_off.ism", manifest(textstream("subs.srt", "nld"),
                                            "<meta name=\"hls_disable\" content=\"true\"/>"));
    dir_.write_file("mpd_off.ism", manifest(textstream("subs.srt", "nld"),
                                            "<meta name=\"mpd_disable\" content=\"true\"/>"));
  }
};

class output_ttml : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if(!media().error_.empty())
      QUILLON_SKIP_WITHOUT_PEER(media().error_);
  }
  static ttml_media_t& media() { return ttml_media_t::get(); }
  static std::string manifest_of(std::string const& name) { return media().path(name + ".ism"); }
  static std::string specs(std::string const& name, std::vector<std::string> const& handlers)
  {
    return trov_test::track_specs(manifest_of(name), handlers);
  }
  static std::string text_spec(std::string const& name)
  {
    return specs(name, {"text", "subt", "sbtl"});
  }
};

TEST_F(output_ttml, each_source_gives_one_document_of_the_srt_cues)
{
  for(source_t const& source : sources())
  {
    for(char const* extension : {".ttml", ".dfxp"})
    {
      std::string const name = source.name + "-" + text_spec(source.name) + extension;
      SCOPED_TRACE(name);
      segment_answer_t const answer = fetch_subtitle_segment(manifest_of(source.name), name);
      ASSERT_EQ(answer.result, TROV_OK) << answer.text;
      EXPECT_EQ(answer.content_type, "application/ttml+xml");
      std::string const document(answer.body.begin(), answer.body.end());
      EXPECT_EQ(document.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- Created with ", 0),
                0u) << document;
      EXPECT_EQ(document.back(), '\n');
      std::string const file = media().path(source.name + extension);
      EXPECT_EQ(trov_test::xmllint_errors(file, document), "") << document;
      EXPECT_EQ(trov_test::python_cues(file), trov_test::srt_cues()) << document;
      if(!source.layout.empty())
      {
        EXPECT_EQ(trov_test::python_ttml_layout(file), source.layout) << document;
      }
      EXPECT_NE(document.find(source.markup), std::string::npos) << document;
    }
  }
}

// A video track without captions gives a document without cues; an audio
// track is refused: its bytes must never be the answer.
TEST_F(output_ttml, other_tracks_are_refused_or_give_their_captions)
{
  std::string const manifest = manifest_of("srt");
  segment_answer_t const audio =
    fetch_subtitle_segment(manifest, "srt-" + specs("srt", {"soun"}) + ".ttml");
  EXPECT_EQ(audio.result, TROV_415) << audio.text;
  EXPECT_NE(audio.text.find("Input must be a text or video stream"), std::string::npos)
    << audio.text;
  EXPECT_NE(audio.text.find("audio"), std::string::npos) << audio.text;
  EXPECT_TRUE(audio.body.empty());

  segment_answer_t const video =
    fetch_subtitle_segment(manifest, "srt-" + specs("srt", {"vide"}) + ".ttml");
  ASSERT_EQ(video.result, TROV_OK) << video.text;
  std::string const document(video.body.begin(), video.body.end());
  std::string const file = media().path("video.ttml");
  EXPECT_EQ(trov_test::xmllint_errors(file, document), "") << document;
  EXPECT_TRUE(trov_test::python_cues(file).empty()) << document;
}

TEST_F(output_ttml, names_that_name_no_single_track_get_their_codes)
{
  std::string const text = text_spec("srt");
  std::string const two = text_spec("two");
  std::string const video = specs("srt", {"vide"});
  struct row_t
  {
    std::string manifest;
    std::string name;
    trov_result result;
    char const* text;
  };
  std::vector<row_t> const rows = {
    {"srt", "srt.ttml", TROV_400, "Invalid request"},
    {"srt", "srt-.ttml", TROV_400, "Invalid request"},
    {"srt", "srt-" + text + "-1.ttml", TROV_400,
     "TTML fragments not supported as plain-text sidecar"},
    {"srt", "srt-" + text + "(1).dfxp", TROV_400,
     "TTML fragments not supported as plain-text sidecar"},
    {"srt", "srt-nosuch=1000.ttml", TROV_400, "Invalid track_spec"},
    {"srt", "srt-" + video + "-" + text + ".ttml", TROV_400, "Specify one input file"},
    {"two", "two-" + two + ".ttml", TROV_400, ""},
    // The source is read before the name's specs are matched.
    {"bad", "bad-" + text + ".ttml", TROV_415, "Invalid cue time"},
    {"hls_off", "hls_off-" + text + ".ttml", TROV_HLS_FORBIDDEN, ""},
    {"hls_off", "dash/hls_off-" + text + ".ttml", TROV_OK, ""},
    {"mpd_off", "dash/mpd_off-" + text + ".ttml", TROV_MPD_FORBIDDEN, ""},
    {"mpd_off", "mpd_off-" + text + ".ttml", TROV_OK, ""},
  };
  for(row_t const& row : rows)
  {
    segment_answer_t const answer = fetch_subtitle_segment(manifest_of(row.manifest), row.name);
    EXPECT_EQ(answer.result, row.result) << row.name << ": " << answer.text;
    EXPECT_NE(answer.text.find(row.text), std::string::npos) << row.name << ": " << answer.text;
    if(row.result != TROV_OK)
    {
      EXPECT_TRUE(answer.body.empty()) << row.name;
    }
  }
}

} // namespace
