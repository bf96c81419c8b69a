#ifndef QUILLON_CORE_MP4_MEMORY_WRITER_H
#define QUILLON_CORE_MP4_MEMORY_WRITER_H

// Writers: the bounds-checked byte writer that box writers fill buffers of
// known size with, and the bit writer of every bitstream syntax over an
// exchangeable byte sink (a fixed buffer here; io/nal_writer.h adds an
// output bucket chain with emulation prevention inserted on the way).

#include "core/mp4_exception.h"
#include "core/mp4_memory_reader.h"

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace trov {

/// Bounds-checked byte writer over a caller's buffer. Every write checks
/// that it fits before it stores anything; overrunning is a TROV_500 check
/// (callers size their buffers in advance). Integers are big-endian unless
/// the name says otherwise.
class memory_writer
{
public:
  /// A writer at the start of [data, data + size).
  memory_writer(uint8_t* data, uint64_t size);

  /// The position: the number of bytes written so far.
  uint64_t tell() const { return pos_; }

  /// The size of the buffer.
  uint64_t size() const { return size_; }

  /// The start of the buffer.
  uint8_t* data() const { return data_; }

  /// Copies [first, last) to the position and advances. A range that does
  /// not fit fails the check "pos_ + std::distance(first, last) <= size_"
  /// before anything is written.
  void write(uint8_t const* first, uint8_t const* last);

  /// write() of a byte vector.
  void write_vector(std::vector<uint8_t> const& bytes);

  /// write() of the characters [first, last).
  void write_chars(char const* first, char const* last);

  /// The characters of `str` and a terminating zero byte. Fails the check
  /// "pos_ + str.size() + 1 <= size_" when they do not fit.
  void write_str(std::string const& str);

  /// n copies of `byte`; bounded like write(), with the same check.
  void fill(uint64_t n, uint8_t byte);

  /// One byte.
  void write_u8(uint8_t value);
  /// 16-bit big-endian.
  void write_u16(uint16_t value);
  /// The low 24 bits, big-endian.
  void write_u24(uint32_t value);
  /// 32-bit big-endian.
  void write_u32(uint32_t value);
  /// 64-bit big-endian.
  void write_u64(uint64_t value);
  /// 16-bit little-endian.
  void write_u16_le(uint16_t value);
  /// 32-bit little-endian.
  void write_u32_le(uint32_t value);

  /// Overwrites 4 bytes at an earlier position `pos` with a 32-bit
  /// big-endian value (a box size patched once its body is written); the
  /// position does not move. Fails the check "pos <= pos_ && pos_ - pos >= 4"
  /// unless those bytes were written already.
  void write_u32_at(uint64_t pos, uint32_t value);

private:
  // Fails the write() check, naming `function`, unless n more bytes fit.
  void reserve(uint64_t n, char const* function);

  uint8_t* data_;
  uint64_t size_;
  uint64_t pos_;
};

/// A byte sink for bit_writer_t. Sinks are held by reference and never
/// deleted through this type, so there is no virtual destructor.
struct writer_policy_t
{
  writer_policy_t() = default;
  writer_policy_t(writer_policy_t const&) = delete;
  writer_policy_t& operator=(writer_policy_t const&) = delete;

  /// Takes one byte.
  virtual void put_byte(uint8_t byte) = 0;

protected:
  ~writer_policy_t() = default;
};

/// Sink that stores bytes into the caller's range [first, last).
class mem_writer_t final : public writer_policy_t
{
public:
  mem_writer_t(uint8_t* first, uint8_t* last);

  /// Stores the byte and advances; at the end of the range throws TROV_415
  /// "Error writing to bitstream" and writes nothing.
  void put_byte(uint8_t byte) override;

  /// The next position (the end of what was written).
  uint8_t* position() const { return first_; }

private:
  uint8_t* first_;
  uint8_t* last_;
};

/// Bit writer, most significant bit first, over a byte sink. Completed bytes
/// go to the sink at once; a partial last byte stays in the writer until its
/// eighth bit is written.
class bit_writer_t
{
public:
  /// A writer at bit 0 of `sink`.
  explicit bit_writer_t(writer_policy_t& sink);

  /// The number of bits written.
  uint32_t tell() const { return count_; }

  /// One bit (any non-zero `bit` writes a one).
  void write_bit(uint32_t bit)
  {
    if(bit)
      byte_ = static_cast<uint8_t>(byte_ | (0x80u >> (count_ & 7)));
    ++count_;
    if((count_ & 7) == 0)
    {
      sink_.put_byte(byte_);
      byte_ = 0;
    }
  }

  /// The low n bits (n <= 64, check "n <= 64") of `value`, most significant
  /// first.
  void write_uint(uint32_t n, uint64_t value)
  {
    TROV_ASSERT(n <= 64);
    while(n != 0)
    {
      --n;
      write_bit(static_cast<uint32_t>((value >> n) & 1));
    }
  }

  /// The unsigned Exp-Golomb code ue(v) of `v` (ITU-T H.264 clause 9.1):
  /// k zero bits, a one bit, the low k bits of v + 1, where k + 1 is the
  /// number of bits of v + 1 (computed in 64 bits, so 2^32 - 1 is written
  /// with k = 32).
  void write_ue(uint32_t v)
  {
    uint64_t const code = uint64_t(v) + 1;
    uint32_t k = 0;
    while((code >> (k + 1)) != 0)
      ++k;
    write_uint(k, 0);
    write_uint(k + 1, code);
  }

  /// The signed Exp-Golomb code se(v): v > 0 as ue(2v - 1), v <= 0 as
  /// ue(-2v). INT32_MIN has no 32-bit code and fails the check
  /// "v != INT32_MIN".
  void write_se(int32_t v)
  {
    TROV_ASSERT(v != INT32_MIN);
    if(v > 0)
      write_ue(static_cast<uint32_t>(2 * int64_t(v) - 1));
    else
      write_ue(static_cast<uint32_t>(-2 * int64_t(v)));
  }

  /// Copies the bits of `view`. The writer must be byte-aligned (check
  /// "byte_aligned(*this)"); whole bytes go straight to the sink, the last
  /// 0 to 7 bits through write_bit. Reads no byte outside the view.
  void write_bits(memory_bitstream_t const& view);

  /// write_bits of the first n bits of `data`.
  void write_buffer_bits(uint8_t const* data, uint32_t n);

private:
  writer_policy_t& sink_;
  uint8_t byte_;
  uint32_t count_;
};

/// True when the number of bits written is a multiple of 8.
inline bool byte_aligned(bit_writer_t const& os)
{
  return (os.tell() & 7) == 0;
}

/// Writes rbsp_trailing_bits: the stop bit 1, then zero bits up to the next
/// byte boundary.
void write_rbsp_trailing_bits(bit_writer_t& os);

} // namespace trov

#endif
