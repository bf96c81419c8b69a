#ifndef QUILLON_CORE_MP4_TYPES_H
#define QUILLON_CORE_MP4_TYPES_H

#include "core/mp4_exception.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace trov {

/// A value that may be absent. Unlike std::optional, reading an absent
/// value through `*` or `->` is a checked failure (TROV_500, condition
/// "alive_"), never undefined behaviour.
template<class T>
class optional : public std::optional<T>
{
public:
  using std::optional<T>::optional;
  using std::optional<T>::operator=;

  optional() = default;
  optional(std::optional<T> const& other) : std::optional<T>(other) {}
  optional(std::optional<T>&& other) : std::optional<T>(std::move(other)) {}

  T& operator*() & { check(); return std::optional<T>::operator*(); }
  T const& operator*() const& { check(); return std::optional<T>::operator*(); }
  T&& operator*() && { check(); return std::move(std::optional<T>::operator*()); }
  T* operator->() { check(); return std::optional<T>::operator->(); }
  T const* operator->() const { check(); return std::optional<T>::operator->(); }

private:
  void check() const
  {
    bool const alive_ = this->has_value();
    if(!alive_)
      throw_assertion(TROV_500, __FILE__, __LINE__, "trov::optional", "alive_");
  }
};

// ---------------------------------------------------------------------------
// 128-bit values (key ids, keys, IVs, UUIDs)
// ---------------------------------------------------------------------------

/// An unsigned 128-bit value: high_ * 2^64 + low_. As bytes (in boxes and
/// in base64 text) it is 16 bytes big-endian, the high half's most
/// significant byte first. Compared by value.
struct uint128_t
{
  uint64_t high_ = 0;
  uint64_t low_ = 0;

  constexpr uint128_t() = default;
  constexpr uint128_t(uint64_t high, uint64_t low) : high_(high), low_(low) {}

  /// The value of exactly 32 hexadecimal digits [first, last), the first 16
  /// being the high half. Another length fails the check
  /// "last - first == 32" (with "Illegal uint128_t hex16 string" in the
  /// function's place); a character that is not a hexadecimal digit fails the
  /// digit check of trov::hex_digit_value.
  static uint128_t uint128_t_from_hex(char const* first, char const* last);
};

constexpr bool operator==(uint128_t const& a, uint128_t const& b)
{
  return a.high_ == b.high_ && a.low_ == b.low_;
}

constexpr bool operator!=(uint128_t const& a, uint128_t const& b)
{
  return !(a == b);
}

constexpr bool operator<(uint128_t const& a, uint128_t const& b)
{
  return a.high_ < b.high_ || (a.high_ == b.high_ && a.low_ < b.low_);
}

constexpr bool operator>(uint128_t const& a, uint128_t const& b)
{
  return b < a;
}

constexpr bool operator<=(uint128_t const& a, uint128_t const& b)
{
  return !(b < a);
}

constexpr bool operator>=(uint128_t const& a, uint128_t const& b)
{
  return !(a < b);
}

/// 32 hexadecimal digits, most significant first; flag 1
/// (trov::encode_lower_case) gives lower-case digits, else upper case.
std::string uint128_to_hex(uint128_t const& value, uint32_t flags = 0);

/// The 36-character UUID text: groups of 8, 4, 4, 4 and 12 upper-case
/// hexadecimal digits joined by '-', most significant first.
std::string uint128_to_uuid(uint128_t const& value);

/// The 24-character base64 text of the 16 big-endian bytes.
std::string uint128_to_base64(uint128_t const& value);

/// The value of 16 bytes read big-endian.
uint128_t read_uint128(uint8_t const* bytes);

/// Writes the 16 big-endian bytes of `value` to `bytes` and returns the end
/// of the written bytes.
uint8_t* write_uint128(uint8_t* bytes, uint128_t const& value);

/// `value` in GUID byte order, the order PlayReady writes key ids in: the
/// first four bytes reversed, the next two reversed, the next two reversed,
/// the last eight unchanged. Its own inverse.
uint128_t guid_byte_order(uint128_t const& value);

/// The value of the UUID text [first, last): 36 characters, optionally inside
/// one pair of braces; the characters at positions 8, 13, 18 and 23 are not
/// examined. Any other length throws TROV_415 "Invalid uuid (" + the text
/// without braces + ")"; a character that is not a hexadecimal digit fails
/// the digit check of trov::hex_digit_value.
uint128_t uuid_to_uint128(char const* first, char const* last);

/// uuid_to_uint128() of a zero-terminated text.
uint128_t uuid_to_uint128_ntbs(char const* text);

// ---------------------------------------------------------------------------
// Fractions
// ---------------------------------------------------------------------------

namespace detail {

/// Divides both terms by their greatest common divisor (Euclid); a zero
/// numerator gives 0/1 and a non-zero numerator over 0 gives 1/0.
template<class N, class D>
constexpr void reduce_terms(N& x, D& y)
{
  static_assert(std::is_unsigned<N>::value && std::is_unsigned<D>::value,
                "fraction terms are unsigned");
  if(x == 0)
  {
    y = 1;
    return;
  }
  uint64_t a = x;
  uint64_t b = y;
  while(b != 0)
  {
    uint64_t const r = a % b;
    a = b;
    b = r;
  }
  x = static_cast<N>(x / a);
  y = static_cast<D>(y / a);
}

} // namespace detail

/// A fraction x_ / y_ (frame rates, aspect ratios, durations and times in
/// seconds). Made from a numerator and a denominator it is reduced; the
/// default is 0/1.
template<class N, class D>
struct fraction_t
{
  N x_;
  D y_;

  constexpr fraction_t() : x_(0), y_(1) {}

  constexpr fraction_t(N x, D y) : x_(x), y_(y)
  {
    detail::reduce_terms(x_, y_);
  }

  /// The largest value, x_ at its maximum over 1 (a "not set yet" marker).
  static constexpr fraction_t max()
  {
    fraction_t f;
    f.x_ = std::numeric_limits<N>::max();
    return f;
  }
};

/// Fractions compare by value: exact cross products in 128 bits.
template<class N, class D>
bool operator==(fraction_t<N, D> const& a, fraction_t<N, D> const& b)
{
  using wide = unsigned __int128;
  return static_cast<wide>(a.x_) * b.y_ == static_cast<wide>(b.x_) * a.y_;
}

template<class N, class D>
bool operator!=(fraction_t<N, D> const& a, fraction_t<N, D> const& b)
{
  return !(a == b);
}

template<class N, class D>
bool operator<(fraction_t<N, D> const& a, fraction_t<N, D> const& b)
{
  using wide = unsigned __int128;
  return static_cast<wide>(a.x_) * b.y_ < static_cast<wide>(b.x_) * a.y_;
}

template<class N, class D>
bool operator>(fraction_t<N, D> const& a, fraction_t<N, D> const& b)
{
  return b < a;
}

template<class N, class D>
bool operator<=(fraction_t<N, D> const& a, fraction_t<N, D> const& b)
{
  return !(b < a);
}

template<class N, class D>
bool operator>=(fraction_t<N, D> const& a, fraction_t<N, D> const& b)
{
  return !(a < b);
}

/// Two unsigned 32-bit terms (frame rates, aspect ratios).
using frac32_t = fraction_t<uint32_t, uint32_t>;

/// A 64-bit numerator over a 32-bit denominator (times and durations).
using frac64_t = fraction_t<uint64_t, uint32_t>;

/// Reduces in place: 0/d becomes 0/1, x/0 (x > 0) becomes 1/0, otherwise
/// both terms are divided by their greatest common divisor.
void reduce_fraction_u32_u32(frac32_t& f);

/// reduce_fraction_u32_u32() of a frac64_t.
void reduce_fraction_u64_u32(frac64_t& f);

/// The same reduction of a 64-bit numerator and a 64-bit denominator.
void reduce_fraction_u64_u64(uint64_t& x, uint64_t& y);

/// The number of whole durations in a time:
/// (time.x_ * duration.y_) / (time.y_ * duration.x_), both products in 64
/// bits, rounding down. A zero divisor fails the check "y".
uint64_t time_to_sequence(frac64_t const& time, frac32_t const& duration);

/// The number of bits needed to write the numbers 0 to n - 1: 0 for 1, 1 for
/// 2, 2 for 3 and 4, ...; 32 for 0 (taken as 2^32).
uint32_t ceil_log2(uint32_t n);

} // namespace trov

#endif
