#ifndef QUILLON_SMOOTH_HDS_FLV_TAG_H
#define QUILLON_SMOOTH_HDS_FLV_TAG_H

// The frame of one FLV tag as HDS fragments carry them in their mdat: an
// 11-byte header (type, 24-bit body size, 24-bit time in milliseconds with
// an 8-bit extension holding bits 24 to 31, stream id 0), the body, and the
// 32-bit size of the tag. Fields that cannot hold a value fail rather than
// wrap: a player would place the tag elsewhere.

#include "io/bucket_writer.h"

#include <cstdint>

namespace trov {

constexpr uint8_t flv_tag_audio = 8;
constexpr uint8_t flv_tag_video = 9;
constexpr uint8_t flv_tag_script_data = 18;
/// Added to the type when the body carries the encryption filter.
constexpr uint8_t flv_tag_filter = 0x20;

constexpr uint32_t flv_tag_header_size = 11;
constexpr uint32_t flv_previous_tag_size_size = 4;

/// The largest body of a tag (24 bits).
constexpr uint64_t flv_max_data_size = 0xFFFFFF;

/// Writes the tag header. A time beyond 32 bits of milliseconds fails with
/// TROV_500 "FLV tag timestamp ..."; a body beyond 24 bits with TROV_415
/// "FLV tag data size ..." (a sample too large for the format).
void write_flv_tag_header(bucket_writer& writer, uint8_t type,
                          uint64_t data_size, uint64_t time_ms);

/// Writes the size of the tag that ends here (body + 11).
void write_flv_previous_tag_size(bucket_writer& writer, uint64_t data_size);

/// Writes the 24-bit big-endian value.
void write_flv_u24(bucket_writer& writer, uint32_t value);

/// The signed 24-bit composition time field of a video tag (two's
/// complement in the low 24 bits). A value outside [-2^23, 2^23) fails
/// with TROV_500 "FLV composition time ...".
uint32_t flv_composition_time_field(int64_t ms);

} // namespace trov

#endif
