#include "core/mp4_memory_reader.h"

#include "core/mp4_memory_writer.h"

#include <cstring>

namespace trov {

namespace {

// The bit count of [first, last); ranges whose bit positions would not fit
// in 32 bits are refused as input errors.
uint32_t range_bits(uint8_t const* first, uint8_t const* last)
{
  TROV_ASSERT(first <= last);
  std::size_t const bytes = static_cast<std::size_t>(last - first);
  if(bytes > bitstream_max_bytes)
    throw exception(TROV_415, "Bitstream larger than 536870911 bytes");
  return static_cast<uint32_t>(bytes * 8);
}

// more_rbsp_data over a reader with `left` bits left (at least one) that
// all lie in the byte before `last` when there are 8 or fewer.
bool more_rbsp_data(uint32_t left, uint8_t const* last)
{
  if(left >= 9)
    return true;
  uint32_t const tail = last[-1] & ((1u << left) - 1);
  return tail != (1u << (left - 1));
}

// 0x80 in every byte of the little-endian word `word` that is zero, 0 in
// the others (exact: no borrow runs between bytes).
inline uint64_t zero_bytes(uint64_t word)
{
  uint64_t const low7 = 0x7F7F7F7F7F7F7F7Full;
  return ~(((word & low7) + low7) | word | low7);
}

} // namespace

void throw_bitstream_error()
{
  throw exception(TROV_415, "Error parsing bitstream");
}

void throw_exp_golomb_error(char const* text)
{
  throw exception(TROV_415, text);
}

memory_bitstream_t::memory_bitstream_t(uint8_t const* data,
                                       uint32_t bit_offset, uint32_t bit_count)
  : data_(data), bit_offset_(bit_offset), bit_count_(bit_count)
{
  TROV_ASSERT(bit_offset < 8);
}

bitstream_t::bitstream_t(uint8_t const* first, uint8_t const* last)
  : first_(first), last_(last), size_(range_bits(first, last)), index_(0)
{
}

memory_bitstream_t bitstream_t::read_view(uint32_t n)
{
  if(n > size_ - index_)
    throw_bitstream_error();
  memory_bitstream_t view(first_ + (index_ >> 3), index_ & 7, n);
  index_ += n;
  return view;
}

rbsp_bitstream_t::rbsp_bitstream_t(uint8_t const* first, uint8_t const* last)
  : data_(first), last_(last), size_(range_bits(first, last)), index_(0),
    zeros_(0), removed_(0)
{
}

bool more_rbsp_data(bitstream_t const& is)
{
  TROV_PARSE_ASSERT(bits_to_decode(is) != 0 && "Missing rbsp_trailing_bits");
  return more_rbsp_data(bits_to_decode(is), is.last());
}

bool more_rbsp_data(rbsp_bitstream_t const& is)
{
  // bits_to_decode leaves out an emulation-prevention byte at the position,
  // so 8 or fewer bits left always lie in the range's last byte.
  TROV_PARSE_ASSERT(bits_to_decode(is) != 0 && "Missing rbsp_trailing_bits");
  return more_rbsp_data(bits_to_decode(is), is.last());
}

void copy_rbsp_stop_align(bitstream_t& is, bit_writer_t& os)
{
  while(more_rbsp_data(is) && !byte_aligned(os))
    os.write_bit(is.read_bit());

  uint32_t const left = bits_to_decode(is);
  if(left > 8)
    os.write_bits(is.read_view(left - 8));

  for(;;)
  {
    if(bits_to_decode(is) <= 8 && !more_rbsp_data(is))
    {
      os.write_bit(1);
      while(!byte_aligned(os))
        os.write_bit(0);
      TROV_ASSERT(os.tell() % 8 == 0);
      return;
    }
    os.write_bit(is.read_bit());
  }
}

uint8_t const* find_nal_unit_begin(uint8_t const* first, uint8_t const* last)
{
  uint8_t const* p = first;
  while(p != last)
  {
    void const* one = std::memchr(p, 0x01, static_cast<std::size_t>(last - p));
    if(one == nullptr)
      return last;
    uint8_t const* q = static_cast<uint8_t const*>(one);
    if(q - first >= 2 && q[-1] == 0 && q[-2] == 0)
      return q + 1;
    p = q + 1;
  }
  return last;
}

uint8_t const* find_nal_unit_end(uint8_t const* first, uint8_t const* last)
{
  if(last - first < 3)
    return last;
  // A match starting at p needs p[0] == 0, p[1] == 0 and p[2] <= 1.
  uint8_t const* const end = last - 2; // one past the last possible start
  uint8_t const* p = first;
  while(p < end)
  {
    if(last - p >= 9)
    {
      // Byte i of `pairs` is set when bytes i and i + 1 are both zero; with
      // none, no match starts in the first 7 bytes. A pair found is at most
      // at byte 6, so its third byte (byte 8 at most) is in range.
      uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if constexpr(__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__)
        word = __builtin_bswap64(word);
      uint64_t const zeros = zero_bytes(word);
      uint64_t const pairs = zeros & (zeros >> 8);
      if(pairs == 0)
      {
        p += 7;
        continue;
      }
      p += __builtin_ctzll(pairs) / 8; // p[0] and p[1] are zero
      if(p[2] <= 1)
        return p;
      p += 1;
      continue;
    }
    if(p[0] == 0 && p[1] == 0 && p[2] <= 1)
      return p;
    ++p;
  }
  return last;
}

} // namespace trov
