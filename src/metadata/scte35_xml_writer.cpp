// The writer of SCTE 35 2016 Signal elements for binary sections: every
// attribute on the line of its element, flags as "0" or "1".

#include "metadata/scte35_xml.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "metadata/scte35_section.h"
#include "mp4/scheme_id.h"
#include "xml/mp4_xml_writer.h"

#include <string_view>

namespace trov {
namespace scte {

namespace {

// Sets same_line_ before each number it writes. String attributes go straight to write_attribute,
// so their callers set same_line_ themselves.
void attribute(indent_writer_t& writer, std::string_view name, uint64_t value)
{
  writer.same_line_ = true;
  writer.write_attribute_uint64(name, value);
}

void flag(indent_writer_t& writer, std::string_view name, bool value)
{
  attribute(writer, name, value ? 1 : 0);
}

// An element without content goes from start_element to end_element_no_data. One with content
// needs close_start_tag after its last attribute and before its first child or text, and then
// finishes with end_element.
void empty_element(indent_writer_t& writer, std::string_view name)
{
  writer.start_element(name);
  writer.end_element_no_data(name);
}

// The element is written even when the section specifies no time; the missing ptsTime is what
// tells a reader so.
void write_splice_time(indent_writer_t& writer, splice_time_i const& time)
{
  writer.start_element("SpliceTime");
  if(time.get_time_specified_flag())
    attribute(writer, "ptsTime", time.get_pts_time());
  writer.end_element_no_data("SpliceTime");
}

// The duration is written in the section's own ticks, without rescaling: 2700000 stands for 30 s
// at 90 kHz.
void write_break_duration(indent_writer_t& writer, break_duration_i const& duration)
{
  writer.start_element("BreakDuration");
  flag(writer, "autoReturn", duration.get_auto_return());
  attribute(writer, "duration", duration.get_duration());
  writer.end_element_no_data("BreakDuration");
}

void write_program(indent_writer_t& writer, splice_insert_i const& insert)
{
  // An immediate splice carries no splice_time in the section, so this returns before
  // get_splice_time() is called.
  if(insert.get_splice_immediate_flag())
  {
    empty_element(writer, "Program");
    return;
  }
  writer.start_element("Program");
  writer.close_start_tag();
  write_splice_time(writer, insert.get_splice_time());
  writer.end_element("Program");
}

// Used when the splice applies to single components instead of the whole program. Each component
// has its own optional time, so some may come out empty while others hold a SpliceTime.
void write_components(indent_writer_t& writer, splice_insert_i const& insert)
{
  for(splice_insert_component_t const& component : insert.get_components())
  {
    writer.start_element("Component");
    attribute(writer, "componentTag", component.component_tag_);
    // A null pointer marks a component without a splice time. Otherwise the pointer and size
    // delimit the bytes that a splice_time_i view is laid over.
    if(component.splice_time_ == nullptr)
    {
      writer.end_element_no_data("Component");
      continue;
    }
    writer.close_start_tag();
    write_splice_time(writer, splice_time_i(component.splice_time_,
                                            component.splice_time_size_));
    writer.end_element("Component");
  }
}

void write_splice_insert(indent_writer_t& writer, splice_insert_i const& insert)
{
  writer.start_element("SpliceInsert");
  attribute(writer, "spliceEventId", insert.get_splice_event_id());
  // In a canceled event the section ends after the id and this indicator. The fields below are not
  // there to read, hence the early return.
  if(insert.get_splice_event_cancel_indicator())
  {
    flag(writer, "spliceEventCancelIndicator", true);
    writer.end_element_no_data("SpliceInsert");
    return;
  }
  flag(writer, "outOfNetworkIndicator", insert.get_out_of_network_indicator());
  flag(writer, "spliceImmediateFlag", insert.get_splice_immediate_flag());
  attribute(writer, "uniqueProgramId", insert.get_unique_program_id());
  attribute(writer, "availNum", insert.get_avail_num());
  attribute(writer, "availsExpected", insert.get_avails_expected());
  writer.close_start_tag();
  // The flag selects one of two layouts: a single Program, or a list of Component elements, which
  // may be empty.
  if(insert.get_program_splice_flag())
    write_program(writer, insert);
  else
    write_components(writer, insert);
  if(insert.get_duration_flag())
    write_break_duration(writer, insert.get_break_duration());
  writer.end_element("SpliceInsert");
}

// Writes the identifier's bytes as hexadecimal text, after taking the leading format identifier
// off an MPU. An MPU of 10 bytes gives a formatIdentifier from the first 4 and hex text from the
// other 6.
void write_upid(indent_writer_t& writer, segmentation_upid_i const& upid)
{
  uint8_t const* first = upid.get_bytes();
  uint8_t const* const last = first + upid.get_segmentation_upid_length();
  writer.start_element("SegmentationUpid");
  attribute(writer, "segmentationUpidType", upid.get_segmentation_upid_type());
  // The length test keeps read_32 inside the identifier: an MPU of fewer than 4 bytes gets no
  // formatIdentifier and is written entirely as hex.
  if(upid.get_segmentation_upid_type() == upid_type_mpu && last - first >= 4)
  {
    attribute(writer, "formatIdentifier", read_32(first));
    first += 4;
  }
  // Reached with nothing left for an identifier of length 0, and for an MPU of exactly 4 bytes,
  // whose formatIdentifier is already written. Neither gets a segmentationUpidFormat.
  if(first == last)
  {
    writer.end_element_no_data("SegmentationUpid");
    return;
  }
  writer.same_line_ = true;
  writer.write_attribute("segmentationUpidFormat", "hexbinary");
  writer.close_start_tag();
  writer.write_hex(first, last);
  // The extra true is passed just where the element holds text instead of child elements, here and
  // for Binary.
  writer.end_element("SegmentationUpid", true);
}

// Called only when the descriptor's delivery_not_restricted flag is 0, because the section gives
// these bits a meaning only then.
void write_delivery_restrictions(indent_writer_t& writer,
                                 segmentation_descriptor_i const& descriptor)
{
  writer.start_element("DeliveryRestrictions");
  flag(writer, "webDeliveryAllowedFlag", descriptor.get_web_delivery_allowed_flag());
  flag(writer, "noRegionalBlackoutFlag", descriptor.get_no_regional_blackout_flag());
  flag(writer, "archiveAllowedFlag", descriptor.get_archive_allowed_flag());
  attribute(writer, "deviceRestrictions", descriptor.get_device_restrictions());
  writer.end_element_no_data("DeliveryRestrictions");
}

void write_segmentation_descriptor(indent_writer_t& writer,
                                   segmentation_descriptor_i const& descriptor)
{
  // A canceled event has no type id, so the flag is read first: it decides whether the comment
  // naming the type can be written ahead of the element.
  bool const canceled = descriptor.get_segmentation_event_cancel_indicator();
  if(!canceled)
    writer.write_comment(segmentation_type_name(descriptor.get_segmentation_type_id()));
  writer.start_element("SegmentationDescriptor");
  attribute(writer, "segmentationEventId", descriptor.get_segmentation_event_id());
  if(canceled)
  {
    flag(writer, "segmentationEventCancelIndicator", true);
    writer.end_element_no_data("SegmentationDescriptor");
    return;
  }
  // The duration is optional in the section. Leaving the attribute out keeps "no duration"
  // distinct from a duration of 0.
  if(descriptor.get_segmentation_duration_flag())
    attribute(writer, "segmentationDuration", descriptor.get_segmentation_duration());
  attribute(writer, "segmentationTypeId", descriptor.get_segmentation_type_id());
  attribute(writer, "segmentNum", descriptor.get_segment_num());
  attribute(writer, "segmentsExpected", descriptor.get_segments_expected());
  // The sub-segment fields are optional too, and are read only after the descriptor reports that
  // it has them.
  if(descriptor.has_sub_segment_fields())
  {
    attribute(writer, "subSegmentNum", descriptor.get_sub_segment_num());
    attribute(writer, "subSegmentsExpected", descriptor.get_sub_segments_expected());
  }
  writer.close_start_tag();
  if(!descriptor.get_delivery_not_restricted_flag())
    write_delivery_restrictions(writer, descriptor);
  // Kept in a local because the list is used twice: once to write its entries, and once to see
  // whether there were none.
  std::vector<segmentation_upid_i> const upids = descriptor.get_segmentation_upids();
  for(segmentation_upid_i const& upid : upids)
    write_upid(writer, upid);
  // A MID without entries still reads back as a MID.
  if(upids.empty())
  {
    writer.start_element("SegmentationUpid");
    attribute(writer, "segmentationUpidType", upid_type_mid);
    writer.end_element_no_data("SegmentationUpid");
  }
  // Stays empty, and writes nothing, for a descriptor that lists no components.
  for(segmentation_component_t const& component : descriptor.get_components())
  {
    writer.start_element("Component");
    attribute(writer, "componentTag", component.component_tag_);
    attribute(writer, "ptsOffset", component.pts_offset_);
    writer.end_element_no_data("Component");
  }
  writer.end_element("SegmentationDescriptor");
}

// Chooses a view by tag and lays it over the descriptor's payload. A descriptor with a tag not
// listed here adds nothing to the output.
void write_splice_descriptor(indent_writer_t& writer, splice_descriptor_i const& d)
{
  switch(d.tag_)
  {
  case avail_descriptor_tag:
    writer.start_element("AvailDescriptor");
    attribute(writer, "providerAvailId",
              avail_descriptor_i(d.payload_, d.payload_size_).get_provider_avail_id());
    writer.end_element_no_data("AvailDescriptor");
    break;
  case dtmf_descriptor_tag:
  {
    dtmf_descriptor_t const dtmf(d.payload_, d.payload_size_);
    writer.start_element("DTMFDescriptor");
    attribute(writer, "preroll", dtmf.get_preroll());
    writer.same_line_ = true;
    // The characters are delimited by their count, not by a terminating zero, so the string_view
    // needs both.
    writer.write_attribute("chars", std::string_view(dtmf.get_chars(), dtmf.get_dtmf_count()));
    writer.end_element_no_data("DTMFDescriptor");
    break;
  }
  case segmentation_descriptor_tag:
    write_segmentation_descriptor(writer,
                                  segmentation_descriptor_i(d.payload_, d.payload_size_));
    break;
  case time_descriptor_tag:
  {
    time_descriptor_t const time(d.payload_, d.payload_size_);
    writer.start_element("TimeDescriptor");
    attribute(writer, "taiSeconds", time.get_tai_seconds());
    attribute(writer, "taiNs", time.get_tai_ns());
    attribute(writer, "utcOffset", time.get_utc_offset());
    writer.end_element_no_data("TimeDescriptor");
    break;
  }
  default:
    break;
  }
}

void write_command(indent_writer_t& writer, splice_info_section_i const& section)
{
  uint8_t const* const command = section.get_splice_command();
  // The command length does not count the command type byte in front of it, which the views expect
  // as well: a length of 5 gives a size of 6.
  std::size_t const size = 1 + section.get_splice_command_length();
  switch(section.get_splice_command_type())
  {
  case splice_null:
    empty_element(writer, "SpliceNull");
    break;
  case splice_schedule:
    // The view is built and dropped, as for the two commands further down that are written as
    // empty elements. If its constructor refuses the bytes, the exception comes before the element
    // is started.
    splice_schedule_t(command, size);
    empty_element(writer, "SpliceSchedule");
    break;
  case splice_insert:
    write_splice_insert(writer, splice_insert_i(command, size));
    break;
  case time_signal:
    writer.start_element("TimeSignal");
    writer.close_start_tag();
    write_splice_time(writer, time_signal_i(command, size).get_splice_time());
    writer.end_element("TimeSignal");
    break;
  case bandwidth_reservation:
    bandwidth_reservation_t(command, size);
    empty_element(writer, "BandwidthReservation");
    break;
  case private_command:
    private_command_t(command, size);
    empty_element(writer, "PrivateCommand");
    break;
  default:
    break;
  }
}

// Writes the command first and then the descriptors, in the order the section lists them.
void write_splice_info_section(indent_writer_t& writer,
                               splice_info_section_i const& section)
{
  writer.start_element("SpliceInfoSection");
  // ptsAdjustment and tier are left out at the values that have no effect: 0 shifts no time, and
  // 0xFFF, all 12 bits set, assigns no tier. A tier of 0xFFE is written as 4094.
  if(section.get_pts_adjustment() != 0)
    attribute(writer, "ptsAdjustment", section.get_pts_adjustment());
  if(section.get_tier() != 0xFFF)
    attribute(writer, "tier", section.get_tier());
  writer.close_start_tag();
  write_command(writer, section);
  for(splice_descriptor_i const& descriptor : section.get_descriptors())
    write_splice_descriptor(writer, descriptor);
  writer.end_element("SpliceInfoSection");
}

} // namespace

// The scheme decides the content of Signal: the section spelled out as elements, or its bytes as
// Base64. The Base64 branch copies the bytes without parsing them. Any other scheme gives a Signal
// with no children.
void write_signal(indent_writer_t& writer, std::string const& scheme,
                  uint8_t const* first, uint8_t const* last)
{
  writer.start_element("Signal");
  writer.same_line_ = true;
  writer.write_attribute("xmlns", scte35_xml_namespace);
  writer.close_start_tag();
  if(scheme == scte35_2013_xml)
  {
    write_splice_info_section(
      writer, splice_info_section_i(first, static_cast<std::size_t>(last - first)));
  }
  else if(scheme == scte35_2014_xml_bin)
  {
    writer.start_element("Binary");
    writer.close_start_tag();
    writer.write_base64(first, last);
    writer.end_element("Binary", true);
  }
  writer.end_element("Signal");
}

} // namespace scte
} // namespace trov
