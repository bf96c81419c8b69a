/*
 * Formats the attribute values that several MPD elements share and hands them to the writer. The
 * text and number helpers leave out empty or zero values, whereas the duration, rate and byte
 * range helpers write whatever they get, so their callers decide about absence. Descriptors are
 * built in layers, from attributes to one element to a list of them.
 */
#include "mpd/mpd_writer_text.h"

#include "core/mp4_time.h"
#include "mpd/mpd_writer.h"
#include "xml/mp4_xml_writer.h"

#include <cstdio>
#include <string>

namespace trov {
namespace mpd {

namespace {

// `value` (below 1000) as exactly three digits.
void append_three_digits(std::string& text, uint32_t value)
{
  // Room for three digits and the terminating null; the remainder below keeps the number within
  // that width.
  char digits[4];
  std::snprintf(digits, sizeof digits, "%03u", value % 1000);
  text += digits;
}

} // namespace

std::string to_xs_duration(uint64_t microseconds)
{
  uint32_t hours, minutes, seconds, milliseconds, micros;
  split_microseconds(microseconds, hours, minutes, seconds, milliseconds,
                     micros);
  std::string text = "PT";
  if(hours != 0)
    text += std::to_string(hours) + "H";
  if(minutes != 0)
    text += std::to_string(minutes) + "M";
  bool const fraction = milliseconds != 0 || micros != 0;
  // Seconds are left out only when hours or minutes already give the text some content: one hour
  // is PT1H, but zero is PT0S, because a bare "PT" is not a valid duration.
  if(seconds != 0 || fraction || (hours == 0 && minutes == 0))
  {
    text += std::to_string(seconds);
    if(fraction)
    {
      text += '.';
      // Milliseconds are padded even when 0, to hold the place of the digits after them: 3.000007
      // s is "000" then "007". With no microseconds the fraction stops at three digits, as in
      // 1.500.
      append_three_digits(text, milliseconds);
      if(micros != 0)
        append_three_digits(text, micros);
    }
    text += 'S';
  }
  return text;
}

void write_duration_attribute(indent_writer_t& writer, std::string_view name,
                              uint64_t microseconds)
{
  writer.write_attribute(name, to_xs_duration(microseconds));
}

void write_text_attribute(indent_writer_t& writer, std::string_view name,
                          std::string const& value)
{
  if(!value.empty())
    writer.write_attribute(name, value);
}

void write_number_attribute(indent_writer_t& writer, std::string_view name,
                            uint32_t value)
{
  if(value != 0)
    writer.write_attribute_uint32(name, value);
}

void write_rate_attribute(indent_writer_t& writer, std::string_view name,
                          frac32_t const& rate)
{
  std::string text = std::to_string(rate.x_);
  // A denominator of 1 is dropped: 25/1 gives "25", while 30000/1001 is written in full.
  if(rate.y_ != 1)
    text += "/" + std::to_string(rate.y_);
  writer.write_attribute(name, text);
}

void write_byte_range_attribute(indent_writer_t& writer, std::string_view name,
                                url_range_t const& range)
{
  // Both ends are inclusive, so offset 0 and size 100 give "0-99". The size must not be 0, or the
  // unsigned subtraction would put the end before the start; callers test for that.
  uint64_t const last = range.offset_ + range.size_ - 1;
  writer.write_attribute(name, std::to_string(range.offset_) + "-" +
                                 std::to_string(last));
}

void write_descriptor_attributes(indent_writer_t& writer,
                                 descriptor_t const& descriptor,
                                 bool same_line)
{
  // Each attribute clears the writer's same-line flag behind it.
  auto attribute = [&](std::string_view name, std::string const& value) {
    if(same_line)
      writer.same_line_ = true;
    writer.write_attribute(name, value);
  };
  attribute("schemeIdUri", descriptor.scheme_id_uri_);
  if(!descriptor.value_.empty())
    attribute("value", descriptor.value_);
  // The id is tested for presence, so an empty one is still written, whereas an empty value is
  // not.
  if(descriptor.id_.has_value())
    attribute("id", *descriptor.id_);
}

void write_descriptor(indent_writer_t& writer, std::string_view name,
                      descriptor_t const& descriptor, bool same_line)
{
  writer.start_element(name);
  write_descriptor_attributes(writer, descriptor, same_line);
  writer.end_element_no_data(name);
}

void write_descriptors(indent_writer_t& writer, std::string_view name,
                       std::vector<descriptor_t> const& descriptors, bool same_line)
{
  for(descriptor_t const& descriptor : descriptors)
    write_descriptor(writer, name, descriptor, same_line);
}

} // namespace mpd
} // namespace trov
