/*
 * Turns one SCTE-35 event into HLS date-range records at the end of a caller's list. The event's
 * times are rescaled, its message becomes section bytes, and helpers build records from a
 * splice_insert command and from segmentation descriptors. A record that ends a range looks up its
 * start by ID in the same list, so the start must have been appended first. One entry point
 * restores the list and throws on a bad cue; the other wraps it to log and skip that cue.
 */
#include "metadata/scte35_hls.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "core/mp4_process_context.h"
#include "metadata/scte35_events.h"
#include "metadata/scte35_section.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>

namespace trov {
namespace scte {

namespace {

using hls::bytes_t;
using hls::ext_x_daterange_t;

// Segmentation types by their role in the mapping.
constexpr uint32_t break_start_types[] = {0x22, 0x30, 0x32, 0x34, 0x36, 0x38, 0x3A};
constexpr uint32_t break_end_types[] = {0x23, 0x31, 0x33, 0x35, 0x37, 0x39, 0x3B};
// Holds all the break end types too, so a record with SCTE35-IN is also closed; no break start
// type is here.
constexpr uint32_t closing_types[] = {0x11, 0x12, 0x14, 0x21, 0x23, 0x25, 0x27, 0x31,
                                      0x33, 0x35, 0x37, 0x39, 0x3B, 0x41, 0x51};

template<std::size_t N>
bool is_one_of(uint32_t const (&types)[N], uint32_t type)
{
  return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

// The times of one event in the records' timescale.
struct event_times_t
{
  uint64_t start_;
  // -1 when the event has no duration.
  int64_t length_;
};

event_times_t times_of(emsg_t const& event, uint32_t timescale)
{
  TROV_PARSE_ASSERT(event.timescale_ != 0);
  // With 90000 ticks per second in the event and 1000 in the records, a time of 900000 becomes
  // 10000.
  event_times_t times{rescale_time(event.presentation_time_, timescale, event.timescale_), -1};
  if(event.event_duration_ != UINT64_MAX)
  {
    uint64_t const length = rescale_time(event.event_duration_, timescale, event.timescale_);
    // A duration beyond the signed range cannot be told from "none".
    TROV_PARSE_ASSERT(length <= uint64_t(std::numeric_limits<int64_t>::max()));
    times.length_ = static_cast<int64_t>(length);
  }
  return times;
}

ext_x_daterange_t record_of(uint32_t id, event_times_t const& times)
{
  ext_x_daterange_t record;
  record.id_ = std::to_string(id);
  record.type_ = hls::daterange_planned;
  record.time_ = times.start_;
  record.duration_ = times.length_;
  return record;
}

// Ends `record` at its time: its duration runs from the first record of
// the list with the same ID.
void close_daterange(std::vector<ext_x_daterange_t> const& dateranges,
                     ext_x_daterange_t& record)
{
  record.type_ = hls::daterange_end;
  auto const start = std::find_if(dateranges.begin(), dateranges.end(),
                                  [&](ext_x_daterange_t const& d) { return d.id_ == record.id_; });
  // The record is not in the list yet, so it cannot match itself. A start at 1000 and an end at
  // 31000 give 30000. Without a match, the duration that came with the event stays.
  if(start != dateranges.end())
  {
    // A start after the end gives no duration to show.
    record.duration_ = start->time_ <= record.time_
                         ? static_cast<int64_t>(record.time_ - start->time_)
                         : -1;
  }
  else if(record.scte35_in_)
  {
    record.warning_ = "SCTE35-IN without an associated SCTE35-OUT";
  }
  else
  {
    record.comment_ += " - no associated START-DATE";
  }
}

void add_splice_insert(std::vector<ext_x_daterange_t>& dateranges,
                       splice_info_section_i const& section, bytes_t const& bytes,
                       event_times_t const& times)
{
  splice_insert_i const insert(section.get_splice_command(),
                               1 + section.get_splice_command_length());
  // Must come first, as the flag getters below assert on a canceled command. Nothing is appended
  // for it.
  if(insert.get_splice_event_cancel_indicator())
    return;

  ext_x_daterange_t record = record_of(insert.get_splice_event_id(), times);
  record.comment_ = "splice_insert(";
  // The order matters: get_break_duration() requires the duration flag. The length test keeps -1
  // out of the unsigned sum for the end time below.
  bool const auto_return = times.length_ >= 0 && insert.get_duration_flag() &&
                           insert.get_break_duration().get_auto_return();
  if(insert.get_out_of_network_indicator())
  {
    record.scte35_out_ = bytes;
    if(auto_return)
      record.comment_ += "auto_return";
  }
  else
  {
    record.scte35_in_ = bytes;
    // scte35_in_ has to be set by now, since it selects the warning when no start is found.
    close_daterange(dateranges, record);
  }
  record.comment_ += ")";
  dateranges.push_back(record);

  // With auto_return the end is already known, so its record is made here: a break at 10000
  // lasting 30000 gets an end at 40000 under the same ID.
  if(record.scte35_out_ && auto_return)
  {
    ext_x_daterange_t end = record_of(insert.get_splice_event_id(), times);
    end.type_ = hls::daterange_end;
    end.time_ = record.time_ + static_cast<uint64_t>(record.duration_);
    end.scte35_in_ = bytes_t();
    dateranges.push_back(end);
  }
}

void add_segmentation(std::vector<ext_x_daterange_t>& dateranges,
                      splice_info_section_i const& section, bytes_t const& bytes,
                      event_times_t const& times, std::set<uint32_t> const& types,
                      splice_descriptor_i const& descriptor)
{
  segmentation_descriptor_i const segmentation(descriptor.payload_,
                                               descriptor.payload_size_);
  ext_x_daterange_t record = record_of(segmentation.get_segmentation_event_id(), times);
  record.scte35_cmd_ = bytes;
  record.comment_ = splice_command_type_name(section.get_splice_command_type());
  record.comment_ += "(";
  // A canceled descriptor has no type to read, so it stays a command record with a warning.
  if(segmentation.get_segmentation_event_cancel_indicator())
  {
    record.warning_ = "A canceled splice SHOULD NOT appear in the Playlist";
  }
  else
  {
    uint32_t const type = segmentation.get_segmentation_type_id();
    record.comment_ += segmentation_type_name(type);
    // The two type lists are disjoint, so at most one move happens. With 0x34 in `types` a 0x34
    // descriptor becomes an OUT; with `types` empty it stays a command.
    if(types.count(type) != 0 && is_one_of(break_start_types, type))
      record.scte35_out_ = std::move(record.scte35_cmd_);
    if(types.count(type) != 0 && is_one_of(break_end_types, type))
      record.scte35_in_ = std::move(record.scte35_cmd_);
    // Moving the bytes out leaves the optional set, so without the reset the record would still
    // show a command.
    if(record.scte35_out_ || record.scte35_in_)
      record.scte35_cmd_.reset();
    // Depends on the type alone, not on `types`: a 0x35 left as a command still ends its range.
    if(is_one_of(closing_types, type))
      close_daterange(dateranges, record);
  }
  record.comment_ += ")";
  dateranges.push_back(record);
}

} // namespace

void get_hls_splice_info(std::vector<ext_x_daterange_t>& dateranges,
                         mp4_process_context_t const& context,
                         emsg_t const& event, uint32_t timescale,
                         std::set<uint32_t> const& types)
{
  event_times_t const times = times_of(event, timescale);
  // Must outlive `section` and its descriptors, which point into these bytes.
  bytes_t const bytes = emsg_to_bin(context, event);
  splice_info_section_i const section(bytes.data(), bytes.size());

  // A cue that fails half-way leaves the list as it was.
  std::size_t const size = dateranges.size();
  try
  {
    // With `types` empty, splice_insert marks the breaks; segmentation descriptors are still
    // walked and add command records beside it.
    if(types.empty() && section.get_splice_command_type() == splice_insert)
      add_splice_insert(dateranges, section, bytes, times);
    for(splice_descriptor_i const& descriptor : section.get_descriptors())
    {
      if(descriptor.tag_ == segmentation_descriptor_tag)
        add_segmentation(dateranges, section, bytes, times, types, descriptor);
    }
  }
  catch(...)
  {
    // Existing records are not modified, only added to, so cutting back to the old size undoes
    // everything, such as a good descriptor before a bad one.
    dateranges.resize(size);
    throw;
  }
}

bool add_hls_splice_info(std::vector<ext_x_daterange_t>& dateranges,
                         mp4_process_context_t const& context,
                         emsg_t const& event, uint32_t timescale,
                         std::set<uint32_t> const& types)
{
  try
  {
    get_hls_splice_info(dateranges, context, event, timescale, types);
    return true;
  }
  catch(exception const& e)
  {
    // Our own invariants still fail the request.
    if(e.get_result() != TROV_415 && e.get_result() != TROV_400)
      throw;
    context.log_warning("Skipping SCTE-35 cue at " + std::to_string(event.presentation_time_) +
                        "/" + std::to_string(event.timescale_) + " (" + event.scheme_id_uri +
                        "): " + e.what());
    return false;
  }
}

} // namespace scte
} // namespace trov
