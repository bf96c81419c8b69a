// The HLS date ranges of SCTE-35 cues read from a transport stream: the
// SCTE 35 standard's sample splice_info_sections, loaded as a metadata
// track's events, become the ranges the standard describes.

#include "hls/hls_dateranges.h"

#include "input/scte35_ts_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace trov_test {
namespace {

using namespace scte35_ts;

using mpegts_scte35_dateranges = scte35_ts_test_t;

// The HLS output's mapping of these events: by default the splice_insert
// marks the break (SCTE35-OUT for its planned duration) and the
// time_signals travel as SCTE35-CMD; with the placement-opportunity types
// chosen, the time_signals open and close the range instead.
TEST_F(mpegts_scte35_dateranges, events_map_to_the_date_ranges_of_the_cues)
{
  std::vector<bytes_t> const sections = standard_sections();
  std::vector<trov::emsg_t> const events = events_of(sections, "ranges");
  ASSERT_EQ(events.size(), 3u);

  // A range as a line: id, start or end, time and duration (90 kHz), the
  // attribute that carries its section, and that section's index in
  // `sections` ("-" for an empty one).
  auto const line_of = [&](trov::hls::ext_x_daterange_t const& d) {
    auto const& payload = d.scte35_cmd_ ? d.scte35_cmd_ : d.scte35_out_ ? d.scte35_out_
                                                                          : d.scte35_in_;
    std::string section = "none";
    if(payload)
    {
      auto const found = std::find(sections.begin(), sections.end(), *payload);
      section = payload->empty() ? "-"
                : found == sections.end() ? "other"
                                           : std::to_string(found - sections.begin());
    }
    return d.id_ + (d.type_ == trov::hls::daterange_end ? " end " : " start ") +
           std::to_string(d.time_) + " " + std::to_string(d.duration_) + " " +
           (d.scte35_cmd_ ? "CMD" : d.scte35_out_ ? "OUT" : d.scte35_in_ ? "IN" : "") + " " +
           section;
  };
  auto const lines_of = [&](std::set<uint32_t> const& types) {
    std::vector<std::string> lines;
    for(auto const& d : trov::hls::get_dateranges(holder.context, events, 90000, types))
      lines.push_back(line_of(d));
    return lines;
  };
  std::string const insert = std::to_string(insert_event_id) + " ";
  std::string const placement = std::to_string(placement_event_id) + " ";
  std::string const placement_length = std::to_string(placement_end_time - placement_start_time);
  auto const at = [](uint64_t time) { return std::to_string(time) + " "; };

  // A time_signal's event carries no duration, so its start has none; its
  // end spans from the start. The splice_insert's auto-return ends its
  // break with an empty SCTE35-IN.
  std::string const break_duration = std::to_string(insert_break_duration);
  EXPECT_EQ(lines_of({}),
            (std::vector<std::string>{
              placement + "start " + at(placement_start_time) + "-1 CMD 0",
              insert + "start " + at(insert_out_time) + break_duration + " OUT 1",
              insert + "end " + at(insert_out_time + insert_break_duration) + break_duration +
                " IN -",
              placement + "end " + at(placement_end_time) + placement_length + " CMD 2"}));
  EXPECT_EQ(lines_of({0x34, 0x35}),
            (std::vector<std::string>{
              placement + "start " + at(placement_start_time) + "-1 OUT 0",
              placement + "end " + at(placement_end_time) + placement_length + " IN 2"}));
}

} // namespace
} // namespace trov_test
