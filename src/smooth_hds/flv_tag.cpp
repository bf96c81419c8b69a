/*
 * Writes the framing around an FLV tag body, keeping no state between calls. A caller writes the
 * header, then exactly the announced number of body bytes, then the trailing size, passing the
 * same data size both times.
 */
#include "smooth_hds/flv_tag.h"

#include "core/mp4_exception.h"

#include <limits>
#include <string>

namespace trov {

namespace {

constexpr int64_t flv_min_composition_time = -(int64_t(1) << 23);
constexpr int64_t flv_max_composition_time = (int64_t(1) << 23) - 1;

} // namespace

// Drops bits 24 to 31 silently, so the callers here check or mask first.
void write_flv_u24(bucket_writer& writer, uint32_t value)
{
  writer.write_u8(static_cast<uint8_t>(value >> 16));
  writer.write_u8(static_cast<uint8_t>(value >> 8));
  writer.write_u8(static_cast<uint8_t>(value));
}

void write_flv_tag_header(bucket_writer& writer, uint8_t type,
                          uint64_t data_size, uint64_t time_ms)
{
  // Both checks precede the first write, so a rejected tag leaves no partial header behind.
  if(time_ms > std::numeric_limits<uint32_t>::max())
    throw exception(TROV_500, "FLV tag timestamp " + std::to_string(time_ms) +
                                " ms does not fit 32 bits");
  if(data_size > flv_max_data_size)
    throw exception(TROV_415, "FLV tag data size " + std::to_string(data_size) +
                                " does not fit 24 bits");
  writer.write_u8(type);
  write_flv_u24(writer, static_cast<uint32_t>(data_size));
  // The low 24 bits go first and the top byte last: 0x01234567 is written as 23 45 67 01.
  write_flv_u24(writer, static_cast<uint32_t>(time_ms & 0xFFFFFF));
  writer.write_u8(static_cast<uint8_t>(time_ms >> 24));
  write_flv_u24(writer, 0); // stream id
}

void write_flv_previous_tag_size(bucket_writer& writer, uint64_t data_size)
{
  // Unchecked: relies on the header having accepted this size, which bounds the sum at 0x100000A.
  uint32_t const size = static_cast<uint32_t>(data_size + flv_tag_header_size);
  writer.write_u8(static_cast<uint8_t>(size >> 24));
  write_flv_u24(writer, size & 0xFFFFFF);
}

uint32_t flv_composition_time_field(int64_t ms)
{
  if(ms < flv_min_composition_time || ms > flv_max_composition_time)
    throw exception(TROV_500, "FLV composition time " + std::to_string(ms) +
                                " ms does not fit signed 24 bits");
  // For example, -1 becomes 0xFFFFFF and -2^23 becomes 0x800000.
  return static_cast<uint32_t>(ms) & 0xFFFFFF;
}

} // namespace trov
