/*
 * Unpacks the five leading bytes of a Dolby Vision configuration record into plain fields, packs
 * them back, and derives the box type and codec-string tail from the profile and level. Reader and
 * writer must keep the same bit layout so that a record survives a round trip.
 */
#include "codec/dvc_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "core/mp4_util.h"

namespace trov {
namespace dvc {

uint32_t dvcC_box_type(uint8_t dv_profile)
{
  // Profile 7 gives dvcC, 8 gives dvvC and 11 gives dvwC.
  if(dv_profile <= 7)
    return make_fourcc("dvcC");
  return dv_profile <= 10 ? make_fourcc("dvvC") : make_fourcc("dvwC");
}

void dvcC_read(dvcC_t& dvcC, uint8_t const* data, std::size_t size)
{
  TROV_ASSERT_WHERE(TROV_415, size >= 24, "Invalid dvcC box");
  dvcC.dv_version_major_ = data[0];
  dvcC.dv_version_minor_ = data[1];
  dvcC.dv_profile_ = static_cast<uint8_t>(data[2] >> 1);
  // The level straddles two bytes, its top bit being the lowest bit of byte 2. Bytes 0x10 0x4d
  // give profile 8, level 9, and flags 1, 0, 1.
  dvcC.dv_level_ = static_cast<uint8_t>((data[2] & 0x01) << 5 | data[3] >> 3);
  dvcC.rpu_present_flag_ = (data[3] >> 2) & 0x01;
  dvcC.el_present_flag_ = (data[3] >> 1) & 0x01;
  dvcC.bl_present_flag_ = data[3] & 0x01;
  dvcC.dv_bl_signal_compatibility_id_ = static_cast<uint8_t>(data[4] >> 4);
  // The rest is reserved.
}

std::string output_video_codec_format(dvcC_t const& dvcC)
{
  return double_digit_decimal(dvcC.dv_profile_) + '.' +
         double_digit_decimal(dvcC.dv_level_);
}

void dvcC_payload_write(dvcC_t const& dvcC, memory_writer& writer)
{
  writer.write_u8(dvcC.dv_version_major_);
  writer.write_u8(dvcC.dv_version_minor_);
  // The masks keep an oversized value out of its neighbours' bits. Profile 8, level 9 and flags 1,
  // 0, 1 pack to 0x104d.
  writer.write_u16(static_cast<uint16_t>(
    (uint32_t(dvcC.dv_profile_ & 0x7f) << 9) | (uint32_t(dvcC.dv_level_ & 0x3f) << 3) |
    (uint32_t(dvcC.rpu_present_flag_ & 1) << 2) |
    (uint32_t(dvcC.el_present_flag_ & 1) << 1) | (dvcC.bl_present_flag_ & 1u)));
  writer.write_u8(static_cast<uint8_t>((dvcC.dv_bl_signal_compatibility_id_ & 0x0f) << 4));
  // The rest of the record is reserved.
  writer.fill(dvcC_payload_size - 5, 0);
}

} // namespace dvc
} // namespace trov
