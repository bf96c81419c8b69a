#ifndef QUILLON_CORE_MP4_READ_H
#define QUILLON_CORE_MP4_READ_H

// Big-endian readers and writers of box and bitstream fields. Every integer
// of an ISO-BMFF box and of a codec configuration record is big-endian;
// these are the only place that knows it. None of them checks bounds: the
// caller has checked its payload size first.

#include "core/mp4_types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov {

/// The 32-bit code of a four-character type, first character in the most
/// significant byte: make_fourcc("moov").
constexpr uint32_t make_fourcc(char const (&code)[5])
{
  return (static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}

/// The unsigned 8-bit value at p.
inline uint8_t read_8(uint8_t const* p) { return p[0]; }

/// The big-endian unsigned 16-bit value at p.
inline uint16_t read_16(uint8_t const* p)
{
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

/// The big-endian unsigned 24-bit value at p (a full box's flags).
inline uint32_t read_24(uint8_t const* p)
{
  return (static_cast<uint32_t>(p[0]) << 16) |
         (static_cast<uint32_t>(p[1]) << 8) | static_cast<uint32_t>(p[2]);
}

/// The big-endian unsigned 32-bit value at p.
inline uint32_t read_32(uint8_t const* p)
{
  return (static_cast<uint32_t>(p[0]) << 24) |
         (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

/// The big-endian unsigned 64-bit value at p.
inline uint64_t read_64(uint8_t const* p)
{
  return (static_cast<uint64_t>(read_32(p)) << 32) | read_32(p + 4);
}

/// The big-endian 128-bit value at p (key ids, system ids, user types).
inline uint128_t read_128(uint8_t const* p)
{
  return uint128_t(read_64(p), read_64(p + 8));
}

/// Stores the low 16 bits of `value` big-endian at p.
inline void write_16(uint8_t* p, uint32_t value)
{
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

/// Stores `value` big-endian at p.
inline void write_32(uint8_t* p, uint32_t value)
{
  write_16(p, value >> 16);
  write_16(p + 2, value);
}

/// Appends the low 16 bits of `value` big-endian to `out`.
inline void append_16(std::vector<uint8_t>& out, uint32_t value)
{
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

/// The big-endian unsigned value of n bytes at p for n = 0 (value 0), 1, 2,
/// 3, 4 or 8. Any other n throws std::runtime_error("read_n").
uint64_t read_n(uint8_t const* p, uint32_t n);

/// The bytes from `first` up to the first zero byte before `last`. Fails
/// with "zero != last && \"Invalid zero-terminated string\"" (TROV_415)
/// when there is no zero byte in [first, last).
std::string read_string(uint8_t const* first, uint8_t const* last);

/// The terminating zero byte of the text that starts at `first`: fails like
/// read_string when there is none in [first, last).
uint8_t const* find_string_end(uint8_t const* first, uint8_t const* last);

/// Where read_string would stop: the position of the first zero byte in
/// [first, last), or `last` when there is none. Never reads at `last`.
uint8_t const* find_zero(uint8_t const* first, uint8_t const* last);

/// The text of a packed ISO-639-2/T language code (three 5-bit letters, each
/// plus 0x60): "und" for 0 and 0x7FFF.
std::string read_language_code(uint16_t packed);

} // namespace trov

#endif
