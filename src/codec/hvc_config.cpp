/*
 * Builds an HEVC decoder configuration record from loose parameter sets and works out the cropped
 * picture size from such a record. make_hvcC checks the units, stores them in the record and then
 * fills the header fields from the SPS, partly from its raw bytes and partly from its parsed form.
 * Both public functions get the parsed SPS through get_sps, which looks in the record, so the
 * units must be stored there first.
 */
#include "codec/hvc_config.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"

namespace trov {
namespace hvc {

namespace {

// The general profile, compatibility, constraint and level fields sit in
// the SPS at byte boundaries (after one byte of ids and sub-layer count), so
// the record takes them as coded, all 48 constraint bits included.
void copy_general_profile(hvcC_t& hvcC, std::vector<uint8_t> const& sps_unit)
{
  // The reader starts behind the NAL header, at the first byte of the SPS itself.
  rbsp_bitstream_t is = nal_t(sps_unit.data(), sps_unit.size()).rbsp_reader();
  skip_bits(is, 8);
  // One byte holds three fields: 0x21 gives profile space 0, tier flag 1 and profile 1.
  uint32_t const first = read_bits(is, 8);
  hvcC.general_profile_space_ = static_cast<uint8_t>(first >> 6);
  hvcC.general_tier_flag_ = static_cast<uint8_t>((first >> 5) & 1);
  hvcC.general_profile_idc_ = first & 0x1f;
  hvcC.general_profile_compatibility_flags_ = read_bits(is, 32);
  for(uint8_t& byte : hvcC.general_constraint_indicator_flags_)
    byte = static_cast<uint8_t>(read_bits(is, 8));
  hvcC.general_level_idc_ = static_cast<uint8_t>(read_bits(is, 8));
}

void copy_sequence_fields(hvcC_t& hvcC, seq_parameter_set_t const& sps)
{
  hvcC.chroma_format_idc_ = sps.chroma_format_idc_;
  hvcC.bit_depth_luma_minus8_ = static_cast<uint8_t>(sps.bit_depth_luma_minus8_);
  hvcC.bit_depth_chroma_minus8_ = static_cast<uint8_t>(sps.bit_depth_chroma_minus8_);
  hvcC.min_spatial_segmentation_idc_ =
    static_cast<uint16_t>(sps.vui_parameters_.min_spatial_segmentation_idc_);
  // The SPS codes the count less one; its parser admits 0 to 6, so the record gets 1 to 7.
  hvcC.num_temporal_layers_ = static_cast<uint8_t>(sps.sps_max_sub_layers_minus1_ + 1);
  hvcC.temporal_id_nested_ = sps.sps_temporal_id_nesting_flag_ ? 1 : 0;
}

} // namespace

hvcC_t make_hvcC(std::vector<std::vector<uint8_t>> const& parameter_sets)
{
  bool has_pps = false;
  std::vector<uint8_t> const* sps_unit = nullptr;
  for(std::vector<uint8_t> const& unit : parameter_sets)
  {
    // Must come before the type is taken from unit[0], which an empty unit does not have.
    TROV_ASSERT_WHERE(TROV_415, unit.size() >= nal_unit_header_bytes(),
                      "Parameter set shorter than its header");
    uint8_t const type = nal_unit_type(unit[0]);
    TROV_ASSERT_WHERE(TROV_415, type == NAL_VPS || type == NAL_SPS || type == NAL_PPS,
                      "Not a parameter set");
    // Points into the caller's vector and stays with the first SPS; later ones are stored but do
    // not affect the header fields.
    if(type == NAL_SPS && sps_unit == nullptr)
      sps_unit = &unit;
    has_pps = has_pps || type == NAL_PPS;
  }
  TROV_ASSERT_WHERE(TROV_415, sps_unit != nullptr && has_pps,
                    "No SPS or PPS for the HEVC configuration");
  hvcC_t hvcC;
  hvcC.configuration_version_ = 1;
  // The length field size is coded less one, so 3 means 4-byte lengths.
  hvcC.length_size_minus_one_ = 3;
  copy_sequence_headers(hvcC, parameter_sets, make_fourcc("hvc1"));
  copy_general_profile(hvcC, *sps_unit);
  seq_parameter_set_t sps;
  get_sps(hvcC, sps);
  copy_sequence_fields(hvcC, sps);
  return hvcC;
}

trov_result get_width_height(hvcC_t const& hvcC, uint32_t& width, uint32_t& height)
{
  seq_parameter_set_t sps;
  if(get_sps(hvcC, sps) != TROV_OK)
    return TROV_NOP;
  // Window offsets count chroma samples.
  uint32_t const chroma = chroma_array_type(sps);
  // 4:2:0 halves both directions and 4:2:2 only the width. A 4:2:0 picture of 1088 lines with a
  // bottom offset of 4 loses 2 * 4 = 8 lines and gives 1080.
  uint64_t const sub_width = chroma == 1 || chroma == 2 ? 2 : 1;
  uint64_t const sub_height = chroma == 1 ? 2 : 1;
  // Added and scaled in 64 bits, because two 32-bit offsets could wrap to a small value and pass
  // the check below.
  uint64_t const cut_width =
    sub_width * (uint64_t(sps.conf_win_left_offset_) + sps.conf_win_right_offset_);
  uint64_t const cut_height =
    sub_height * (uint64_t(sps.conf_win_top_offset_) + sps.conf_win_bottom_offset_);
  // The strict comparison keeps the subtractions from wrapping and both sizes at 1 or more. It
  // comes before the outputs are written, so a failure leaves them unchanged.
  TROV_ASSERT_WHERE(TROV_415,
                    cut_width < sps.pic_width_in_luma_samples_ &&
                      cut_height < sps.pic_height_in_luma_samples_,
                    "Conformance window covers the picture");
  width = static_cast<uint32_t>(sps.pic_width_in_luma_samples_ - cut_width);
  height = static_cast<uint32_t>(sps.pic_height_in_luma_samples_ - cut_height);
  return TROV_OK;
}

} // namespace hvc
} // namespace trov
