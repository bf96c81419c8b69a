/*
 * Decodes AMF0 bytes into a tree of values that own their children, prints such trees and reads
 * typed values out of them. amf0_read_value sets a reader on the caller's bytes; the reader picks
 * a branch by marker byte and calls itself for the members of objects and arrays, passing a
 * growing depth. Markers that carry no value kept here come back as a null pointer, which is why
 * the printing and access functions accept null. Malformed bytes end in an exception, never in
 * null.
 */
#include "codec/amf0.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"

#include <cstring>
#include <ostream>

namespace trov {

namespace {

// Deep enough for any real header or metadata; shallow enough that crafted
// bytes cannot exhaust the stack.
constexpr int amf0_max_depth = 64;

// Every malformed value fails alike: the bytes are a client's or a file's
// mistake, whatever part of them is wrong.
[[noreturn]] void throw_invalid_amf0()
{
  throw exception(TROV_415, "Invalid AMF0 value");
}

void check_amf0(bool ok)
{
  if(!ok)
    throw_invalid_amf0();
}

// The bits are copied rather than the pointer cast, since p may be unaligned and a cast would
// break aliasing rules. The bits 0x3ff0000000000000 give 1.0.
double amf0_double_at(uint8_t const* p)
{
  uint64_t const bits = read_64(p);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void print_amf0_or_null(std::ostream& os, amf0_ptr_t const& value)
{
  if(value)
    value->print(os);
  else
    os << "null";
}

// A cursor over bytes it does not own; they must outlive the reader, but not the values, whose
// text is copied.
class amf0_reader_t
{
public:
  amf0_reader_t(uint8_t const* first, uint8_t const* last)
    : p_(first), last_(last)
  {
  }

  uint8_t const* position() const { return p_; }

  amf0_ptr_t read_value(int depth)
  {
    // Checked before the marker is read, so nesting stops with an exception at depth 65; the
    // outermost value has depth 0.
    check_amf0(depth <= amf0_max_depth);
    uint8_t const marker = *take(1);
    switch(marker)
    {
    case amf0_number:
      return std::make_unique<amf0_number_t>(
        amf0_double_at(take(8)));
    case amf0_boolean:
      return std::make_unique<amf0_boolean_t>(
        *take(1) != 0);
    case amf0_string:
    case amf0_long_string:
      // The marker is kept as the value's type, so short and long strings stay distinguishable
      // afterwards.
      return std::make_unique<amf0_string_t>(marker, take_text(marker));
    case amf0_object:
    case amf0_ecma_array:
      return read_object(marker, depth);
    case amf0_strict_array:
      return read_strict_array(depth);
    case amf0_reference:
      return std::make_unique<amf0_reference_t>(
        read_16(take(2)));
    case amf0_date:
    {
      // Eight bytes of time and two of time zone are taken in one step, so a truncated date fails
      // before either is decoded.
      uint8_t const* const at = take(10);
      return std::make_unique<amf0_date_t>(amf0_double_at(at), read_16(at + 8));
    }
    case amf0_null:
    case amf0_undefined:
    case amf0_unsupported:
      return nullptr;
    case amf0_xml_document:
      // The inner take reads the length, the outer one steps over the text.
      take(read_32(take(4)));
      return nullptr;
    case amf0_typed_object:
    {
      // A typed object states no total length, so its properties have to be decoded to find its
      // end; they are then dropped.
      amf0_object_t skipped(amf0_object);
      take(read_16(take(2)));
      read_properties(skipped.properties_, depth + 1);
      return nullptr;
    }
    default: // movie clip, record set, object end out of place, AMF3 switch
      throw_invalid_amf0();
    }
  }

private:
  uint8_t const* take(uint64_t size)
  {
    // Compares with the bytes left instead of advancing first, so a huge length cannot push the
    // pointer past the end. On failure the position does not move.
    check_amf0(size <= static_cast<uint64_t>(last_ - p_));
    uint8_t const* const at = p_;
    p_ += size;
    return at;
  }

  // Also used for property names, which have a 16-bit length but no marker of their own.
  std::string take_text(uint32_t marker)
  {
    bool const is_long = marker == amf0_long_string;
    uint32_t const size =
      is_long ? read_32(take(4))
              : read_16(take(2));
    uint8_t const* const at = take(size);
    return std::string(reinterpret_cast<char const*>(at), size);
  }

  amf0_ptr_t read_object(uint32_t marker, int depth)
  {
    auto object = std::make_unique<amf0_object_t>(marker);
    if(marker == amf0_ecma_array)
      take(4); // a hint; the end marker ends it
    read_properties(object->properties_, depth + 1);
    return object;
  }

  // Name / value pairs up to the empty name and the object-end marker.
  void read_properties(amf0_properties_t& properties, int depth)
  {
    for(;;)
    {
      check_amf0(last_ - p_ >= 2);
      std::string name = take_text(amf0_string);
      if(name.empty())
        break;
      amf0_ptr_t value = read_value(depth);
      // Appended in order of arrival, without looking for an equal name already there.
      properties.emplace_back(std::move(name), std::move(value));
    }
    // An object thus ends with the bytes 00 00 09; an empty name followed by anything else is
    // malformed.
    check_amf0(p_ != last_ && *p_ == amf0_object_end);
    ++p_;
  }

  amf0_ptr_t read_strict_array(int depth)
  {
    auto array = std::make_unique<amf0_strict_array_t>();
    uint32_t count = read_32(take(4));
    // Each value takes at least its marker byte: a count larger than the
    // bytes left fails on the way, having reserved no more than they hold.
    array->values_.reserve(
      std::min<uint64_t>(count, static_cast<uint64_t>(last_ - p_)));
    for(; count != 0; --count)
      array->values_.push_back(read_value(depth + 1));
    return array;
  }

  // Stays at or before last_, which keeps the differences taken from it non-negative.
  uint8_t const* p_;
  uint8_t const* last_;
};

// The type check is what makes the static_cast in the callers valid. The message is the caller's,
// so the failure tells which type was expected.
amf0_t const& amf0_expect(amf0_t const* value, uint32_t type,
                          char const* message)
{
  if(value == nullptr || value->get_type() != type)
    throw exception(TROV_415, message);
  return *value;
}

} // namespace

void amf0_number_t::print(std::ostream& os) const { os << value_; }

void amf0_boolean_t::print(std::ostream& os) const { os << value_; }

void amf0_string_t::print(std::ostream& os) const { os << value_; }

void amf0_reference_t::print(std::ostream& os) const { os << value_; }

void amf0_object_t::print(std::ostream& os) const
{
  for(auto const& property : properties_)
  {
    os << property.first << ": ";
    print_amf0_or_null(os, property.second);
    os << '\n';
  }
}

void amf0_strict_array_t::print(std::ostream& os) const
{
  for(std::size_t i = 0; i != values_.size(); ++i)
  {
    os << '[' << i << "]: ";
    print_amf0_or_null(os, values_[i]);
  }
}

void amf0_date_t::print(std::ostream& os) const
{
  os << time_ << '(' << time_zone_ << ")\n";
}

amf0_ptr_t amf0_read_value(uint8_t const*& first, uint8_t const* last)
{
  amf0_reader_t reader(first, last);
  amf0_ptr_t value = reader.read_value(0);
  // Reached only on success: after an exception the caller's pointer is unchanged. Because it
  // advances, repeated calls read consecutive values.
  first = reader.position();
  return value;
}

// Lenient, unlike the boolean and number getters: null or another type gives an empty string
// instead of an exception.
std::string amf0_get_string(amf0_t const* value)
{
  bool const is_string =
    value != nullptr && (value->get_type() == amf0_string ||
                         value->get_type() == amf0_long_string);
  return is_string ? static_cast<amf0_string_t const*>(value)->value_
                   : std::string();
}

bool amf0_get_boolean(amf0_t const* value)
{
  return static_cast<amf0_boolean_t const&>(
           amf0_expect(value, amf0_boolean, "expected boolean marker"))
    .value_;
}

double amf0_get_number(amf0_t const* value)
{
  return static_cast<amf0_number_t const&>(
           amf0_expect(value, amf0_number, "expected number marker"))
    .value_;
}

uint32_t amf0_get_integer(amf0_t const* value)
{
  double const number = amf0_get_number(value);
  // Converting a double outside the target's range is undefined, so the range is tested first. 3.9
  // gives 3, while -1 and 4294967296 give 0.
  bool const fits = number >= 0 && number < 4294967296.0; // false for NaN
  return fits ? static_cast<uint32_t>(number) : 0;
}

// The result points into the value and is valid only while that value lives. Null means there is
// no property list, as opposed to an empty one.
amf0_properties_t const* amf0_get_properties(amf0_t const* value)
{
  bool const has_properties =
    value != nullptr && (value->get_type() == amf0_object ||
                         value->get_type() == amf0_ecma_array);
  return has_properties ? &static_cast<amf0_object_t const*>(value)->properties_
                        : nullptr;
}

} // namespace trov
