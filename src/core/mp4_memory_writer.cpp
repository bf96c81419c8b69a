/*
 * Writes integers, strings and byte runs into a fixed memory range, and copies bit ranges into a
 * byte sink. The integer writers lay out their bytes in a local array and pass it to write, which
 * checks the room, copies and then advances pos_. Running out of room there raises a TROV_500
 * assertion, while a full mem_writer_t throws TROV_415. The bit writer sends whole bytes directly
 * to its sink and leftover bits through write_bit.
 */
#include "core/mp4_memory_writer.h"

#include <cstring>

namespace trov {

// memory_writer -------------------------------------------------------------

memory_writer::memory_writer(uint8_t* data, uint64_t size)
  : data_(data), size_(size), pos_(0)
{
}

// Only checks the room: the caller copies and then advances pos_, so a refusal leaves pos_
// unmoved. With size_ 10 and pos_ 8, n = 2 passes and n = 3 throws.
void memory_writer::reserve(uint64_t n, char const* function)
{
  // pos_ never passes size_, so the room left cannot underflow and the sum
  // cannot wrap.
  if(n > size_ - pos_)
    throw_assertion(TROV_500, __FILE__, __LINE__, function,
                    "pos_ + std::distance(first, last) <= size_");
}

void memory_writer::write(uint8_t const* first, uint8_t const* last)
{
  TROV_ASSERT(first <= last);
  uint64_t const n = static_cast<uint64_t>(last - first);
  reserve(n, __PRETTY_FUNCTION__);
  // An empty range may consist of null pointers, which memcpy must not be given even for zero
  // bytes.
  if(n != 0)
    std::memcpy(data_ + pos_, first, n);
  pos_ += n;
}

void memory_writer::write_vector(std::vector<uint8_t> const& bytes)
{
  write(bytes.data(), bytes.data() + bytes.size());
}

void memory_writer::write_chars(char const* first, char const* last)
{
  write(reinterpret_cast<uint8_t const*>(first),
        reinterpret_cast<uint8_t const*>(last));
}

void memory_writer::write_str(std::string const& str)
{
  // Equality is refused too, because the terminating zero needs a byte: a 4-character string needs
  // 5 bytes left.
  if(str.size() >= size_ - pos_)
    throw_assertion(TROV_500, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                    "pos_ + str.size() + 1 <= size_");
  std::memcpy(data_ + pos_, str.c_str(), str.size() + 1);
  pos_ += str.size() + 1;
}

void memory_writer::fill(uint64_t n, uint8_t byte)
{
  reserve(n, __PRETTY_FUNCTION__);
  if(n != 0)
    std::memset(data_ + pos_, byte, n);
  pos_ += n;
}

void memory_writer::write_u8(uint8_t value)
{
  write(&value, &value + 1);
}

void memory_writer::write_u16(uint16_t value)
{
  uint8_t const bytes[2] = {static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value)};
  write(bytes, bytes + 2);
}

void memory_writer::write_u24(uint32_t value)
{
  uint8_t const bytes[3] = {static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value)};
  write(bytes, bytes + 3);
}

void memory_writer::write_u32(uint32_t value)
{
  uint8_t const bytes[4] = {
    static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
    static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  write(bytes, bytes + 4);
}

void memory_writer::write_u64(uint64_t value)
{
  write_u32(static_cast<uint32_t>(value >> 32));
  write_u32(static_cast<uint32_t>(value));
}

void memory_writer::write_u16_le(uint16_t value)
{
  uint8_t const bytes[2] = {static_cast<uint8_t>(value),
                            static_cast<uint8_t>(value >> 8)};
  write(bytes, bytes + 2);
}

void memory_writer::write_u32_le(uint32_t value)
{
  uint8_t const bytes[4] = {
    static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
    static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  write(bytes, bytes + 4);
}

void memory_writer::write_u32_at(uint64_t pos, uint32_t value)
{
  // Only bytes already written can be replaced, and pos_ stays put. Testing pos <= pos_ first
  // keeps the subtraction from wrapping; with pos_ 12, the highest position accepted is 8.
  TROV_ASSERT(pos <= pos_ && pos_ - pos >= 4);
  data_[pos] = static_cast<uint8_t>(value >> 24);
  data_[pos + 1] = static_cast<uint8_t>(value >> 16);
  data_[pos + 2] = static_cast<uint8_t>(value >> 8);
  data_[pos + 3] = static_cast<uint8_t>(value);
}

// Byte sinks ----------------------------------------------------------------

mem_writer_t::mem_writer_t(uint8_t* first, uint8_t* last)
  : first_(first), last_(last)
{
  TROV_ASSERT(first <= last);
}

void mem_writer_t::put_byte(uint8_t byte)
{
  if(first_ == last_)
    throw exception(TROV_415, "Error writing to bitstream");
  *first_++ = byte;
}

// bit_writer_t --------------------------------------------------------------

bit_writer_t::bit_writer_t(writer_policy_t& sink)
  : sink_(sink), byte_(0), count_(0)
{
}

void bit_writer_t::write_bits(memory_bitstream_t const& view)
{
  // Whole bytes bypass any partly filled output byte, so the output must be aligned first;
  // copy_rbsp_stop_align writes single bits until it is.
  TROV_ASSERT(byte_aligned(*this));
  uint8_t const* src = view.data_;
  uint32_t const offset = view.bit_offset_;
  uint32_t const bytes = view.bit_count_ / 8;
  uint32_t const rest = view.bit_count_ % 8;

  count_ += bytes * 8;
  // An aligned source is copied directly, since the shifting loop would read src[i + 1] beyond the
  // view's last whole byte.
  if(offset == 0)
  {
    for(uint32_t i = 0; i != bytes; ++i)
      sink_.put_byte(src[i]);
  }
  else
  {
    // Byte i of the output takes bits from source bytes i and i + 1; both
    // lie inside the view.
    for(uint32_t i = 0; i != bytes; ++i)
      sink_.put_byte(static_cast<uint8_t>((src[i] << offset) |
                                          (src[i + 1] >> (8 - offset))));
  }

  if(rest != 0)
  {
    // The last bits start in source byte `bytes`; the next source byte is
    // read only when they run into it.
    uint32_t top = static_cast<uint32_t>(src[bytes] << offset) & 0xff;
    // With offset 3 and a 14-bit view, rest is 6: src[1] supplies five bits and src[2] the sixth.
    // With rest 5 the view would end in src[1], and src[2] might lie outside the buffer.
    if(offset + rest > 8)
      top |= src[bytes + 1] >> (8 - offset);
    for(uint32_t i = 0; i != rest; ++i)
      write_bit((top >> (7 - i)) & 1);
  }
}

void bit_writer_t::write_buffer_bits(uint8_t const* data, uint32_t n)
{
  write_bits(memory_bitstream_t(data, 0, n));
}

void write_rbsp_trailing_bits(bit_writer_t& os)
{
  // The one bit is written even when the output is already aligned, which then gains a whole 0x80
  // byte.
  os.write_bit(1);
  while(!byte_aligned(os))
    os.write_bit(0);
}

} // namespace trov
