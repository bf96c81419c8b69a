/*
 * Table-driven cases build small HEVC tracks by hand, pass them through `hvc::prep_hvc` and
 * compare the resulting samples, description indices, parameter-set arrays and log lines with
 * literal expectations. The helpers at the top turn lists of units into length-prefixed samples
 * and into a sample entry with its `hvcC`; `entry_sets` goes the other way for the result.
 * Separate tests then cover the textual description of units, the log level each message needs,
 * and the failures raised for malformed input.
 */
#include "mp4/load/hvc_prep.h"

#include "mp4/mp4_video_prep_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace trov;
using namespace trov_test;

namespace {

using bytes_t = std::vector<uint8_t>;

// Units of hand-built samples (2-byte header first).
bytes_t const vps = {0x40, 0x01, 0x0c, 0x01};
// The unit type is bits 1 to 6 of the first byte: 0x42 >> 1 is 33, an SPS. Likewise 0x44 gives 34
// (PPS), 0x4c gives 38 (filler data), 0x26 gives 19 (IDR_W_DLP) and 0x02 gives 1 (TRAIL_R).
bytes_t const sps = {0x42, 0x01, 0x01, 0x02};
bytes_t const pps = {0x44, 0x01, 0xc1, 0x73};
// Differs from `sps` in its last byte only, so a case can bring a changed set of the same type.
bytes_t const sps_other = {0x42, 0x01, 0x01, 0x03};
bytes_t const fd = {0x4c, 0x01, 0xff, 0xff};
bytes_t const idr = {0x26, 0x01, 0xaf, 0x09};
bytes_t const trail = {0x02, 0x01, 0xd0, 0x11};

// Puts a big-endian length of `length` bytes before each unit and joins them. `sample({idr})`
// gives 00 00 00 04 26 01 af 09; with a length of 2 the prefix is 00 04.
bytes_t sample(std::vector<bytes_t> const& units, uint32_t length = 4)
{
  bytes_t out;
  for(bytes_t const& unit : units)
  {
    // Counts down from `length - 1` to 0 so that the most significant byte goes out first.
    for(uint32_t i = length; i-- != 0;)
      out.push_back(static_cast<uint8_t>(unit.size() >> (8 * i)));
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

// The zeros become part of the unit before `sample` measures it, so the length prefix covers them:
// `with_zeros(idr, 3)` is stored with length 7.
bytes_t with_zeros(bytes_t unit, std::size_t zeros)
{
  unit.insert(unit.end(), zeros, 0);
  return unit;
}

std::shared_ptr<video_sample_entry_t> hevc_entry(char const* code, uint8_t length = 4,
                                                 std::vector<bytes_t> const& sets = {})
{
  auto entry = std::make_shared<video_sample_entry_t>(fourcc_of(code));
  entry->hvcC_ = std::make_unique<hvc::hvcC_t>();
  // The box stores the length size less one, so 4 becomes 3 and 2 becomes 1.
  entry->hvcC_->length_size_minus_one_ = static_cast<uint8_t>(length - 1);
  // Without sets the arrays stay empty, which several cases need to tell sets copied from samples
  // from sets already in the entry.
  if(!sets.empty())
    hvc::copy_sequence_headers(*entry->hvcC_, sets, fourcc_of(code));
  return entry;
}

// A `video_fourcc` of 0 asks for no change of sample entry code; the cases then expect the input's
// own code.
mp4_writer_options_t options_for(uint32_t video_fourcc)
{
  mp4_writer_options_t options{};
  options.video_fourcc_ = video_fourcc;
  return options;
}

// The units of every array of the entry of a description index.
std::vector<bytes_t> entry_sets(sample_table_t const& table, uint32_t index,
                                uint32_t& completeness)
{
  // Indices count from 1, as in the samples. The reference cast throws if the entry is not a video
  // one.
  auto const& entry = dynamic_cast<video_sample_entry_t const&>(
    table.trak_.mdia_.minf_.stbl_.stsd_[index]);
  std::vector<bytes_t> units;
  completeness = 0;
  for(hvc::hvcC_t::array_t const& array : entry.hvcC_->arrays_)
  {
    // The flags are ORed: a result of 0 shows that no array is marked complete, while 1 needs just
    // one that is.
    completeness |= array.array_completeness_;
    // Skips the 16-bit length that stands before a unit in an `hvcC` array. This reads the rest as
    // one unit, so the cases expect one unit per type in description 1.
    units.emplace_back(array.nal_units_.begin() + 2, array.nal_units_.end());
  }
  return units;
}

// One row of the table below. Rows are filled by position, so a change in field order must be made
// in the rows too.
struct hvc_case_t
{
  char const* name_;
  char const* code_;
  // Empty when no other sample entry code is requested.
  char const* target_;
  uint8_t length_;
  // Sets already in the input's `hvcC`, before any sample is looked at.
  std::vector<bytes_t> entry_sets_;
  std::vector<bytes_t> input_;
  std::vector<bytes_t> expected_;
  // Per output sample: its description index.
  std::vector<uint32_t> descriptions_;
  // The parameter sets of description 1 and whether its arrays are complete.
  std::vector<bytes_t> sets_;
  // The ORed value that `entry_sets` reports, not a count.
  uint32_t completeness_;
  // Info-level lines in exact order. A line starting with "Removed" must come first, since the
  // test body looks only at the first entry to decide what to expect of the sub-samples.
  std::vector<std::string> log_;
};

// In the log lines, TZ counts the units that were cut, not the zero bytes: three zeros on one unit
// give TZ=1. "Unique" counts distinct sets, so the same SPS in two samples gives 1 and `sps` with
// `sps_other` gives 2. Sets stripped from `hvc1` or `dvh1` input are not added to the entry,
// whereas the change from `hev1` to `hvc1` collects them there.
std::vector<hvc_case_t> const hvc_cases = {
  {"hvc1_loses_parameter_sets", "hvc1", "", 4, {vps, sps, pps},
   {sample({vps, sps, pps, idr}), sample({trail})},
   {sample({idr}), sample({trail})},
   {1, 1},
   {vps, sps, pps},
   1,
   {"Removed NAL units: VPS=1 SPS=1 PPS=1"}},
  {"dvh1_loses_parameter_sets", "dvh1", "", 4, {},
   {sample({vps, sps, pps, idr})},
   {sample({idr})},
   {1},
   {},
   0,
   {"Removed NAL units: VPS=1 SPS=1 PPS=1"}},
  {"hev1_keeps_and_copies_sets", "hev1", "", 4, {vps, sps, pps},
   {sample({vps, sps, pps, idr}), sample({vps, sps, pps, idr})},
   {sample({vps, sps, pps, idr}), sample({vps, sps, pps, idr})},
   {1, 1},
   {vps, sps, pps},
   0,
   {"Unique sequence headers: VPS=1 SPS=1 PPS=1"}},
  {"hev1_to_hvc1", "hev1", "hvc1", 4, {},
   {sample({vps, sps, pps, idr}), sample({trail})},
   {sample({idr}), sample({trail})},
   {1, 1},
   {vps, sps, pps},
   1,
   {"Removed NAL units: VPS=1 SPS=1 PPS=1",
    "Unique sequence headers: VPS=1 SPS=1 PPS=1"}},
  {"new_sets_new_description", "hev1", "", 4, {vps, sps, pps},
   {sample({vps, sps, pps, idr}), sample({vps, sps_other, pps, idr})},
   {sample({vps, sps, pps, idr}), sample({vps, sps_other, pps, idr})},
   {1, 2},
   {vps, sps, pps},
   0,
   {"Unique sequence headers: VPS=1 SPS=2 PPS=1"}},
  // Without arrays in the entry, the first sample's description must not
  // change when a later sample brings sets.
  {"earlier_sample_keeps_its_entry", "hev1", "", 4, {},
   {sample({trail}), sample({vps, sps, pps, idr})},
   {sample({trail}), sample({vps, sps, pps, idr})},
   {1, 2},
   {},
   0,
   {"Unique sequence headers: VPS=1 SPS=1 PPS=1"}},
  {"filler_first_unit", "hvc1", "", 4, {},
   {sample({fd, idr})},
   {sample({idr})},
   {1},
   {},
   0,
   {"Removed NAL units: FD=1"}},
  {"trailing_zeros_cut_length_4", "hvc1", "", 4, {},
   {sample({with_zeros(idr, 3), trail})},
   {sample({idr, trail})},
   {1},
   {},
   0,
   {"Removed NAL units: TZ=1"}},
  {"trailing_zeros_cut_length_2", "hvc1", "", 2, {},
   {sample({with_zeros(idr, 3), with_zeros(trail, 1)}, 2)},
   {sample({idr, trail}, 2)},
   {1},
   {},
   0,
   {"Removed NAL units: TZ=2"}},
  {"header_only_unit_keeps_header", "hvc1", "", 4, {},
   {sample({{0x02, 0x01, 0x00, 0x00}, idr})},
   {sample({{0x02, 0x01}, idr})},
   {1},
   {},
   0,
   {"Removed NAL units: TZ=1"}},
  // Kept-aside sets lose their zero bytes; in the sample they are cut too.
  {"hev1_set_with_zeros", "hev1", "", 4, {},
   {sample({vps, with_zeros(sps, 2), pps, idr})},
   {sample({vps, sps, pps, idr})},
   {1},
   {vps, sps, pps},
   0,
   {"Removed NAL units: TZ=1", "Unique sequence headers: VPS=1 SPS=1 PPS=1"}},
  {"nothing_changed", "hvc1", "", 4, {},
   {sample({idr}), sample({trail})},
   {sample({idr}), sample({trail})},
   {1, 1},
   {},
   0,
   {}},
};

class hvc_prep_cases : public testing::TestWithParam<hvc_case_t>
{
};

TEST_P(hvc_prep_cases, samples_entries_and_log)
{
  hvc_case_t const& c = GetParam();
  prep_context_t holder(log_level_info);
  std::vector<bool> const sync(c.input_.size(), true);
  sample_table_t out = hvc::prep_hvc(
    holder.context,
    make_video_track(hevc_entry(c.code_, c.length_, c.entry_sets_), c.input_, sync),
    options_for(*c.target_ ? fourcc_of(c.target_) : 0));

  EXPECT_EQ(sample_bytes(out), c.expected_);
  std::vector<uint32_t> descriptions;
  for(sample_t const& s : out.fragment_samples_)
    descriptions.push_back(s.sample_description_index_);
  EXPECT_EQ(descriptions, c.descriptions_);
  uint32_t completeness = 0;
  EXPECT_EQ(entry_sets(out, 1, completeness), c.sets_);
  EXPECT_EQ(completeness, c.completeness_);
  char const* const target = *c.target_ ? c.target_ : c.code_;
  EXPECT_EQ(out.trak_.mdia_.minf_.stbl_.stsd_[1].fourcc_, fourcc_of(target));

  EXPECT_EQ(holder.texts(log_level_info), c.log_);
  // `rfind` with position 0 can match only at the start, so this is a prefix test. The check for
  // an empty log must come first, as "nothing_changed" has no entry 0.
  bool const removed = !c.log_.empty() && c.log_[0].rfind("Removed", 0) == 0;
  // One flag holds for the whole track: in "hvc1_loses_parameter_sets" the second sample loses
  // nothing, yet it too must come out without sub-samples.
  for(sample_t const& s : out.fragment_samples_)
    EXPECT_EQ(s.subsamples_.has_value(), !removed);
}

// The row's name becomes part of the test name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(table, hvc_prep_cases, testing::ValuesIn(hvc_cases),
                         [](auto const& info) { return std::string(info.param.name_); });

TEST(hvc_prep, nal_description)
{
  // A 10-byte user_data_unregistered message in a prefix SEI.
  bytes_t sei = {0x4e, 0x01, 0x05, 0x0a};
  // The bytes 0x05 0x0a announce payload type 5 with 10 bytes; these are the 10 bytes, and the
  // 0x80 after them is the stop bit that ends the unit.
  sei.insert(sei.end(), 10, 0x22);
  sei.push_back(0x80);
  bytes_t const s = sample({vps, sps, pps, sei, idr});
  EXPECT_EQ(hvc::nal_units_to_string(s.data(), s.data() + s.size(), 4),
            " (VPS_NUT, SPS_NUT, PPS_NUT, PREFIX_SEI_NUT (user_data_unregistered:10), "
            "IDR_W_DLP)");

  // The second header byte of the first unit is 3, which shows as the suffix in TRAIL_R3; units
  // with 1 there get none. The last unit is a bare SEI header, so no message is listed for it.
  bytes_t const t = sample({{0x02, 0x03, 0x11}, {0x22, 0x01, 0x11}, {0x4e, 0x01}}, 2);
  EXPECT_EQ(hvc::nal_units_to_string(t.data(), t.data() + t.size(), 2),
            " (TRAIL_R3, BLA_W_DLP, PREFIX_SEI_NUT)");
}

TEST(hvc_prep, description_logged_at_debug_only)
{
  for(int level : {log_level_info, log_level_debug})
  {
    prep_context_t holder(level);
    hvc::prep_hvc(holder.context,
                  make_video_track(hevc_entry("hvc1"), {sample({idr})}, {true}),
                  options_for(0));
    EXPECT_EQ(holder.count(" (IDR_W_DLP)"), level == log_level_debug ? 1 : 0);
  }
}

TEST(hvc_prep, nothing_logged_below_info)
{
  prep_context_t holder(log_level_notice);
  // The input has a VPS and a filler unit to drop, so there would be lines to report at info
  // level.
  hvc::prep_hvc(holder.context,
                make_video_track(hevc_entry("hev1"), {sample({vps, fd, idr})}, {true}),
                options_for(make_fourcc("hvc1")));
  EXPECT_TRUE(holder.lines.empty());
}

TEST(hvc_prep, bad_units_refused)
{
  // Debug level is needed for the last case, whose broken SEI message is met only while the
  // description is being made.
  prep_context_t holder(log_level_debug);
  auto run = [&](bytes_t const& s) {
    hvc::prep_hvc(holder.context, make_video_track(hevc_entry("hvc1"), {s}, {true}),
                  options_for(0));
  };
  // A length of 1 cannot hold the two-byte unit header.
  trov_test::expect_failure_containing([&] { run({0, 0, 0, 1, 0x26}); }, TROV_415,
                                        "size >= nal_unit_header_bytes()");
  // The length says 9 but two bytes follow.
  trov_test::expect_failure_containing([&] { run({0, 0, 0, 9, 0x26, 0x01}); },
                                        TROV_MISSING_NAL_DATA, "");
  // After one whole unit a single byte is left, too short for another 4-byte length.
  trov_test::expect_failure_containing([&] { run({0, 0, 0, 2, 0x26, 0x01, 0}); },
                                        TROV_MISSING_NAL_SIZE, "");
  // A SEI message running past its unit, met by the debug description.
  trov_test::expect_failure_containing(
    [&] { run(sample({{0x4e, 0x01, 0x05, 0x20, 0x11, 0x80}, idr})); }, TROV_415,
    "Invalid sei_message");
}

} // namespace
