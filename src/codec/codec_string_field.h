#ifndef QUILLON_CODEC_CODEC_STRING_FIELD_H
#define QUILLON_CODEC_CODEC_STRING_FIELD_H

// The two-digit fields of the dotted codec strings (vp09.*, av01.*).

#include "core/mp4_util.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace trov {

/// Two decimal digits of a field (double_digit_decimal); a value that does
/// not fit 8 bits is clamped so that the digit-count check rejects it
/// instead of wrapping.
inline std::string two_digit_field(uint32_t value)
{
  return double_digit_decimal(static_cast<uint8_t>(std::min<uint32_t>(value, 0xff)));
}

/// Each of `values` after a dot, as two_digit_field writes it.
inline void append_two_digit_fields(std::string& text, std::initializer_list<uint32_t> values)
{
  for(uint32_t const value : values)
  {
    text += '.';
    text += two_digit_field(value);
  }
}

} // namespace trov

#endif
