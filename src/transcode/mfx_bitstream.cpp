#include "transcode/mfx_bitstream.h"

#include "core/mp4_exception.h"
#include "core/mp4_platform.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace trov {

namespace {

constexpr uint64_t bitstream_alignment = 32;

// A buffer of `size` bytes aligned to 32; none for 0. aligned_alloc wants a
// multiple of the alignment, so the block is rounded up: MaxLength stays
// the size asked for.
uint8_t* allocate_bitstream_buffer(uint32_t size)
{
  if(size == 0)
    return nullptr;
  uint64_t const rounded =
    (uint64_t(size) + bitstream_alignment - 1) / bitstream_alignment * bitstream_alignment;
  void* buffer = std::aligned_alloc(bitstream_alignment, static_cast<std::size_t>(rounded));
  if(buffer == nullptr)
    throw std::bad_alloc();
  return static_cast<uint8_t*>(buffer);
}

// The runtime moves DataOffset and DataLength; before they address the
// buffer they must still lie inside it.
void check_bitstream_extent(mfxBitstream const& bs)
{
  if(uint64_t(bs.DataOffset) + bs.DataLength > bs.MaxLength)
    throw exception(TROV_500,
      "Bitstream data " + std::to_string(bs.DataOffset) + "+" +
      std::to_string(bs.DataLength) + " lies beyond its capacity of " +
      std::to_string(bs.MaxLength) + " bytes");
}

} // namespace

mfx_bitstream_t::mfx_bitstream_t(uint32_t capacity)
  : mfxBitstream()
{
  DecodeTimeStamp = MFX_TIMESTAMP_UNKNOWN;
  TimeStamp = static_cast<mfxU64>(MFX_TIMESTAMP_UNKNOWN);
  Data = allocate_bitstream_buffer(capacity);
  MaxLength = capacity;
}

mfx_bitstream_t::~mfx_bitstream_t()
{
  aligned_free(Data);
}

void mfx_bitstream_t::append(uint8_t const* bytes, uint32_t n)
{
  check_bitstream_extent(*this);
  if(MaxLength - DataLength - DataOffset < n)
  {
    if(MaxLength - DataLength >= n)
    {
      // Reclaim the consumed prefix before any growth.
      std::memmove(Data, Data + DataOffset, DataLength);
      DataOffset = 0;
    }
    else
    {
      uint64_t const grown = uint64_t(MaxLength) + n;
      if(grown > UINT32_MAX)
        throw exception(TROV_500,
          "Bitstream of " + std::to_string(MaxLength) + " bytes cannot take " +
          std::to_string(n) + " more (at most 4 GiB)");
      resize(static_cast<uint32_t>(grown));
    }
  }
  if(n != 0)
    std::memcpy(Data + DataOffset + DataLength, bytes, n);
  DataLength += n;
}

void mfx_bitstream_t::resize(uint32_t size)
{
  TROV_ASSERT_WHERE(TROV_500, size >= capacity(), "trov::mfx_bitstream_t::resize");
  check_bitstream_extent(*this);
  uint8_t* const buffer = allocate_bitstream_buffer(size);
  uint32_t const held = DataOffset + DataLength;
  if(held != 0)
    std::memcpy(buffer, Data, held);
  aligned_free(Data);
  Data = buffer;
  MaxLength = size;
}

} // namespace trov
