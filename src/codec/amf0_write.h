#ifndef QUILLON_CODEC_AMF0_WRITE_H
#define QUILLON_CODEC_AMF0_WRITE_H

// Writing AMF0 values as FLV script data, HDS manifest metadata and Adobe
// Access headers carry them: big-endian numbers, 16-bit property names, and
// the markers of the reader in codec/amf0.h.

#include "io/bucket_writer.h"

#include <cstdint>
#include <string>

namespace trov {

/// A property name: 16-bit length and the bytes. A name longer than 65 535
/// bytes fails the check (TROV_500): names are ours, never outside text.
void write_amf0_name(bucket_writer& writer, std::string const& name);

/// Marker 0 and the 8-byte IEEE double, most significant byte first.
void write_amf0_number(bucket_writer& writer, double value);

/// Marker 1 and one byte 0 or 1.
void write_amf0_boolean(bucket_writer& writer, bool value);

/// A text value: an empty text is null (marker 5 alone), a text longer than
/// 65 535 bytes a long string (marker 12, 32-bit length), any other a
/// string (marker 2, 16-bit length).
void write_amf0_string(bucket_writer& writer, std::string const& text);

/// Marker 3: the properties follow, closed by write_amf0_object_end.
void write_amf0_object_start(bucket_writer& writer);

/// Marker 8 and the 32-bit count `count` (FLV script data writes 0 and
/// closes the array like an object).
void write_amf0_ecma_array_start(bucket_writer& writer, uint32_t count);

/// An empty name and the object-end marker: 0x00 0x00 0x09.
void write_amf0_object_end(bucket_writer& writer);

} // namespace trov

#endif
