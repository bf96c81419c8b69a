/*
 * Writes AMF0 values into a bucket_writer, one marker or field at a time and most significant byte
 * first. Nothing here tracks nesting, so callers must pair each start with an object end and write
 * a name before each property value.
 */
#include "codec/amf0_write.h"

#include "codec/amf0.h"
#include "core/mp4_exception.h"

#include <cstring>
#include <limits>

namespace trov {

namespace {

void amf0_put_u16(bucket_writer& writer, uint16_t value)
{
  // Shifting fixes the byte order whatever the host's: 0x0102 goes out as 01 02.
  writer.write_u8(static_cast<uint8_t>(value >> 8));
  writer.write_u8(static_cast<uint8_t>(value));
}

void amf0_put_u32(bucket_writer& writer, uint32_t value)
{
  amf0_put_u16(writer, static_cast<uint16_t>(value >> 16));
  amf0_put_u16(writer, static_cast<uint16_t>(value));
}

} // namespace

void write_amf0_name(bucket_writer& writer, std::string const& name)
{
  TROV_ASSERT(name.size() <= std::numeric_limits<uint16_t>::max());
  amf0_put_u16(writer, static_cast<uint16_t>(name.size()));
  writer.write_string(name);
}

void write_amf0_number(bucket_writer& writer, double value)
{
  uint64_t bits;
  static_assert(sizeof bits == sizeof value, "IEEE double");
  // Copying the bits keeps the exact double: 1.0 becomes 0x3FF0000000000000, sent as 3F F0 and six
  // zero bytes.
  std::memcpy(&bits, &value, sizeof bits);
  writer.write_u8(amf0_number);
  amf0_put_u32(writer, static_cast<uint32_t>(bits >> 32));
  amf0_put_u32(writer, static_cast<uint32_t>(bits));
}

void write_amf0_boolean(bucket_writer& writer, bool value)
{
  writer.write_u8(amf0_boolean);
  writer.write_u8(value ? 1 : 0);
}

void write_amf0_string(bucket_writer& writer, std::string const& text)
{
  // amf0_get_string reads null back as an empty text, so nothing is lost.
  if(text.empty())
  {
    writer.write_u8(amf0_null);
    return;
  }
  // 65 535 bytes still fit the short form; 65 536 take the long one.
  if(text.size() > std::numeric_limits<uint16_t>::max())
  {
    TROV_ASSERT(text.size() <= std::numeric_limits<uint32_t>::max());
    writer.write_u8(amf0_long_string);
    amf0_put_u32(writer, static_cast<uint32_t>(text.size()));
  }
  else
  {
    writer.write_u8(amf0_string);
    amf0_put_u16(writer, static_cast<uint16_t>(text.size()));
  }
  writer.write_string(text);
}

void write_amf0_object_start(bucket_writer& writer)
{
  writer.write_u8(amf0_object);
}

void write_amf0_ecma_array_start(bucket_writer& writer, uint32_t count)
{
  writer.write_u8(amf0_ecma_array);
  amf0_put_u32(writer, count);
}

void write_amf0_object_end(bucket_writer& writer)
{
  // The zero length stands where the next property name would, which is how a reader finds the
  // end.
  amf0_put_u16(writer, 0);
  writer.write_u8(amf0_object_end);
}

} // namespace trov
