/*
 * Converts numbers and bytes to and from text (hexadecimal, base64, decimal, four-character codes)
 * and takes strings and paths apart. Many public functions are thin layers over helpers in the
 * unnamed namespace: encode_fixed and decode_hex_digits for hexadecimal, decimal_chars_before and
 * parse_unsigned for decimal, for_each_piece for splitting. Input is mostly a half-open range
 * [first, last), with overloads that forward a whole string or vector to the range form. The only
 * shared state is constant tables. Functions that write through an `out` pointer do not check its
 * room, so the caller must size the buffer first.
 */
#include "core/mp4_util.h"

#include <iterator>
#include <limits>

namespace trov {

namespace {

char const hex_upper[] = "0123456789ABCDEF";
char const hex_lower[] = "0123456789abcdef";

char const* hex_digits(uint32_t flags)
{
  return (flags & encode_lower_case) ? hex_lower : hex_upper;
}

// The `digits` low hexadecimal digits of `value`, most significant first.
std::string encode_fixed(uint64_t value, unsigned digits, uint32_t flags)
{
  char const* alphabet = hex_digits(flags);
  std::string text(digits, '0');
  // Filled from the right, since the lowest four bits are the last digit. Bits of `value` above
  // the requested digits are dropped.
  for(unsigned i = digits; i != 0; --i)
  {
    text[i - 1] = alphabet[value & 15];
    value >>= 4;
  }
  if(flags & encode_omit_leading_zeroes)
  {
    std::string::size_type const nonzero = text.find_first_not_of('0');
    // Zero keeps its last digit: "00" becomes "0", not an empty text. 0x0A in two digits becomes
    // "A".
    text.erase(0, nonzero == std::string::npos ? digits - 1 : nonzero);
  }
  return text;
}

// Each digit shifts the value by four bits, so "A5" gives 10, then 10 * 16 + 5 = 165. The length
// is not checked here: digits beyond the width of T would push the first ones out, which is why
// callers assert the exact count. An empty range would give 0.
template<typename T>
T decode_hex_digits(char const* first, char const* last)
{
  T value = 0;
  for(; first != last; ++first)
    value = static_cast<T>((value << 4) | hex_digit_value(*first));
  return value;
}

char const base64_alphabet[] =
  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// "00" "01" ... "99": decimal digits are produced two at a time.
struct decimal_pairs_t
{
  char chars_[200];
};

// Puts the two digits of i at offset 2 * i, so 47 has its '4' at 94 and its '7' at 95. Being
// constexpr, the table can be built at compile time and needs no initialisation order.
constexpr decimal_pairs_t make_decimal_pairs()
{
  decimal_pairs_t pairs{};
  for(int i = 0; i != 100; ++i)
  {
    pairs.chars_[2 * i] = static_cast<char>('0' + i / 10);
    pairs.chars_[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}

constexpr decimal_pairs_t decimal_pairs = make_decimal_pairs();

// Writes the digits of `value` so that the last one lands just before `end`;
// returns the first digit.
template<typename T>
char* decimal_chars_before(T value, char* end)
{
  // Takes two digits per division, from the low end. 12345 writes "45", leaves 123, writes "23",
  // leaves 1, and the code after the loop writes the "1".
  while(value >= 100)
  {
    unsigned const pair = static_cast<unsigned>(value % 100);
    value /= 100;
    *--end = decimal_pairs.chars_[2 * pair + 1];
    *--end = decimal_pairs.chars_[2 * pair];
  }
  // One or two digits are left. A single one is written alone so that no leading zero appears;
  // this also makes the value 0 come out as "0".
  if(value >= 10)
  {
    unsigned const pair = static_cast<unsigned>(value);
    *--end = decimal_pairs.chars_[2 * pair + 1];
    *--end = decimal_pairs.chars_[2 * pair];
  }
  else
  {
    *--end = static_cast<char>('0' + value);
  }
  return end;
}

// Reads digits only: a sign or a blank is refused, and an empty range gives 0. `failure` is the
// result code of the exception, which lets the same loop serve both the parse_ and the
// parse_request_ functions.
template<typename T>
T parse_unsigned(char const* first, char const* last,
                 trov_result failure = TROV_415)
{
  constexpr T max_value = std::numeric_limits<T>::max();
  T value = 0;
  for(char const* p = first; p != last; ++p)
  {
    if(*p < '0' || *p > '9')
      throw exception(failure, "Invalid character conversion (" +
                                 std::string(first, last) + ")");
    T const digit = static_cast<T>(*p - '0');
    // Both tests run before the multiplication is stored, so the value cannot wrap. The first
    // keeps value * 10 in range for the second. For 32 bits, 429496729 followed by 5 passes as
    // 4294967295, while a following 6 fails because 4294967290 > 4294967289.
    if(value > max_value / 10 || value * 10 > max_value - digit)
      throw exception(failure, "Positive integer overflow (" +
                                 std::string(first, last) + ")");
    value = static_cast<T>(value * 10 + digit);
  }
  return value;
}

bool is_blank(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Calls fn(piece_first, piece_last) for each piece of [first, last) that a
// delimiter ends, and for the piece after the last delimiter when it is not
// empty.
template<typename Fn>
void for_each_piece(char const* first, char const* last, char delimiter,
                    Fn fn)
{
  char const* piece = first;
  for(char const* p = first; p != last; ++p)
  {
    if(*p == delimiter)
    {
      fn(piece, p);
      piece = p + 1;
    }
  }
  // "a,b," gives two pieces and "a,,b" three, the middle one empty. An empty range gives no piece
  // at all.
  if(piece != last)
    fn(piece, last);
}

// A backslash counts only when the path has no '/' at all, so in "a/b\c" the separator is the '/'.
std::string::size_type last_separator(std::string const& path)
{
  std::string::size_type pos = path.rfind('/');
  if(pos == std::string::npos)
    pos = path.rfind('\\');
  return pos;
}

bool needs_ellipsis(std::size_t size, std::size_t n)
{
  return n >= 3 && size >= n - 3;
}

} // namespace

// -- hexadecimal ------------------------------------------------------------

uint8_t hex_digit_value(char c)
{
  // 16 is no digit value, so it stands for "no match" until one of the ranges below applies.
  unsigned out = 16;
  if(c >= '0' && c <= '9')
    out = static_cast<unsigned>(c - '0');
  else if(c >= 'a' && c <= 'f')
    out = static_cast<unsigned>(c - 'a' + 10);
  else if(c >= 'A' && c <= 'F')
    out = static_cast<unsigned>(c - 'A' + 10);
  TROV_ASSERT_WHERE(TROV_500, out < 16, "Illegal character in hex16 string");
  return static_cast<uint8_t>(out);
}

uint8_t decode(char const* first, char const* last)
{
  TROV_ASSERT(std::distance(first, last) == 2);
  return decode_hex_digits<uint8_t>(first, last);
}

uint32_t decode_u32(char const* first, char const* last)
{
  TROV_ASSERT(std::distance(first, last) == 8);
  return decode_hex_digits<uint32_t>(first, last);
}

uint64_t decode_u64(char const* first, char const* last)
{
  TROV_ASSERT(std::distance(first, last) == 16);
  // Each half goes through decode_u32. The cast must come before the shift, since shifting a
  // 32-bit value by 32 is undefined.
  return (static_cast<uint64_t>(decode_u32(first, first + 8)) << 32) |
         decode_u32(first + 8, last);
}

std::string encode_u8(uint8_t value, uint32_t flags)
{
  return encode_fixed(value, 2, flags);
}

std::string encode_u16(uint16_t value, uint32_t flags)
{
  return encode_fixed(value, 4, flags);
}

std::string encode_u32(uint32_t value, uint32_t flags)
{
  return encode_fixed(value, 8, flags);
}

std::string encode(uint8_t const* first, uint8_t const* last, uint32_t flags)
{
  if(flags & encode_omit_leading_zeroes)
    TROV_ASSERT(!"Not implemented");
  // Each byte takes exactly two digits, which is why encode_into can fill the text without
  // checking its size.
  std::string text(2 * static_cast<std::size_t>(last - first), '\0');
  encode_into(first, last, flags, &text[0]);
  return text;
}

std::string encode(std::vector<uint8_t> const& bytes, uint32_t flags)
{
  return encode(bytes.data(), bytes.data() + bytes.size(), flags);
}

// Writes two digits per byte and returns the position after the last one, so that calls can be
// chained. No terminator is added. Dropping leading zeroes is refused because the output length
// must follow from the input length.
char* encode_into(uint8_t const* first, uint8_t const* last, uint32_t flags,
                  char* out)
{
  TROV_ASSERT(!(flags & encode_omit_leading_zeroes));
  char const* alphabet = hex_digits(flags);
  for(; first != last; ++first)
  {
    *out++ = alphabet[*first >> 4];
    *out++ = alphabet[*first & 15];
  }
  return out;
}

// -- base64 -----------------------------------------------------------------

namespace detail {

// Has 128 entries, so a character must be known to be below 128 before it is used as an index.
int8_t const base64_decode_table[128] = {
  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 62, -1, -1, -1, 63,
  52, 53, 54, 55, 56, 57, 58, 59, 60, 61, -1, -1, -1, -1, -1, -1,
  -1,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14,
  15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, -1, -1, -1, -1, -1,
  -1, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
  41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, -1, -1, -1, -1, -1,
};

void throw_invalid_base64_character()
{
  throw exception(TROV_415, "Invalid base64 character");
}

void throw_base64_unexpected_end()
{
  throw exception(TROV_415, "base64_decode: unexpected end of file?");
}

} // namespace detail

// Writes four characters for each three bytes and for a shorter rest, then returns the end of the
// output. `out` needs room for 4 * ceil(size / 3) characters; no terminator is added.
char* base64_encode(uint8_t const* first, uint8_t const* last, char* out)
{
  while(last - first >= 3)
  {
    // Three bytes form one 24-bit group that is cut into four 6-bit indexes. The bytes of "Man"
    // are 0x4D616E, giving 19, 22, 5 and 46, or "TWFu".
    uint32_t const group = (static_cast<uint32_t>(first[0]) << 16) |
                           (static_cast<uint32_t>(first[1]) << 8) | first[2];
    out[0] = base64_alphabet[group >> 18];
    out[1] = base64_alphabet[(group >> 12) & 63];
    out[2] = base64_alphabet[(group >> 6) & 63];
    out[3] = base64_alphabet[group & 63];
    first += 3;
    out += 4;
  }
  // One byte left: its 8 bits fill one index and the top two bits of the next, and two '='
  // complete the four. "M" gives "TQ==".
  if(last - first == 1)
  {
    out[0] = base64_alphabet[first[0] >> 2];
    out[1] = base64_alphabet[(first[0] & 3) << 4];
    out[2] = '=';
    out[3] = '=';
    out += 4;
  }
  else if(last - first == 2)
  {
    // Two bytes left: 16 bits spread over three indexes, the last padded with two zero bits. "Ma"
    // gives "TWE=".
    out[0] = base64_alphabet[first[0] >> 2];
    out[1] = base64_alphabet[((first[0] & 3) << 4) | (first[1] >> 4)];
    out[2] = base64_alphabet[(first[1] & 15) << 2];
    out[3] = '=';
    out += 4;
  }
  return out;
}

std::string base64_encode_to_string(uint8_t const* first, uint8_t const* last)
{
  std::string text(base64_encoded_size(static_cast<std::size_t>(last - first)),
                   '\0');
  base64_encode(first, last, &text[0]);
  return text;
}

std::string base64_encode_to_string(std::vector<uint8_t> const& bytes)
{
  return base64_encode_to_string(bytes.data(), bytes.data() + bytes.size());
}

void base64_decode_to_vector(char const* first, char const* last,
                             std::vector<uint8_t>& out)
{
  // The decoded bytes are appended, so the room is counted on top of what `out` already holds.
  // Four characters give three bytes, and the extra 3 covers an incomplete last group.
  out.reserve(out.size() + static_cast<std::size_t>(last - first) / 4 * 3 + 3);
  base64_decode(first, last, std::back_inserter(out));
}

void base64_decode_to_vector(std::string const& text,
                             std::vector<uint8_t>& out)
{
  base64_decode_to_vector(text.data(), text.data() + text.size(), out);
}

// -- decimal ----------------------------------------------------------------

std::string to_decimal_u32(uint32_t value)
{
  char buffer[decimal_chars_u32];
  char* digits = to_decimal_chars_u32(value, buffer);
  // The digits sit at the end of the buffer, not at its start, and have no terminator: the text
  // runs from the returned pointer to the buffer's end.
  return std::string(digits, buffer + decimal_chars_u32);
}

std::string to_decimal_u64(uint64_t value)
{
  char buffer[decimal_chars_u64];
  char* digits = to_decimal_chars_u64(value, buffer);
  return std::string(digits, buffer + decimal_chars_u64);
}

char* to_decimal_chars_u32(uint32_t value, char (&buffer)[decimal_chars_u32])
{
  return decimal_chars_before(value, buffer + decimal_chars_u32);
}

char* to_decimal_chars_u64(uint64_t value, char (&buffer)[decimal_chars_u64])
{
  return decimal_chars_before(value, buffer + decimal_chars_u64);
}

std::string single_digit_decimal(uint32_t val)
{
  TROV_ASSERT(val < 10);
  return std::string(1, static_cast<char>('0' + val));
}

std::string double_digit_decimal(uint8_t val)
{
  TROV_ASSERT(val < 100);
  // The pair for `val` starts at 2 * val, so 7 reads offset 14 and gives "07". The check above
  // keeps the offset inside the table.
  return std::string(decimal_pairs.chars_ + 2 * val, 2);
}

uint32_t parse_uint32(char const* first, char const* last)
{
  return parse_unsigned<uint32_t>(first, last);
}

uint32_t parse_uint32(std::string const& text)
{
  return parse_uint32(text.data(), text.data() + text.size());
}

uint64_t parse_uint64(char const* first, char const* last)
{
  return parse_unsigned<uint64_t>(first, last);
}

uint64_t parse_uint64(std::string const& text)
{
  return parse_uint64(text.data(), text.data() + text.size());
}

// Differs from parse_uint32 only in the failure code, TROV_400 in place of TROV_415.
uint32_t parse_request_uint32(char const* first, char const* last)
{
  return parse_unsigned<uint32_t>(first, last, TROV_400);
}

uint64_t parse_request_uint64(char const* first, char const* last)
{
  return parse_unsigned<uint64_t>(first, last, TROV_400);
}

std::string format_byte_size(uint64_t bytes)
{
  static char const units[] = " KMGTP";
  unsigned divisions = 0;
  // Divides by 1000 while five or more digits remain, rounding down: 9999 stays "9999 bytes",
  // 10000 becomes "10 KB" and 1234567 becomes "1234 KB". The limit of 5 keeps the index inside
  // `units`; the largest 64-bit value ends there as "18446 PB".
  while(bytes >= 10000 && divisions < 5)
  {
    bytes /= 1000;
    ++divisions;
  }
  std::string text = to_decimal_u64(bytes);
  if(divisions == 0)
  {
    text += " bytes";
  }
  else
  {
    text += ' ';
    text += units[divisions];
    text += 'B';
  }
  return text;
}

// -- four-character codes ---------------------------------------------------

std::string fourcc_to_string(uint32_t code)
{
  std::string text(4, ' ');
  for(unsigned i = 0; i != 4; ++i)
  {
    // The first character is the highest byte: 0x61766331 gives "avc1". A single byte outside
    // printable ASCII turns the whole code into hexadecimal, with all eight digits kept, as in
    // "0x00000001".
    unsigned char const c = static_cast<unsigned char>(code >> (24 - 8 * i));
    if(c < 0x20 || c > 0x7e)
      return "0x" + encode_u32(code, encode_lower_case);
    text[i] = static_cast<char>(c);
  }
  return text;
}

uint32_t fourcc_from_string(char const* first, char const* last)
{
  if(last - first > 4)
    throw exception(TROV_400, "not a fourcc code");
  uint32_t code = 0;
  for(int i = 0; i != 4; ++i)
  {
    // Short codes are padded with spaces on the right, so "mp4" becomes 0x6D703420 and an empty
    // text 0x20202020.
    unsigned char const c =
      first != last ? static_cast<unsigned char>(*first++) : ' ';
    code = (code << 8) | c;
  }
  return code;
}

uint32_t fourcc_from_string(std::string const& text)
{
  return fourcc_from_string(text.data(), text.data() + text.size());
}

// -- strings and paths ------------------------------------------------------

std::string to_lower_ascii(std::string_view text)
{
  std::string result(text);
  for(char& c : result)
    c = to_lower_ascii(c);
  return result;
}

bool iequals(std::string_view lhs, std::string_view rhs)
{
  // With equal sizes the prefix test covers the whole text.
  return lhs.size() == rhs.size() && istarts_with(lhs, rhs);
}

bool istarts_with(std::string_view text, std::string_view prefix)
{
  // This check must come first, because the loop indexes `text` up to the size of `prefix`.
  if(text.size() < prefix.size())
    return false;
  for(std::size_t i = 0; i != prefix.size(); ++i)
  {
    if(to_lower_ascii(text[i]) != to_lower_ascii(prefix[i]))
      return false;
  }
  return true;
}

char const* trim_left(char const* first, char const* last)
{
  while(first != last && is_blank(*first))
    ++first;
  return first;
}

char const* trim_right(char const* first, char const* last)
{
  // Looks at the byte before `last`, so the bound is tested first. A range of blanks only shrinks
  // to an empty one at `first`.
  while(last != first && is_blank(last[-1]))
    --last;
  return last;
}

std::vector<std::string> split(char const* first, char const* last,
                               char delimiter)
{
  std::vector<std::string> pieces;
  for_each_piece(first, last, delimiter,
                 [&pieces](char const* b, char const* e) {
                   pieces.emplace_back(b, e);
                 });
  return pieces;
}

std::vector<std::string> split(std::string const& text, char delimiter)
{
  return split(text.data(), text.data() + text.size(), delimiter);
}

// Folds "." and ".." while splitting: "a/./b/../c" gives a, c. A leading '/' gives an empty first
// segment, which marks an absolute path, and a trailing '/' leaves no trace.
std::vector<std::string> split_path_segments(char const* first,
                                             char const* last)
{
  std::vector<std::string> segments;
  for_each_piece(first, last, '/',
                 [&segments](char const* b, char const* e) {
                   std::size_t const size = static_cast<std::size_t>(e - b);
                   if(size == 1 && b[0] == '.')
                     return;
                   // A ".." removes the segment before it, unless there is none or that one is
                   // itself a kept "..". So "../../a" keeps both steps. The empty root segment can
                   // be removed too, which rooted_path_segments guards against.
                   if(size == 2 && b[0] == '.' && b[1] == '.' &&
                      !segments.empty() && segments.back() != "..")
                   {
                     segments.pop_back();
                     return;
                   }
                   segments.emplace_back(b, e);
                 });
  return segments;
}

std::string basename(std::string const& path)
{
  std::string::size_type pos = last_separator(path);
  // A path that ends in a separator gives an empty name.
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string dirname(std::string const& path)
{
  std::string::size_type pos = last_separator(path);
  return pos == std::string::npos ? std::string(".") : path.substr(0, pos);
}

// Searches backwards and stops at the first '/', so the dot in "a.b/c" is not taken for an
// extension. Returns `end` when there is none, which makes [begin, result) the path without
// extension in either case.
char const* find_extension(char const* begin, char const* end)
{
  for(char const* p = end; p != begin;)
  {
    --p;
    if(*p == '.')
      return p;
    if(*p == '/')
      break;
  }
  return end;
}

std::string replace_extension(std::string const& path,
                              std::string const& extension)
{
  char const* begin = path.data();
  char const* dot = find_extension(begin, begin + path.size());
  // Without an extension `dot` is the end of the path, so the new one is simply appended: "a/b"
  // with ".mp4" gives "a/b.mp4". The dot itself must be part of `extension`.
  std::string result(begin, dot);
  result += extension;
  return result;
}

std::string truncate_with_ellipsis(std::string const& text, std::size_t n)
{
  if(!needs_ellipsis(text.size(), n))
    return text;
  std::string result(text, 0, n - 3);
  result += "...";
  return result;
}

std::string truncate_with_ellipsis_move(std::string&& text, std::size_t n)
{
  if(needs_ellipsis(text.size(), n))
  {
    text.resize(n - 3);
    text += "...";
  }
  // `text` has a name and so is an lvalue here; the move hands its buffer to the result without
  // relying on the language version to do so.
  return std::move(text);
}

// -- bits -------------------------------------------------------------------

uint32_t popcount32(uint32_t v)
{
  return static_cast<uint32_t>(__builtin_popcount(v));
}

uint32_t popcount8(uint32_t v)
{
  // Bits above the low eight are masked off: 0x1ff counts 8, not 9.
  return popcount32(v & 0xff);
}

// Swaps neighbouring bits, then pairs, groups of four, bytes and finally the two halves. The value
// 1 moves through 2, 8, 0x80 and 0x8000 to 0x80000000. Each mask selects the lower part of every
// group, so the two shifted halves never overlap.
uint32_t reverse_bits32(uint32_t v)
{
  v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
  v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
  v = ((v >> 4) & 0x0f0f0f0fu) | ((v & 0x0f0f0f0fu) << 4);
  v = ((v >> 8) & 0x00ff00ffu) | ((v & 0x00ff00ffu) << 8);
  return (v >> 16) | (v << 16);
}

} // namespace trov
