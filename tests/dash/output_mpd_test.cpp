// The MPD and the DASH segments it lists, written by the core alone (no
// web server) over an ffmpeg-made file: the MPD is a document xmllint
// accepts with the duration ffprobe reads (give or take the encoder delay)
// and a SegmentTimeline per Representation; a Representation's
// initialisation segment followed by its first media segment is a file
// ffprobe decodes, holding the frames of the first two seconds.

#include "dash/output_dash.h"
#include "dash/output_mpd.h"

#include "io/output_buckets.h"
#include "manifest/load_server_manifest.h"
#include "mp4/ffmpeg_suite.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/temp_files.h"
#include "support/test_util.h"
#include "xml/mp4_xml_writer.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using trov::ism_t;
using trov_test::prep_context_t;

class output_mpd_media : public trov_test::ffmpeg_suite_t<output_mpd_media>
{
public:
  static void add_files(trov_test::ffmpeg_files_t& files)
  {
    files.add("movie",
              "-f lavfi -i testsrc2=size=160x90:rate=25 "
              "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 "
              "-c:v libx264 -g 50 -keyint_min 50 -sc_threshold 0 -bf 0 "
              "-c:a aac -b:a 48k");
  }

protected:
  static ism_t load(prep_context_t& context)
  {
    ism_t ism(trov::create_url_from_path(files_->path("movie")));
    trov::load_server_manifest_from_url(context.context, ism);
    return ism;
  }

  static std::string body_of(prep_context_t& context)
  {
    std::vector<uint8_t> const bytes = trov::buckets_flatten_to_vector(context.context.buckets_);
    return std::string(bytes.begin(), bytes.end());
  }

  static std::string mpd()
  {
    prep_context_t context(0);
    ism_t ism = load(context);
    EXPECT_EQ(trov::run_request(trov::mpd_front, trov::output_mpd, context.context, ism,
                                nullptr, nullptr),
              TROV_OK);
    EXPECT_STREQ(context.context.buckets_->content_type_, "application/dash+xml");
    return body_of(context);
  }

  // The segment `name` (without ".dash") as the time template names it.
  static std::string segment(std::string const& name)
  {
    prep_context_t context(0);
    ism_t ism = load(context);
    EXPECT_EQ(trov::output_dash_segment(context.context, ism, name.data(),
                                        name.data() + name.size()),
              TROV_OK)
      << name << ": " << context.context.result_text_;
    return body_of(context);
  }
};

std::vector<std::string> representation_ids(std::string const& mpd)
{
  std::vector<std::string> ids;
  std::regex const id("<Representation[^>]* id=\"([^\"]+)\"");
  for(std::sregex_iterator it(mpd.begin(), mpd.end(), id), end; it != end; ++it)
    ids.push_back((*it)[1]);
  return ids;
}

TEST_F(output_mpd_media, mpd_lists_every_track_on_a_timeline)
{
  std::string const document = mpd();
  trov_test::temp_dir_t dir;
  std::string const file = dir.write_file("movie.mpd", document);
  if(trov_test::have_program("xmllint"))
    EXPECT_TRUE(trov_test::run_quietly("xmllint --noout '" + file + "'")) << document;
  else
    trov_test::note_missing_peer("xmllint is not installed");
  // The longest track's duration: ffprobe's duration of the file, which
  // leaves out the AAC encoder delay that the edit list cuts, up to one
  // AAC frame (1024 samples at 48 kHz) more, which counts it.
  double const probed = std::stod(trov_test::run_command(
    "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + files_->path("movie") + "'"));
  std::smatch duration;
  ASSERT_TRUE(std::regex_search(document, duration,
                                std::regex("mediaPresentationDuration=\"PT([0-9.]+)S\"")))
    << document;
  double const seconds = std::stod(duration[1]);
  EXPECT_GE(seconds, probed - 1e-6) << document;
  EXPECT_LE(seconds, probed + 1024.0 / 48000 + 1e-6) << document;
  std::vector<std::string> const ids = representation_ids(document);
  ASSERT_EQ(ids.size(), 2u) << document;
  std::size_t timelines = 0;
  for(std::size_t at = document.find("<SegmentTimeline>"); at != std::string::npos;
      at = document.find("<SegmentTimeline>", at + 1))
    ++timelines;
  EXPECT_EQ(timelines, 2u) << document;
}

TEST_F(output_mpd_media, init_and_first_segment_decode_as_the_first_two_seconds)
{
  std::string const document = mpd();
  std::string video;
  for(std::string const& id : representation_ids(document))
    if(id.rfind("video", 0) == 0)
      video = id;
  ASSERT_FALSE(video.empty()) << document;

  std::string const init = segment("movie-" + video);
  std::string const first = segment("movie-" + video + "-0");
  ASSERT_GE(init.size(), 8u);
  EXPECT_EQ(init.substr(4, 4), "ftyp");
  trov_test::temp_dir_t dir;
  std::string const file = dir.write_file("first.mp4", init + first);
  std::string const frames = trov_test::run_command(
    "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
    "stream=nb_read_frames,width,height -of csv=p=0 '" + file + "'");
  EXPECT_EQ(frames, "160,90,50\n");

  // A time that starts no segment is the client's mistake or a miss, never
  // a crash or a body.
  prep_context_t context(0);
  ism_t ism = load(context);
  std::string const off = "movie-" + video + "-123";
  trov_result const result = [&] {
    try
    {
      return trov::output_dash_segment(context.context, ism, off.data(), off.data() + off.size());
    }
    catch(trov::exception const& e)
    {
      return e.get_result();
    }
  }();
  EXPECT_NE(result, TROV_OK);
}

} // namespace
