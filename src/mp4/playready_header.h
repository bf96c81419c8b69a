#ifndef QUILLON_MP4_PLAYREADY_HEADER_H
#define QUILLON_MP4_PLAYREADY_HEADER_H

// The PlayReady Header Object that PlayReady signalling carries: a
// little-endian total length, a record count and typed records (type 1 the
// WRMHEADER XML in UTF-16LE, type 3 an embedded license store). Read to
// strip or extract records, written around a generated header.

#include "core/mp4_memory_writer.h"

#include <cstdint>
#include <vector>

namespace trov {

/// One record of a header object: its type and its value bytes.
struct playready_record_t
{
  uint16_t type_ = 0;
  /// At most 65535 bytes, the reach of the 16-bit length.
  std::vector<uint8_t> value_;
};

/// The records of a header object, in order.
struct playready_header_object_t
{
  std::vector<playready_record_t> records_;
};

/// Appends the records of the header object in [first, last). Fails
/// (TROV_500) with "Missing PlayReady Header Object" when fewer than 6 bytes
/// are given, and with "Invalid PlayReady Header Object" when the length
/// field differs from the bytes given or a record runs past them; records
/// read before the failure stay appended. Bytes after the last counted
/// record are ignored.
void playready_header_object_read(playready_header_object_t& object,
                                  uint8_t const* first, uint8_t const* last);

/// 6 + the sum of (4 + value length) over the records.
uint64_t playready_header_object_size(playready_header_object_t const& object);

/// Writes the object into a writer with playready_header_object_size bytes
/// of room and returns that size. An object that its 16-bit and 32-bit
/// fields cannot hold (a value above 65535 bytes, more than 65535 records)
/// fails (TROV_500) before anything is written.
uint64_t playready_header_object_write(playready_header_object_t const& object,
                                       memory_writer& writer);

} // namespace trov

#endif
