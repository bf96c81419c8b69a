#include "mp4/playready_header.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"

#include <utility>

namespace trov {

namespace {

char const missing[] = "Missing PlayReady Header Object";
char const invalid[] = "Invalid PlayReady Header Object";

// The object's integers are little-endian; the readers at hand are
// big-endian, so their result is swapped.
uint16_t mp4_byteswap16(uint16_t value)
{
  return __builtin_bswap16(value);
}

uint32_t mp4_byteswap32(uint32_t value)
{
  return __builtin_bswap32(value);
}

} // namespace

void playready_header_object_read(playready_header_object_t& object,
                                  uint8_t const* first, uint8_t const* last)
{
  uint64_t const size = static_cast<uint64_t>(last - first);
  TROV_ASSERT_WHERE(TROV_415, size >= 6, missing);
  TROV_ASSERT_WHERE(TROV_415, size == mp4_byteswap32(read_32(first)), invalid);
  uint16_t const records = mp4_byteswap16(read_16(first + 4));
  first += 6;
  for(uint16_t i = 0; i != records; ++i)
  {
    TROV_ASSERT_WHERE(TROV_415, last - first >= 4, invalid);
    playready_record_t record;
    record.type_ = mp4_byteswap16(read_16(first));
    uint16_t const record_size = mp4_byteswap16(read_16(first + 2));
    first += 4;
    TROV_ASSERT_WHERE(TROV_415, last - first >= record_size, invalid);
    record.value_.assign(first, first + record_size);
    first += record_size;
    object.records_.push_back(std::move(record));
  }
}

uint64_t playready_header_object_size(playready_header_object_t const& object)
{
  uint64_t size = 6;
  for(auto const& record : object.records_)
    size += 4 + static_cast<uint64_t>(record.value_.size());
  return size;
}

uint64_t playready_header_object_write(playready_header_object_t const& object,
                                       memory_writer& writer)
{
  // Checked before the first byte, so that no truncated length is ever
  // written.
  TROV_ASSERT(object.records_.size() <= UINT16_MAX);
  for(auto const& record : object.records_)
    TROV_ASSERT(record.value_.size() <= UINT16_MAX);
  uint64_t const size = playready_header_object_size(object);
  TROV_ASSERT(size <= UINT32_MAX);

  uint64_t const start = writer.tell();
  writer.write_u32_le(static_cast<uint32_t>(size));
  writer.write_u16_le(static_cast<uint16_t>(object.records_.size()));
  for(auto const& record : object.records_)
  {
    writer.write_u16_le(record.type_);
    writer.write_u16_le(static_cast<uint16_t>(record.value_.size()));
    writer.write_vector(record.value_);
  }
  TROV_ASSERT(writer.tell() - start == size);
  return size;
}

} // namespace trov
