/*
 * Splits attribute lists into names and values and converts single values to numbers, fractions,
 * IVs and byte ranges. parse_attribute_list walks the text once and hands each pair to the
 * caller's handler as soon as it is read, so the pairs before a bad one have already been
 * delivered when it throws. The converters share no state and work on the unquoted value that a
 * handler receives.
 */
#include "input/m3u8_attribute_list.h"

#include "core/mp4_exception.h"
#include "core/mp4_time.h"
#include "core/mp4_util.h"

#include <algorithm>
#include <limits>

// Every check here is about playlist text from outside, so the failures
// carry TROV_415 (bad input), never the internal-error code.

namespace trov {
namespace hls {

namespace {

bool is_list_blank(char c)
{
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

void parse_attribute_list(char const* first, char const* last,
                          on_raw_attribute_t& handler)
{
  // The list A=1,B="x,y" gives A with 1, then B with x,y and the same text in its quotes as the
  // raw value. An empty list calls nothing.
  while(first < last)
  {
    while(first != last && is_list_blank(*first))
      ++first;
    char const* const separator = std::find(first, last, '=');
    TROV_ASSERT_WHERE(TROV_415, separator != last, "Invalid attribute list");
    std::string const name(first, separator);

    char const* const value_begin = separator + 1;
    char const* raw_end = nullptr;
    std::string value;
    std::string raw_value;
    if(value_begin != last && *value_begin == '"')
    {
      char const* const stripped_value_end =
        std::find(value_begin + 1, last, '"');
      // The search starts after the opening quote, so a pair of quotes gives an empty value, while
      // an opening quote at the very end of the list fails here.
      TROV_ASSERT_WHERE(TROV_415, stripped_value_end != last,
                        "Invalid quoted attribute");
      value.assign(value_begin + 1, stripped_value_end);
      raw_end = stripped_value_end + 1;
      raw_value.assign(value_begin, raw_end);
    }
    else
    {
      raw_end = std::find(value_begin, last, ',');
      value.assign(value_begin, raw_end);
      raw_value = value;
    }

    handler.handle(name, value, raw_value);

    // Text between a closing quote and the next comma is not part of any
    // attribute.
    char const* const comma = std::find(raw_end, last, ',');
    // An unquoted value ended at this same comma, or at the end of the list.
    if(comma == last)
      break;
    first = comma + 1;
  }
}

std::vector<std::string> parse_codecs(std::string const& value)
{
  return split(value, ',');
}

std::pair<uint32_t, uint32_t> parse_resolution(std::string const& value)
{
  char const* const first = value.data();
  char const* const last = first + value.size();
  char const* const separator = std::find(first, last, 'x');
  TROV_ASSERT_WHERE(TROV_415, separator != last, "Invalid RESOLUTION");
  return {parse_uint32(first, separator), parse_uint32(separator + 1, last)};
}

frac32_t parse_frame_rate(std::string const& value)
{
  char const* first = value.data();
  uint64_t x = read_time(first, value.data() + value.size(), 0);
  // read_time counts in millionths, so "25" arrives as 25000000 and reduces to 25/1. The reduced
  // denominator divides 1000000 and fits 32 bits, which leaves the numerator to check.
  uint64_t y = 1000000;
  reduce_fraction_u64_u64(x, y);
  // The reduced terms of a rate that frac32_t cannot hold would be cut.
  TROV_ASSERT_WHERE(TROV_415, x <= std::numeric_limits<uint32_t>::max(),
                    "Invalid FRAME-RATE");
  frac32_t rate;
  rate.x_ = static_cast<uint32_t>(x);
  rate.y_ = static_cast<uint32_t>(y);
  return rate;
}

uint128_t parse_iv(std::string const& stripped_value)
{
  std::size_t const stripped_value_size = stripped_value.size();
  // Prefix and digits together make 34 characters; testing the length first keeps the reads below
  // inside the string.
  TROV_ASSERT_WHERE(TROV_415, stripped_value_size == 34, "Invalid IV");
  TROV_ASSERT_WHERE(TROV_415,
                    stripped_value[0] == '0' &&
                      (stripped_value[1] == 'x' || stripped_value[1] == 'X'),
                    "Invalid IV");
  char const* const digits = stripped_value.data() + 2;
  try
  {
    return uint128_t::uint128_t_from_hex(digits, digits + 32);
  }
  catch(exception const& e)
  {
    // A bad digit is bad input, not an internal failure.
    throw exception(TROV_415, e.what());
  }
}

std::vector<uint32_t> parse_keyformatversions(std::string const& value)
{
  std::vector<uint32_t> versions;
  char const* first = value.data();
  char const* const last = first + value.size();
  // Every piece is read, the last one too when it is empty ("1/" fails).
  for(;;)
  {
    char const* const slash = std::find(first, last, '/');
    // For "1/2" the first round reads 1 and moves past the slash; the second finds no slash, reads
    // 2 and returns.
    TROV_ASSERT_WHERE(TROV_415, slash != first, "Invalid KEYFORMATVERSIONS");
    versions.push_back(parse_uint32(first, slash));
    if(slash == last)
      return versions;
    first = slash + 1;
  }
}

std::pair<uint64_t, uint64_t> parse_map_byterange(std::string const& value)
{
  char const* const first = value.data();
  char const* const last = first + value.size();
  char const* const offset = std::find(first, last, '@');
  TROV_ASSERT_WHERE(TROV_415, offset != last, "BYTERANGE misses @");
  // "720@100" gives size 720 and offset 100.
  return {parse_uint32(first, offset), parse_uint64(offset + 1, last)};
}

} // namespace hls
} // namespace trov
