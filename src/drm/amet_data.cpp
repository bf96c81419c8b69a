#include "drm/amet_data.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "mp4/mp4_box_reader.h"

namespace trov {

namespace {

// Payload layout: version and flags, key-id count, then the key ids.
constexpr uint64_t amet_kid_count_offset = 4;
constexpr uint64_t amet_kids_offset = 8;
constexpr uint64_t amet_kid_size = 16;
constexpr uint64_t amet_data_size_size = 4;
// The flag of a payload that goes on with the metadata size and bytes.
constexpr uint32_t amet_flag_metadata = 0x000002;

} // namespace

std::vector<uint8_t> read_amet_data(uint8_t const* first, uint8_t const* last)
{
  box_reader const reader(first, static_cast<uint64_t>(last - first));
  box_reader::box_t const box = *reader.begin();
  uint8_t const* const data = box.get_payload_data();
  uint64_t const size = box.get_payload_size();

  TROV_PARSE_ASSERT(size >= amet_kids_offset && "Invalid amet box");
  uint8_t const version = data[0];
  TROV_PARSE_ASSERT(version < 2 && "Unsupported amet version");

  // A 32-bit count times 16 cannot overflow 64 bits.
  uint64_t const kids_size =
    uint64_t{read_32(data + amet_kid_count_offset)} * amet_kid_size;
  uint64_t const data_size_offset = amet_kids_offset + kids_size;
  TROV_PARSE_ASSERT(size - amet_kids_offset >= kids_size && "Invalid amet box");
  // Without metadata the writer leaves out the size as well as its flag;
  // a record with the size but not the flag is read as well.
  bool const has_metadata = (read_24(data + 1) & amet_flag_metadata) != 0 ||
                            size != data_size_offset;
  if(!has_metadata)
    return std::vector<uint8_t>();
  TROV_PARSE_ASSERT(size - data_size_offset >= amet_data_size_size && "Invalid amet box");
  uint64_t const data_size = read_32(data + data_size_offset);
  uint64_t const data_offset = data_size_offset + amet_data_size_size;
  TROV_PARSE_ASSERT(size - data_offset >= data_size && "Invalid amet box");

  return std::vector<uint8_t>(data + data_offset,
                              data + data_offset + data_size);
}

} // namespace trov
