// The segmentation descriptor view and the name tables of SCTE-35.

#include "metadata/scte35_section.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace trov {
namespace scte {

namespace {

// Offsets in the payload after the identifier.
constexpr std::size_t cancel_offset = 4;
// The event id takes bytes 0 to 3 and the cancel indicator byte 4, so the flags byte is read only
// from a descriptor that is not canceled.
constexpr std::size_t flags_offset = 5;
// One tag byte, then 7 reserved bits and a 33-bit PTS offset in 5 bytes.
constexpr std::size_t component_size = 6;
constexpr std::size_t duration_size = 5;

struct name_row_t
{
  uint32_t id_;
  char const* name_;
};

constexpr name_row_t command_names[] = {
  {splice_null, "splice_null"},
  {splice_schedule, "splice_schedule"},
  {splice_insert, "splice_insert"},
  {time_signal, "time_signal"},
  {bandwidth_reservation, "bandwidth_reservation"},
  {private_command, "private_command"}};

constexpr name_row_t segmentation_names[] = {
  {0x00, "Not Indicated"},
  {0x01, "Content Identification"},
  {0x10, "Program Start"},
  {0x11, "Program End"},
  {0x12, "Program Early Termination"},
  {0x13, "Program Breakaway"},
  {0x14, "Program Resumption"},
  {0x15, "Program Runover Planned"},
  {0x16, "Program Runover Unplanned"},
  {0x17, "Program Overlap Start"},
  {0x18, "Program Blackout Override"},
  {0x19, "Program Start - In Progress"},
  {0x20, "Chapter Start"},
  {0x21, "Chapter End"},
  {0x22, "Break Start"},
  {0x23, "Break End"},
  {0x24, "Opening Credit Start"},
  {0x25, "Opening Credit End"},
  {0x26, "Closing Credit Start"},
  {0x27, "Closing Credit End"},
  {0x30, "Provider Advertisement Start"},
  {0x31, "Provider Advertisement End"},
  {0x32, "Distributor Advertisement Start"},
  {0x33, "Distributor Advertisement End"},
  {0x34, "Provider Placement Opportunity Start"},
  {0x35, "Provider Placement Opportunity End"},
  {0x36, "Distributor Placement Opportunity Start"},
  {0x37, "Distributor Placement Opportunity End"},
  {0x38, "Provider Overlay Placement Opportunity Start"},
  {0x39, "Provider Overlay Placement Opportunity End"},
  {0x3A, "Distributor Overlay Placement Opportunity Start"},
  {0x3B, "Distributor Overlay Placement Opportunity End"},
  {0x40, "Unscheduled Event Start"},
  {0x41, "Unscheduled Event End"},
  {0x50, "Network Start"},
  {0x51, "Network End"}};

// A linear search, so the rows need no particular order; an id without a row gives "reserved"
// rather than null. The result points to a string literal, which the caller must not free.
template<std::size_t N>
char const* find_name(name_row_t const (&rows)[N], uint32_t id)
{
  auto const row = std::find_if(std::begin(rows), std::end(rows),
                                [id](name_row_t const& r) { return r.id_ == id; });
  return row == std::end(rows) ? "reserved" : row->name_;
}

} // namespace

char const* splice_command_type_name(uint32_t type)
{
  return find_name(command_names, type);
}

char const* segmentation_type_name(uint32_t type)
{
  return find_name(segmentation_names, type);
}

// Walks the variable-length layout once and records where each part starts, so the getters can
// index without repeating the bounds checks. With the program and duration flags set and an 8-byte
// UPID, duration_ is 6, upid_ is 11 and type_ is 11 + 2 + 8 = 21, which needs a size of at least
// 24. The bytes are not copied and must outlive this view.
segmentation_descriptor_i::segmentation_descriptor_i(uint8_t const* data,
                                                     std::size_t size)
  : data_(data), size_(size), components_(0), duration_(0), upid_(0), type_(0)
{
  TROV_PARSE_ASSERT(size >= 5);
  // A canceled descriptor stops here with its offsets still 0, which is why the getters of later
  // fields check the indicator first.
  if(get_segmentation_event_cancel_indicator())
    return;

  check_room(flags_offset, 1, size, "segmentation flags past the end of the descriptor");
  std::size_t p = flags_offset + 1;
  // Recorded for a program segmentation too, where there is no component_count and the value
  // equals duration_; get_components tests the flag before it uses this offset.
  components_ = p;
  if(!get_program_segmentation_flag())
  {
    check_room(p, 1, size, "component_count past the end of the descriptor");
    std::size_t const count = data[p++];
    // The product is at most 255 * 6 = 1530, so it cannot overflow; a count of 0 is accepted.
    check_room(p, count * component_size, size,
               "segmentation components past the end of the descriptor");
    p += count * component_size;
  }
  duration_ = p;
  if(get_segmentation_duration_flag())
  {
    check_room(p, duration_size, size,
               "segmentation_duration past the end of the descriptor");
    p += duration_size;
  }
  upid_ = p;
  // The type and length bytes have to be inside the descriptor before data[p + 1] is read as the
  // length.
  check_room(p, 2, size, "segmentation_upid past the end of the descriptor");
  check_room(p + 2, data[p + 1], size,
             "segmentation_upid_length past the end of the descriptor");
  type_ = p + 2 + data[p + 1];
  // Covers the type id, segment_num and segments_expected, and keeps the unsigned size - type_ - 3
  // below from wrapping around.
  check_room(type_, 3, size, "segmentation_type_id past the end of the descriptor");
  // One byte of the two sub-segment fields is neither form.
  if(has_sub_segments(get_segmentation_type_id()) && size - type_ - 3 == 1)
    throw exception(TROV_415, "sub_segments_expected past the end of the descriptor");
}

uint32_t segmentation_descriptor_i::get_segmentation_event_id() const
{
  return read_32(data_);
}

bool segmentation_descriptor_i::get_segmentation_event_cancel_indicator() const
{
  return (data_[cancel_offset] & 0x80) != 0;
}

// Guards the recorded offsets: in a canceled descriptor they are 0, and a getter using them would
// return bytes of the event id.
void segmentation_descriptor_i::check_not_canceled() const
{
  TROV_ASSERT(get_segmentation_event_cancel_indicator() == 0);
}

bool segmentation_descriptor_i::get_program_segmentation_flag() const
{
  check_not_canceled();
  return (data_[flags_offset] & 0x80) != 0;
}

bool segmentation_descriptor_i::get_segmentation_duration_flag() const
{
  check_not_canceled();
  return (data_[flags_offset] & 0x40) != 0;
}

bool segmentation_descriptor_i::get_delivery_not_restricted_flag() const
{
  check_not_canceled();
  return (data_[flags_offset] & 0x20) != 0;
}

// This bit and the lower ones of the flags byte hold restrictions only while
// delivery_not_restricted_flag is 0; otherwise they are reserved. The nested getter also covers
// the canceled case.
bool segmentation_descriptor_i::get_web_delivery_allowed_flag() const
{
  TROV_ASSERT(!get_delivery_not_restricted_flag());
  return (data_[flags_offset] & 0x10) != 0;
}

bool segmentation_descriptor_i::get_no_regional_blackout_flag() const
{
  TROV_ASSERT(!get_delivery_not_restricted_flag());
  return (data_[flags_offset] & 0x08) != 0;
}

bool segmentation_descriptor_i::get_archive_allowed_flag() const
{
  TROV_ASSERT(!get_delivery_not_restricted_flag());
  return (data_[flags_offset] & 0x04) != 0;
}

uint32_t segmentation_descriptor_i::get_device_restrictions() const
{
  TROV_ASSERT(!get_delivery_not_restricted_flag());
  return data_[flags_offset] & 0x03;
}

std::vector<segmentation_component_t> segmentation_descriptor_i::get_components() const
{
  TROV_ASSERT(get_segmentation_event_cancel_indicator() == 0);
  std::vector<segmentation_component_t> components;
  if(get_program_segmentation_flag())
    return components;
  // Skips the component_count byte; the constructor has already checked that count * 6 bytes
  // follow it.
  uint8_t const* p = data_ + components_ + 1;
  for(uint32_t i = 0; i != data_[components_]; ++i, p += component_size)
  {
    // Only the low bit of p[1] belongs to the 33-bit offset, so p[1] = 0x01 with four zero bytes
    // after it gives 2^32.
    components.push_back(segmentation_component_t{
      p[0], (uint64_t(p[1] & 1) << 32) | read_32(p + 2)});
  }
  return components;
}

// A 40-bit value whose top byte is widened before the shift, since a 32-bit shift would lose it.
// The bytes 00 00 52 65 C0 give 5400000, which is 60 seconds at 90 kHz.
uint64_t segmentation_descriptor_i::get_segmentation_duration() const
{
  TROV_ASSERT(get_segmentation_duration_flag());
  return (uint64_t(data_[duration_]) << 32) | read_32(data_ + duration_ + 1);
}

uint32_t segmentation_descriptor_i::get_segmentation_upid_type() const
{
  check_not_canceled();
  return data_[upid_];
}

// A MID is taken apart into its entries, which have the same type, length and bytes layout as the
// outer field; any other type gives one view over the whole field. A MID of length 0 gives an
// empty list.
std::vector<segmentation_upid_i> segmentation_descriptor_i::get_segmentation_upids() const
{
  uint32_t const segmentation_upid_type = get_segmentation_upid_type();
  uint32_t const segmentation_upid_length = data_[upid_ + 1];
  std::size_t const whole = 2 + std::size_t(segmentation_upid_length);
  std::vector<segmentation_upid_i> upids;
  if(segmentation_upid_type == upid_type_mid)
  {
    uint8_t const* p = data_ + upid_ + 2;
    uint8_t const* const end = data_ + upid_ + whole;
    // The loop ends only on an exact match, so the entries have to fill the MID completely:
    // entries of 4 and 8 bytes take 6 + 10 = 16, which must be the MID's length.
    while(p != end)
    {
      upids.emplace_back(p, static_cast<std::size_t>(end - p));
      p += 2 + upids.back().get_segmentation_upid_length();
    }
    return upids;
  }
  // Type 0 means no UPID, so it may not carry bytes; it still yields one entry, made of just the
  // type and length bytes.
  if(segmentation_upid_type == 0)
    TROV_PARSE_ASSERT(segmentation_upid_length == 0);
  upids.emplace_back(data_ + upid_, whole);
  return upids;
}

uint32_t segmentation_descriptor_i::get_segmentation_type_id() const
{
  check_not_canceled();
  return data_[type_];
}

uint32_t segmentation_descriptor_i::get_segment_num() const
{
  check_not_canceled();
  return data_[type_ + 1];
}

uint32_t segmentation_descriptor_i::get_segments_expected() const
{
  check_not_canceled();
  return data_[type_ + 2];
}

// The two bytes are optional even for a type that can have them: none left means absent, and
// exactly one was refused by the constructor.
bool segmentation_descriptor_i::has_sub_segment_fields() const
{
  return has_sub_segments(get_segmentation_type_id()) && size_ - type_ - 3 >= 2;
}

// Gives 0 both for a missing field and for a stored 0; has_sub_segment_fields tells the two apart.
uint32_t segmentation_descriptor_i::get_sub_segment_num() const
{
  return has_sub_segment_fields() ? data_[type_ + 3] : 0;
}

uint32_t segmentation_descriptor_i::get_sub_segments_expected() const
{
  return has_sub_segment_fields() ? data_[type_ + 4] : 0;
}

} // namespace scte
} // namespace trov
