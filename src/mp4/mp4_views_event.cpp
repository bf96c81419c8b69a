/*
 * Checks the payloads of emsg, prft, ftyp, uuid and bloc boxes once, in the constructors, so that
 * the getters can read at fixed or stored offsets without repeating the size checks. The
 * constructors that take a bucket chain wrap it in a box and go through the same checks. Where a
 * box has a version, a minimum size is tested before the version is read. The pointers and string
 * views handed out refer to the box bytes, which must outlive them.
 */
#include "mp4/mp4_views_event.h"

#include "core/mp4_exception.h"

namespace trov {

// ---------------------------------------------------------------------------
// emsg

emsg_i::emsg_i(box_reader::box_t const& box) : full_box_i(box) { init(); }

emsg_i::emsg_i(buckets_t* buckets) : full_box_i(box_reader::box_t(buckets))
{
  init();
}

// Version 0 stores the two strings at offset 4 and four 32-bit fields after them; version 1 stores
// its fixed fields first and the strings from offset 24. For version 0 with scheme "a:b" and value
// "1", the strings take 4 + 2 bytes, so fixed_offset_ is 10 and message_offset_ is 26. A 30-byte
// payload then leaves a 4-byte message.
void emsg_i::init()
{
  TROV_PARSE_ASSERT(size_ >= 18 && "Invalid emsg box");
  uint8_t const version = get_version();
  TROV_PARSE_ASSERT(version < 2 && "Unsupported emsg version");
  if(version == 1)
    TROV_PARSE_ASSERT(size_ >= 24 && "Invalid emsg box");

  uint8_t const* const end = data_ + size_;
  uint8_t const* text = data_ + (version == 0 ? 4 : 24);
  {
    uint8_t const* first = find_zero(text, end);
    uint8_t const* last = end;
    TROV_PARSE_ASSERT(first != last && "Invalid zero-terminated string");
    scheme_id_uri_ = std::string_view(reinterpret_cast<char const*>(text),
                                      static_cast<std::size_t>(first - text));
    // Steps over the terminator. This may land exactly on end, in which case the search for the
    // value finds no zero byte and the box is rejected.
    text = first + 1;
  }
  {
    uint8_t const* first = find_zero(text, end);
    uint8_t const* last = end;
    TROV_PARSE_ASSERT(first != last && "Invalid zero-terminated string");
    value_ = std::string_view(reinterpret_cast<char const*>(text),
                              static_cast<std::size_t>(first - text));
    text = first + 1;
  }
  uint64_t const after_strings = static_cast<uint64_t>(text - data_);
  if(version == 0)
  {
    fixed_offset_ = after_strings;
    uint64_t const fixed_end = fixed_offset_ + 16;
    // Keeps the version 0 getters inside the payload and get_message_size() from wrapping below
    // zero; an empty message is accepted.
    TROV_PARSE_ASSERT(fixed_end <= size_ && "Invalid emsg box");
    message_offset_ = fixed_end;
  }
  else
    message_offset_ = after_strings;
}

uint32_t emsg_i::get_timescale() const
{
  return read_32(data_ + (get_version() == 0 ? fixed_offset_ : 4));
}

uint32_t emsg_i::get_presentation_time_delta() const
{
  return get_version() == 0 ? read_32(data_ + fixed_offset_ + 4) : 0;
}

// Callers must test the version first: a version 0 box has only a delta, and offset 8 would fall
// in its strings or the fields after them.
uint64_t emsg_i::get_presentation_time() const
{
  TROV_ASSERT(get_version() == 1);
  return read_64(data_ + 8);
}

uint32_t emsg_i::get_event_duration() const
{
  return read_32(data_ + (get_version() == 0 ? fixed_offset_ + 8 : 16));
}

// The last of the fixed fields in both layouts: it ends at fixed_offset_ + 16 for version 0, where
// the message starts, and at 24 for version 1, where the strings start.
uint32_t emsg_i::get_id() const
{
  return read_32(data_ + (get_version() == 0 ? fixed_offset_ + 12 : 20));
}

// ---------------------------------------------------------------------------
// prft

prft_i::prft_i(box_reader::box_t const& box) : full_box_i(box)
{
  uint64_t const size = size_;
  TROV_PARSE_ASSERT(size >= 4 && "Invalid prft box");
  uint8_t const version = get_version();
  TROV_PARSE_ASSERT(version < 2 && "Unsupported prft version");
  if(version == 0)
    TROV_PARSE_ASSERT(size >= 16 && "Invalid prft box");
  else
    TROV_PARSE_ASSERT(size >= 20 && "Invalid prft box");
  // The media time follows the 16 bytes of version, flags, track and NTP
  // time: 4 more bytes for version 0, 8 for version 1.
  if(version == 0)
    TROV_PARSE_ASSERT(size >= 20 && "Invalid prft box");
  else
    TROV_PARSE_ASSERT(size >= 24 && "Invalid prft box");
}

prft_i::prft_i(buckets_t* buckets) : prft_i(box_reader::box_t(buckets)) {}

uint64_t prft_i::get_media_time() const
{
  return get_version() == 0 ? read_32(data_ + 16) : read_64(data_ + 16);
}

// ---------------------------------------------------------------------------
// ftyp, uuid, bloc

ftyp_i::ftyp_i(box_reader::box_t const& box)
  : data_(box.get_payload_data()), size_(box.get_payload_size())
{
  // The major brand and minor version take these 8 bytes; without them the subtraction in size()
  // would wrap. A 20-byte payload gives (20 - 8) / 4 = 3 compatible brands, an 8-byte one gives
  // none.
  TROV_PARSE_ASSERT(size_ >= 8 && "Invalid ftyp box");
  TROV_PARSE_ASSERT(size_ % 4 == 0 && "Invalid ftyp box");
}

ftyp_i::ftyp_i(buckets_t* buckets) : ftyp_i(box_reader::box_t(buckets)) {}

uint32_t ftyp_i::operator[](uint32_t index) const
{
  TROV_ASSERT(index < size());
  return read_32(data_ + 8 + static_cast<uint64_t>(index) * 4);
}

bool ftyp_i::has_brand(uint32_t brand) const
{
  if(get_major_brand() == brand)
    return true;
  for(uint32_t i = 0; i != size(); ++i)
  {
    if((*this)[i] == brand)
      return true;
  }
  return false;
}

uuid_i::uuid_i(box_reader::box_t const& box)
  : data_(box.get_payload_data()), size_(box.get_payload_size())
{
  TROV_PARSE_ASSERT(size_ >= 16 && "Invalid uuid box");
}

uuid_i::uuid_i(buckets_t* buckets) : uuid_i(box_reader::box_t(buckets)) {}

namespace {

constexpr uint64_t bloc_location_size = 256;

// The search stops at the end of the field, so a location that fills all 256 bytes needs no
// terminator and does not run into the next field.
std::string_view bloc_location(uint8_t const* first)
{
  uint8_t const* last = find_zero(first, first + bloc_location_size);
  return std::string_view(reinterpret_cast<char const*>(first),
                          static_cast<std::size_t>(last - first));
}

} // namespace

bloc_i::bloc_i(box_reader::box_t const& box) : full_box_i(box)
{
  // Covers the version and flags word plus 1024 bytes, of which the getters read two adjacent
  // 256-byte fields, at offsets 4 and 260.
  TROV_PARSE_ASSERT(size_ >= 4 + 1024 && "Invalid bloc box");
  uint8_t const version = get_version();
  TROV_PARSE_ASSERT(version < 1 && "Unsupported bloc version");
}

bloc_i::bloc_i(buckets_t* buckets) : bloc_i(box_reader::box_t(buckets)) {}

std::string_view bloc_i::get_base_location() const
{
  return bloc_location(data_ + 4);
}

std::string_view bloc_i::get_purchase_location() const
{
  return bloc_location(data_ + 4 + bloc_location_size);
}

} // namespace trov
