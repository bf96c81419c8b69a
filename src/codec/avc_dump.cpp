/*
 * Turns a parsed AVC configuration record into labelled text on the caller's stream. print_avcC
 * goes through the SPSs and then the PPSs, and for each one prints the NAL unit that write_sps or
 * write_pps builds from its fields, followed by the field dump. print_sps passes its VUI on to
 * print_vui, which passes the NAL HRD parameters on to print_hrd. Optional fields sit behind the
 * same presence flags that the reader tests, so values that were never coded stay out of the text.
 * The print functions keep no state and return the stream they were given.
 */
#include "codec/avc_dump.h"

#include "core/mp4_util.h"

#include <algorithm>

namespace trov {
namespace avc {

namespace {

// 8-bit fields print as numbers, not characters.
unsigned num(uint8_t value) { return value; }
// Flags print as 0 or 1 even when the caller has set std::boolalpha. A 32-bit field cannot go
// through num: the conversions to uint8_t and to bool rank equal and the call would be ambiguous,
// so wider fields are streamed directly.
unsigned num(bool value) { return value ? 1 : 0; }

} // namespace

std::string byte_to_string(uint8_t value)
{
  return to_decimal_u32(value);
}

std::ostream& print_hrd(std::ostream& os, hrd_parameters_t const& hrd)
{
  os << "  cpb_cnt_minus1=" << num(hrd.cpb_cnt_minus1_)
     << ", bit_rate_scale=" << num(hrd.bit_rate_scale_)
     << ", cpb_size_scale=" << num(hrd.cpb_size_scale_) << "\n";
  // The field holds the count less one, so 0 still prints one entry and 2 prints three. The
  // minimum keeps the loop inside the arrays for a record that did not come from
  // read_hrd_parameters, which rejects larger counts.
  uint32_t const count =
    std::min<uint32_t>(hrd.cpb_cnt_minus1_ + 1u, max_cpb_count);
  // The values are printed as coded: the minus one is not undone, and the two scales printed above
  // are not applied.
  for(uint32_t i = 0; i != count; ++i)
    os << "  [" << i << "]"
       << "=" << hrd.bit_rate_value_minus1_[i] << ","
       << hrd.cpb_size_value_minus1_[i] << "," << num(hrd.cbr_flag_[i])
       << "\n";
  os << "  initial_cpb_removal_delay_length_minus1="
     << num(hrd.initial_cpb_removal_delay_length_minus1_) << "\n";
  os << "  cpb_removal_delay_length_minus1="
     << num(hrd.cpb_removal_delay_length_minus1_) << "\n";
  os << "  dpb_output_delay_length_minus1="
     << num(hrd.dpb_output_delay_length_minus1_) << "\n";
  os << "  time_offset_length=" << num(hrd.time_offset_length_) << "\n";
  return os;
}

std::ostream& print_vui(std::ostream& os, vui_parameters_t const& vui)
{
  os << "aspect_ratio_info_present_flag="
     << num(vui.aspect_ratio_info_present_flag_);
  if(vui.aspect_ratio_info_present_flag_)
  {
    // 255 is the H.264 code for an explicit sample aspect ratio, and only then are width and
    // height coded. Other values are indexes into the standard's table and are printed as such.
    if(vui.aspect_ratio_idc_ == 255)
      os << ", sar_width=" << vui.sar_width_
         << ", sar_height=" << vui.sar_height_;
    else
      os << ", aspect_ratio_idc=" << num(vui.aspect_ratio_idc_);
  }
  os << "\n";

  os << "overscan_info_present_flag=" << num(vui.overscan_info_present_flag_);
  if(vui.overscan_info_present_flag_)
    os << ", overscan_appropriate_flag="
       << num(vui.overscan_appropriate_flag_) << "\n";
  os << "\n";

  // Only the flag is shown; the video format, range and colour description behind it do not reach
  // the text.
  os << "video_signal_type_present_flag="
     << num(vui.video_signal_type_present_flag_) << "\n";
  os << "chroma_loc_info_present_flag="
     << num(vui.chroma_loc_info_present_flag_) << "\n";
  if(vui.chroma_loc_info_present_flag_)
  {
    os << "  chroma_sample_loc_type_top_field="
       << vui.chroma_sample_loc_type_top_field_ << "\n";
    os << "  chroma_sample_loc_type_bottom_field="
       << vui.chroma_sample_loc_type_bottom_field_ << "\n";
  }

  os << "timing_info_present_flag=" << num(vui.timing_info_present_flag_)
     << "\n";
  if(vui.timing_info_present_flag_)
    os << "  num_units_in_tick=" << vui.num_units_in_tick_
       << ", time_scale=" << vui.time_scale_
       << ", fixed_frame_rate_flag=" << num(vui.fixed_frame_rate_flag_)
       << "\n";

  os << "nal_hrd_parameters_present_flag="
     << num(vui.nal_hrd_parameters_present_flag_) << "\n";
  if(vui.nal_hrd_parameters_present_flag_)
  {
    print_hrd(os, vui.nal_hrd_parameters_);
    os << "\n";
  }
  os << "vcl_hrd_parameters_present_flag="
     << num(vui.vcl_hrd_parameters_present_flag_) << "\n";
  // This flag is coded once for both HRD sets, so either of them brings it into the bitstream.
  // read_vui_parameters tests the same condition.
  if(vui.nal_hrd_parameters_present_flag_ ||
     vui.vcl_hrd_parameters_present_flag_)
    os << "low_delay_hrd_flag=" << num(vui.low_delay_hrd_flag_) << "\n";
  os << "pic_struct_present_flag=" << num(vui.pic_struct_present_flag_)
     << "\n";
  os << "bitstream_restriction_flag=" << num(vui.bitstream_restriction_flag_)
     << "\n";
  if(vui.bitstream_restriction_flag_)
  {
    os << "motion_vectors_over_pic_boundaries_flag="
       << num(vui.motion_vectors_over_pic_boundaries_flag_) << "\n";
    os << "max_bytes_per_pic_denom=" << vui.max_bytes_per_pic_denom_
       << ", max_bits_per_mb_denom=" << vui.max_bits_per_mb_denom_ << "\n";
    os << "log2_max_mv_length_horizontal="
       << vui.log2_max_mv_length_horizontal_
       << ", log2_max_mv_length_vertical=" << vui.log2_max_mv_length_vertical_
       << "\n";
    os << "num_reorder_frames=" << vui.max_num_reorder_frames_
       << ", max_dec_frame_buffering=" << vui.max_dec_frame_buffering_ << "\n";
  }
  return os;
}

std::ostream& print_sps(std::ostream& os, sps_t const& sps)
{
  os << "profile_idc=" << num(sps.profile_idc_)
     << ", level_idc=" << num(sps.level_idc_)
     << ", constraint_flags=" << num(sps.constraint_flags_)
     << ", sps_id=" << num(sps.seq_parameter_set_id_) << "\n";
  // The same profile test decides in read_sps whether these fields are coded at all. Profiles such
  // as 66 or 77 go straight on to log2_max_frame_num_minus4.
  if(has_chroma_fields(sps.profile_idc_))
  {
    os << "chroma_format_idc=" << num(sps.chroma_format_idc_);
    if(sps.chroma_format_idc_ == 3)
      os << "separate_colour_plane_flag="
         << num(sps.separate_colour_plane_flag_);
    os << "\n";
    os << "bit_depth_luma_minus8=" << sps.bit_depth_luma_minus8_
       << ", bit_depth_chroma_minus8=" << sps.bit_depth_chroma_minus8_ << "\n";
    os << "qpprime_y_zero_transform_bypass_flag="
       << num(sps.qpprime_y_zero_transform_bypass_flag_)
       << ", seq_scaling_matrix_present_flag="
       << num(sps.seq_scaling_matrix_present_flag_) << "\n";
  }
  os << "log2_max_frame_num_minus4=" << num(sps.log2_max_frame_num_minus4_)
     << ", pic_order_cnt_type=" << num(sps.pic_order_cnt_type_) << "\n";
  // Type 2 derives the picture order from frame_num and has no fields, so neither branch prints
  // for it.
  if(sps.pic_order_cnt_type_ == 0)
    os << "log2_max_pic_order_cnt_lsb_minus4="
       << num(sps.log2_max_pic_order_cnt_lsb_minus4_) << "\n";
  else if(sps.pic_order_cnt_type_ == 1)
  {
    os << "delta_pic_order_always_zero_flag="
       << num(sps.delta_pic_order_always_zero_flag_) << "\n";
    os << "offset_for_non_ref_pic=" << sps.offset_for_non_ref_pic_ << "\n";
    os << "offset_for_top_to_bottom_field="
       << sps.offset_for_top_to_bottom_field_ << "\n";
    os << "num_ref_frames_in_pic_order_cnt_cycle="
       << num(sps.num_ref_frames_in_pic_order_cnt_cycle_) << "\n";
    for(uint32_t i = 0; i != sps.num_ref_frames_in_pic_order_cnt_cycle_; ++i)
      os << "offset_for_ref_frame[" << i << "]=" << sps.offset_for_ref_frame_[i]
         << std::endl;
  }
  os << "num_ref_frames=" << sps.num_ref_frames_
     << ", gaps_in_frame_num_value_allowed_flag="
     << num(sps.gaps_in_frame_num_value_allowed_flag_) << "\n";
  // The figures in brackets are the coded value plus one, times the 16 samples of a macroblock
  // side: 119 prints 1920 and 67 prints 1088, before any cropping. The sum is done in 64 bits
  // because adding one to the largest 32-bit value would wrap to 0.
  os << "pic_width_in_mbs_minus1=" << sps.pic_width_in_mbs_minus1_ << " ("
     << (uint64_t(sps.pic_width_in_mbs_minus1_) + 1) * 16 << ")"
     << ", pic_height_in_map_units_minus1="
     << sps.pic_height_in_map_units_minus1_ << " ("
     << (uint64_t(sps.pic_height_in_map_units_minus1_) + 1) * 16 << ")"
     << "\n";
  os << "frame_mbs_only_flag=" << sps.frame_mbs_only_flag_;
  if(!sps.frame_mbs_only_flag_)
    os << ", mb_adaptive_frame_field_flag="
       << num(sps.mb_adaptive_frame_field_flag_);
  os << "\n";
  os << "direct_8x8_inference_flag=" << num(sps.direct_8x8_inference_flag_)
     << "\n";
  os << "frame_cropping_flag=" << num(sps.frame_cropping_flag_);
  // The offsets count crop units, not samples. For 4:2:0 with frame_mbs_only_flag 1 a unit is two
  // samples, so bottom=4 takes 8 rows off and turns 1088 into 1080.
  if(sps.frame_cropping_flag_)
    os << ", left=" << sps.frame_crop_left_offset_
       << ", right=" << sps.frame_crop_right_offset_
       << ", top=" << sps.frame_crop_top_offset_
       << ", bottom=" << sps.frame_crop_bottom_offset_;
  os << "\n";
  os << "vui_parameters_present_flag=" << num(sps.vui_parameters_present_flag_)
     << "\n";
  if(sps.vui_parameters_present_flag_)
    print_vui(os, sps.vui_parameters_);
  return os;
}

std::ostream& print_pps(std::ostream& os, pps_t const& pps)
{
  os << "pps_id=" << num(pps.pic_parameter_set_id_)
     << ", sps_id=" << num(pps.seq_parameter_set_id_) << "\n";
  os << "entropy_coding_mode_flag=" << num(pps.entropy_coding_mode_flag_)
     << "\n";
  os << "pic_order_present_flag="
     << num(pps.bottom_field_pic_order_in_frame_present_flag_) << "\n";
  os << "num_slice_groups_minus1_=" << pps.num_slice_groups_minus1_ << "\n";
  if(pps.num_slice_groups_minus1_ != 0)
  {
    // The records hold eight slice groups.
    uint32_t const groups = std::min<uint32_t>(pps.num_slice_groups_minus1_, 7);
    os << "slice_group_map_type=" << num(pps.slice_group_map_type_) << "\n";
    switch(pps.slice_group_map_type_)
    {
    case 0:
      os << "run_length_minus1=";
      // Every group has a run length, the last one included, hence <=. The cap of 7 makes the
      // highest index 7.
      for(uint32_t i = 0; i <= groups; ++i)
        os << pps.run_length_minus1_[i];
      os << "\n";
      break;
    case 2:
      os << "top_left, bottom_right=";
      // There is one rectangle fewer than there are groups, because the last group takes the map
      // units that no rectangle covers. With num_slice_groups_minus1=2 this prints two pairs.
      for(uint32_t i = 0; i != groups; ++i)
        os << pps.top_left_[i] << ", " << pps.bottom_right_[i];
      os << "\n";
      break;
    case 3:
    case 4:
    case 5:
      os << "slice_group_change_direction_flag="
         << num(pps.slice_group_change_direction_flag_) << "\n";
      os << "slice_group_change_rate_minus1="
         << pps.slice_group_change_rate_minus1_ << "\n";
      break;
    case 6:
      os << "pic_size_in_map_units_minus1="
         << pps.pic_size_in_map_units_minus1_ << "\n";
      os << "slice_group_id=";
      // Walking the vector itself, not counting up to pic_size_in_map_units_minus1, keeps the loop
      // in bounds even if the two disagree.
      for(uint32_t id : pps.slice_group_id_)
        os << id;
      os << "\n";
      break;
    default:
      break;
    }
  }
  os << "num_ref_idx_l0_active_minus1="
     << pps.num_ref_idx_l0_default_active_minus1_
     << ", num_ref_idx_l1_active_minus1="
     << pps.num_ref_idx_l1_default_active_minus1_ << "\n";
  os << "weighted_pred_flag=" << num(pps.weighted_pred_flag_) << "\n";
  os << "weighted_bipred_idc=" << num(pps.weighted_bipred_idc_) << "\n";
  os << "pic_init_qp_minus26=" << pps.pic_init_qp_minus26_ << "\n";
  os << "pic_init_qs_minus26=" << pps.pic_init_qs_minus26_ << "\n";
  os << "chroma_qp_index_offset=" << pps.chroma_qp_index_offset_ << "\n";
  os << "deblocking_filter_control_present_flag="
     << num(pps.deblocking_filter_control_present_flag_) << "\n";
  os << "constrained_intra_pred_flag="
     << num(pps.constrained_intra_pred_flag_) << "\n";
  os << "redundant_pic_cnt_present_flag="
     << num(pps.redundant_pic_cnt_present_flag_) << "\n";
  // A PPS may end after redundant_pic_cnt_present_flag. read_pps sets this field when the
  // bitstream went on, and only then were these values coded.
  if(pps.extension_present_)
  {
    os << "transform_8x8_mode_flag=" << num(pps.transform_8x8_mode_flag_)
       << "\n";
    os << "pic_scaling_matrix_present_flag="
       << num(pps.pic_scaling_matrix_present_flag_) << "\n";
    os << "second_chroma_qp_index_offset="
       << pps.second_chroma_qp_index_offset_ << "\n";
  }
  return os;
}

std::ostream& print_avcC(std::ostream& os, avcC_t const& record)
{
  os << "  profile=" << num(record.profile_) << "  level=" << num(record.level_)
     << "\n";
  for(std::size_t i = 0; i != record.sps_.size(); ++i)
  {
    // The bytes are encoded anew from the parsed fields, so they can differ from the input, for
    // example where the input cut a scaling list short.
    os << "sps[" << i << "]: " << encode(write_sps(record.sps_[i]))
       << std::endl;
    // print_sps has already ended its last line, so this endl adds an empty line between the sets
    // and flushes the stream.
    print_sps(os, record.sps_[i]) << std::endl;
  }
  for(std::size_t i = 0; i != record.pps_.size(); ++i)
  {
    pps_t const& pps = record.pps_[i];
    // The number of scaling lists in a PPS depends on the chroma format of its SPS, so write_pps
    // needs that SPS too. It is found by id, not by position: pps[0] may belong to sps[1].
    os << "pps[" << i << "]: "
       << encode(write_pps(pps, find_sps(record.sps_, pps.seq_parameter_set_id_)))
       << std::endl;
    print_pps(os, pps) << std::endl;
  }
  return os;
}

} // namespace avc
} // namespace trov
