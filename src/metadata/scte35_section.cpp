/*
 * Reads the fields of a binary splice_info_section in place, at fixed offsets or at offsets found
 * while walking the layout. The views copy nothing, so the bytes must outlive them. Constructors
 * check the lengths and refuse bad input, which lets most getters index without further checks.
 * The section view first settles its own end and the command's length; the descriptor walk depends
 * on both to find where the loop starts and stops.
 */
#include "metadata/scte35_section.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"

#include <string>

namespace trov {
namespace scte {

namespace {


// A 33-bit value: the low bit of the first byte and the next four bytes.
uint64_t read_33(uint8_t const* p)
{
  // The upper seven bits of the first byte are not part of the value and are masked off: FF 00 00
  // 00 02 reads as 2^32 + 2.
  return (uint64_t(p[0] & 1) << 32) | read_32(p + 1);
}

bool bit(uint8_t byte, uint32_t n) { return ((byte >> n) & 1) != 0; }

} // namespace

void check_room(std::size_t p, std::size_t n, std::size_t size, char const* what)
{
  // Comparing n with size - p avoids an overflow in p + n, and testing p first keeps the
  // subtraction from wrapping. With p = 6 and size = 6, n = 0 passes and n = 1 is refused.
  if(p > size || n > size - p)
    throw exception(TROV_415, std::string(what));
}

bool has_sub_segments(uint32_t segmentation_type_id)
{
  return segmentation_type_id == 0x34 || segmentation_type_id == 0x36;
}

// splice_time

splice_time_i::splice_time_i(uint8_t const* data, std::size_t size)
  : data_(data)
{
  // The first byte must be there before size() can read its flag to tell 1 byte from 5.
  check_room(0, 1, size, "splice_time past the end of the command");
  check_room(0, this->size(), size, "pts_time past the end of the command");
}

bool splice_time_i::get_time_specified_flag() const { return bit(data_[0], 7); }

uint64_t splice_time_i::get_pts_time() const
{
  TROV_ASSERT(get_time_specified_flag());
  return read_33(data_);
}

std::size_t splice_time_i::size() const
{
  return get_time_specified_flag() ? 5 : 1;
}

bool break_duration_i::get_auto_return() const { return bit(data_[0], 7); }

uint64_t break_duration_i::get_duration() const { return read_33(data_); }

// splice_insert

splice_insert_i::splice_insert_i(uint8_t const* data, std::size_t size)
  : data_(data), times_end_(6), end_(6)
{
  // These are the type byte, four bytes of event ID and the byte with the cancel flag. A canceled
  // command ends there, so both offsets keep their initial 6.
  TROV_PARSE_ASSERT(size >= 6);
  TROV_PARSE_ASSERT(*data == splice_insert);
  if(get_splice_event_cancel_indicator())
    return;

  check_room(6, 1, size, "splice_insert flags past the end of the command");
  std::size_t p = 7;
  if(get_program_splice_flag())
  {
    // The checks so far keep p within size, so size - p cannot wrap; an empty rest is refused by
    // splice_time_i.
    if(!get_splice_immediate_flag())
      p += splice_time_i(data + p, size - p).size();
  }
  else
  {
    check_room(p, 1, size, "component_count past the end of the command");
    uint32_t const count = data[p++];
    for(uint32_t i = 0; i != count; ++i)
    {
      check_room(p, 1, size, "component_tag past the end of the command");
      ++p;
      if(!get_splice_immediate_flag())
        p += splice_time_i(data + p, size - p).size();
    }
  }
  times_end_ = p;
  if(get_duration_flag())
  {
    check_room(p, 5, size, "break_duration past the end of the command");
    p += 5;
  }
  check_room(p, 4, size, "unique_program_id past the end of the command");
  // A program splice with a time and a duration has times_end_ at 7 + 5 = 12, p at 17 after the
  // duration, and its end at 21. The getters for the last four bytes count back from this end.
  end_ = p + 4;
}

uint32_t splice_insert_i::get_splice_event_id() const { return read_32(data_ + 1); }

bool splice_insert_i::get_splice_event_cancel_indicator() const
{
  return bit(data_[5], 7);
}

void splice_insert_i::check_not_canceled() const
{
  // For a canceled command the constructor checked nothing past byte 5, so reading a flag could
  // leave the given bytes.
  TROV_ASSERT(!get_splice_event_cancel_indicator());
}

bool splice_insert_i::get_out_of_network_indicator() const
{
  check_not_canceled();
  return bit(data_[6], 7);
}

bool splice_insert_i::get_program_splice_flag() const
{
  check_not_canceled();
  return bit(data_[6], 6);
}

bool splice_insert_i::get_duration_flag() const
{
  check_not_canceled();
  return bit(data_[6], 5);
}

bool splice_insert_i::get_splice_immediate_flag() const
{
  check_not_canceled();
  return bit(data_[6], 4);
}

splice_time_i splice_insert_i::get_splice_time() const
{
  TROV_ASSERT(get_program_splice_flag() && !get_splice_immediate_flag());
  return splice_time_i(data_ + 7, times_end_ - 7);
}

std::vector<splice_insert_component_t> splice_insert_i::get_components() const
{
  TROV_ASSERT(!get_program_splice_flag());
  // The constructor walked this same layout, so the count and the tags can be read without new
  // checks.
  std::vector<splice_insert_component_t> components(data_[7]);
  std::size_t p = 8;
  for(splice_insert_component_t& component : components)
  {
    component.component_tag_ = data_[p++];
    component.splice_time_ = nullptr;
    component.splice_time_size_ = 0;
    if(!get_splice_immediate_flag())
    {
      component.splice_time_ = data_ + p;
      component.splice_time_size_ = splice_time_i(data_ + p, times_end_ - p).size();
      p += component.splice_time_size_;
    }
  }
  return components;
}

break_duration_i splice_insert_i::get_break_duration() const
{
  TROV_ASSERT(get_duration_flag());
  return break_duration_i(data_ + times_end_);
}

uint32_t splice_insert_i::get_unique_program_id() const
{
  check_not_canceled();
  return read_16(data_ + end_ - 4);
}

uint32_t splice_insert_i::get_avail_num() const
{
  check_not_canceled();
  return data_[end_ - 2];
}

uint32_t splice_insert_i::get_avails_expected() const
{
  check_not_canceled();
  return data_[end_ - 1];
}

// time_signal and the commands known by type only

time_signal_i::time_signal_i(uint8_t const* data, std::size_t size)
  : data_(data), size_(0)
{
  TROV_PARSE_ASSERT(size >= 1);
  TROV_PARSE_ASSERT(*data == time_signal);
  // Gives 6 with a time and 2 without; get_splice_time() is later held to this length.
  size_ = 1 + splice_time_i(data + 1, size - 1).size();
}

splice_time_i time_signal_i::get_splice_time() const
{
  return splice_time_i(data_ + 1, size_ - 1);
}

std::size_t time_signal_i::size() const { return size_; }

splice_schedule_t::splice_schedule_t(uint8_t const* data, std::size_t size)
{
  // Only the type byte is checked; nothing of the body is kept.
  TROV_PARSE_ASSERT(size >= 1);
  TROV_PARSE_ASSERT(*data == splice_schedule);
}

bandwidth_reservation_t::bandwidth_reservation_t(uint8_t const* data,
                                                 std::size_t size)
{
  TROV_PARSE_ASSERT(size >= 1);
  TROV_PARSE_ASSERT(*data == bandwidth_reservation);
}

private_command_t::private_command_t(uint8_t const* data, std::size_t size)
{
  TROV_PARSE_ASSERT(size >= 1);
  TROV_PARSE_ASSERT(*data == private_command);
}

// descriptors

avail_descriptor_i::avail_descriptor_i(uint8_t const* data, std::size_t size)
  : data_(data)
{
  TROV_PARSE_ASSERT(size == 4);
}

uint32_t avail_descriptor_i::get_provider_avail_id() const { return read_32(data_); }

dtmf_descriptor_t::dtmf_descriptor_t(uint8_t const* data, std::size_t size)
  : data_(data)
{
  // Needed before the count in the second byte can be read. A second byte of 0x7F gives 3
  // characters, so the size must be 5.
  TROV_PARSE_ASSERT(size >= 2);
  TROV_PARSE_ASSERT(size == 2 + get_dtmf_count());
}

uint32_t dtmf_descriptor_t::get_preroll() const { return data_[0]; }

uint32_t dtmf_descriptor_t::get_dtmf_count() const { return data_[1] >> 5; }

char const* dtmf_descriptor_t::get_chars() const
{
  // No terminator is checked for, so the caller has to stop after get_dtmf_count() characters.
  return reinterpret_cast<char const*>(data_ + 2);
}

time_descriptor_t::time_descriptor_t(uint8_t const* data, std::size_t size)
  : data_(data)
{
  TROV_PARSE_ASSERT(size == 12);
}

uint64_t time_descriptor_t::get_tai_seconds() const
{
  return (uint64_t(read_16(data_)) << 32) | read_32(data_ + 2);
}

uint32_t time_descriptor_t::get_tai_ns() const { return read_32(data_ + 6); }

uint32_t time_descriptor_t::get_utc_offset() const { return read_16(data_ + 10); }

segmentation_upid_i::segmentation_upid_i(uint8_t const* data, std::size_t size)
  : data_(data)
{
  TROV_PARSE_ASSERT(size >= 2);
  // Bytes after the UPID are allowed, so `size` may reach beyond this one.
  check_room(2, data[1], size, "segmentation_upid_length past the end of the UPID");
}

uint32_t segmentation_upid_i::get_segmentation_upid_type() const { return data_[0]; }

uint32_t segmentation_upid_i::get_segmentation_upid_length() const { return data_[1]; }

uint8_t const* segmentation_upid_i::get_bytes() const { return data_ + 2; }

// splice_info_section

splice_info_section_i::splice_info_section_i(uint8_t const* data,
                                             std::size_t size)
  : data_(data), size_(size), splice_command_length_(unknown_command_length)
{
  // Enough for the header fields read here; the room for a command is checked once the section's
  // own length is known.
  TROV_PARSE_ASSERT(size >= 18);
  TROV_PARSE_ASSERT(get_table_id() == 0xfc);
  TROV_PARSE_ASSERT(get_section_syntax_indicator() == 0);
  TROV_PARSE_ASSERT(get_private_indicator() == 0);
  TROV_PARSE_ASSERT(get_protocol_version() == 0);
  // An encrypted command and descriptor loop would be read as garbage.
  TROV_PARSE_ASSERT(get_encrypted_packet() == 0);

  // The section ends where section_length says (a TS packet may hold
  // stuffing after it); what it says must be there.
  std::size_t const section_size = 3 + std::size_t(get_section_length());
  // section_length does not count the three bytes up to its own end. The smallest value accepted
  // is 17: 3 + 17 = 20, which is 13 header bytes, a type byte, the loop length and the CRC.
  check_room(0, section_size, size, "section_length past the end of the data");
  check_room(command_offset, 1 + loop_length_size + crc_size, section_size,
             "section_length too small for a splice command");
  size_ = section_size;

  // The bytes the command may take: the loop length and the CRC follow it.
  std::size_t const room = size_ - command_offset - loop_length_size - crc_size;
  uint32_t const length = read_16(data_ + 11) & 0xFFF;
  if(length != unknown_command_length)
  {
    check_room(1, length, room, "splice_command_length past the end of the section");
    splice_command_length_ = length;
    return;
  }
  uint8_t const* const command = data_ + command_offset;
  // Without a stated length the command is parsed to find it: a time_signal with a time takes 6
  // bytes, which gives 5 without the type byte.
  switch(*command)
  {
  case splice_null:
    splice_command_length_ = 0;
    break;
  case time_signal:
    splice_command_length_ = static_cast<uint32_t>(time_signal_i(command, room).size() - 1);
    break;
  case splice_insert:
    splice_command_length_ = static_cast<uint32_t>(splice_insert_i(command, room).size() - 1);
    break;
  // The length stays unknown. Construction still succeeds, and the header can be read, but
  // get_splice_command_length() and the descriptor walk that calls it fail.
  default:
    break;
  }
}

uint32_t splice_info_section_i::get_table_id() const { return data_[0]; }

uint32_t splice_info_section_i::get_section_syntax_indicator() const
{
  return data_[1] >> 7;
}

uint32_t splice_info_section_i::get_private_indicator() const
{
  return (data_[1] >> 6) & 1;
}

uint32_t splice_info_section_i::get_section_length() const
{
  return read_16(data_ + 1) & 0xFFF;
}

uint32_t splice_info_section_i::get_protocol_version() const { return data_[3]; }

uint32_t splice_info_section_i::get_encrypted_packet() const { return data_[4] >> 7; }

uint64_t splice_info_section_i::get_pts_adjustment() const { return read_33(data_ + 4); }

uint32_t splice_info_section_i::get_cw_index() const { return data_[9]; }

uint32_t splice_info_section_i::get_tier() const { return read_16(data_ + 10) >> 4; }

uint32_t splice_info_section_i::get_splice_command_type() const
{
  return data_[command_offset];
}

uint32_t splice_info_section_i::get_splice_command_length() const
{
  TROV_PARSE_ASSERT(splice_command_length_ != 0xfff);
  return splice_command_length_;
}

std::vector<splice_descriptor_i> splice_info_section_i::get_descriptors() const
{
  // After a time_signal with a time, the loop length is at 13 + 1 + 5 = 19 and the first
  // descriptor at 21.
  std::size_t p = command_offset + 1 + get_splice_command_length();
  check_room(p, loop_length_size, size_, "descriptor_loop_length past the end of the section");
  std::size_t const loop_length = read_16(data_ + p);
  p += loop_length_size;
  // The CRC is counted in, so the descriptor loop cannot reach into the section's last four bytes.
  check_room(p, loop_length + crc_size, size_,
             "descriptor_loop_length past the end of the section");
  std::size_t const end = p + loop_length;

  std::vector<splice_descriptor_i> descriptors;
  // The checks below keep each step within `end`, so p either lands on it exactly or the walk
  // throws.
  while(p != end)
  {
    check_room(p, 2, end, "splice_descriptor past the end of the descriptor loop");
    uint32_t const descriptor_length = data_[p + 1];
    // The identifier takes four bytes; a smaller length would wrap in the subtraction for the
    // payload size.
    TROV_PARSE_ASSERT(descriptor_length >= 4);
    check_room(p + 2, descriptor_length, end,
               "descriptor_length past the end of the descriptor loop");
    // Payloads point into the section's bytes. A descriptor_length of 8 leaves 4 bytes of payload
    // and moves p on by 10.
    descriptors.push_back(splice_descriptor_i{data_[p], read_32(data_ + p + 2),
                                              data_ + p + 6, descriptor_length - 4});
    p += 2 + descriptor_length;
  }
  return descriptors;
}

} // namespace scte
} // namespace trov
