#ifndef QUILLON_CORE_MP4_MEMORY_READER_H
#define QUILLON_CORE_MP4_MEMORY_READER_H

// Bit readers over byte ranges: a plain one and one that removes the
// emulation-prevention bytes of a NAL unit payload on the fly, the reading
// functions every bitstream syntax uses (fixed-width fields, Exp-Golomb
// codes), the RBSP helpers and the Annex B start-code scanners.
//
// Every reader function takes the reader first and works for both reader
// types: read_bit(is), read_bits(is, n), read_ue(is), read_se(is),
// skip_bits(is, n), bits_to_decode(is), byte_aligned(is), more_rbsp_data(is). Reading past
// the end throws TROV_415 "Error parsing bitstream" and never touches a byte
// outside the range.

#include "core/mp4_exception.h"

#include <cstddef>
#include <cstdint>

namespace trov {

class bit_writer_t;

/// Throws TROV_415 "Error parsing bitstream": the reader ran out of bits.
[[noreturn]] void throw_bitstream_error();

/// Throws TROV_415 with `text`: an Exp-Golomb code that no 32-bit field can
/// hold (more than 32 leading zero bits, or a value above 2^32 - 1).
[[noreturn]] void throw_exp_golomb_error(char const* text);

/// Largest byte range a bit reader accepts: its bit positions are 32-bit.
constexpr std::size_t bitstream_max_bytes = 0x1fffffff;

/// A view of a bit range: the byte holding its first bit, the offset of that
/// bit within the byte (0 is the most significant bit) and the number of
/// bits. Made by bitstream_t::read_view, copied by bit_writer_t::write_bits.
struct memory_bitstream_t
{
  /// Checks "bit_offset < 8" (TROV_500).
  memory_bitstream_t(uint8_t const* data, uint32_t bit_offset,
                     uint32_t bit_count);

  uint8_t const* data_;
  uint32_t bit_offset_;
  uint32_t bit_count_;
};

/// Plain bit reader over [first, last), most significant bit first.
class bitstream_t
{
public:
  /// A reader at the first bit of [first, last). A range longer than
  /// bitstream_max_bytes fails with TROV_415.
  bitstream_t(uint8_t const* first, uint8_t const* last);

  /// The next bit (0 or 1); TROV_415 "Error parsing bitstream" at the end.
  uint32_t read_bit()
  {
    if(index_ >= size_)
      throw_bitstream_error();
    uint32_t const bit = (first_[index_ >> 3] >> (7 - (index_ & 7))) & 1;
    ++index_;
    return bit;
  }

  /// The next n bits (n <= 32, check "n <= 32"), most significant first;
  /// fewer than n bits left throws TROV_415 and leaves the position.
  uint32_t read_bits(uint32_t n)
  {
    TROV_ASSERT(n <= 32);
    if(n > size_ - index_)
      throw_bitstream_error();
    if(n == 0)
      return 0;
    uint8_t const* p = first_ + (index_ >> 3);
    uint32_t const offset = index_ & 7;
    uint32_t const bytes = (offset + n + 7) >> 3; // at most 5, all in range
    uint64_t value = 0;
    for(uint32_t i = 0; i != bytes; ++i)
      value = (value << 8) | p[i];
    value >>= bytes * 8 - offset - n;
    index_ += n;
    return static_cast<uint32_t>(value & ((uint64_t(1) << n) - 1));
  }

  /// Moves the position n bits forward; fewer than n bits left throws
  /// TROV_415 and leaves the position.
  void skip_bits(uint32_t n)
  {
    if(n > size_ - index_)
      throw_bitstream_error();
    index_ += n;
  }

  /// The view of the next n bits (byte first + index / 8, bit offset
  /// index % 8, count n), then the position moves n bits forward. Fewer
  /// than n bits left throws TROV_415 "Error parsing bitstream".
  memory_bitstream_t read_view(uint32_t n);

  /// The bit position from the first byte.
  uint32_t tell() const { return index_; }

  /// The number of bits of the range.
  uint32_t size() const { return size_; }

  /// The number of bits left: size() - tell().
  uint32_t bits_left() const { return size_ - index_; }

  /// The first byte of the range.
  uint8_t const* first() const { return first_; }

  /// The end of the range.
  uint8_t const* last() const { return last_; }

private:
  uint8_t const* first_;
  uint8_t const* last_;
  uint32_t size_;
  uint32_t index_;
};

/// Bit reader over the payload bytes of a NAL unit that drops every
/// emulation-prevention byte (0x03 after exactly two zero bytes) on the way.
/// Positions count payload bits only: the data pointer moves one byte
/// forward for each removed byte.
class rbsp_bitstream_t
{
public:
  /// A reader at the first bit of [first, last), both counters 0. A range
  /// longer than bitstream_max_bytes fails with TROV_415.
  rbsp_bitstream_t(uint8_t const* first, uint8_t const* last);

  /// The next payload bit (0 or 1). At a byte boundary an emulation-
  /// prevention byte is first skipped; at the end TROV_415 "Error parsing
  /// bitstream" is thrown before any byte there is read.
  uint32_t read_bit()
  {
    if((index_ & 7) == 0)
      enter_byte();
    if(index_ >= size_)
      throw_bitstream_error();
    uint32_t const bit = (data_[index_ >> 3] >> (7 - (index_ & 7))) & 1;
    ++index_;
    return bit;
  }

  /// The next n payload bits (n <= 32, check "n <= 32"), most significant
  /// first. Running out throws TROV_415; the bits read before stay read.
  uint32_t read_bits(uint32_t n)
  {
    TROV_ASSERT(n <= 32);
    uint32_t value = 0;
    while(n != 0 && (index_ & 7) != 0)
    {
      value = (value << 1) | read_bit();
      --n;
    }
    if(n >= 8)
    {
      // Whole bytes of which none is 0x03 hold no emulation-prevention
      // byte: they are taken at once.
      uint8_t const* p = data_ + (index_ >> 3);
      uint32_t const k = n >> 3;
      if(static_cast<std::size_t>(last_ - p) >= k && !holds_03(p, k))
      {
        for(uint32_t i = 0; i != k; ++i)
        {
          value = (value << 8) | p[i];
          zeros_ = p[i] == 0 ? zeros_ + 1 : 0;
        }
        index_ += 8 * k;
        n -= 8 * k;
      }
      for(; n >= 8; n -= 8)
        value = (value << 8) | read_aligned_byte();
    }
    for(; n != 0; --n)
      value = (value << 1) | read_bit();
    return value;
  }

  /// Reads and drops n payload bits (emulation-prevention bytes are
  /// removed on the way, so the position stays exact).
  void skip_bits(uint32_t n)
  {
    while(n >= 32)
    {
      read_bits(32);
      n -= 32;
    }
    read_bits(n);
  }

  /// The payload bit position.
  uint32_t tell() const { return index_; }

  /// The payload bits of the range as far as known: the bytes from the
  /// data pointer to the end, so emulation-prevention bytes not reached yet
  /// still count.
  uint32_t size() const { return size_; }

  /// The number of payload bits left: size() - tell(), less an emulation-
  /// prevention byte that the next read will skip. Emulation-prevention
  /// bytes further on are not known yet, so this can be more than what is
  /// left; the bits up to the next byte boundary are always there.
  uint32_t bits_left() const
  {
    uint32_t const left = size_ - index_;
    return pending_emulation_prevention() ? left - 8 : left;
  }

  /// The number of emulation-prevention bytes removed so far.
  uint32_t emulation_prevention_bytes() const { return removed_; }

  /// The end of the range (its last byte is the last payload byte).
  uint8_t const* last() const { return last_; }

private:
  // True when the position is on a byte boundary that holds an
  // emulation-prevention byte: 0x03 after exactly two zero bytes.
  bool pending_emulation_prevention() const
  {
    return (index_ & 7) == 0 && zeros_ == 2 && index_ < size_ &&
           data_[index_ >> 3] == 0x03;
  }

  // True when one of the k bytes at p is 0x03.
  static bool holds_03(uint8_t const* p, uint32_t k)
  {
    bool found = false;
    for(uint32_t i = 0; i != k; ++i)
      found |= p[i] == 0x03;
    return found;
  }

  // At a byte boundary: the next payload byte (read_bits(8) in short).
  uint32_t read_aligned_byte()
  {
    uint8_t const* p = data_ + (index_ >> 3);
    if(zeros_ == 2 && p != last_ && *p == 0x03)
    {
      ++data_;
      ++p;
      size_ -= 8;
      ++removed_;
      zeros_ = 0;
    }
    if(p == last_)
      throw_bitstream_error();
    uint8_t const byte = *p;
    zeros_ = byte == 0 ? zeros_ + 1 : 0;
    index_ += 8;
    return byte;
  }

  // At a byte boundary: skips an emulation-prevention byte and counts the
  // zero bytes of the byte that will be read next (never reading past the
  // end).
  void enter_byte()
  {
    if(pending_emulation_prevention())
    {
      ++data_;
      size_ -= 8;
      ++removed_;
      zeros_ = 0;
    }
    if(index_ < size_)
      zeros_ = data_[index_ >> 3] == 0 ? zeros_ + 1 : 0;
  }

  uint8_t const* data_;
  uint8_t const* last_;
  uint32_t size_;
  uint32_t index_;
  uint32_t zeros_;
  uint32_t removed_;
};

/// The number of bits left in a reader.
inline uint32_t bits_to_decode(bitstream_t const& is) { return is.bits_left(); }
inline uint32_t bits_to_decode(rbsp_bitstream_t const& is)
{
  return is.bits_left();
}

/// True when the reader's position is on a byte boundary.
template<typename Reader>
bool byte_aligned(Reader const& is)
{
  return (is.tell() & 7) == 0;
}

/// The next bit (0 or 1).
template<typename Reader>
uint32_t read_bit(Reader& is)
{
  return is.read_bit();
}

/// The next n bits (n <= 32), most significant first.
template<typename Reader>
uint32_t read_bits(Reader& is, uint32_t n)
{
  return is.read_bits(n);
}

/// The next n bits (n <= 64, check "n <= 64"), most significant first.
template<typename Reader>
uint64_t read_bits64(Reader& is, uint32_t n)
{
  TROV_ASSERT(n <= 64);
  if(n <= 32)
    return is.read_bits(n);
  uint64_t const high = is.read_bits(n - 32);
  return (high << 32) | is.read_bits(32);
}

/// Drops the next n bits.
template<typename Reader>
void skip_bits(Reader& is, uint32_t n)
{
  is.skip_bits(n);
}

/// Reads an unsigned Exp-Golomb code ue(v) (ITU-T H.264 clause 9.1): k zero
/// bits, a one bit, k more bits; the value is 2^k - 1 plus those k bits.
/// More than 32 leading zero bits, or a 32-bit suffix that takes the value
/// above 2^32 - 1, fails with TROV_415 without reading further; running out
/// of bits fails with "Error parsing bitstream".
template<typename Reader>
uint32_t read_ue(Reader& is)
{
  uint32_t leading_zeros = 0;
  while(is.read_bit() == 0)
  {
    if(++leading_zeros > 32)
      throw_exp_golomb_error(
        "Invalid Exp-Golomb code: more than 32 leading zero bits");
  }
  if(leading_zeros == 0)
    return 0;
  uint64_t const value = (uint64_t(1) << leading_zeros) - 1 +
                         is.read_bits(leading_zeros);
  if(value > UINT32_MAX)
    throw_exp_golomb_error(
      "Invalid Exp-Golomb code: value above 4294967295");
  return static_cast<uint32_t>(value);
}

/// Reads a signed Exp-Golomb code se(v): the ue(v) code k maps to
/// (k + 1) / 2 when odd and -(k / 2) when even. The code 2^32 - 1 (the
/// value 2^31, which no 32-bit field holds) fails with TROV_415.
template<typename Reader>
int32_t read_se(Reader& is)
{
  uint32_t const k = read_ue(is);
  if(k == UINT32_MAX)
    throw_exp_golomb_error(
      "Invalid Exp-Golomb code: se(v) value above 2147483647");
  if(k & 1)
    return static_cast<int32_t>((k >> 1) + 1);
  return -static_cast<int32_t>(k >> 1);
}

/// more_rbsp_data() of ITU-T H.264 clause 7.2: true while payload bits come
/// before the rbsp_trailing_bits. With r bits left: r >= 9 gives true;
/// r = 0 fails the check "bits_to_decode(is) != 0 && \"Missing
/// rbsp_trailing_bits\"" (TROV_415); otherwise the r bits lie in the last
/// byte, and the result is false exactly when they are a one followed only
/// by zeros.
bool more_rbsp_data(bitstream_t const& is);
bool more_rbsp_data(rbsp_bitstream_t const& is);

/// Copies the rest of an RBSP from `is` to `os` and rewrites its trailing
/// bits so that `os` ends on a byte boundary: the payload bits before the
/// stop bit are copied unchanged, then a one bit and zero bits up to the
/// next byte boundary are written (check "os.tell() % 8 == 0"). An RBSP
/// without trailing bits fails in more_rbsp_data.
void copy_rbsp_stop_align(bitstream_t& is, bit_writer_t& os);

/// Annex B: the position just after the first start code in [first, last)
/// (two or more zero bytes followed by 0x01); `last` when there is none.
uint8_t const* find_nal_unit_begin(uint8_t const* first, uint8_t const* last);

/// Annex B: the position of the first three bytes in [first, last) that read
/// 00 00 00 or 00 00 01 (where the NAL unit that started before `first`
/// ends); `last` when there is none (fewer than three bytes left never
/// match).
uint8_t const* find_nal_unit_end(uint8_t const* first, uint8_t const* last);

/// Calls `fn(begin, end)` for every NAL unit of the Annex B stream
/// [first, last), in order; an empty NAL unit fails with
/// TROV_INVALID_NAL_SIZE.
template<typename Fn>
void for_each_annexb_nal_unit(uint8_t const* first, uint8_t const* last, Fn fn)
{
  for(uint8_t const* p = first;;)
  {
    uint8_t const* const begin = find_nal_unit_begin(p, last);
    if(begin == last)
      return;
    uint8_t const* const end = find_nal_unit_end(begin, last);
    if(end == begin)
      throw exception(TROV_INVALID_NAL_SIZE);
    fn(begin, end);
    p = end;
  }
}

} // namespace trov

#endif
