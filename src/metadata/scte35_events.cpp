/*
 * Converts SCTE-35 cues between binary sections and event messages, and finds the time a section
 * announces. emsg_to_bin goes from message to section, choosing by scheme; make_emsg goes the
 * other way and fills in duration and id. get_time_signal_time reads the same section views but
 * builds no message. Break durations are rescaled from 90 kHz, while splice times stay in it.
 */
#include "metadata/scte35_events.h"

#include "core/mp4_exception.h"
#include "core/mp4_hash.h"
#include "core/mp4_math.h"
#include "metadata/scte35_section.h"
#include "metadata/scte35_xml.h"
#include "mp4/scheme_id.h"

namespace trov {
namespace scte {

namespace {

constexpr uint32_t splice_timescale = 90000;

std::size_t size_of(uint8_t const* first, uint8_t const* last)
{
  return static_cast<std::size_t>(last - first);
}

splice_insert_i insert_of(splice_info_section_i const& section)
{
  // The command length of SCTE-35 does not count the command type byte, so the view spans one byte
  // more.
  return splice_insert_i(section.get_splice_command(),
                         1 + section.get_splice_command_length());
}

} // namespace

std::vector<uint8_t> emsg_to_bin(mp4_process_context_t const& context,
                                 emsg_t const& event)
{
  std::vector<uint8_t> const& data = event.message_data_;
  // The message data is returned as it stands, without parsing the section here.
  if(is_scte35_bin(event.scheme_id_uri))
    return data;
  if(event.scheme_id_uri == scte35_2013_xml || event.scheme_id_uri == scte35_2014_xml_bin)
  {
    char const* const text = reinterpret_cast<char const*>(data.data());
    return xml_to_bin(context, text, text + data.size());
  }
  throw exception(TROV_415, "Unsupported SCTE35 scheme: " + event.scheme_id_uri);
}

emsg_t make_emsg(uint8_t const* first, uint8_t const* last, uint64_t time,
                 uint32_t timescale)
{
  splice_info_section_i const section(first, size_of(first, last));
  emsg_t event;
  event.scheme_id_uri = scte35_2013_bin;
  event.timescale_ = timescale;
  event.presentation_time_ = time;
  if(section.get_splice_command_type() == splice_insert)
  {
    splice_insert_i const insert = insert_of(section);
    // A canceled insert carries no fields after the cancel indicator, so that is tested before the
    // duration flag.
    if(!insert.get_splice_event_cancel_indicator() && insert.get_duration_flag())
    {
      // A break of 2700000 ticks is 30 seconds, which gives 30000 at a timescale of 1000.
      event.event_duration_ = rescale_time(insert.get_break_duration().get_duration(),
                                           timescale, splice_timescale);
    }
  }
  fnv1a_hash_t hash;
  hash.update(first, last);
  uint8_t time_bytes[8];
  // Most significant byte first, so the id does not depend on the host's byte order: time 0x0102
  // gives six zero bytes, then 1 and 2.
  for(int i = 0; i != 8; ++i)
    time_bytes[i] = static_cast<uint8_t>(time >> (56 - 8 * i));
  hash.update(time_bytes, time_bytes + 8);
  event.id_ = hash.value();
  event.message_data_.assign(first, last);
  return event;
}

uint64_t get_time_signal_time(uint64_t default_time, uint8_t const* first,
                              uint8_t const* last)
{
  splice_info_section_i const section(first, size_of(first, last));
  uint64_t const adjustment = section.get_pts_adjustment();
  uint8_t const* const command = section.get_splice_command();
  if(section.get_splice_command_type() == splice_insert)
  {
    splice_insert_i const insert = insert_of(section);
    // Only a timed splice of the whole program has the single splice time read below.
    if(insert.get_splice_event_cancel_indicator() || !insert.get_program_splice_flag() ||
       insert.get_splice_immediate_flag())
      return default_time;
    splice_time_i const time = insert.get_splice_time();
    return time.get_time_specified_flag() ? time.get_pts_time() + adjustment : default_time;
  }
  if(section.get_splice_command_type() == time_signal)
  {
    splice_time_i const time =
      time_signal_i(command, 1 + section.get_splice_command_length()).get_splice_time();
    // With a time of 900000 and an adjustment of 90000 the result is 990000, or 11 seconds.
    return time.get_time_specified_flag() ? time.get_pts_time() + adjustment : default_time;
  }
  return default_time;
}

} // namespace scte
} // namespace trov
