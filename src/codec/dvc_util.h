#ifndef QUILLON_CODEC_DVC_UTIL_H
#define QUILLON_CODEC_DVC_UTIL_H

// The Dolby Vision decoder configuration record (the dvcC, dvvC and dvwC
// boxes of the Dolby Vision ISO base media file format binding) and the
// Dolby Vision part of a codec string.

#include "core/mp4_memory_writer.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace trov {
namespace dvc {

/// DOVIDecoderConfigurationRecord: the fields of its first five bytes.
struct dvcC_t
{
  uint8_t dv_version_major_ = 0;
  uint8_t dv_version_minor_ = 0;
  uint8_t dv_profile_ = 0;
  uint8_t dv_level_ = 0;
  uint8_t rpu_present_flag_ = 0;
  uint8_t el_present_flag_ = 0;
  uint8_t bl_present_flag_ = 0;
  uint8_t dv_bl_signal_compatibility_id_ = 0;
};

/// The size of a dvcC, dvvC or dvwC payload.
constexpr std::size_t dvcC_payload_size = 24;

/// The box that carries the record of `dv_profile`: dvcC up to profile 7,
/// dvvC for profiles 8 to 10, dvwC above. The record is the same in all
/// three; a player looks for the box its profile is defined with.
uint32_t dvcC_box_type(uint8_t dv_profile);

/// Fills `dvcC` from a dvcC (or dvvC, dvwC) payload. A payload under 24 bytes
/// fails with TROV_415 "Invalid dvcC box".
void dvcC_read(dvcC_t& dvcC, uint8_t const* data, std::size_t size);

/// The Dolby Vision codec-string tail "PP.LL" (profile and level as two
/// digits each); the caller puts the four-character code and a dot in
/// front. A value of 100 or more fails the check "val < 100".
std::string output_video_codec_format(dvcC_t const& dvcC);

/// Writes the 24-byte DOVIDecoderConfigurationRecord of `dvcC` (its five
/// leading bytes of fields, then zeros).
void dvcC_payload_write(dvcC_t const& dvcC, memory_writer& writer);

} // namespace dvc
} // namespace trov

#endif
