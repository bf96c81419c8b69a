#ifndef QUILLON_INPUT_M3U8_ATTRIBUTE_LIST_H
#define QUILLON_INPUT_M3U8_ATTRIBUTE_LIST_H

// The attribute lists of playlist tags (NAME=value,NAME="quoted value") and
// the converters of their value kinds.

#include "core/mp4_types.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace trov {
namespace hls {

/// Receives the attributes of a list with the value as written.
struct on_raw_attribute_t
{
  virtual ~on_raw_attribute_t() = default;

  /// `value` is the unquoted text, `raw_value` the text as written (with
  /// its quotes when quoted).
  virtual void handle(std::string const& name, std::string const& value,
                      std::string const& raw_value) = 0;
};

/// Calls `handler` for each attribute of the list [first, last), in order.
/// A name runs to the next '=' (leading blanks, CR and LF skipped; not
/// trimmed on the right; may be empty). A quoted value runs to the next
/// '"', without escapes, so a ',' inside quotes belongs to the value; text
/// between a closing quote and the next ',' is skipped. A trailing ',' ends
/// the list. Fails with TROV_500 "Invalid attribute list" when a name has
/// no '=' and "Invalid quoted attribute" when a quote is not closed.
void parse_attribute_list(char const* first, char const* last,
                          on_raw_attribute_t& handler);

/// The value split at every ',' (no trimming, empty pieces kept, an empty
/// last piece dropped).
std::vector<std::string> parse_codecs(std::string const& value);

/// Width and height of WIDTHxHEIGHT (split at the first lower-case 'x'),
/// both unsigned 32-bit decimals. Fails with TROV_500 "Invalid RESOLUTION"
/// without an 'x'; bad digits fail as trov::parse_uint32 does.
std::pair<uint32_t, uint32_t> parse_resolution(std::string const& value);

/// A frame rate written as a time value in seconds ("25", "29.970"),
/// reduced: 29.970 gives 2997/100.
frac32_t parse_frame_rate(std::string const& value);

/// The IV of a key tag: "0x" or "0X" and 32 hexadecimal digits. Fails with
/// TROV_500 "Invalid IV" for another length or prefix, and with "Illegal
/// uint128_t hex16 string" for a character that is not a digit.
uint128_t parse_iv(std::string const& value);

/// KEYFORMATVERSIONS: unsigned 32-bit decimals separated by '/' ("1/2/5").
/// An empty value or piece fails with TROV_415 "Invalid KEYFORMATVERSIONS",
/// a bad digit as trov::parse_uint32 does.
std::vector<uint32_t> parse_keyformatversions(std::string const& value);

/// A byte range n@o of EXT-X-MAP: n (unsigned 32-bit decimal) and o
/// (unsigned 64-bit decimal) as (size, offset). Fails with TROV_500
/// "BYTERANGE misses @" without the '@'.
std::pair<uint64_t, uint64_t> parse_map_byterange(std::string const& value);

} // namespace hls
} // namespace trov

#endif
