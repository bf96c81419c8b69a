// SCTE-35 cues in a transport stream: the SCTE 35 standard's sample
// splice_info_sections on a PID of stream type 0x86 beside an H.264 stream
// that ffmpeg makes (tests/tools/ts_add_sections.py adds the PID). ffprobe
// must see the PID as an SCTE-35 data stream with the sections as packets;
// the transport-stream loader must give a metadata track whose samples are
// event messages of the binary SCTE-35 scheme at the splice times the
// sections announce. Damaged sections are bad media (415).

#include "input/scte35_ts_media.h"

#include "core/crc32_mpeg2.h"
#include "core/mp4_exception.h"
#include "core/mp4_util.h"
#include "metadata/load_metadata.h"
#include "metadata/scte35_model.h"
#include "metadata/scte35_samples.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_video_prep_media.h"
#include "mp4/scheme_id.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace trov_test {
namespace {

using bytes_t = std::vector<uint8_t>;
using tables_t = ts_tables_t;
using namespace scte35_ts;

using mpegts_scte35 = scte35_ts_test_t;

// ffprobe sees the added PID as an SCTE-35 data stream whose packets are
// the sections, byte for byte.
TEST_F(mpegts_scte35, ffprobe_reads_the_standard_sections)
{
  std::vector<bytes_t> const sections = standard_sections();
  std::string const path = video_ts_t::get().with_sections(sections, "probe");
  ptree const streams = parse_json(run_command(
    "ffprobe -v error -show_entries stream=index,id,codec_type,codec_name -of json '" + path +
    "'"));
  std::string index;
  for(auto const& s : streams.get_child("streams"))
    if(s.second.get<std::string>("id") == "0x1f0")
    {
      EXPECT_EQ(s.second.get<std::string>("codec_type"), "data");
      EXPECT_EQ(s.second.get<std::string>("codec_name"), "scte_35");
      index = s.second.get<std::string>("index");
    }
  ASSERT_FALSE(index.empty()) << "no stream on PID 0x1f0";

  ptree const packets = parse_json(run_command(
    "ffprobe -v error -select_streams " + index +
    " -show_packets -show_data -of json '" + path + "'"));
  std::vector<std::string> data;
  for(auto const& p : packets.get_child("packets"))
    data.push_back(hex_of_bytes(bytes_of_dump(p.second.get<std::string>("data"))));
  ASSERT_EQ(data.size(), sections.size());
  for(std::size_t i = 0; i != sections.size(); ++i)
    EXPECT_EQ(data[i], hex_of_bytes(sections[i])) << i;
}

// The loader makes a metadata track of version-1 event messages of the
// binary SCTE-35 scheme, one per section at its splice time, each holding
// the section; the metadata readers read them back as those events.
TEST_F(mpegts_scte35, sections_become_events_at_their_splice_times)
{
  std::vector<bytes_t> const sections = standard_sections();
  tables_t const tables = load_ts_file(holder, video_ts_t::get().with_sections(sections, "events"));
  ASSERT_EQ(tables.size(), 2u);
  auto const meta = meta_table(tables);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->trak_.tkhd_.track_id_, scte35_pid);
  EXPECT_EQ(meta->trak_.mdia_.mdhd_.timescale_, 90000u);
  auto const& entry = *meta->trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.at(0);
  EXPECT_EQ(trov::fourcc_to_string(entry.fourcc_), "urim");
  EXPECT_EQ(static_cast<trov::uri_meta_sample_entry_t const&>(entry).uri_,
            trov::emsg_samples_scheme);
  EXPECT_EQ(meta->trak_.udta_.kinds_.count(
              trov::scheme_id_value_pair_t(trov::scte35_2013_bin, "")),
            1u);

  uint64_t const times[] = {placement_start_time, insert_out_time, placement_end_time};
  ASSERT_EQ(meta->fragment_samples_.size(), 3u);
  std::size_t i = 0;
  for(trov::sample_t const& s : meta->fragment_samples_)
    EXPECT_EQ(s.dts_, times[i++]);

  std::vector<trov::emsg_t> events;
  trov::load_metadata(holder.context, events, *meta);
  ASSERT_EQ(events.size(), 3u);
  for(std::size_t n = 0; n != 3; ++n)
  {
    SCOPED_TRACE(n);
    EXPECT_EQ(events[n].scheme_id_uri, trov::scte35_2013_bin);
    EXPECT_EQ(events[n].message_data_, sections[n]);
    // In the track's output timescale: 90 kHz ticks still.
    EXPECT_EQ(events[n].presentation_time_ * 90000 / events[n].timescale_, times[n]);
  }
  // The splice_insert's break is its event's duration.
  EXPECT_EQ(events[1].event_duration_ * 90000 / events[1].timescale_, insert_break_duration);
}

// Cues need not come in the order of their splice times (a cue for a
// later break before one for an earlier), and a splice_insert may splice
// at once, without a time: the track keeps the timed cues in time order
// and leaves the untimed one out with a warning, instead of refusing the
// whole input.
TEST_F(mpegts_scte35, cues_out_of_time_order_and_without_time)
{
  trov::scte::splice_info_section_t immediate;
  immediate.splice_insert_ = std::make_shared<trov::scte::splice_insert_t>();
  immediate.splice_insert_->splice_event_id = 9;
  immediate.splice_insert_->out_of_network_indicator = true;
  immediate.splice_insert_->splice_immediate_flag = true;
  immediate.splice_insert_->program_ = std::make_shared<trov::scte::program_t>();
  std::vector<bytes_t> const sections = {section(scte35::time_signal_placement_end),
                                         trov::scte::to_bin(immediate),
                                         section(scte35::time_signal_placement_start)};
  tables_t const tables =
    load_ts_file(holder, video_ts_t::get().with_sections(sections, "unordered"));
  auto const meta = meta_table(tables);
  ASSERT_TRUE(meta);
  std::vector<uint64_t> times;
  for(trov::sample_t const& s : meta->fragment_samples_)
    times.push_back(s.dts_);
  EXPECT_EQ(times, (std::vector<uint64_t>{placement_start_time, placement_end_time}));
  EXPECT_EQ(meta->fragment_samples_.begin()->duration_,
            uint32_t(placement_end_time - placement_start_time));
  EXPECT_EQ(holder.count("1 SCTE-35 section without a splice time left out"), 1)
    << holder.lines.size();

  std::vector<trov::emsg_t> events;
  trov::load_metadata(holder.context, events, *meta);
  std::string log;
  for(auto const& line : holder.lines)
    log += line.text + "\n";
  ASSERT_EQ(events.size(), 2u) << log;
  EXPECT_EQ(events[0].message_data_, sections[2]);
  EXPECT_EQ(events[1].message_data_, sections[0]);
}

// Damaged sections on the SCTE-35 PID are bad media, whatever part of the
// section lies.
TEST_F(mpegts_scte35, damaged_sections_are_bad_media)
{
  bytes_t const good = section(scte35::splice_insert_out);
  auto const with = [&](std::function<void(bytes_t&)> change) {
    bytes_t s = good;
    change(s);
    return s;
  };
  // A section with its CRC_32 made right again after a change, so that
  // the length checks behind the CRC check are reached.
  auto const with_crc = [&](std::function<void(bytes_t&)> change) {
    bytes_t s = with(change);
    uint32_t const crc = trov::crc32_mpeg2(0xFFFFFFFF, s.data(), s.size() - 4);
    for(std::size_t i = 0; i != 4; ++i)
      s[s.size() - 4 + i] = uint8_t(crc >> (24 - 8 * i));
    return s;
  };
  struct row_t
  {
    char const* name;
    bytes_t section;
    char const* part;
  };
  row_t const rows[] = {
    {"section_length past the packet", with([](bytes_t& s) { s[1] |= 0x0F; s[2] = 0xFF; }),
     "Invalid splice_info_section length"},
    // The stuffing after the section is read as its end.
    {"section_length past its bytes", with([](bytes_t& s) { s[2] = uint8_t(s[2] + 8); }),
     "CRC_32 mismatch"},
    {"cut before its CRC", with([](bytes_t& s) {
       s.resize(s.size() - 6);
       s[2] = uint8_t(s.size() - 3);
     }),
     "CRC_32 mismatch"},
    {"bad CRC", with([](bytes_t& s) { s.back() ^= 1; }), "CRC_32 mismatch"},
    {"splice_command_length past the section", with_crc([](bytes_t& s) { s[12] = 0xFF; }),
     "splice_command_length past the end of the section"},
    {"descriptor_loop_length past the section",
     with_crc([](bytes_t& s) { s[14 + 0x14] = 0xFF; }),
     "descriptor_loop_length past the end of the section"},
    {"descriptor_length past the loop", with_crc([](bytes_t& s) { s[14 + 0x14 + 3] = 0x20; }),
     "descriptor_length past the end of the descriptor loop"},
    {"header only", bytes_t{0xFC, 0x30, 0x00}, "size >= 18"},
  };
  int n = 0;
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.name);
    std::string const name = "damaged" + std::to_string(++n);
    std::string const what = failure_text([&] { events_of({row.section}, name); }, TROV_415);
    EXPECT_NE(what.find(row.part), std::string::npos) << what;
  }
}

} // namespace
} // namespace trov_test
