#include "core/mp4_utf.h"

#include "core/mp4_exception.h"

#include <cstddef>

namespace trov {

namespace {

constexpr char invalid_utf8[] = "Invalid UTF8";
constexpr char invalid_utf16[] = "Invalid UTF-16";

// The length of the UTF-8 sequence that a lead byte starts; 0 for a byte
// that cannot start one (a continuation byte, or 0xF8 and above).
uint32_t utf8_sequence_length(uint8_t lead)
{
  if(lead < 0x80)
    return 1;
  if(lead < 0xC0)
    return 0;
  if(lead < 0xE0)
    return 2;
  if(lead < 0xF0)
    return 3;
  if(lead < 0xF8)
    return 4;
  return 0;
}

// Checks the lead byte at `first` and that the whole sequence is there;
// returns its length.
uint32_t checked_sequence_length(uint8_t const* first, uint8_t const* last)
{
  TROV_ASSERT_WHERE(TROV_500, last - first >= 1, invalid_utf8);
  uint32_t len = utf8_sequence_length(*first);
  TROV_ASSERT_WHERE(TROV_500, len, invalid_utf8);
  // Compared as a distance so that no pointer is formed past the end.
  if(static_cast<std::size_t>(last - first) < len)
    throw_assertion_where(TROV_500, __FILE__, __LINE__, invalid_utf8,
                          "first + len <= last");
  return len;
}

bool is_continuation_byte(uint8_t byte)
{
  return (byte & 0xC0) == 0x80;
}

// A code point written with more bytes than it needs. Accepting these would
// give '/', NUL or a line feed a second spelling that byte-level checks on
// the UTF-8 text do not see.
bool is_overlong(uint32_t codepoint, uint32_t len)
{
  static constexpr uint32_t shortest[5] = { 0, 0, 0x80, 0x800, 0x10000 };
  return codepoint < shortest[len];
}

bool is_high_surrogate(uint32_t unit)
{
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(uint32_t unit)
{
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

bool is_surrogate(uint32_t codepoint)
{
  return codepoint >= 0xD800 && codepoint <= 0xDFFF;
}

template<bool big_endian>
uint32_t read_utf16_unit(uint8_t const* first, uint8_t const* last)
{
  TROV_ASSERT_WHERE(TROV_500, last - first >= 2, invalid_utf16);
  return big_endian ? (uint32_t(first[0]) << 8) | first[1]
                    : (uint32_t(first[1]) << 8) | first[0];
}

template<bool big_endian>
uint32_t read_utf16_code_point(uint8_t const*& first, uint8_t const* last)
{
  uint32_t codepoint = read_utf16_unit<big_endian>(first, last);
  if(is_high_surrogate(codepoint))
  {
    uint32_t low = read_utf16_unit<big_endian>(first + 2, last);
    TROV_ASSERT_WHERE(TROV_500, is_low_surrogate(low), invalid_utf16);
    first += 4;
    return 0x10000 + ((codepoint - 0xD800) << 10) + (low - 0xDC00);
  }
  TROV_ASSERT_WHERE(TROV_500, !is_low_surrogate(codepoint), invalid_utf16);
  first += 2;
  return codepoint;
}

uint32_t read_latin1_code_point(uint8_t const*& first, uint8_t const*)
{
  return *first++;
}

void append_utf8(std::string& out, uint32_t codepoint)
{
  if(codepoint < 0x80)
  {
    out += static_cast<char>(codepoint);
  }
  else if(codepoint < 0x800)
  {
    out += static_cast<char>(0xC0 | (codepoint >> 6));
    out += static_cast<char>(0x80 | (codepoint & 0x3F));
  }
  else if(codepoint < 0x10000)
  {
    out += static_cast<char>(0xE0 | (codepoint >> 12));
    out += static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codepoint & 0x3F));
  }
  else
  {
    out += static_cast<char>(0xF0 | (codepoint >> 18));
    out += static_cast<char>(0x80 | ((codepoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codepoint & 0x3F));
  }
}

// Decodes characters until a line feed (consumed, not kept) or the end;
// carriage returns are dropped wherever they are.
template<typename Decode>
void read_line(std::string& out, uint8_t const*& first, uint8_t const* last,
               Decode decode)
{
  while(first != last)
  {
    uint32_t codepoint = decode(first, last);
    if(codepoint == '\n')
      break;
    if(codepoint != '\r')
      append_utf8(out, codepoint);
  }
}

uint8_t* put_utf16le_unit(uint8_t* out, uint32_t unit)
{
  out[0] = static_cast<uint8_t>(unit);
  out[1] = static_cast<uint8_t>(unit >> 8);
  return out + 2;
}

} // namespace

text_encoding_t detect_utf_bom(uint8_t const*& first, uint8_t const* last)
{
  std::ptrdiff_t size = last - first;
  if(size >= 2 && first[0] == 0xFE && first[1] == 0xFF)
  {
    first += 2;
    return text_encoding_utf16be;
  }
  if(size >= 2 && first[0] == 0xFF && first[1] == 0xFE)
  {
    first += 2;
    return text_encoding_utf16le;
  }
  if(size >= 3 && first[0] == 0xEF && first[1] == 0xBB && first[2] == 0xBF)
  {
    first += 3;
    return text_encoding_utf8;
  }
  return text_encoding_latin1;
}

uint32_t read_utf8_code_point(uint8_t const*& first, uint8_t const* last)
{
  static constexpr uint8_t payload_mask[5] = { 0, 0x7F, 0x1F, 0x0F, 0x07 };

  uint32_t len = checked_sequence_length(first, last);
  uint32_t codepoint = first[0] & payload_mask[len];
  for(uint32_t i = 1; i != len; ++i)
  {
    uint8_t byte = first[i];
    // A lead byte must not swallow the byte after it (a quote, a line feed).
    TROV_ASSERT_WHERE(TROV_500, is_continuation_byte(byte), invalid_utf8);
    codepoint = (codepoint << 6) | (byte & 0x3F);
  }
  TROV_ASSERT_WHERE(TROV_500, !is_overlong(codepoint, len), invalid_utf8);
  TROV_ASSERT_WHERE(TROV_500, !is_surrogate(codepoint), invalid_utf8);
  TROV_ASSERT_WHERE(TROV_500, codepoint <= 0x10FFFF, invalid_utf8);
  first += len;
  return codepoint;
}

uint32_t read_utf16le_code_point(uint8_t const*& first, uint8_t const* last)
{
  return read_utf16_code_point<false>(first, last);
}

void read_utf16be_line(std::string& out, uint8_t const*& first,
                       uint8_t const* last)
{
  read_line(out, first, last, read_utf16_code_point<true>);
}

std::string read_text_line(uint8_t const*& first, uint8_t const* last,
                           text_encoding_t encoding)
{
  std::string line;
  switch(encoding)
  {
  case text_encoding_latin1:
    read_line(line, first, last, read_latin1_code_point);
    break;
  case text_encoding_utf8:
    read_line(line, first, last, read_utf8_code_point);
    break;
  case text_encoding_utf16be:
    read_utf16be_line(line, first, last);
    break;
  case text_encoding_utf16le:
    read_line(line, first, last, read_utf16le_code_point);
    break;
  default:
    throw exception(TROV_500, "Invalid encoding");
  }
  return line;
}

std::vector<uint8_t> utf8_to_utf16le(uint8_t const* first, uint8_t const* last)
{
  // Sized from the lead bytes: one unit for a sequence of 1 to 3 bytes, a
  // surrogate pair for one of 4 bytes.
  std::size_t size = 0;
  for(uint8_t const* p = first; p != last;)
  {
    uint32_t len = checked_sequence_length(p, last);
    size += len == 4 ? 4 : 2;
    p += len;
  }

  std::vector<uint8_t> result(size);
  uint8_t* out = result.data();
  for(uint8_t const* p = first; p != last;)
  {
    uint32_t codepoint = read_utf8_code_point(p, last);
    if(codepoint < 0x10000)
    {
      out = put_utf16le_unit(out, codepoint);
    }
    else
    {
      out = put_utf16le_unit(out, 0xD800 + ((codepoint - 0x10000) >> 10));
      out = put_utf16le_unit(out, 0xDC00 + (codepoint & 0x3FF));
    }
  }
  TROV_ASSERT(out == result.data() + result.size());
  return result;
}

std::vector<uint8_t> utf8_to_utf16le(char const* first, char const* last)
{
  return utf8_to_utf16le(reinterpret_cast<uint8_t const*>(first),
                         reinterpret_cast<uint8_t const*>(last));
}

} // namespace trov
