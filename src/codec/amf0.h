#ifndef QUILLON_CODEC_AMF0_H
#define QUILLON_CODEC_AMF0_H

// AMF0 values as HDS manifests, FLV script data and Adobe Access headers
// carry them. The bytes are outside input: every length is checked against
// the bytes it lies in, nesting is bounded, and a malformed value fails with
// TROV_415, never a read past the end.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace trov {

/// AMF0 type markers.
enum amf0_marker_t : uint8_t
{
  amf0_number = 0x00,
  amf0_boolean = 0x01,
  amf0_string = 0x02,
  amf0_object = 0x03,
  amf0_movieclip = 0x04,
  amf0_null = 0x05,
  amf0_undefined = 0x06,
  amf0_reference = 0x07,
  amf0_ecma_array = 0x08,
  amf0_object_end = 0x09,
  amf0_strict_array = 0x0a,
  amf0_date = 0x0b,
  amf0_long_string = 0x0c,
  amf0_unsupported = 0x0d,
  amf0_recordset = 0x0e,
  amf0_xml_document = 0x0f,
  amf0_typed_object = 0x10
};

/// One AMF0 value that holds something; the kinds below derive from it.
/// Null, undefined and the other markers without a value read as an empty
/// pointer.
class amf0_t
{
public:
  explicit amf0_t(uint32_t type) : type_(type) {}
  virtual ~amf0_t() = default;
  amf0_t(amf0_t const&) = delete;
  amf0_t& operator=(amf0_t const&) = delete;

  /// The marker the value was read from.
  uint32_t get_type() const { return type_; }

  /// The value as text (containers one pair or element at a time).
  virtual void print(std::ostream& os) const = 0;

private:
  uint32_t type_;
};

using amf0_ptr_t = std::unique_ptr<amf0_t>;

/// (name, value) pairs in input order; a value may be empty.
using amf0_properties_t = std::vector<std::pair<std::string, amf0_ptr_t>>;

struct amf0_number_t : amf0_t
{
  explicit amf0_number_t(double value) : amf0_t(amf0_number), value_(value) {}
  void print(std::ostream& os) const override;
  double value_;
};

struct amf0_boolean_t : amf0_t
{
  explicit amf0_boolean_t(bool value) : amf0_t(amf0_boolean), value_(value) {}
  void print(std::ostream& os) const override;
  bool value_;
};

/// A string or a long string (the type tells which).
struct amf0_string_t : amf0_t
{
  amf0_string_t(uint32_t type, std::string value)
    : amf0_t(type), value_(std::move(value))
  {
  }
  void print(std::ostream& os) const override;
  std::string value_;
};

struct amf0_reference_t : amf0_t
{
  explicit amf0_reference_t(uint32_t value)
    : amf0_t(amf0_reference), value_(value)
  {
  }
  void print(std::ostream& os) const override;
  uint32_t value_;
};

/// An object or an ECMA array (the type tells which).
struct amf0_object_t : amf0_t
{
  explicit amf0_object_t(uint32_t type) : amf0_t(type) {}
  void print(std::ostream& os) const override;
  amf0_properties_t properties_;
};

struct amf0_strict_array_t : amf0_t
{
  amf0_strict_array_t() : amf0_t(amf0_strict_array) {}
  void print(std::ostream& os) const override;
  std::vector<amf0_ptr_t> values_;
};

struct amf0_date_t : amf0_t
{
  amf0_date_t(double time, uint32_t time_zone)
    : amf0_t(amf0_date), time_(time), time_zone_(time_zone)
  {
  }
  void print(std::ostream& os) const override;
  double time_; // milliseconds since 1970
  uint32_t time_zone_;
};

/// Reads the value at `first` (nested objects and arrays included) and
/// moves `first` past it; empty for null, undefined, unsupported, an XML
/// document or a typed object (whose bodies are skipped). A value that runs
/// past `last`, a reserved or unknown marker, an object without its end
/// marker, or nesting deeper than 64 levels fails with TROV_415; `first` is
/// then left where it was.
amf0_ptr_t amf0_read_value(uint8_t const*& first, uint8_t const* last);

/// The text of a string or long string; empty for any other or no value.
std::string amf0_get_string(amf0_t const* value);

/// The boolean of a boolean value; TROV_415 for any other or no value.
bool amf0_get_boolean(amf0_t const* value);

/// The double of a number value; TROV_415 for any other or no value.
double amf0_get_number(amf0_t const* value);

/// The number truncated toward zero, kept in 32 bits (negative and
/// out-of-range numbers become 0 rather than undefined behaviour).
uint32_t amf0_get_integer(amf0_t const* value);

/// The pairs of an object or ECMA array; null for any other or no value.
amf0_properties_t const* amf0_get_properties(amf0_t const* value);

} // namespace trov

#endif
