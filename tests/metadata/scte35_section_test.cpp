// Binary SCTE-35 splice_info_sections: the sample sections printed in
// ANSI/SCTE 35 read field by field, the writer against those same bytes,
// the layouts the standard allows (unknown command lengths, component
// splices, 33-bit times, UPID forms), and damaged sections refused with
// TROV_415 without reading past their bytes.

#include "metadata/scte35_model.h"
#include "metadata/scte35_section.h"
#include "metadata/scte35_samples.h"

#include "core/crc32_mpeg2.h"
#include "core/mp4_exception.h"
#include "core/mp4_util.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace trov::scte;
using bytes_t = std::vector<uint8_t>;
using namespace trov_test::scte35;

// A segmentation descriptor as the standard's decoding lists it.
struct expected_segmentation_t
{
  uint32_t event_id;
  bool has_duration;
  // Compared only when has_duration is set; the rows without a duration carry 0 here.
  uint64_t duration;
  bool web_delivery_allowed;
  // The eight UPID bytes read as one big-endian number, so 00 00 00 00 2c a0 a1 8a is listed as
  // 0x2ca0a18a.
  uint64_t ti_upid;
  uint32_t type_id;
  uint32_t segment_num;
  uint32_t segments_expected;
};

// Wraps the descriptor's payload in a segmentation view and compares it with one expected row.
// What the samples have in common is checked against constants, and what differs comes from the
// row. A failed ASSERT returns from this helper alone, so the calling test goes on with the next
// descriptor.
void expect_segmentation(splice_descriptor_i const& descriptor,
                         expected_segmentation_t const& e)
{
  EXPECT_EQ(descriptor.tag_, segmentation_descriptor_tag);
  EXPECT_EQ(descriptor.identifier_, cuei_identifier);
  // The payload starts after the tag, the length byte and the four identifier bytes, which is why
  // tag and identifier are checked on the outer descriptor and not through this view.
  segmentation_descriptor_i const d(descriptor.payload_, descriptor.payload_size_);
  EXPECT_EQ(d.get_segmentation_event_id(), e.event_id);
  EXPECT_FALSE(d.get_segmentation_event_cancel_indicator());
  EXPECT_TRUE(d.get_program_segmentation_flag());
  EXPECT_EQ(d.get_segmentation_duration_flag(), e.has_duration);
  if(e.has_duration)
  {
    EXPECT_EQ(d.get_segmentation_duration(), e.duration);
  }
  // With this flag clear, the flags byte carries the restriction bits themselves. In the placement
  // start sample that byte is 0xCF, binary 11001111: no web delivery, the next two flags set and
  // device restrictions 3.
  EXPECT_FALSE(d.get_delivery_not_restricted_flag());
  EXPECT_EQ(d.get_web_delivery_allowed_flag(), e.web_delivery_allowed);
  EXPECT_TRUE(d.get_no_regional_blackout_flag());
  EXPECT_TRUE(d.get_archive_allowed_flag());
  EXPECT_EQ(d.get_device_restrictions(), 3u);
  EXPECT_TRUE(d.get_components().empty());
  EXPECT_EQ(d.get_segmentation_upid_type(), 8u); // Turner Identifier
  std::vector<segmentation_upid_i> const upids = d.get_segmentation_upids();
  ASSERT_EQ(upids.size(), 1u);
  // Must stop the helper on a mismatch, because the loop below reads exactly eight bytes from this
  // UPID.
  ASSERT_EQ(upids[0].get_segmentation_upid_length(), 8u);
  uint64_t ti = 0;
  for(uint32_t i = 0; i != 8; ++i)
    ti = (ti << 8) | upids[0].get_bytes()[i];
  EXPECT_EQ(ti, e.ti_upid);
  EXPECT_EQ(d.get_segmentation_type_id(), e.type_id);
  EXPECT_EQ(d.get_segment_num(), e.segment_num);
  EXPECT_EQ(d.get_segments_expected(), e.segments_expected);
  // The standard's samples end every descriptor after segments_expected,
  // those of type 0x34 too.
  EXPECT_FALSE(d.has_sub_segment_fields());
  EXPECT_EQ(d.get_sub_segment_num(), 0u);
  EXPECT_EQ(d.get_sub_segments_expected(), 0u);
}

TEST(scte35_section, standard_time_signal_samples_read_field_by_field)
{
  // One sample with the values that differ between samples. The descriptors are listed in the
  // order in which they stand in the section.
  struct row_t
  {
    std::string base64;
    uint32_t section_length;
    uint64_t pts_time;
    std::vector<expected_segmentation_t> descriptors;
  };
  std::vector<row_t> const rows = {
    {time_signal_placement_start, 52, 0x072bd0050,
     {{0x4800008e, true, 0x0001a599b0, false, 0x2ca0a18a, 0x34, 2, 0}}},
    {time_signal_placement_end, 47, 0x0746290a0,
     {{0x4800008e, false, 0, true, 0x2ca0a18a, 0x35, 2, 0}}},
    {time_signal_program_start_end, 72, 0x07a4d88b6,
     {{0x48000018, false, 0, true, 0x2ccbc344, 0x11, 0, 0},
      {0x48000019, false, 0, true, 0x2ca4dba0, 0x10, 0, 0}}},
    {time_signal_overlap_start, 47, 0x0aebfff64,
     {{0x48000008, false, 0, true, 0x2ca56cf5, 0x17, 0, 0}}},
    {time_signal_blackout_override, 72, 0x0932e380b,
     {{0x4800000a, false, 0, true, 0x2ca0a1e3, 0x18, 0, 0},
      {0x48000009, false, 0, true, 0x2ca0a18a, 0x11, 0, 0}}},
    {time_signal_program_end, 47, 0x0aef17c4c,
     {{0x48000007, false, 0, true, 0x2ca56c97, 0x11, 0, 0}}},
    {time_signal_three_descriptors, 97, 0x0a8cd44ed,
     {{0x480000ad, false, 0, true, 0x2cb2d79d, 0x35, 2, 0},
      {0x48000026, false, 0, true, 0x2cb2d79d, 0x11, 0, 0},
      {0x48000027, false, 0, true, 0x2cb2d7b3, 0x10, 0, 0}}},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.base64);
    bytes_t const bytes = from_base64(row.base64);
    // Running the CRC over a section including its own stored CRC leaves 0 when the two agree, so
    // the last four bytes need not be picked out here.
    EXPECT_EQ(trov::crc32_mpeg2(0xFFFFFFFFu, bytes.data(), bytes.size()), 0u);
    splice_info_section_i const section(bytes.data(), bytes.size());
    EXPECT_EQ(section.get_table_id(), 0xFCu);
    EXPECT_EQ(section.get_section_length(), row.section_length);
    EXPECT_EQ(section.get_protocol_version(), 0u);
    EXPECT_EQ(section.get_encrypted_packet(), 0u);
    EXPECT_EQ(section.get_pts_adjustment(), 0u);
    EXPECT_EQ(section.get_cw_index(), 0xFFu);
    EXPECT_EQ(section.get_tier(), 0xFFFu);
    EXPECT_EQ(section.get_splice_command_type(), time_signal);
    EXPECT_EQ(section.get_splice_command_length(), 5u);
    // The command pointer addresses the command type byte, which splice_command_length does not
    // count. The view therefore gets 1 + 5 = 6 bytes: the type, then a splice time with its flag
    // byte and the 32 low bits of the time.
    time_signal_i const command(section.get_splice_command(), 6);
    ASSERT_TRUE(command.get_splice_time().get_time_specified_flag());
    EXPECT_EQ(command.get_splice_time().get_pts_time(), row.pts_time);
    std::vector<splice_descriptor_i> const descriptors = section.get_descriptors();
    // Stops before the loop, which uses one index for both lists and would run past the expected
    // rows if the section gave more descriptors.
    ASSERT_EQ(descriptors.size(), row.descriptors.size());
    for(std::size_t i = 0; i != descriptors.size(); ++i)
      expect_segmentation(descriptors[i], row.descriptors[i]);
  }
}

TEST(scte35_section, standard_splice_insert_sample_reads_field_by_field)
{
  bytes_t const bytes = from_base64(splice_insert_out);
  splice_info_section_i const section(bytes.data(), bytes.size());
  EXPECT_EQ(section.get_section_length(), 47u);
  EXPECT_EQ(section.get_splice_command_type(), splice_insert);
  // The 20 bytes are 4 of event id, 1 with the cancel flag, 1 of flags, 5 of splice time, 5 of
  // break duration and 4 for program id and avail numbers. The view below takes one more for the
  // type byte, and its size() must report the same 21.
  ASSERT_EQ(section.get_splice_command_length(), 20u);

  splice_insert_i const insert(section.get_splice_command(), 21);
  EXPECT_EQ(insert.size(), 21u);
  EXPECT_EQ(insert.get_splice_event_id(), 0x4800008fu);
  EXPECT_FALSE(insert.get_splice_event_cancel_indicator());
  EXPECT_TRUE(insert.get_out_of_network_indicator());
  EXPECT_TRUE(insert.get_program_splice_flag());
  EXPECT_TRUE(insert.get_duration_flag());
  EXPECT_FALSE(insert.get_splice_immediate_flag());
  ASSERT_TRUE(insert.get_splice_time().get_time_specified_flag());
  EXPECT_EQ(insert.get_splice_time().get_pts_time(), 0x07369c02eu);
  EXPECT_TRUE(insert.get_break_duration().get_auto_return());
  // In 90 kHz ticks 0x52ccf5 is 5426421, a break of about 60.3 seconds.
  EXPECT_EQ(insert.get_break_duration().get_duration(), 0x00052ccf5u);
  EXPECT_EQ(insert.get_unique_program_id(), 0u);
  EXPECT_EQ(insert.get_avail_num(), 0u);
  EXPECT_EQ(insert.get_avails_expected(), 0u);

  std::vector<splice_descriptor_i> const descriptors = section.get_descriptors();
  ASSERT_EQ(descriptors.size(), 1u);
  EXPECT_EQ(descriptors[0].tag_, avail_descriptor_tag);
  EXPECT_EQ(descriptors[0].identifier_, cuei_identifier);
  avail_descriptor_i const avail(descriptors[0].payload_, descriptors[0].payload_size_);
  EXPECT_EQ(avail.get_provider_avail_id(), 0x135u);
}

// The models of the standard's samples, written, give the standard's
// bytes and CRC.
TEST(scte35_section, writer_gives_the_standard_sample_bytes)
{
  // Sets only what the sample has beyond the defaults. Tier, pts_adjustment and the avail fields
  // stay untouched, so the byte comparison also pins what the model's defaults are written as.
  splice_info_section_t insert_section;
  auto insert = std::make_shared<splice_insert_t>();
  insert->splice_event_id = 0x4800008f;
  insert->out_of_network_indicator = true;
  insert->program_ = std::make_shared<program_t>();
  insert->program_->opt_splice_time_ = splice_time_t{0x07369c02e};
  insert->break_duration_ = std::make_shared<break_duration_t>();
  insert->break_duration_->auto_return = true;
  insert->break_duration_->duration = 0x00052ccf5;
  insert_section.splice_insert_ = insert;
  auto avail = std::make_shared<avail_descriptor_t>();
  avail->provider_avail_id = 0x135;
  insert_section.descriptors.push_back(avail);
  EXPECT_EQ(to_bin(insert_section), from_base64(splice_insert_out));

  splice_info_section_t signal_section;
  signal_section.time_signal_ = std::make_shared<time_signal_t>();
  signal_section.time_signal_->opt_splice_time_ = splice_time_t{0x072bd0050};
  auto segmentation = std::make_shared<segmentation_descriptor_t>();
  segmentation->segmentation_event_id = 0x4800008e;
  segmentation->segmentation_duration = 0x0001a599b0;
  // The order is web delivery, no regional blackout, archive, device restrictions. It has to give
  // the sample's low flag bits 0 1 1 11.
  segmentation->delivery_restrictions_opt_ = delivery_restrictions_t{false, true, true, 3};
  segmentation->upids.push_back(
    segmentation_upid_t{8, {0, 0, 0, 0, 0x2c, 0xa0, 0xa1, 0x8a}});
  segmentation->segmentation_type_id = 0x34;
  segmentation->segment_num = 2;
  // Type 0x34 is one of the types that can carry two sub-segment bytes after segments_expected.
  // The sample has none, so they are switched off; otherwise the lengths and the CRC would differ.
  segmentation->sub_segment_fields = false;
  signal_section.descriptors.push_back(segmentation);
  EXPECT_EQ(to_bin(signal_section), from_base64(time_signal_placement_start));
}

TEST(scte35_section, default_model_is_a_splice_null)
{
  bytes_t const bytes = to_bin(splice_info_section_t());
  // The smallest section written: 14 bytes up to and including the command type, 2 of descriptor
  // loop length and 4 of CRC. The section length of 17 leaves out the first 3 bytes.
  ASSERT_EQ(bytes.size(), 20u);
  EXPECT_EQ(bytes[0], 0xFC);
  splice_info_section_i const section(bytes.data(), bytes.size());
  EXPECT_EQ(section.get_section_length(), 17u);
  EXPECT_EQ(section.get_splice_command_type(), splice_null);
  EXPECT_EQ(section.get_splice_command_length(), 0u);
  EXPECT_EQ(section.get_tier(), 0xFFFu);
  EXPECT_TRUE(section.get_descriptors().empty());
  // Computes the CRC over the 16 bytes before it and compares it with the stored big-endian value.
  // This checks where the CRC is placed and its byte order, not just that the whole sums to 0.
  EXPECT_EQ(trov::crc32_mpeg2(0xFFFFFFFFu, bytes.data(), 16),
            (uint32_t(bytes[16]) << 24) | (uint32_t(bytes[17]) << 16) |
              (uint32_t(bytes[18]) << 8) | bytes[19]);
}

// A section whose splice_command_length says 0xFFF (not given).
bytes_t with_unknown_command_length(bytes_t bytes)
{
  // The 12-bit length takes the low half of byte 11 and all of byte 12. The high half of byte 11
  // belongs to the tier, so it is kept by an OR. The CRC is left stale, which the section reader
  // accepts.
  bytes[11] |= 0x0F;
  bytes[12] = 0xFF;
  return bytes;
}

// Gives an insert with neither a program nor components; each layout below adds what it needs.
std::shared_ptr<splice_insert_t> insert_of(uint32_t id)
{
  auto insert = std::make_shared<splice_insert_t>();
  insert->splice_event_id = id;
  return insert;
}

TEST(scte35_section, command_layouts)
{
  // A time_signal with a time and an unknown length: 5 bytes.
  splice_info_section_t timed;
  timed.time_signal_ = std::make_shared<time_signal_t>();
  timed.time_signal_->opt_splice_time_ = splice_time_t{1};
  bytes_t bytes = with_unknown_command_length(to_bin(timed));
  EXPECT_EQ(splice_info_section_i(bytes.data(), bytes.size()).get_splice_command_length(), 5u);

  // A canceled splice_insert with an unknown length: 5 bytes.
  splice_info_section_t canceled;
  canceled.splice_insert_ = insert_of(9);
  // A canceled insert ends after the event id and the byte with the cancel flag, 4 + 1 bytes, so
  // no program is set.
  canceled.splice_insert_->splice_event_cancel_indicator = true;
  bytes = with_unknown_command_length(to_bin(canceled));
  splice_info_section_i const canceled_view(bytes.data(), bytes.size());
  EXPECT_EQ(canceled_view.get_splice_command_length(), 5u);
  // An empty list shows that the derived length led to the real descriptor loop length, which
  // follows the command directly.
  EXPECT_TRUE(canceled_view.get_descriptors().empty());

  // An immediate program splice with a break: the break right after the
  // flags byte; its derived length counts the break and the 4 last bytes.
  splice_info_section_t immediate;
  immediate.splice_insert_ = insert_of(1);
  immediate.splice_insert_->splice_immediate_flag = true;
  immediate.splice_insert_->program_ = std::make_shared<program_t>();
  immediate.splice_insert_->break_duration_ = std::make_shared<break_duration_t>();
  immediate.splice_insert_->break_duration_->duration = 77;
  bytes = with_unknown_command_length(to_bin(immediate));
  splice_info_section_i const immediate_view(bytes.data(), bytes.size());
  EXPECT_EQ(immediate_view.get_splice_command_length(), 4u + 1 + 1 + 5 + 4);
  // 16 is the derived length of 15 plus the type byte.
  splice_insert_i const immediate_insert(immediate_view.get_splice_command(), 16);
  // Offsets in the insert view count from the type byte: 1 + 4 of event id + 1 with the cancel
  // flag + 1 of flags gives 7. An immediate splice has no splice time, so the break starts right
  // there.
  EXPECT_EQ(immediate_insert.get_splice_times_end(), 7u);
  EXPECT_EQ(immediate_insert.get_break_duration().get_duration(), 77u);

  // A component splice, not immediate, the first component timed and the
  // second not: the break 1 + (1 + 5) + (1 + 1) bytes after the flags.
  splice_info_section_t components;
  components.splice_insert_ = insert_of(2);
  // The first time is the largest 33-bit value, so a lost top bit would show. The second component
  // has no time and takes a single flag byte in place of five.
  components.splice_insert_->components_ = {component_t{5, splice_time_t{0x1FFFFFFFF}},
                                            component_t{6, {}}};
  components.splice_insert_->break_duration_ = std::make_shared<break_duration_t>();
  components.splice_insert_->break_duration_->duration = 90000;
  components.splice_insert_->avail_num = 3;
  bytes = with_unknown_command_length(to_bin(components));
  splice_info_section_i const component_view(bytes.data(), bytes.size());
  splice_insert_i const component_insert(component_view.get_splice_command(),
                                         1 + component_view.get_splice_command_length());
  EXPECT_FALSE(component_insert.get_program_splice_flag());
  // The 1 after the 7 is the component count byte, and each component adds its tag byte to its
  // time: 7 + 1 + 6 + 2 = 16.
  EXPECT_EQ(component_insert.get_splice_times_end(), 7u + 1 + (1 + 5) + (1 + 1));
  EXPECT_EQ(component_insert.get_break_duration().get_duration(), 90000u);
  EXPECT_EQ(component_insert.get_avail_num(), 3u);
  std::vector<splice_insert_component_t> const list = component_insert.get_components();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].component_tag_, 5);
  EXPECT_EQ(splice_time_i(list[0].splice_time_, list[0].splice_time_size_).get_pts_time(),
            0x1FFFFFFFFu);
  EXPECT_EQ(list[1].component_tag_, 6);
  EXPECT_FALSE(splice_time_i(list[1].splice_time_, list[1].splice_time_size_)
                 .get_time_specified_flag());

  // A model with both commands is written as a splice_insert.
  splice_info_section_t both = components;
  both.time_signal_ = timed.time_signal_;
  bytes = to_bin(both);
  EXPECT_EQ(splice_info_section_i(bytes.data(), bytes.size()).get_splice_command_type(),
            splice_insert);
}

TEST(scte35_section, pts_adjustment_and_tier_keep_their_width)
{
  splice_info_section_t model;
  // The largest 33-bit value. Its top bit goes into the lowest bit of byte 4, beside the
  // encryption fields, and the other 32 bits fill bytes 5 to 8; the byte checks below look at both
  // places.
  model.pts_adjustment = (uint64_t(1) << 33) - 1;
  model.tier = 0x123;
  bytes_t const bytes = to_bin(model);
  splice_info_section_i const section(bytes.data(), bytes.size());
  EXPECT_EQ(section.get_pts_adjustment(), (uint64_t(1) << 33) - 1);
  EXPECT_EQ(section.get_tier(), 0x123u);
  EXPECT_EQ(bytes[4] & 1, 1);
  EXPECT_EQ(bytes[5], 0xFF);
  EXPECT_EQ(bytes[8], 0xFF);
}

// A descriptor with no UPID, no duration and no delivery restrictions. Tests add to it the one
// thing they are about.
std::shared_ptr<segmentation_descriptor_t> segmentation_of(uint32_t type)
{
  auto d = std::make_shared<segmentation_descriptor_t>();
  d->segmentation_event_id = 42;
  d->segmentation_type_id = type;
  return d;
}

// The one segmentation descriptor of a written section.
struct written_descriptor_t
{
  explicit written_descriptor_t(std::shared_ptr<segmentation_descriptor_t> d)
  {
    splice_info_section_t model;
    model.descriptors.push_back(std::move(d));
    bytes_ = to_bin(model);
    splice_info_section_i const section(bytes_.data(), bytes_.size());
    descriptors_ = section.get_descriptors();
  }

  // The size check only reports. If the list were empty, at() would throw and end the test instead
  // of reading a missing element.
  segmentation_descriptor_i view() const
  {
    EXPECT_EQ(descriptors_.size(), 1u);
    return segmentation_descriptor_i(descriptors_.at(0).payload_,
                                     descriptors_.at(0).payload_size_);
  }

  bytes_t bytes_;
  std::vector<splice_descriptor_i> descriptors_;
};

TEST(scte35_section, upid_forms)
{
  // No UPID: type 0 and no bytes.
  written_descriptor_t const none(segmentation_of(0x10));
  EXPECT_EQ(none.view().get_segmentation_upid_type(), 0u);
  ASSERT_EQ(none.view().get_segmentation_upids().size(), 1u);
  EXPECT_EQ(none.view().get_segmentation_upids()[0].get_segmentation_upid_length(), 0u);

  // Three UPIDs: one MID of three entries, read back as the three.
  auto mid = segmentation_of(0x30);
  // Each MID entry costs two bytes for type and length: 5 + 2 + 202 = 209 bytes of UPID. With 11
  // other payload bytes and the 4 identifier bytes, the descriptor length is 224, within its 8-bit
  // field. The middle entry is empty, so the reader has to step over a zero length.
  mid->upids = {{0x09, {'a', 'b', 'c'}}, {0x0E, {}}, {0x0F, bytes_t(200, 0x55)}};
  written_descriptor_t const three(mid);
  EXPECT_EQ(three.view().get_segmentation_upid_type(), upid_type_mid);
  std::vector<segmentation_upid_i> const upids = three.view().get_segmentation_upids();
  ASSERT_EQ(upids.size(), 3u);
  for(std::size_t i = 0; i != 3; ++i)
  {
    EXPECT_EQ(upids[i].get_segmentation_upid_type(), mid->upids[i].segmentation_upid_type);
    EXPECT_EQ(bytes_t(upids[i].get_bytes(),
                      upids[i].get_bytes() + upids[i].get_segmentation_upid_length()),
              mid->upids[i].bytes);
  }
  // Longer than the 128 bytes a fixed staging buffer would allow.
  EXPECT_GT(three.bytes_.size(), 128u);
}

TEST(scte35_section, sub_segments_only_for_placement_opportunity_starts)
{
  // `written` is what the model asks for and `has_fields` is what the section then holds. They
  // differ for 0x38 and 0x35, where the writer drops the fields even though they are requested.
  struct row_t
  {
    uint32_t type;
    bool written;
    bool has_fields;
  };
  row_t const rows[] = {
    {0x34, true, true}, {0x36, true, true}, {0x36, false, false},
    {0x38, true, false}, {0x35, true, false}};
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.type);
    auto d = segmentation_of(row.type);
    d->segment_num = 1;
    d->segments_expected = 2;
    d->sub_segment_num = 3;
    d->sub_segments_expected = 4;
    d->sub_segment_fields = row.written;
    written_descriptor_t const written(d);
    segmentation_descriptor_i const view = written.view();
    EXPECT_EQ(view.has_sub_segment_fields(), row.has_fields);
    EXPECT_EQ(view.get_segments_expected(), 2u);
    // Without the two bytes the getters give 0, not the 3 and 4 of the model.
    EXPECT_EQ(view.get_sub_segment_num(), row.has_fields ? 3u : 0u);
    EXPECT_EQ(view.get_sub_segments_expected(), row.has_fields ? 4u : 0u);
    // The payload without sub-segments is 4 of event id, 1 with the cancel flag, 1 of flags, 2 for
    // UPID type and length, and 3 for type, number and expected count. That is 11 bytes, or 13
    // with the fields.
    EXPECT_EQ(written.descriptors_[0].payload_size_,
              4u + 1 + 1 + 2 + 3 + (row.has_fields ? 2 : 0));
  }
}

TEST(scte35_section, writer_stages_up_to_the_section_length_field)
{
  // Four descriptors of 250 bytes each fit the 12-bit section length.
  splice_info_section_t fits;
  for(int i = 0; i != 4; ++i)
  {
    auto d = segmentation_of(0x22);
    // 240 UPID bytes, 11 other payload bytes and 4 of identifier make a descriptor length of 255,
    // the most its byte can hold.
    d->upids.push_back({0x0F, bytes_t(240, uint8_t(i))});
    fits.descriptors.push_back(d);
  }
  bytes_t const bytes = to_bin(fits);
  splice_info_section_i const section(bytes.data(), bytes.size());
  EXPECT_EQ(section.get_descriptors().size(), 4u);
  EXPECT_EQ(trov::crc32_mpeg2(0xFFFFFFFFu, bytes.data(), bytes.size()), 0u);

  // Beyond what the fields can say.
  struct row_t
  {
    char const* what;
    std::size_t descriptors;
    std::size_t upid_size;
    std::size_t upids;
  };
  row_t const rows[] = {
    {"section past 4095 bytes", 17, 240, 1},
    {"one UPID past 255 bytes", 1, 256, 1},
    {"descriptor past 255 bytes", 1, 250, 1},
    {"MID past 255 bytes", 1, 100, 3}};
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.what);
    splice_info_section_t model;
    for(std::size_t i = 0; i != row.descriptors; ++i)
    {
      auto d = segmentation_of(0x22);
      for(std::size_t k = 0; k != row.upids; ++k)
        d->upids.push_back({0x0F, bytes_t(row.upid_size, 1)});
      model.descriptors.push_back(d);
    }
    try
    {
      // The result is dropped because only the refusal matters. Coming back normally is the
      // failure.
      to_bin(model);
      ADD_FAILURE() << "written";
    }
    catch(trov::exception const& e)
    {
      EXPECT_EQ(e.get_result(), TROV_415);
      EXPECT_STREQ(e.what(), "Error writing to bitstream");
    }
  }
}

// Pins that the reader does not compare the CRC. The damaged sections in this file rely on that:
// their bytes are changed without a new CRC, and the refusal must come from the changed field.
TEST(scte35_section, wrong_crc_is_read)
{
  bytes_t bytes = from_base64(time_signal_placement_start);
  bytes.back() ^= 0xFF;
  splice_info_section_i const section(bytes.data(), bytes.size());
  EXPECT_EQ(section.get_descriptors().size(), 1u);
}

TEST(scte35_section, names)
{
  EXPECT_STREQ(splice_command_type_name(0x05), "splice_insert");
  EXPECT_STREQ(splice_command_type_name(0xFF), "private_command");
  EXPECT_STREQ(splice_command_type_name(0x01), "reserved");
  EXPECT_STREQ(segmentation_type_name(0x34), "Provider Placement Opportunity Start");
  EXPECT_STREQ(segmentation_type_name(0x3A), "Distributor Overlay Placement Opportunity Start");
  EXPECT_STREQ(segmentation_type_name(0x51), "Network End");
  EXPECT_STREQ(segmentation_type_name(0x42), "reserved");
}

// Reads everything a consumer reads of a section.
void read_all(bytes_t const& bytes)
{
  splice_info_section_i const section(bytes.data(), bytes.size());
  uint32_t const length = section.get_splice_command_length();
  uint8_t const* const command = section.get_splice_command();
  // Picks the view by the type byte at the command pointer. Other commands are not looked into,
  // and the length passed is one more than the command length to cover that byte.
  if(*command == splice_insert)
    splice_insert_i(command, 1 + length);
  else if(*command == time_signal)
    time_signal_i(command, 1 + length);
  for(splice_descriptor_i const& d : section.get_descriptors())
  {
    if(d.tag_ == segmentation_descriptor_tag)
    {
      segmentation_descriptor_i const s(d.payload_, d.payload_size_);
      // A canceled descriptor ends after its cancel flag, so there are no UPIDs to read.
      if(!s.get_segmentation_event_cancel_indicator())
        s.get_segmentation_upids();
    }
  }
}

// The failure text of reading `bytes`; empty when it reads.
std::string failure_of(bytes_t const& bytes)
{
  try
  {
    read_all(bytes);
    return std::string();
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_415) << e.what();
    return e.what();
  }
}

// The bytes of `base64` with the given (offset, value) changes.
bytes_t damaged(std::string const& base64,
                std::vector<std::pair<std::size_t, uint8_t>> const& changes)
{
  bytes_t bytes = from_base64(base64);
  for(auto const& change : changes)
    bytes.at(change.first) = change.second;
  return bytes;
}

bytes_t damaged(std::string const& base64, std::size_t offset, uint8_t value)
{
  return damaged(base64, {{offset, value}});
}

TEST(scte35_section, damaged_sections_are_refused)
{
  bytes_t const mid = [] {
    auto d = segmentation_of(0x30);
    d->upids = {{0x09, {'a', 'b'}}, {0x0E, {'c'}}};
    splice_info_section_t model;
    model.descriptors.push_back(d);
    return to_bin(model);
  }();
  // The writer accepts bytes under UPID type 0. Only reading them back is refused, so this section
  // can be built with the ordinary writer.
  bytes_t const upid0 = [] {
    auto d = segmentation_of(0x10);
    d->upids = {{0x00, {'a'}}};
    splice_info_section_t model;
    model.descriptors.push_back(d);
    return to_bin(model);
  }();
  // Offsets in the mid section: descriptor at 16, payload at 22, UPID type
  // at 28, its length at 29, the first entry's length at 31.
  struct row_t
  {
    char const* what;
    bytes_t bytes;
    char const* text;
  };
  // Several values lie just past a limit. The insert sample has 50 bytes, so a section length of
  // 0x30 needs 51; 0x10 is one below the smallest length, 17. The loop length goes from 10 to 11
  // and the descriptor length from 8 to 9. A command length of 11 ends after the splice time,
  // leaving no room for the break.
  std::vector<row_t> const rows = {
    {"17 bytes", [] {
       bytes_t b = from_base64(splice_insert_out);
       b.resize(17);
       return b;
     }(),
     "size >= 18"},
    {"table_id", damaged(splice_insert_out, 0, 0xFD), "get_table_id() == 0xfc"},
    {"syntax indicator", damaged(splice_insert_out, 1, 0xB0),
     "get_section_syntax_indicator() == 0"},
    {"private indicator", damaged(splice_insert_out, 1, 0x70),
     "get_private_indicator() == 0"},
    {"protocol_version", damaged(splice_insert_out, 3, 1), "get_protocol_version() == 0"},
    {"encrypted_packet", damaged(splice_insert_out, 4, 0x80), "get_encrypted_packet() == 0"},
    {"section_length past the data", damaged(splice_insert_out, 2, 0x30),
     "section_length past the end of the data"},
    {"section_length too small", damaged(splice_insert_out, 2, 0x10),
     "section_length too small for a splice command"},
    {"splice_command_length past the section", damaged(splice_insert_out, 12, 0x30),
     "splice_command_length past the end of the section"},
    {"splice_schedule of unknown length",
     [] {
       // The type is changed as well, because a time_signal of unknown length can be measured from
       // its own fields, while a splice_schedule must state its length.
       bytes_t b = with_unknown_command_length(from_base64(time_signal_program_end));
       b.at(13) = splice_schedule;
       return b;
     }(),
     "splice_command_length_ != 0xfff"},
    {"descriptor_loop_length past the section", damaged(splice_insert_out, 35, 0x0B),
     "descriptor_loop_length past the end of the section"},
    {"descriptor_length past the loop", damaged(splice_insert_out, 37, 0x09),
     "descriptor_length past the end of the descriptor loop"},
    {"descriptor_length below 4", damaged(splice_insert_out, 37, 0x03),
     "descriptor_length >= 4"},
    {"segmentation_upid_length past the descriptor", damaged(time_signal_program_end, 34, 0x20),
     "segmentation_upid_length past the end of the descriptor"},
    {"short segmentation payload",
     damaged(time_signal_program_end, {{20, 10}, {22, 8}}),
     "size >= 5"},
    {"MID entry past its UPID", [&] {
       bytes_t b = mid;
       // The first entry then swallows the type byte of the second. The next entry starts one byte
       // late, with type 1 and the letter c, 0x63, as its length of 99, and nothing is left in the
       // UPID.
       b.at(31) = 3;
       return b;
     }(),
     "segmentation_upid_length past the end of the UPID"},
    {"UPID type 0 with bytes", upid0, "segmentation_upid_length == 0"},
    {"splice_insert cut short", damaged(splice_insert_out, 12, 0x0B),
     "break_duration past the end of the command"},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.what);
    // A section that reads gives an empty text, in which the expected words are not found, so an
    // accepted section fails here too.
    EXPECT_NE(failure_of(row.bytes).find(row.text), std::string::npos)
      << failure_of(row.bytes);
  }
}

// Every prefix of every sample is refused (a read beyond its bytes shows
// under the sanitizers).
TEST(scte35_section, truncated_samples_never_read_beyond)
{
  for(std::string const& sample : standard_samples)
  {
    bytes_t const bytes = from_base64(sample);
    for(std::size_t n = 0; n != bytes.size(); ++n)
    {
      // The prefix is a vector of its own and not a shorter view of the full sample. Its storage
      // holds just the kept bytes, so reading on would leave the allocation instead of landing in
      // sample data.
      bytes_t const prefix(bytes.begin(), bytes.begin() + n);
      EXPECT_FALSE(failure_of(prefix).empty()) << sample << " cut at " << n;
    }
    // The uncut sample must read, or the refusals above would prove nothing about the cut.
    EXPECT_TRUE(failure_of(bytes).empty()) << sample;
  }
}

} // namespace
