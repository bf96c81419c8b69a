#ifndef QUILLON_TESTS_SUBTITLE_SUBTITLE_MEDIA_TEST_UTIL_H
#define QUILLON_TESTS_SUBTITLE_SUBTITLE_MEDIA_TEST_UTIL_H

// A presentation that ffmpeg makes once per test program for the subtitle
// outputs: video and audio, an stpp track of the SRT file of
// smptett_test_util.h, and that SRT file as an input of its own; with
// manifests that switch the HLS or MPEG-DASH playout off; a subtitle
// output's answer to a request name, asked of its writer; and the answers
// that request names get.

#include "core/mp4_file_format.h"
#include "mp4/model/ttml_timing_strip.h"
#include "mp4/mp4_writer_options.h"
#include "progressive/output_mov.h"
#include "subtitle/output_smptett.h"
#include "subtitle/output_ttml.h"
#include "subtitle/output_webvtt.h"
#include "timed_text/ttml_untimed.h"

#include "hls/hls_segment_test_util.h"
#include "timed_text/smptett_test_util.h"
#include "support/media_cache.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace trov_test {

class subtitle_media_t
{
public:
  static subtitle_media_t& get()
  {
    static subtitle_media_t media;
    return media;
  }

  std::string error_;
  temp_dir_t dir_{"quillon-subtitle-media"};

  std::string path(std::string const& name) const { return dir_.file(name); }

private:
  static std::string manifest(std::string const& head, std::string const& text)
  {
    return "<smil><head>" + head + "</head><body><switch>"
           "<video src=\"av.mp4\"><param name=\"trackID\" value=\"1\" valuetype=\"data\"/></video>"
           "<audio src=\"av.mp4\"><param name=\"trackID\" value=\"2\" valuetype=\"data\"/></audio>"
           "<textstream src=\"" + text + "\"/>"
           "</switch></body></smil>";
  }

  subtitle_media_t()
  {
    // What the module's global context installs, as the test context does
    // not.
    trov::register_ttml_timing_stripper(&trov::strip_ttml_timing);
    if(!have_program("ffmpeg"))
    {
      error_ = "no ffmpeg";
      return;
    }
    std::string const ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    dir_.write_file("subs.srt", subtitles_srt());
    try
    {
      std::string output;
      if(!make_with_ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25 "
                           "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 8 "
                           "-c:v libx264 -g 50 -keyint_min 50 -pix_fmt yuv420p "
                           "-c:a aac -b:a 64k",
                           path("av.mp4"), output))
        throw std::runtime_error("ffmpeg did not make av.mp4: " + output);
      run_command(ffmpeg + "-i '" + path("subs.srt") + "' -c:s ttml -f mp4 '" +
                  path("stpp.mp4") + "'");
    }
    catch(std::exception const& e)
    {
      error_ = e.what();
      return;
    }
    dir_.write_file("presentation.ism", manifest("", "stpp.mp4"));
    dir_.write_file("srt.ism", manifest("", "subs.srt"));
    dir_.write_file("hls_off.ism", manifest("<meta name=\"hls_disable\" content=\"true\"/>", "stpp.mp4"));
    dir_.write_file("mpd_off.ism", manifest("<meta name=\"mpd_disable\" content=\"true\"/>", "stpp.mp4"));
  }
};

/// The progressive MP4 of the manifest's tracks (an .mp4 name).
inline trov_result write_progressive_mp4(mp4_process_context_t& context, trov::ism_t& ism,
                                         trov::request_name_t const&)
{
  trov::output_mov(context, ism, trov::mp4_writer_options_t());
  return TROV_OK;
}

inline constexpr trov::request_front_t progressive_mp4_front =
  trov::request_front_t("video/mp4", {});

/// fetch_segment_of the writer of the name's format: TTML, WebVTT, SMPTE-TT,
/// or the progressive MP4 that a subtitle source is made into.
inline segment_answer_t fetch_subtitle_segment(std::string const& manifest,
                                               std::string const& name)
{
  switch(trov::get_format_by_extension(name))
  {
  case trov::FILE_FORMAT_TTML:
    return fetch_segment_of(trov::ttml_front, trov::output_ttml, manifest, name);
  case trov::FILE_FORMAT_VTT:
    return fetch_segment_of(trov::webvtt_front, trov::output_webvtt, manifest, name);
  case trov::FILE_FORMAT_SMPTETT:
    return fetch_segment_of(trov::smptett_front, trov::output_smptett, manifest, name);
  case trov::FILE_FORMAT_MP4:
    return fetch_segment_of(progressive_mp4_front, write_progressive_mp4, manifest, name);
  default:
    ADD_FAILURE() << "no subtitle writer for " << name;
    return {};
  }
}

/// A request name of a subtitle output and what it must answer.
struct name_answer_row_t
{
  /// The manifest's file name in the media directory, without ".ism".
  std::string manifest;
  std::string name;
  trov_result result;
  /// A part of the answer's text.
  char const* text;
};

/// Asks each row's name of its manifest in `dir`: the row's code, a text
/// that holds the row's, and no body with a refusal.
inline void expect_name_answers(temp_dir_t const& dir, std::vector<name_answer_row_t> const& rows)
{
  for(name_answer_row_t const& row : rows)
  {
    segment_answer_t const answer =
      fetch_subtitle_segment(dir.file(row.manifest + ".ism"), row.name);
    EXPECT_EQ(answer.result, row.result) << row.name << ": " << answer.text;
    EXPECT_NE(answer.text.find(row.text), std::string::npos) << row.name << ": " << answer.text;
    if(row.result != TROV_OK)
    {
      EXPECT_TRUE(answer.body.empty()) << row.name;
    }
  }
}

} // namespace trov_test

#endif
