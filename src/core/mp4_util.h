#ifndef QUILLON_CORE_MP4_UTIL_H
#define QUILLON_CORE_MP4_UTIL_H

#include "core/mp4_exception.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trov {

// ---------------------------------------------------------------------------
// Hexadecimal
// ---------------------------------------------------------------------------

/// Flag of the hexadecimal encoders: digits "0123456789abcdef" instead of
/// "0123456789ABCDEF".
constexpr uint32_t encode_lower_case = 1;

/// Flag of the fixed-width hexadecimal encoders: drop leading '0' digits but
/// keep at least one digit.
constexpr uint32_t encode_omit_leading_zeroes = 2;

/// The value 0..15 of a hexadecimal digit ('0'-'9', 'a'-'f', 'A'-'F').
/// Any other character fails the check "out < 16" (TROV_500, with
/// "Illegal character in hex16 string" in the function's place).
uint8_t hex_digit_value(char c);

/// The byte of exactly two hexadecimal digits [first, last), high digit
/// first. Another length fails the check "std::distance(first, last) == 2".
uint8_t decode(char const* first, char const* last);

/// The 32-bit value of exactly 8 hexadecimal digits, most significant first.
/// Another length fails the check "std::distance(first, last) == 8".
uint32_t decode_u32(char const* first, char const* last);

/// The 64-bit value of exactly 16 hexadecimal digits, most significant first.
/// Another length fails the check "std::distance(first, last) == 16".
uint64_t decode_u64(char const* first, char const* last);

/// Two hexadecimal digits of a byte (see encode_lower_case and
/// encode_omit_leading_zeroes; at least one digit is kept).
std::string encode_u8(uint8_t value, uint32_t flags = 0);

/// Four hexadecimal digits of a 16-bit value (flags as for encode_u8).
std::string encode_u16(uint16_t value, uint32_t flags = 0);

/// Eight hexadecimal digits of a 32-bit value (flags as for encode_u8).
std::string encode_u32(uint32_t value, uint32_t flags = 0);

/// Two hexadecimal digits per byte of [first, last). Only encode_lower_case
/// is supported; encode_omit_leading_zeroes fails the check
/// "!\"Not implemented\"".
std::string encode(uint8_t const* first, uint8_t const* last,
                   uint32_t flags = 0);

/// encode() of a whole byte vector.
std::string encode(std::vector<uint8_t> const& bytes, uint32_t flags = 0);

/// Writes two hexadecimal digits per byte of [first, last) to `out` (no
/// terminator; `out` must hold 2 * (last - first) characters) and returns
/// the end of the written digits. encode_omit_leading_zeroes fails the check
/// "!(flags & encode_omit_leading_zeroes)".
char* encode_into(uint8_t const* first, uint8_t const* last, uint32_t flags,
                  char* out);

// ---------------------------------------------------------------------------
// Base64 (RFC 4648, standard alphabet, '=' padding)
// ---------------------------------------------------------------------------

/// The number of characters that base64_encode writes for `size` bytes.
constexpr std::size_t base64_encoded_size(std::size_t size)
{
  return 4 * ((size + 2) / 3);
}

/// Writes the base64 text of [first, last) to `out`: 4 characters per group
/// of 3 bytes, the last group padded with "=" or "=="; no terminator, no line
/// breaks. `out` must hold base64_encoded_size(last - first) characters.
/// Returns the end of the written text.
char* base64_encode(uint8_t const* first, uint8_t const* last, char* out);

/// The base64 text of a byte vector (exactly 4 * ((n + 2) / 3) characters).
std::string base64_encode_to_string(std::vector<uint8_t> const& bytes);

/// The base64 text of the bytes [first, last).
std::string base64_encode_to_string(uint8_t const* first, uint8_t const* last);

namespace detail {

/// Value of each 7-bit character in the base64 alphabet, -1 when invalid
/// ('=' included).
extern int8_t const base64_decode_table[128];

[[noreturn]] void throw_invalid_base64_character();
[[noreturn]] void throw_base64_unexpected_end();

inline bool is_base64_space(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace detail

/// The value 0..63 of a base64 character. Any other character ('=', white
/// space and bytes of 128 or more included) throws TROV_415
/// "Invalid base64 character".
inline uint8_t base64_decode_char(char c)
{
  unsigned char const u = static_cast<unsigned char>(c);
  int const value = u < 128 ? detail::base64_decode_table[u] : -1;
  if(value < 0)
    detail::throw_invalid_base64_character();
  return static_cast<uint8_t>(value);
}

/// Decodes the base64 text [first, last) into the byte output iterator `out`
/// (for example std::back_inserter of a byte vector, or a
/// std::ostreambuf_iterator<char>) and returns the advanced iterator.
///
/// Space, tab, LF and CR are skipped between groups of four characters, not
/// inside one. A group may end early with '=' in its third or fourth place,
/// which ends the decoding (nothing after it is read), or without padding at
/// the very end of the text. A group of only one character throws TROV_415
/// "base64_decode: unexpected end of file?"; any invalid character throws
/// TROV_415 "Invalid base64 character". On failure the bytes already written
/// stay written.
template<typename OutputIt>
OutputIt base64_decode(char const* first, char const* last, OutputIt out)
{
  while(first != last)
  {
    if(detail::is_base64_space(*first))
    {
      ++first;
      continue;
    }

    uint8_t const s1 = base64_decode_char(*first++);
    if(first == last)
      detail::throw_base64_unexpected_end();
    uint8_t const s2 = base64_decode_char(*first++);
    *out = static_cast<uint8_t>((s1 << 2) | (s2 >> 4));
    ++out;

    if(first == last || *first == '=')
      break;
    uint8_t const s3 = base64_decode_char(*first++);
    *out = static_cast<uint8_t>(((s2 & 15) << 4) | (s3 >> 2));
    ++out;

    if(first == last || *first == '=')
      break;
    uint8_t const s4 = base64_decode_char(*first++);
    *out = static_cast<uint8_t>(((s3 & 3) << 6) | s4);
    ++out;
  }
  return out;
}

/// base64_decode() appending to a byte vector; on failure the vector keeps
/// the bytes decoded before it.
void base64_decode_to_vector(char const* first, char const* last,
                             std::vector<uint8_t>& out);

/// base64_decode_to_vector() of a whole text.
void base64_decode_to_vector(std::string const& text,
                             std::vector<uint8_t>& out);

// ---------------------------------------------------------------------------
// Decimal texts
// ---------------------------------------------------------------------------

/// Plain decimal text of a value: no sign, no leading zeroes ("0" for 0).
std::string to_decimal_u32(uint32_t value);

/// Plain decimal text of a 64-bit value.
std::string to_decimal_u64(uint64_t value);

/// Size of the buffer that to_decimal_chars_u32 fills.
constexpr std::size_t decimal_chars_u32 = 10;

/// Size of the buffer that to_decimal_chars_u64 fills.
constexpr std::size_t decimal_chars_u64 = 20;

/// Writes the decimal digits of `value` right-aligned into `buffer` (its
/// last digit is buffer[9]) and returns a pointer to the first digit. Nothing
/// else is written and nothing is allocated.
char* to_decimal_chars_u32(uint32_t value, char (&buffer)[decimal_chars_u32]);

/// The same for a 64-bit value (last digit at buffer[19]).
char* to_decimal_chars_u64(uint64_t value, char (&buffer)[decimal_chars_u64]);

/// The one-character text of a value below 10; a larger value fails the check
/// "val < 10".
std::string single_digit_decimal(uint32_t val);

/// The zero-padded two-character text of a value below 100 ("07"); a larger
/// value fails the check "val < 100".
std::string double_digit_decimal(uint8_t val);

/// The value of the decimal digits [first, last); an empty range gives 0.
/// Another character throws TROV_415 "Invalid character conversion (" +
/// input + ")"; a value above 4294967295 throws TROV_415
/// "Positive integer overflow (" + input + ")".
uint32_t parse_uint32(char const* first, char const* last);

/// parse_uint32() of a whole text.
uint32_t parse_uint32(std::string const& text);

/// As parse_uint32, for values up to 18446744073709551615.
uint64_t parse_uint64(char const* first, char const* last);

/// parse_uint64() of a whole text.
uint64_t parse_uint64(std::string const& text);

/// parse_uint32 and parse_uint64 of digits a client wrote in the name of
/// what it requests: the same texts, but TROV_400, since a bad number there
/// is a bad request and not damaged media.
uint32_t parse_request_uint32(char const* first, char const* last);
uint64_t parse_request_uint64(char const* first, char const* last);

/// A byte count for people: "9999 bytes", "10 KB", "12 MB" (divided by 1000
/// while 10000 or more, at most five times: K, M, G, T, P).
std::string format_byte_size(uint64_t bytes);

// ---------------------------------------------------------------------------
// Four-character codes (first character in the most significant byte)
// ---------------------------------------------------------------------------

/// The four characters of a code when all are printable ASCII (0x20-0x7E);
/// otherwise "0x" and eight lower-case hexadecimal digits.
std::string fourcc_to_string(uint32_t code);

/// The code of up to four characters [first, last), padded with spaces in the
/// low bytes ("" gives four spaces). More than four characters throw TROV_400
/// "not a fourcc code".
uint32_t fourcc_from_string(char const* first, char const* last);

/// fourcc_from_string() of a whole text.
uint32_t fourcc_from_string(std::string const& text);

// ---------------------------------------------------------------------------
// Strings and paths
// ---------------------------------------------------------------------------

/// `c` with 'A'-'Z' turned into 'a'-'z'; every other byte (UTF-8 bytes
/// included) unchanged. Protocol text (header names, schemes, media types,
/// language subtags) is cased this way whatever the process locale is.
constexpr char to_lower_ascii(char c)
{
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// `c` with 'a'-'z' turned into 'A'-'Z'; every other byte unchanged.
constexpr char to_upper_ascii(char c)
{
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// `text` with every character passed through to_lower_ascii.
std::string to_lower_ascii(std::string_view text);

/// True when `lhs` and `rhs` have the same length and differ at most in the
/// ASCII case of their letters.
bool iequals(std::string_view lhs, std::string_view rhs);

/// True when `text` begins with `prefix`, ignoring the ASCII case of letters
/// (an empty prefix begins every text).
bool istarts_with(std::string_view text, std::string_view prefix);

/// The first position of [first, last) that is not space, tab, LF or CR
/// (`last` when there is none).
char const* trim_left(char const* first, char const* last);

/// The end of [first, last) with trailing space, tab, LF and CR dropped.
char const* trim_right(char const* first, char const* last);

/// The pieces of [first, last) between `delimiter` characters. Every
/// delimiter ends a piece, so empty pieces (also before a leading delimiter)
/// are kept; the piece after the last delimiter is added only when it is not
/// empty. An empty range gives no pieces.
std::vector<std::string> split(char const* first, char const* last,
                               char delimiter);

/// split() of a whole text.
std::vector<std::string> split(std::string const& text, char delimiter);

/// The segments of a '/'-separated path: "." is dropped, ".." removes the
/// last segment (or is kept when there is none or the last is ".."), any
/// other piece, the empty one included, is a segment; a trailing '/' gives no
/// empty last segment. A backslash is an ordinary character.
std::vector<std::string> split_path_segments(char const* first,
                                             char const* last);

/// The text after the last '/'; when there is none, after the last '\';
/// the whole text when there is neither.
std::string basename(std::string const& path);

/// The text before the last '/'; when there is none, before the last '\';
/// "." when there is neither.
std::string dirname(std::string const& path);

/// Scanning back from `end`: the position of the first '.' met before any
/// '/'; `end` when a '/' or `begin` is reached first.
char const* find_extension(char const* begin, char const* end);

/// The path without the extension that find_extension finds, followed by
/// `extension` (which brings its own '.'); an empty text removes it.
std::string replace_extension(std::string const& path,
                              std::string const& extension);

/// When n >= 3 and the text has at least n - 3 characters: its first n - 3
/// characters and "..." (always n characters); otherwise the text unchanged.
std::string truncate_with_ellipsis(std::string const& text, std::size_t n);

/// truncate_with_ellipsis() of a text that is given up; the result reuses
/// its storage.
std::string truncate_with_ellipsis_move(std::string&& text, std::size_t n);

// ---------------------------------------------------------------------------
// Bits
// ---------------------------------------------------------------------------

/// The number of set bits of a 32-bit value.
uint32_t popcount32(uint32_t v);

/// The number of set bits among the low 8 bits of `v`.
uint32_t popcount8(uint32_t v);

/// The 32 bits of `v` in reverse order (bit 0 becomes bit 31).
uint32_t reverse_bits32(uint32_t v);

} // namespace trov

#endif
