// Segment information: SegmentBase, SegmentList and SegmentTemplate
// attributes, Initialization, SegmentTimeline and SegmentURL.
#include "mpd/mpd_writer.h"

#include "core/mp4_math.h"
#include "core/mp4_time.h"
#include "mpd/mpd_writer_text.h"
#include "xml/mp4_xml_writer.h"

#include <string>

namespace trov {
namespace mpd {

namespace {

// A timeline time in microseconds, truncated. At timescales above
// microseconds one tick more keeps a time on its own microsecond.
uint64_t timeline_microseconds(uint64_t t, uint32_t timescale)
{
  // At timescale 1,500,000, microsecond 1 lies at tick 1.5 and is held as tick 1. Rescaled as it
  // is, that gives 0.67 and truncates to 0; with the extra tick, 2 gives 1.33 and truncates to 1.
  if(timescale > 1000000)
    t += 1;
  return rescale_time(t, 1000000, timescale);
}

// The time at which the next entry starts if there is no gap. r_ counts the repeats after the
// first segment, so an entry spans r_ + 1 segments: t 100, d 10, r 2 ends at 130. Widening r_
// before adding one keeps the sum and the product in 64 bits.
uint64_t entry_end(segment_timeline_entry_t const& entry)
{
  return entry.t_ + (uint64_t(entry.r_) + 1) * entry.d_;
}

// Needs at least one entry, because it reads front() and back(); write_segment_timeline checks
// this before the call.
void write_wall_clock_comment(indent_writer_t& writer,
                              segment_timeline_t const& timeline,
                              uint32_t timescale)
{
  uint64_t const start =
    timeline_microseconds(timeline.entries_.front().t_, timescale);
  // A timeline starting below this threshold is not taken as wall-clock time, so it gets no
  // comment.
  if(start < first_wall_clock_time_us)
    return;
  uint64_t const end =
    timeline_microseconds(entry_end(timeline.entries_.back()), timescale);
  // The number between the two ISO 8601 times is the start again, in whole seconds, truncated by
  // the integer division.
  writer.write_comment(to_iso8601(start) + " / " +
                       std::to_string(start / 1000000) + " - " +
                       to_iso8601(end));
}

void write_timeline_entry(indent_writer_t& writer,
                          segment_timeline_entry_t const& entry,
                          bool write_t)
{
  writer.start_element("S");
  if(write_t)
  {
    // The writer drops this flag after each attribute, so it is set again before every one that
    // has to stay on the line of the S element.
    writer.same_line_ = true;
    writer.write_attribute_uint64("t", entry.t_);
  }
  writer.same_line_ = true;
  writer.write_attribute_uint64("d", entry.d_);
  if(entry.r_ != 0)
  {
    writer.same_line_ = true;
    writer.write_attribute_uint32("r", entry.r_);
  }
  writer.end_element_no_data("S");
}

void write_url_range(indent_writer_t& writer, std::string_view url_name,
                     std::string_view range_name, url_range_t const& range)
{
  // URL and range are tested separately, so either can appear without the other. Size 0 means no
  // range, and write_byte_range_attribute must not be called for it, since it computes the last
  // byte as offset plus size minus one.
  if(!range.url_.empty())
  {
    writer.same_line_ = true;
    writer.write_attribute(url_name, range.url_.to_string());
  }
  if(range.size_ != 0)
  {
    writer.same_line_ = true;
    write_byte_range_attribute(writer, range_name, range);
  }
}

} // namespace

void write_segment_base_attributes(indent_writer_t& writer,
                                   segment_base_t const& base)
{
  // A value equal to what a reader assumes in its absence is left out: 1 for the timescale, 0 for
  // the numbers after it.
  if(base.timescale_ != 1)
    writer.write_attribute_uint32("timescale", base.timescale_);
  if(base.presentation_time_offset_ != 0)
    writer.write_attribute_uint64("presentationTimeOffset",
                                  base.presentation_time_offset_);
  if(base.ept_delta_ != 0)
    writer.write_attribute_int64("eptDelta", base.ept_delta_);
  if(base.presentation_duration_ != 0)
    writer.write_attribute_uint64("presentationDuration",
                                  base.presentation_duration_);
  if(base.index_range_.size_ != 0)
  {
    writer.write_attribute("indexRangeExact", "true");
    write_byte_range_attribute(writer, "indexRange", base.index_range_);
  }
}

void write_multiple_segment_base_attributes(
  indent_writer_t& writer, multiple_segment_base_t const& base)
{
  write_segment_base_attributes(writer, base);
  if(base.duration_ != 0)
    writer.write_attribute_uint32("duration", base.duration_);
  // Compared with 1, the default in DASH, so a start number of 0 is written out. For endNumber, 0
  // means there is none.
  if(base.start_number_ != 1)
    writer.write_attribute_uint64("startNumber", base.start_number_);
  if(base.end_number_ != 0)
    writer.write_attribute_uint64("endNumber", base.end_number_);
}

void write_initialization(indent_writer_t& writer, segment_base_t const& base)
{
  url_range_t const& initialization = base.initialization_;
  if(initialization.url_.empty() && initialization.size_ == 0)
    return;
  writer.start_element("Initialization");
  if(!initialization.url_.empty())
    writer.write_attribute("sourceURL", initialization.url_.to_string());
  if(initialization.size_ != 0)
    write_byte_range_attribute(writer, "range", initialization);
  writer.end_element_no_data("Initialization");
}

void write_segment_timeline(indent_writer_t& writer,
                            multiple_segment_base_t const& base)
{
  write_initialization(writer, base);
  // Initialization is already written at this point, so segments described without a timeline
  // still get it.
  if(!base.segment_timeline_)
    return;
  segment_timeline_t const& timeline = *base.segment_timeline_;
  if(!timeline.entries_.empty())
    write_wall_clock_comment(writer, timeline, base.timescale_);
  writer.start_element("SegmentTimeline");
  writer.close_start_tag();
  // Holds the end of the previous entry, so that t is written only at the start and after a gap or
  // overlap. After t 0, d 10, r 2 it is 30: a next entry at 30 omits t, one at 40 states it.
  // `first` forces t on the first entry even when that is 0.
  uint64_t expected = 0;
  bool first = true;
  for(segment_timeline_entry_t const& entry : timeline.entries_)
  {
    write_timeline_entry(writer, entry, first || entry.t_ != expected);
    expected = entry_end(entry);
    first = false;
  }
  writer.end_element("SegmentTimeline");
}

void write_segment_template(indent_writer_t& writer,
                            segment_template_t const& segment_template)
{
  auto text = [&](std::string_view name, std::string const& value) {
    if(!value.empty())
      writer.write_attribute(name, value);
  };
  writer.start_element("SegmentTemplate");
  write_multiple_segment_base_attributes(writer, segment_template);
  // This string is the template's own initialization_, written as an attribute. The call to
  // write_segment_timeline below reads the url_range_t of the same name in the base part, which
  // becomes a child element.
  text("initialization", segment_template.initialization_);
  text("media", segment_template.media_);
  text("index", segment_template.index_);
  text("bitstreamSwitching", segment_template.bitstream_switching_);
  writer.close_start_tag();
  write_segment_timeline(writer, segment_template);
  writer.end_element("SegmentTemplate");
}

void write_segment_url(indent_writer_t& writer, segment_url_t const& segment_url)
{
  writer.start_element("SegmentURL");
  write_url_range(writer, "media", "mediaRange", segment_url.media_);
  write_url_range(writer, "index", "indexRange", segment_url.index_);
  writer.end_element_no_data("SegmentURL");
}

} // namespace mpd
} // namespace trov
