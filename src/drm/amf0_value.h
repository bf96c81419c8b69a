#ifndef QUILLON_DRM_AMF0_VALUE_H
#define QUILLON_DRM_AMF0_VALUE_H

// Reading one AMF0 value out of configuration bytes: an Adobe Access DRM
// setting may be given as the AMF0 "|AdditionalHeader" an HDS manifest
// carries, and its metadata is the text of one of its property values.
// Every kind of value is walked, bounds-checked, so that the reader moves
// past it; only the text of strings is kept.

#include <cstdint>
#include <string>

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

/// One AMF0 value: its marker, and its text when it is a string or a long
/// string.
struct amf0_value_t
{
  uint8_t marker_ = amf0_undefined;
  std::string text_;
};

/// Reads the value at `first` (nested objects and arrays included) and
/// moves `first` past it. A value that runs past `last`, a reserved or
/// unknown marker, or nesting deeper than 64 levels fails with TROV_415
/// "Invalid AMF0 value"; `first` is then left where it was.
amf0_value_t amf0_read_value(uint8_t const*& first, uint8_t const* last);

/// The text of a string or long string; empty for any other value.
std::string amf0_get_string(amf0_value_t const& value);

} // namespace trov

#endif
