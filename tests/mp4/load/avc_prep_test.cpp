/*
 * Drives avc::prep_avc over small H.264 tracks built by hand and checks what comes out: sample
 * bytes, sync flags, the sample entry's code, sub-sample lists and log lines. Units are joined
 * into SEI units by sei(), given length prefixes by sample(), and wrapped into a track whose entry
 * comes from avc_entry(). One table holds tracks that must be prepared and a second holds samples
 * that must be refused, each run by its own parameterised test. Single tests cover the coding of
 * SEI values, the log level, the choice of output code and a track with no samples.
 */
#include "mp4/load/avc_prep.h"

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

// Units of hand-built samples (header byte first).
bytes_t const aud = {0x09, 0xf0};
// The low five bits of the header byte are the unit type: 0x65 is type 5, an IDR slice, which by
// itself makes a sample a sync sample.
bytes_t const idr = {0x65, 0x88, 0x84, 0x21};
// Type 1, a slice of a non-IDR picture: a sync sample only when a recovery point comes with it.
bytes_t const slice = {0x41, 0x9a, 0x02, 0x10};
bytes_t const filler = {0x0c, 0xff, 0xff, 0x80};
// An ATSC A/53 caption message (type 4) and a recovery point (type 6).
bytes_t const caption_message = {0x04, 0x0b, 0xb5, 0x00, 0x31, 'G', 'A', '9',
                                 '4',  0x03, 0xc1, 0xff, 0xfc};
bytes_t const recovery_message = {0x06, 0x01, 0xc4};
// A user_data_unregistered message (type 5) of 16 bytes.
bytes_t const unregistered_message = {0x05, 0x10, 1, 2, 3, 4, 5, 6, 7, 8,
                                      9, 10, 11, 12, 13, 14, 15, 16};

// Joins whole messages behind one SEI header byte (type 6). No emulation prevention bytes are
// inserted, so messages passed in must not hold two zero bytes followed by a byte of 3 or less.
bytes_t sei(std::vector<bytes_t> const& messages)
{
  bytes_t unit = {0x06};
  for(bytes_t const& m : messages)
    unit.insert(unit.end(), m.begin(), m.end());
  // The stop bit and its zero padding; the payload ends on a byte boundary, so this is a byte of
  // its own.
  unit.push_back(0x80);
  return unit;
}

// A message of `type` with a payload of `size` bytes 0x11, sizes coded as
// the SEI syntax codes them.
bytes_t message_of_size(uint32_t type, uint32_t size)
{
  bytes_t m;
  // These bytes come from the writer under test, so sei_value_coding pins its output to literal
  // bytes separately.
  avc::write_sei_value(m, type);
  avc::write_sei_value(m, size);
  // A non-zero fill keeps emulation prevention out of the unit, so its size follows from the coded
  // size alone.
  m.insert(m.end(), size, 0x11);
  return m;
}

// Puts a big-endian size of `length` bytes before each unit: the 4-byte idr gets 00 00 00 04, or
// 00 04 with a length of 2. `length` must match the avcC of the track's entry, or the sample is
// cut at the wrong places.
bytes_t sample(std::vector<bytes_t> const& units, uint32_t length = 4)
{
  bytes_t out;
  for(bytes_t const& unit : units)
  {
    for(uint32_t i = length; i-- != 0;)
      out.push_back(static_cast<uint8_t>(unit.size() >> (8 * i)));
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

// Sets only the prefix length in the avcC and adds no parameter sets.
std::shared_ptr<video_sample_entry_t> avc_entry(char const* code, uint8_t length = 4)
{
  auto entry = std::make_shared<video_sample_entry_t>(fourcc_of(code));
  entry->avcC_ = std::make_unique<avc::avcC_t>();
  entry->avcC_->nal_unit_length_ = length;
  return entry;
}

// A video_fourcc of 0 asks for no particular code, and the output then keeps the code of the input
// entry.
mp4_writer_options_t options_for(uint32_t video_fourcc, bool sync_samples_only)
{
  mp4_writer_options_t options{};
  options.video_fourcc_ = video_fourcc;
  options.sync_samples_only_ = sync_samples_only;
  return options;
}

struct avc_case_t
{
  char const* name_;
  char const* code_;
  uint8_t length_;
  bool sync_samples_only_;
  std::vector<bytes_t> input_;
  std::vector<bool> sync_in_;
  std::vector<bytes_t> expected_;
  std::vector<bool> sync_out_;
  // The info lines, in order; none others at log level 3.
  std::vector<std::string> log_;
  bool open_gop_warning_;
};

// The units above must stay defined before this table, because objects in one file are initialised
// in order. In sync_flags_follow_content the flags go from 1,1,0 to 1,0,1, hence one added and one
// removed. A SEI unit left without messages goes as a whole, while one that still holds a message
// is written again without the caption. In emulation_prevention_restored the size 4 counts 00 00
// 01 07, not the 0x03 between them, and that 0x03 must be there again in the output.
std::vector<avc_case_t> const avc_cases = {
  {"avc1_loses_delimiters_and_filler", "avc1", 4, false,
   {sample({aud, idr}), sample({aud, filler, slice})},
   {true, false},
   {sample({idr}), sample({slice})},
   {true, false},
   {"Removed NAL units: AUD=2 SPS=0 PPS=0 FILLER=1 SEI(captions)=0"},
   false},
  {"avc3_keeps_delimiters", "avc3", 4, false,
   {sample({aud, idr}), sample({aud, slice})},
   {true, false},
   {sample({aud, idr}), sample({aud, slice})},
   {true, false},
   {},
   false},
  {"sync_flags_follow_content", "avc1", 4, false,
   {sample({idr}), sample({slice}), sample({idr})},
   {true, true, false},
   {sample({idr}), sample({slice}), sample({idr})},
   {true, false, true},
   {"Fixed incorrect signaling: sync-samples (added=1,removed=1)"},
   false},
  {"recovery_point_makes_sync_sample", "avc1", 4, false,
   {sample({idr}), sample({sei({recovery_message}), slice}),
    sample({sei({recovery_message}), slice})},
   {true, false, false},
   {sample({idr}), sample({sei({recovery_message}), slice}),
    sample({sei({recovery_message}), slice})},
   {true, true, true},
   {"Fixed incorrect signaling: sync-samples (added=2,removed=0)"},
   true},
  {"captions_kept_without_sync_only", "avc1", 4, false,
   {sample({sei({caption_message}), idr})},
   {true},
   {sample({sei({caption_message}), idr})},
   {true},
   {},
   false},
  {"caption_unit_dropped_for_sync_only", "avc1", 4, true,
   {sample({sei({caption_message}), idr})},
   {true},
   {sample({idr})},
   {true},
   {"Removed NAL units: AUD=0 SPS=0 PPS=0 FILLER=0 SEI(captions)=1"},
   false},
  {"caption_dropped_recovery_point_kept", "avc1", 4, true,
   {sample({sei({caption_message, recovery_message}), slice})},
   {false},
   {sample({sei({recovery_message}), slice})},
   {true},
   {"Removed NAL units: AUD=0 SPS=0 PPS=0 FILLER=0 SEI(captions)=1",
    "Fixed incorrect signaling: sync-samples (added=1,removed=0)"},
   true},
  {"size_300_coded_ff_2d", "avc1", 4, false,
   {sample({sei({message_of_size(5, 300)}), idr})},
   {true},
   {sample({sei({message_of_size(5, 300)}), idr})},
   {true},
   {},
   false},
  {"size_255_coded_ff_00", "avc1", 4, false,
   {sample({sei({message_of_size(5, 255)}), idr})},
   {true},
   {sample({sei({message_of_size(5, 255)}), idr})},
   {true},
   {},
   false},
  {"length_2_prefix", "avc1", 2, true,
   {sample({sei({caption_message, unregistered_message}), aud, idr}, 2)},
   {true},
   {sample({sei({unregistered_message}), idr}, 2)},
   {true},
   {"Removed NAL units: AUD=1 SPS=0 PPS=0 FILLER=0 SEI(captions)=1"},
   false},
  {"emulation_prevention_restored", "avc1", 4, false,
   {sample({{0x06, 0x05, 0x04, 0x00, 0x00, 0x03, 0x01, 0x07, 0x80}, idr})},
   {true},
   {sample({{0x06, 0x05, 0x04, 0x00, 0x00, 0x03, 0x01, 0x07, 0x80}, idr})},
   {true},
   {},
   false},
};

class avc_prep_cases : public testing::TestWithParam<avc_case_t>
{
};

TEST_P(avc_prep_cases, samples_entry_flags_and_log)
{
  avc_case_t const& c = GetParam();
  prep_context_t holder(log_level_info);
  mp4_writer_options_t const options = options_for(0, c.sync_samples_only_);
  sample_table_t out = avc::prep_avc(
    holder.context, make_video_track(avc_entry(c.code_, c.length_), c.input_, c.sync_in_),
    options);

  EXPECT_EQ(sample_bytes(out), c.expected_);
  std::vector<bool> sync;
  for(sample_t const& s : out.fragment_samples_)
  {
    sync.push_back(is_sync_sample(s));
    // Sample description indexes count from 1, as does the stsd_[1] look-up below.
    EXPECT_EQ(s.sample_description_index_, 1u);
  }
  EXPECT_EQ(sync, c.sync_out_);
  ASSERT_EQ(out.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.size(), 1u);
  EXPECT_EQ(out.trak_.mdia_.minf_.stbl_.stsd_[1].fourcc_, fourcc_of(c.code_));

  // Compares whole lists, so a missing, extra or reordered line fails the case.
  EXPECT_EQ(holder.texts(log_level_info), c.log_);
  EXPECT_EQ(holder.count("Input file has recovery points (open GOP structure), "
                         "output may not be supported by all players"),
            c.open_gop_warning_ ? 1 : 0);

  // Sub-sample lists go exactly when the byte layout changed.
  bool const removed = !c.log_.empty() && c.log_[0].rfind("Removed", 0) == 0;
  // Only a first line starting with "Removed" counts as a changed layout:
  // sync_flags_follow_content logs a line too, but only flags changed there, so its lists stay. A
  // case that expects both lines must list the removal first.
  for(sample_t const& s : out.fragment_samples_)
    EXPECT_EQ(s.subsamples_.has_value(), !removed);
}

INSTANTIATE_TEST_SUITE_P(table, avc_prep_cases, testing::ValuesIn(avc_cases),
                         [](auto const& info) { return std::string(info.param.name_); });

// Each 0xFF adds 255 and a last byte below 255 ends the value: 300 is 255 + 45, so ff 2d. An exact
// multiple needs a closing zero: 255 is ff 00 and 510 is ff ff 00.
TEST(avc_prep, sei_value_coding)
{
  bytes_t out;
  avc::write_sei_value(out, 300);
  avc::write_sei_value(out, 255);
  avc::write_sei_value(out, 254);
  avc::write_sei_value(out, 510);
  EXPECT_EQ(out, (bytes_t{0xff, 0x2d, 0xff, 0x00, 0xfe, 0xff, 0xff, 0x00}));
}

// The sample has a delimiter and a caption to remove and a slice wrongly marked as sync, so it
// gives cause for both info lines; only the level holds them back.
TEST(avc_prep, nothing_logged_below_info)
{
  prep_context_t holder(log_level_notice);
  mp4_writer_options_t const options = options_for(0, true);
  avc::prep_avc(holder.context,
                make_video_track(avc_entry("avc1"),
                                 {sample({aud, sei({caption_message}), slice})}, {true}),
                options);
  // Only the warning-free path: no info lines at level 2.
  EXPECT_TRUE(holder.lines.empty());
}

TEST(avc_prep, target_code_from_options)
{
  prep_context_t holder(log_level_error);
  sample_table_t out = avc::prep_avc(
    holder.context, make_video_track(avc_entry("avc1"), {sample({aud, idr})}, {true}),
    options_for(make_fourcc("avc3"), false));
  EXPECT_EQ(out.trak_.mdia_.minf_.stbl_.stsd_[1].fourcc_, make_fourcc("avc3"));
  // The input code decides about delimiters.
  EXPECT_EQ(sample_bytes(out), std::vector<bytes_t>{sample({idr})});

  // hvc1 is no code for H.264 video, so the request is passed over and the input's avc3 stays.
  out = avc::prep_avc(holder.context,
                      make_video_track(avc_entry("avc3"), {sample({idr})}, {true}),
                      options_for(make_fourcc("hvc1"), false));
  EXPECT_EQ(out.trak_.mdia_.minf_.stbl_.stsd_[1].fourcc_, make_fourcc("avc3"));
}

TEST(avc_prep, empty_track)
{
  prep_context_t holder(log_level_info);
  sample_table_t out = avc::prep_avc(
    holder.context, make_video_track(avc_entry("avc1"), {}, {}), options_for(0, false));
  EXPECT_TRUE(out.fragment_samples_.empty());
  // The track came with an entry, but without samples to refer to it none is written.
  EXPECT_TRUE(out.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.empty());
  EXPECT_TRUE(holder.lines.empty());
}

struct bad_case_t
{
  char const* name_;
  bytes_t sample_;
  trov_result code_;
  std::string text_;
};

// Each sample breaks one rule. unit_past_sample announces 10 bytes where 5 are left;
// prefix_cut_off has a whole first unit and then 2 bytes where a 4-byte prefix should stand;
// sei_bad_trailing_bits has a complete message followed by 81 00 01 in place of a single 0x80.
std::vector<bad_case_t> const bad_cases = {
  {"unit_past_sample", {0, 0, 0, 10, 0x65, 1, 2, 3, 4}, TROV_MISSING_NAL_DATA, ""},
  {"prefix_cut_off", bytes_t{0, 0, 0, 4, 0x65, 1, 2, 3, 0, 0}, TROV_MISSING_NAL_SIZE, ""},
  {"zero_length", {0, 0, 0, 0, 0x65}, TROV_INVALID_NAL_SIZE, ""},
  // The payload size (20) runs past the unit.
  {"sei_size_past_unit", sample({{0x06, 0x05, 0x14, 1, 2, 3, 0x80}}), TROV_415,
   "Invalid sei_message"},
  // Type and size coded with 0xFF up to the unit's end.
  {"sei_value_runs_out", sample({{0x06, 0xff, 0xff, 0xff}}), TROV_415, ""},
  {"sei_bad_trailing_bits", sample({{0x06, 0x05, 0x01, 0x07, 0x81, 0x00, 0x01}}),
   TROV_415, ""},
};

class avc_prep_bad : public testing::TestWithParam<bad_case_t>
{
};

TEST_P(avc_prep_bad, refused_with_code_and_text)
{
  bad_case_t const& c = GetParam();
  prep_context_t holder(log_level_info);
  mp4_writer_options_t const options = options_for(0, false);
  trov_test::expect_failure_containing(
    [&] {
      avc::prep_avc(holder.context,
                    make_video_track(avc_entry("avc1"), {c.sample_}, {true}), options);
    },
    c.code_, c.text_);
}

INSTANTIATE_TEST_SUITE_P(table, avc_prep_bad, testing::ValuesIn(bad_cases),
                         [](auto const& info) { return std::string(info.param.name_); });

} // namespace
