#ifndef QUILLON_CODEC_VUI_COMMON_H
#define QUILLON_CODEC_VUI_COMMON_H

// The opening fields of vui_parameters() are the same syntax in H.264
// (E.1.1) and H.265 (E.2.1); only the records that hold them differ, and in
// a single name: the matrix field follows each standard.

#include "core/mp4_memory_reader.h"

#include <cstdint>

namespace trov {

/// Reads aspect_ratio_info (with the Extended_SAR width and height),
/// overscan_info, video_signal_type (with colour_description) and
/// chroma_loc_info into `vui`, the VUI record of either standard. `matrix`
/// is that record's matrix field (matrix_coefficients_ for H.264,
/// matrix_coeffs_ for H.265). Fields that are absent keep the record's
/// defaults; the reader then stands at the timing or display fields where
/// the two syntaxes part.
template<typename Vui>
void read_vui_colour_and_aspect(rbsp_bitstream_t& is, Vui& vui,
                                uint32_t Vui::*matrix)
{
  constexpr uint8_t extended_sar = 255;

  vui.aspect_ratio_info_present_flag_ = read_bit(is) != 0;
  if(vui.aspect_ratio_info_present_flag_)
  {
    vui.aspect_ratio_idc_ = static_cast<uint8_t>(read_bits(is, 8));
    if(vui.aspect_ratio_idc_ == extended_sar)
    {
      vui.sar_width_ = static_cast<uint16_t>(read_bits(is, 16));
      vui.sar_height_ = static_cast<uint16_t>(read_bits(is, 16));
    }
  }

  vui.overscan_info_present_flag_ = read_bit(is) != 0;
  if(vui.overscan_info_present_flag_)
    vui.overscan_appropriate_flag_ = read_bit(is) != 0;

  vui.video_signal_type_present_flag_ = read_bit(is) != 0;
  if(vui.video_signal_type_present_flag_)
  {
    vui.video_format_ = static_cast<uint8_t>(read_bits(is, 3));
    vui.video_full_range_flag_ = read_bit(is) != 0;
    vui.colour_description_present_flag_ = read_bit(is) != 0;
    if(vui.colour_description_present_flag_)
    {
      vui.colour_primaries_ = read_bits(is, 8);
      vui.transfer_characteristics_ = read_bits(is, 8);
      vui.*matrix = read_bits(is, 8);
    }
  }

  vui.chroma_loc_info_present_flag_ = read_bit(is) != 0;
  if(vui.chroma_loc_info_present_flag_)
  {
    vui.chroma_sample_loc_type_top_field_ = read_ue(is);
    vui.chroma_sample_loc_type_bottom_field_ = read_ue(is);
  }
}

} // namespace trov

#endif
