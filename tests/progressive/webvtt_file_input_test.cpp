// A subtitle file's wvtt track, loaded the way a manifest names the file,
// written into a progressive MP4 that ffprobe reads.

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "manifest/ism.h"
#include "manifest/ism_add_input.h"
#include "manifest/ism_input.h"
#include "manifest/load_samples.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "progressive/output_mov.h"
#include "support/peers.h"
#include "support/request_context.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace trov;
using trov_test::request_context_t;

// A presentation of the one subtitle file at `path`, as a manifest names
// it, and the tables of its track.
struct subtitle_input_t
{
  subtitle_input_t(request_context_t& r, std::string const& path)
    : input{smil_attributes_t(create_url_from_string(path))}
  {
    ism_add_input(r.context, ism, input, 0);
    tables = load_samples(r.context, input, mp4_writer_options_t());
  }

  ism_t ism{url_t("no_file")};
  ism_input_t input;
  std::vector<std::shared_ptr<sample_table_t>> tables;
};

// The wvtt track written into a file reads as a wvtt stream whose packets
// are our samples.
TEST(webvtt_file_input, ffprobe_reads_the_written_track)
{
  if(!trov_test::have_program("ffprobe"))
    QUILLON_SKIP_WITHOUT_PEER("no ffprobe");
  trov_test::temp_dir_t dir;
  std::string const path = dir.write_file("in.srt",
                                          "1\n00:00:01,000 --> 00:00:02,000\nOne\n\n"
                                          "2\n00:00:01,500 --> 00:00:04,500\nTwo\n");
  request_context_t r;
  subtitle_input_t subtitles(r, path);
  output_mov_tables(r.context, subtitles.ism, std::move(subtitles.tables), mp4_writer_options_t());
  std::vector<uint8_t> const body = r.body();
  std::string const mp4 = dir.write_file(
    "out.mp4", std::string(body.begin(), body.end()));

  // ffprobe knows the sample entry but has no decoder for it.
  std::string const streams = trov_test::run_command(
    "ffprobe -v error -show_entries stream=codec_tag_string -of csv=p=0 '" + mp4 + "'");
  EXPECT_EQ(streams, "wvtt\n");
  // Samples: vtte 0-1000, One 1000-1500, One+Two 1500-2000, Two 2000-4500.
  std::string const packets = trov_test::run_command(
    "ffprobe -v error -show_entries packet=pts_time,duration_time -of csv=p=0 '" + mp4 + "'");
  EXPECT_EQ(packets,
            "0.000000,1.000000\n1.000000,0.500000\n1.500000,0.500000\n2.000000,2.500000\n");
}

// A file without cues is a track without samples: no failure.
TEST(webvtt_file_input, a_file_without_cues_loads_as_an_empty_track)
{
  trov_test::temp_dir_t dir;
  std::string const path = dir.write_file("empty.vtt", "WEBVTT\n\nNOTE nothing here\n");
  request_context_t r;
  subtitle_input_t subtitles(r, path);
  ASSERT_EQ(subtitles.tables.size(), 1u);
  EXPECT_TRUE(subtitles.tables[0]->fragment_samples_.empty());

  try
  {
    output_mov_tables(r.context, subtitles.ism, std::move(subtitles.tables),
                      mp4_writer_options_t());
  }
  catch(trov::exception const& e)
  {
    ADD_FAILURE() << e.get_result() << " " << e.what();
  }
}

} // namespace
