#include "drm/amf0_value.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"

namespace trov {

namespace {

// Deep enough for any real header; shallow enough that a crafted one
// cannot exhaust the stack.
constexpr int amf0_max_depth = 64;

[[noreturn]] void throw_invalid_amf0()
{
  throw exception(TROV_415, "Invalid AMF0 value");
}

class amf0_cursor_t
{
public:
  amf0_cursor_t(uint8_t const* first, uint8_t const* last)
    : p_(first), last_(last)
  {
  }

  uint8_t const* position() const { return p_; }

  uint8_t const* take(uint64_t size)
  {
    if(size > static_cast<uint64_t>(last_ - p_))
      throw_invalid_amf0();
    uint8_t const* const at = p_;
    p_ += size;
    return at;
  }

  uint32_t take_16() { return read_16(take(2)); }
  uint32_t take_32() { return read_32(take(4)); }

  std::string take_text(uint64_t size)
  {
    uint8_t const* const at = take(size);
    return std::string(reinterpret_cast<char const*>(at), size);
  }

  // Property name / value pairs up to the empty name and the end marker.
  void skip_properties(int depth)
  {
    for(;;)
    {
      uint32_t const name_size = take_16();
      if(name_size == 0)
      {
        if(*take(1) != amf0_object_end)
          throw_invalid_amf0();
        return;
      }
      take(name_size);
      read_value(depth);
    }
  }

  amf0_value_t read_value(int depth)
  {
    if(depth > amf0_max_depth)
      throw_invalid_amf0();
    amf0_value_t value;
    value.marker_ = *take(1);
    switch(value.marker_)
    {
    case amf0_number:
      take(8);
      break;
    case amf0_boolean:
      take(1);
      break;
    case amf0_string:
      value.text_ = take_text(take_16());
      break;
    case amf0_object:
      skip_properties(depth + 1);
      break;
    case amf0_null:
    case amf0_undefined:
    case amf0_unsupported:
      break;
    case amf0_reference:
      take(2);
      break;
    case amf0_ecma_array:
      take(4); // the count is a hint; the end marker ends the array
      skip_properties(depth + 1);
      break;
    case amf0_strict_array:
      // Each value takes at least its marker byte, so a count larger than
      // the bytes left fails on the way instead of looping.
      for(uint32_t n = take_32(); n != 0; --n)
        read_value(depth + 1);
      break;
    case amf0_date:
      take(10);
      break;
    case amf0_long_string:
      value.text_ = take_text(take_32());
      break;
    case amf0_xml_document:
      take(take_32());
      break;
    case amf0_typed_object:
      take(take_16());
      skip_properties(depth + 1);
      break;
    default: // movieclip, recordset, object end out of place, AMF3 switch
      throw_invalid_amf0();
    }
    return value;
  }

private:
  uint8_t const* p_;
  uint8_t const* last_;
};

} // namespace

amf0_value_t amf0_read_value(uint8_t const*& first, uint8_t const* last)
{
  amf0_cursor_t cursor(first, last);
  amf0_value_t value = cursor.read_value(0);
  first = cursor.position();
  return value;
}

std::string amf0_get_string(amf0_value_t const& value)
{
  bool const is_string =
    value.marker_ == amf0_string || value.marker_ == amf0_long_string;
  return is_string ? value.text_ : std::string();
}

} // namespace trov
