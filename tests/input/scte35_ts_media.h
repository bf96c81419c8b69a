#ifndef QUILLON_TESTS_INPUT_SCTE35_TS_MEDIA_H
#define QUILLON_TESTS_INPUT_SCTE35_TS_MEDIA_H

// A transport stream with SCTE-35 cues: the SCTE 35 standard's sample
// splice_info_sections added (tests/tools/ts_add_sections.py) on a PID of
// stream type 0x86 beside an H.264 stream that ffmpeg makes, and a test
// of the events that the metadata readers read from its loaded track.

#include "input/ts_file_tracks.h"

#include "metadata/load_metadata.h"
#include "metadata/scte35_samples.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace trov_test {
namespace scte35_ts {

using bytes_t = std::vector<uint8_t>;

constexpr uint32_t scte35_pid = 0x1F0;

// The splice times (90 kHz, pts_adjustment 0) and durations that the
// standard's samples announce, read from the sections as the standard
// prints them.
constexpr uint64_t placement_start_time = 0x072BD0050; // time_signal
constexpr uint64_t insert_out_time = 0x07369C02E;      // splice_insert, out of network
constexpr uint64_t insert_break_duration = 0x00052CCF5;
constexpr uint64_t placement_end_time = 0x0746290A0;   // time_signal
constexpr uint32_t insert_event_id = 0x4800008F;
constexpr uint32_t placement_event_id = 0x4800008E;

inline bytes_t section(std::string const& base64) { return scte35::from_base64(base64); }

inline std::vector<bytes_t> standard_sections()
{
  return {section(scte35::time_signal_placement_start), section(scte35::splice_insert_out),
          section(scte35::time_signal_placement_end)};
}

// An H.264 transport stream of two seconds, made once per test binary.
class video_ts_t : public trov_test::ffmpeg_media_t<video_ts_t>
{
public:
  // The stream with `sections` added on the SCTE-35 PID.
  std::string with_sections(std::vector<bytes_t> const& sections, std::string const& name)
  {
    std::string const out = dir_.file(name + ".ts");
    std::string command = "python3 -B '" QUILLON_TEST_TOOLS_DIR "/ts_add_sections.py' '" +
                          files_.path("h264") + "' '" + out + "' " +
                          std::to_string(scte35_pid);
    for(bytes_t const& s : sections)
      command += " " + hex_of_bytes(s);
    run_command(command);
    return out;
  }

private:
  friend class trov_test::ffmpeg_media_t<video_ts_t>;

  video_ts_t()
  {
    if(!have_program("ffmpeg") || !have_program("ffprobe") || !have_program("python3"))
      return;
    files_.add("h264", "-f lavfi -i testsrc2=size=160x120:rate=25 -t 2 -c:v libx264 -g 25 "
                       "-f mpegts");
    files_.make();
  }

  temp_dir_t dir_;
};

// A test of that stream: skipped without its peers; the events that the
// metadata readers read from the loaded track of the stream with
// `sections` (none without a metadata track).
class scte35_ts_test_t : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if(!video_ts_t::get().available())
      QUILLON_SKIP_WITHOUT_PEER("no ffmpeg, ffprobe or python3");
  }

  std::vector<trov::emsg_t> events_of(std::vector<bytes_t> const& sections,
                                      std::string const& name)
  {
    ts_tables_t const tables =
      load_ts_file(holder, video_ts_t::get().with_sections(sections, name));
    auto const meta = meta_table(tables);
    std::vector<trov::emsg_t> events;
    if(meta)
      trov::load_metadata(holder.context, events, *meta);
    return events;
  }

  prep_context_t holder{0};
};

} // namespace scte35_ts
} // namespace trov_test

#endif
