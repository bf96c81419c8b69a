/*
 * Parses HEVC video, sequence and picture parameter sets bit by bit into plain structs. A nal_t
 * wraps one unit and hands out a reader placed behind the NAL header, which one of the three
 * parameter set readers then consumes up to the trailing bits. The syntax has no offsets to jump
 * by, so HRD parameters, scaling lists and extension data are read through even though they are
 * dropped; one bit too many or too few would shift every later field. Short-term reference picture
 * sets build on each other and must be read in ascending order.
 */
#include "codec/hvc_parameter_sets.h"

#include "codec/avc_parameter_sets.h"
#include "codec/vui_common.h"

#include <algorithm>

namespace trov {
namespace hvc {

namespace {

bool read_flag(rbsp_bitstream_t& is) { return is.read_bit() != 0; }

// What the common part of one hrd_parameters() says about the sub-layer
// parts. A VPS HRD without common information inherits the previous one's.
struct hrd_common_t
{
  // These start out false, so sub-layer parts are skipped only after a common part has announced
  // them.
  bool nal_hrd_parameters_present_flag_ = false;
  bool vcl_hrd_parameters_present_flag_ = false;
  bool sub_pic_hrd_params_present_flag_ = false;
};

// sub_layer_hrd_parameters() (E.2.3), read and dropped.
void skip_sub_layer_hrd_parameters(rbsp_bitstream_t& is,
                                   uint32_t cpb_cnt_minus1,
                                   bool sub_pic_hrd_params_present_flag)
{
  // The count is coded less one, hence `<=`: a value of 0 still reads one entry. The caller limits
  // it to 31, so at most 32 entries are read.
  for(uint32_t i = 0; i <= cpb_cnt_minus1; ++i)
  {
    read_ue(is); // bit_rate_value_minus1
    read_ue(is); // cpb_size_value_minus1
    if(sub_pic_hrd_params_present_flag)
    {
      read_ue(is); // cpb_size_du_value_minus1
      read_ue(is); // bit_rate_du_value_minus1
    }
    read_flag(is); // cbr_flag
  }
}

// hrd_parameters() (E.2.2), read and dropped.
void skip_hrd_parameters(rbsp_bitstream_t& is, bool commonInfPresentFlag,
                         hrd_common_t& common, uint32_t maxNumSubLayersMinus1)
{
  // An internal check, not one of the input: both callers pass a count that
  // read_profile_tier_level has already limited to 6.
  TROV_ASSERT(maxNumSubLayersMinus1 < max_sub_layers);
  if(commonInfPresentFlag)
  {
    // Cleared first because the sub-picture flag is read only when a NAL or VCL part is present;
    // otherwise the value of the previous HRD would survive.
    common = hrd_common_t();
    common.nal_hrd_parameters_present_flag_ = read_flag(is);
    common.vcl_hrd_parameters_present_flag_ = read_flag(is);
    if(common.nal_hrd_parameters_present_flag_ ||
       common.vcl_hrd_parameters_present_flag_)
    {
      common.sub_pic_hrd_params_present_flag_ = read_flag(is);
      // This flag decides about 19 bits here, 4 more after the scales, and two extra values per
      // CPB entry in the sub-layer parts.
      if(common.sub_pic_hrd_params_present_flag_)
      {
        // tick_divisor_minus2, du_cpb_removal_delay_increment_length_minus1,
        // sub_pic_cpb_params_in_pic_timing_sei_flag,
        // dpb_output_delay_du_length_minus1
        skip_bits(is, 8 + 5 + 1 + 5);
      }
      skip_bits(is, 4 + 4); // bit_rate_scale, cpb_size_scale
      if(common.sub_pic_hrd_params_present_flag_)
        skip_bits(is, 4); // cpb_size_du_scale
      // initial_cpb_removal_delay_length_minus1,
      // au_cpb_removal_delay_length_minus1, dpb_output_delay_length_minus1
      skip_bits(is, 5 + 5 + 5);
    }
  }

  // Runs even when the common part is absent, with the flags left in `common` by an earlier call
  // deciding which sub-layer parts follow.
  for(uint32_t i = 0; i <= maxNumSubLayersMinus1; ++i)
  {
    bool const fixed_pic_rate_general_flag = read_flag(is);
    // Inferred 1 when the general flag is set.
    bool fixed_pic_rate_within_cvs_flag = true;
    // The second flag is coded only when the first is 0; reading it regardless would take a bit of
    // the next field.
    if(!fixed_pic_rate_general_flag)
      fixed_pic_rate_within_cvs_flag = read_flag(is);
    bool low_delay_hrd_flag = false;
    // A fixed rate carries a duration and no low-delay flag, so that flag stays false and the CPB
    // count is read below. With the low-delay flag set no count is coded, and 0 stands for one
    // CPB.
    if(fixed_pic_rate_within_cvs_flag)
      read_ue(is); // elemental_duration_in_tc_minus1
    else
      low_delay_hrd_flag = read_flag(is);
    uint32_t cpb_cnt_minus1 = 0;
    if(!low_delay_hrd_flag)
      cpb_cnt_minus1 = read_ue(is);
    // Bounds the loops of the sub-layer parts before either of them runs.
    TROV_PARSE_ASSERT(cpb_cnt_minus1 <= 31 && "Invalid cpb_cnt_minus1");
    // The NAL part precedes the VCL part when both are present; they have the same layout and
    // share one CPB count.
    if(common.nal_hrd_parameters_present_flag_)
      skip_sub_layer_hrd_parameters(is, cpb_cnt_minus1,
                                    common.sub_pic_hrd_params_present_flag_);
    if(common.vcl_hrd_parameters_present_flag_)
      skip_sub_layer_hrd_parameters(is, cpb_cnt_minus1,
                                    common.sub_pic_hrd_params_present_flag_);
  }
}

// scaling_list_data() (7.3.4), read and dropped; every value that a decoder
// would use as an index or a coefficient is checked against its range.
void skip_scaling_list_data(rbsp_bitstream_t& is)
{
  for(uint32_t sizeId = 0; sizeId < 4; ++sizeId)
  {
    // The largest size has lists for matrixId 0 and 3 only, so the loop reads 6 + 6 + 6 + 2 = 20
    // lists in all.
    for(uint32_t matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1)
    {
      bool const scaling_list_pred_mode_flag = read_flag(is);
      if(!scaling_list_pred_mode_flag)
      {
        // Says how many lists to go back for a copy, where 0 selects the default list. It may not
        // reach before the first list: matrixId 2 allows 0 to 2. At the largest size lists are 3
        // apart, so matrixId 3 allows 0 or 1. No coefficients follow in this case.
        uint32_t const scaling_list_pred_matrix_id_delta = read_ue(is);
        uint32_t const max_delta = sizeId == 3 ? matrixId / 3 : matrixId;
        TROV_PARSE_ASSERT(scaling_list_pred_matrix_id_delta <= max_delta &&
                          "Invalid scaling_list_pred_matrix_id_delta");
        continue;
      }
      // Gives 16 for sizeId 0 and 64 for sizeId 1. The larger sizes would come to 256 and 1024,
      // but they code 64 values as well, which are then scaled up.
      uint32_t const coefNum = std::min(64u, 1u << (4 + (sizeId << 1)));
      if(sizeId > 1)
      {
        // Only the two larger sizes code a separate DC value. The limits -7 and 247 stand for
        // coefficients 1 to 255 once 8 is added.
        int32_t const scaling_list_dc_coef_minus8 = read_se(is);
        TROV_PARSE_ASSERT(scaling_list_dc_coef_minus8 >= -7 &&
                          scaling_list_dc_coef_minus8 <= 247 &&
                          "Invalid scaling_list_dc_coef_minus8");
      }
      for(uint32_t i = 0; i != coefNum; ++i)
      {
        int32_t const scaling_list_delta_coef = read_se(is);
        TROV_PARSE_ASSERT(scaling_list_delta_coef >= -128 &&
                          scaling_list_delta_coef <= 127 &&
                          "Invalid scaling_list_delta_coef");
      }
    }
  }
}

// The dpb size, reorder and latency values of the sub-layers: all of them
// when `all` is set, otherwise only the highest.
void read_sub_layer_ordering(rbsp_bitstream_t& is, bool all,
                             uint32_t max_sub_layers_minus1,
                             uint8_t* max_dec_pic_buffering_minus1,
                             uint8_t* max_num_reorder_pics,
                             uint8_t* max_latency_increase_plus1)
{
  // The index goes straight into the caller's arrays, so it has to stay below their size.
  TROV_ASSERT(max_sub_layers_minus1 < max_sub_layers);
  // Without `all` the loop makes one round: for a highest sub-layer of 2 only element 2 is
  // written, and elements 0 and 1 keep what the caller had in them.
  for(uint32_t i = all ? 0 : max_sub_layers_minus1; i <= max_sub_layers_minus1;
      ++i)
  {
    max_dec_pic_buffering_minus1[i] = static_cast<uint8_t>(read_ue(is));
    max_num_reorder_pics[i] = static_cast<uint8_t>(read_ue(is));
    max_latency_increase_plus1[i] = static_cast<uint8_t>(read_ue(is));
  }
}

// Every bit up to the rbsp_trailing_bits (extension data the system does
// not interpret).
void skip_extension_data(rbsp_bitstream_t& is)
{
  // Stops in front of the stop bit, which the caller still has to consume with
  // read_rbsp_trailing_bits.
  while(more_rbsp_data(is))
    is.read_bit();
}

// The largest delta_poc_s0/s1_minus1 and abs_delta_rps_minus1: 2^15 - 1.
constexpr uint32_t max_delta_poc_minus1 = 32767;

} // namespace

// Keeps the pointer without copying, so the buffer must outlive the view and the readers made from
// it.
nal_t::nal_t(uint8_t const* data, std::size_t size) : data_(data), size_(size)
{
  // Lets rbsp_reader step over the header without passing the end of the data.
  TROV_PARSE_ASSERT(size >= nal_unit_header_bytes());
}

// Zero bytes may follow a unit in a byte stream. They are cut off so that the data ends with the
// byte that holds the stop bit, the mark by which the end of the payload is found.
rbsp_bitstream_t nal_t::rbsp_reader() const
{
  uint8_t const* first = data_ + nal_unit_header_bytes();
  return rbsp_bitstream_t(first, strip_trailing_zeros(first, data_ + size_));
}

// Reads the general part, which has a fixed length of 96 bits, and then the sub-layer parts, whose
// length depends on their flags. The details of the sub-layers are dropped; only their presence
// flags are kept.
profile_tier_level_t read_profile_tier_level(rbsp_bitstream_t& is,
                                             uint32_t maxNumSubLayersMinus1)
{
  // The count comes from a 3-bit field that could also hold 7, which is not allowed. As both the
  // VPS and the SPS pass through here, later code can rely on at most 6.
  TROV_PARSE_ASSERT(maxNumSubLayersMinus1 <= 6);

  profile_tier_level_t ptl;
  ptl.general_profile_space_ = static_cast<uint8_t>(read_bits(is, 2));
  ptl.general_tier_flag_ = read_flag(is);
  ptl.general_profile_idc_ = static_cast<uint8_t>(read_bits(is, 5));
  ptl.general_profile_compatibility_flags_ = read_bits(is, 32);
  ptl.general_progressive_source_flag_ = read_flag(is);
  ptl.general_interlaced_source_flag_ = read_flag(is);
  ptl.general_non_packed_constraint_flag_ = read_flag(is);
  ptl.general_frame_only_constraint_flag_ = read_flag(is);
  // The profile-dependent constraint flags (43 bits) and
  // general_inbld_flag / general_reserved_zero_bit, whatever the profile.
  skip_bits(is, 44);
  ptl.general_level_idc_ = static_cast<uint8_t>(read_bits(is, 8));

  // The flags of all sub-layers come before the data of the first, so they are collected here and
  // used in the second loop.
  for(uint32_t i = 0; i != maxNumSubLayersMinus1; ++i)
  {
    ptl.sub_layer_profile_present_flag_[i] = read_flag(is);
    ptl.sub_layer_level_present_flag_[i] = read_flag(is);
  }
  if(maxNumSubLayersMinus1 > 0)
  {
    // Pads the flags to 8 pairs: with 2 sub-layers, 2 pairs of flags and 6 pairs of reserved bits
    // make 16 bits. With none, neither flags nor padding are coded.
    for(uint32_t i = maxNumSubLayersMinus1; i != 8; ++i)
      skip_bits(is, 2); // reserved_zero_2bits
  }
  for(uint32_t i = 0; i != maxNumSubLayersMinus1; ++i)
  {
    // A sub-layer profile is as long as the general one without its level: 2 + 1 + 5 + 32 + 4 + 44
    // = 88 bits. The level has its own flag and takes 8.
    if(ptl.sub_layer_profile_present_flag_[i])
      skip_bits(is, 88);
    if(ptl.sub_layer_level_present_flag_[i])
      skip_bits(is, 8);
  }
  return ptl;
}

video_parameter_set_t read_video_parameter_set(rbsp_bitstream_t& is)
{
  video_parameter_set_t vps;
  vps.vps_video_parameter_set_id_ = static_cast<uint8_t>(read_bits(is, 4));
  vps.vps_reserved_three_2bits_ = static_cast<uint8_t>(read_bits(is, 2));
  vps.vps_max_layers_minus1_ = static_cast<uint8_t>(read_bits(is, 6));
  vps.vps_max_sub_layers_minus1_ = static_cast<uint8_t>(read_bits(is, 3));
  vps.vps_temporal_id_nesting_flag_ = read_flag(is);
  vps.vps_reserved_0xffff_16bits_ = static_cast<uint16_t>(read_bits(is, 16));
  // A constant in the syntax, so another value shows early that the data is no VPS or is damaged.
  TROV_PARSE_ASSERT(vps.vps_reserved_0xffff_16bits_ == 0xffff);

  vps.profile_tier_level_ =
    read_profile_tier_level(is, vps.vps_max_sub_layers_minus1_);

  vps.vps_sub_layer_ordering_info_present_flag_ = read_flag(is);
  read_sub_layer_ordering(is, vps.vps_sub_layer_ordering_info_present_flag_,
                          vps.vps_max_sub_layers_minus1_,
                          vps.vps_max_dec_pic_buffering_minus1_,
                          vps.vps_max_num_reorder_pics_,
                          vps.vps_max_latency_increase_plus1_);

  vps.vps_max_layer_id_ = static_cast<uint8_t>(read_bits(is, 6));
  // Limits the loop below and, further down, the number of HRD structures.
  vps.vps_num_layer_sets_minus1_ = read_ue(is);
  TROV_PARSE_ASSERT(vps.vps_num_layer_sets_minus1_ <= 1023 &&
                    "Invalid vps_num_layer_sets_minus1");
  // layer_id_included_flag[i][j]
  for(uint32_t i = 1; i <= vps.vps_num_layer_sets_minus1_; ++i)
    skip_bits(is, vps.vps_max_layer_id_ + 1u);

  vps.vps_timing_info_present_flag_ = read_flag(is);
  if(vps.vps_timing_info_present_flag_)
  {
    vps.vps_num_units_in_tick_ = read_bits(is, 32);
    vps.vps_time_scale_ = read_bits(is, 32);
    bool const vps_poc_proportional_to_timing_flag = read_flag(is);
    if(vps_poc_proportional_to_timing_flag)
      read_ue(is); // vps_num_ticks_poc_diff_one_minus1
    // There can be no more HRD structures than layer sets, whose number is coded less one.
    uint32_t const vps_num_hrd_parameters = read_ue(is);
    TROV_PARSE_ASSERT(vps_num_hrd_parameters <=
                        vps.vps_num_layer_sets_minus1_ + 1 &&
                      "Invalid vps_num_hrd_parameters");
    // Declared outside the loop so that an HRD without a common part finds the flags of the one
    // before it.
    hrd_common_t common;
    for(uint32_t i = 0; i != vps_num_hrd_parameters; ++i)
    {
      read_ue(is); // hrd_layer_set_idx
      bool cprms_present_flag = true;
      // The first HRD has none to inherit from, so its common part is implied and no flag is coded
      // for it.
      if(i > 0)
        cprms_present_flag = read_flag(is);
      skip_hrd_parameters(is, cprms_present_flag, common,
                          vps.vps_max_sub_layers_minus1_);
    }
  }

  bool const vps_extension_flag = read_flag(is);
  if(vps_extension_flag)
    skip_extension_data(is);
  read_rbsp_trailing_bits(is);
  return vps;
}

// Fills the VUI part of an SPS whose earlier fields are already read: the HRD needs
// sps_max_sub_layers_minus1_ to know how many sub-layers to pass over. Groups whose flag is 0 keep
// their initial values.
void read_vui_parameters(rbsp_bitstream_t& is, seq_parameter_set_t& sps)
{
  vui_parameters_t& vui = sps.vui_parameters_;

  // The member pointer tells the shared reader which field of this struct takes the matrix
  // coefficients.
  read_vui_colour_and_aspect(is, vui, &vui_parameters_t::matrix_coeffs_);

  vui.neutral_chroma_indication_flag_ = read_flag(is);
  vui.field_seq_flag_ = read_flag(is);
  vui.frame_field_info_present_flag_ = read_flag(is);

  vui.default_display_window_flag_ = read_flag(is);
  if(vui.default_display_window_flag_)
  {
    vui.def_disp_win_left_offset_ = read_ue(is);
    vui.def_disp_win_right_offset_ = read_ue(is);
    vui.def_disp_win_top_offset_ = read_ue(is);
    vui.def_disp_win_bottom_offset_ = read_ue(is);
  }

  vui.vui_timing_info_present_flag_ = read_flag(is);
  if(vui.vui_timing_info_present_flag_)
  {
    vui.vui_num_units_in_tick_ = read_bits(is, 32);
    vui.vui_time_scale_ = read_bits(is, 32);
    vui.vui_poc_proportional_to_timing_flag_ = read_flag(is);
    if(vui.vui_poc_proportional_to_timing_flag_)
      vui.vui_num_ticks_poc_diff_one_minus1_ = read_ue(is);
    // Nested in the timing block: without timing information there is no HRD flag to read.
    vui.vui_hrd_parameters_present_flag_ = read_flag(is);
    if(vui.vui_hrd_parameters_present_flag_)
    {
      // Unlike in a VPS there is one HRD and its common part is mandatory, so it starts from a
      // fresh state.
      hrd_common_t common;
      skip_hrd_parameters(is, true, common, sps.sps_max_sub_layers_minus1_);
    }
  }

  vui.bitstream_restriction_flag_ = read_flag(is);
  if(vui.bitstream_restriction_flag_)
  {
    vui.tiles_fixed_structure_flag_ = read_flag(is);
    vui.motion_vectors_over_pic_boundaries_flag_ = read_flag(is);
    vui.restricted_ref_pic_lists_flag_ = read_flag(is);
    // Ends up in the configuration record that make_hvcC builds, through copy_sequence_fields.
    vui.min_spatial_segmentation_idc_ = read_ue(is);
    vui.max_bytes_per_pic_denom_ = read_ue(is);
    vui.max_bits_per_min_cu_denom_ = read_ue(is);
    vui.log2_max_mv_length_horizontal_ = read_ue(is);
    vui.log2_max_mv_length_vertical_ = read_ue(is);
  }
}

// Reads set `idx` into `sets`, either coded outright or predicted from an earlier set. `num` is
// the number of sets in the SPS. An `idx` below it means a set of the SPS itself, and `idx` equal
// to `num` the extra one that a slice header may carry, so the container needs room for num + 1
// sets.
void st_ref_pic_set(st_ref_pic_sets_t& sets, uint32_t idx, uint32_t num,
                    rbsp_bitstream_t& is)
{
  uint32_t const num_short_term_ref_pic_sets = num;
  TROV_ASSERT(num_short_term_ref_pic_sets <= max_short_term_ref_pic_sets);
  TROV_ASSERT(idx <= num_short_term_ref_pic_sets);

  st_ref_pic_set_t& set = sets[idx];
  // Clears what an earlier read left in this slot, since the predicted branch counts up from zero.
  set = st_ref_pic_set_t();

  bool inter_ref_pic_set_prediction_flag = false;
  // Set 0 has nothing before it to be predicted from, so the flag is not coded and stays false.
  if(idx != 0)
    inter_ref_pic_set_prediction_flag = read_flag(is);

  if(inter_ref_pic_set_prediction_flag)
  {
    // 64 bits: a delta_idx_minus1 of 2^32 - 1 must not wrap to 0.
    uint64_t delta_idx = 1;
    // Only a slice header's set chooses its reference; within the SPS it is the set directly
    // before. With 3 sets in the SPS, idx 3 and a coded 0 give sets[2], and a coded 2 gives
    // sets[0].
    if(idx == num_short_term_ref_pic_sets)
      delta_idx = uint64_t(read_ue(is)) + 1;
    TROV_PARSE_ASSERT(delta_idx <= num_short_term_ref_pic_sets);
    // Also below idx: a set is only predicted from one read before it.
    TROV_ASSERT(delta_idx <= idx);
    st_ref_pic_set_t const& ref = sets[idx - delta_idx];

    bool const delta_rps_sign = read_flag(is);
    uint32_t const abs_delta_rps_minus1 = read_ue(is);
    TROV_PARSE_ASSERT(abs_delta_rps_minus1 <= max_delta_poc_minus1 &&
                      "Invalid abs_delta_rps_minus1");
    // The range check above keeps the cast and the sign change within -32768 to 32768.
    int32_t const deltaRps = (delta_rps_sign ? -1 : 1) *
                             static_cast<int32_t>(abs_delta_rps_minus1 + 1);

    // Makes one round more than the reference set has entries. The extra round stands for the
    // picture that the reference set belongs to, whose distance is deltaRps alone; for a set of 2
    // entries j runs from 0 to 2.
    for(uint32_t j = 0; j <= ref.num_delta_pocs_; ++j)
    {
      bool const used_by_curr_pic_flag = read_flag(is);
      bool use_delta_flag = true; // inferred when used_by_curr_pic_flag is 1
      if(!used_by_curr_pic_flag)
        use_delta_flag = read_flag(is);
      if(!used_by_curr_pic_flag && !use_delta_flag)
        continue;
      // Needed because of that extra round: a reference set that is already full could otherwise
      // push one entry past the arrays.
      TROV_PARSE_ASSERT(set.num_delta_pocs_ < max_delta_pocs &&
                        "Too many pictures in st_ref_pic_set");
      int32_t const delta_poc =
        j < ref.num_delta_pocs_ ? deltaRps + ref.delta_poc_[j] : deltaRps;
      set.delta_poc_[set.num_delta_pocs_] = delta_poc;
      set.used_by_curr_pic_[set.num_delta_pocs_] = used_by_curr_pic_flag;
      ++set.num_delta_pocs_;
      if(delta_poc < 0)
        ++set.num_negative_pics_;
    }
    return;
  }

  // Each count is checked right after it is read, before it serves as a loop limit or an index
  // offset.
  uint32_t const num_negative_pics = read_ue(is);
  TROV_PARSE_ASSERT(num_negative_pics <= 16);
  uint32_t const num_positive_pics = read_ue(is);
  TROV_PARSE_ASSERT(num_positive_pics <= 16);
  set.num_negative_pics_ = num_negative_pics;
  set.num_delta_pocs_ = num_negative_pics + num_positive_pics;

  // Distances are coded as steps from the previous picture, less one: the values 0 and 1 give -1
  // and then -1 - 2 = -3.
  int32_t poc = 0;
  for(uint32_t i = 0; i != num_negative_pics; ++i)
  {
    uint32_t const delta_poc_s0_minus1 = read_ue(is);
    TROV_PARSE_ASSERT(delta_poc_s0_minus1 <= max_delta_poc_minus1 &&
                      "Invalid delta_poc_s0_minus1");
    poc -= static_cast<int32_t>(delta_poc_s0_minus1 + 1);
    set.delta_poc_[i] = poc;
    set.used_by_curr_pic_[i] = read_flag(is);
  }
  // The positive side counts from the current picture again and is stored behind the negative
  // entries: after 2 of those, the first one goes to element 2.
  poc = 0;
  for(uint32_t i = 0; i != num_positive_pics; ++i)
  {
    uint32_t const delta_poc_s1_minus1 = read_ue(is);
    TROV_PARSE_ASSERT(delta_poc_s1_minus1 <= max_delta_poc_minus1 &&
                      "Invalid delta_poc_s1_minus1");
    poc += static_cast<int32_t>(delta_poc_s1_minus1 + 1);
    set.delta_poc_[num_negative_pics + i] = poc;
    set.used_by_curr_pic_[num_negative_pics + i] = read_flag(is);
  }
}

// Reads the fields in coding order, since several of them decide the width or presence of later
// ones. The first three make up exactly one byte, which copy_general_profile relies on when it
// skips 8 bits to reach the profile.
seq_parameter_set_t read_seq_parameter_set(rbsp_bitstream_t& is)
{
  seq_parameter_set_t sps;
  sps.sps_video_parameter_set_id_ = static_cast<uint8_t>(read_bits(is, 4));
  sps.sps_max_sub_layers_minus1_ = static_cast<uint8_t>(read_bits(is, 3));
  sps.sps_temporal_id_nesting_flag_ = read_flag(is);
  sps.profile_tier_level_ =
    read_profile_tier_level(is, sps.sps_max_sub_layers_minus1_);

  sps.sps_seq_parameter_set_id_ = static_cast<uint8_t>(read_ue(is));
  // Kept at 4 rather than truncated, so that 256 cannot pass as 0.
  sps.chroma_format_idc_ = static_cast<uint8_t>(std::min(read_ue(is), 4u));
  TROV_PARSE_ASSERT(sps.chroma_format_idc_ < 4);
  // Separate colour planes exist only for 4:4:4, so the other formats do not code the flag.
  if(sps.chroma_format_idc_ == 3)
    sps.separate_colour_plane_flag_ = read_flag(is);
  // The coded size, before cropping; get_width_height applies the window offsets that follow.
  sps.pic_width_in_luma_samples_ = read_ue(is);
  sps.pic_height_in_luma_samples_ = read_ue(is);
  sps.conformance_window_flag_ = read_flag(is);
  if(sps.conformance_window_flag_)
  {
    sps.conf_win_left_offset_ = read_ue(is);
    sps.conf_win_right_offset_ = read_ue(is);
    sps.conf_win_top_offset_ = read_ue(is);
    sps.conf_win_bottom_offset_ = read_ue(is);
  }
  sps.bit_depth_luma_minus8_ = read_ue(is);
  sps.bit_depth_chroma_minus8_ = read_ue(is);
  sps.log2_max_pic_order_cnt_lsb_minus4_ = read_ue(is);
  // It sizes the POC fields of slice headers (at most 16 bits).
  TROV_PARSE_ASSERT(sps.log2_max_pic_order_cnt_lsb_minus4_ <= 12 &&
                    "Invalid log2_max_pic_order_cnt_lsb_minus4");

  sps.sps_sub_layer_ordering_info_present_flag_ = read_flag(is);
  read_sub_layer_ordering(is, sps.sps_sub_layer_ordering_info_present_flag_,
                          sps.sps_max_sub_layers_minus1_,
                          sps.sps_max_dec_pic_buffering_minus1_,
                          sps.sps_max_num_reorder_pics_,
                          sps.sps_max_latency_increase_plus1_);

  sps.log2_min_luma_coding_block_size_minus3_ = read_ue(is);
  sps.log2_diff_max_min_luma_coding_block_size_ = read_ue(is);
  sps.log2_min_luma_transform_block_size_minus2_ = read_ue(is);
  sps.log2_diff_max_min_luma_transform_block_size_ = read_ue(is);
  sps.max_transform_hierarchy_depth_inter_ = read_ue(is);
  sps.max_transform_hierarchy_depth_intra_ = read_ue(is);

  sps.scaling_list_enabled_flag_ = read_flag(is);
  if(sps.scaling_list_enabled_flag_)
  {
    // Scaling lists can be enabled without being sent, in which case nothing follows here.
    sps.sps_scaling_list_data_present_flag_ = read_flag(is);
    if(sps.sps_scaling_list_data_present_flag_)
      skip_scaling_list_data(is);
  }

  sps.amp_enabled_flag_ = read_flag(is);
  sps.sample_adaptive_offset_enabled_flag_ = read_flag(is);
  sps.pcm_enabled_flag_ = read_flag(is);
  if(sps.pcm_enabled_flag_)
  {
    sps.pcm_sample_bit_depth_luma_minus1_ = read_bits(is, 4);
    sps.pcm_sample_bit_depth_chroma_minus1_ = read_bits(is, 4);
    sps.log2_min_pcm_luma_coding_block_size_minus3_ = read_ue(is);
    sps.log2_diff_max_min_pcm_luma_coding_block_size_ = read_ue(is);
    sps.pcm_loop_filter_disabled_flag_ = read_flag(is);
  }

  sps.num_short_term_ref_pic_sets_ = read_ue(is);
  TROV_PARSE_ASSERT(sps.num_short_term_ref_pic_sets_ <=
                      max_short_term_ref_pic_sets &&
                    "Invalid num_short_term_ref_pic_sets");
  // Ascending order matters, as a set may be predicted from the one before it, which must be
  // complete by then.
  for(uint32_t i = 0; i != sps.num_short_term_ref_pic_sets_; ++i)
    st_ref_pic_set(sps.st_ref_pic_sets_, i, sps.num_short_term_ref_pic_sets_,
                   is);

  sps.long_term_ref_pics_present_flag_ = read_flag(is);
  if(sps.long_term_ref_pics_present_flag_)
  {
    sps.num_long_term_ref_pics_sps_ = read_ue(is);
    TROV_PARSE_ASSERT(sps.num_long_term_ref_pics_sps_ <=
                        max_long_term_ref_pics &&
                      "Invalid num_long_term_ref_pics_sps");
    // The limit of 12 checked earlier keeps this width between 4 and 16 bits; a coded 4, for
    // instance, means 8-bit values.
    uint32_t const poc_lsb_bits = sps.log2_max_pic_order_cnt_lsb_minus4_ + 4;
    for(uint32_t i = 0; i != sps.num_long_term_ref_pics_sps_; ++i)
    {
      sps.lt_ref_pic_poc_lsb_sps_[i] = read_bits(is, poc_lsb_bits);
      sps.used_by_curr_pic_lt_sps_flag_[i] = read_flag(is);
    }
  }

  sps.sps_temporal_mvp_enabled_flag_ = read_flag(is);
  sps.strong_intra_smoothing_enabled_flag_ = read_flag(is);
  sps.vui_parameters_present_flag_ = read_flag(is);
  if(sps.vui_parameters_present_flag_)
    read_vui_parameters(is, sps);

  sps.sps_extension_present_flag_ = read_flag(is);
  // The eight bits of extension flags are not looked at one by one; whatever they announce is
  // passed over as a whole.
  if(sps.sps_extension_present_flag_)
  {
    // sps_range_extension_flag, sps_multilayer_extension_flag,
    // sps_3d_extension_flag, sps_extension_5bits
    skip_bits(is, 3 + 5);
    skip_extension_data(is);
  }
  read_rbsp_trailing_bits(is);
  return sps;
}

// Reads a PPS without needing the SPS it refers to. Of the tile layout, deblocking offsets and
// scaling lists nothing is stored; they are read to reach the fields behind them.
pic_parameter_set_t read_pic_parameter_set(rbsp_bitstream_t& is)
{
  pic_parameter_set_t pps;
  pps.pps_pic_parameter_set_id_ = static_cast<uint8_t>(read_ue(is));
  pps.pps_seq_parameter_set_id_ = static_cast<uint8_t>(read_ue(is));
  pps.dependent_slice_segments_enabled_flag_ = read_flag(is);
  pps.output_flag_present_flag_ = read_flag(is);
  pps.num_extra_slice_header_bits_ = static_cast<uint8_t>(read_bits(is, 3));
  pps.sign_data_hiding_enabled_flag_ = read_flag(is);
  pps.cabac_init_present_flag_ = read_flag(is);
  // Coded less one, so the limit of 14 means at most 15 active reference pictures. The same holds
  // for the second list.
  pps.num_ref_idx_l0_default_active_minus1_ = read_ue(is);
  TROV_PARSE_ASSERT(pps.num_ref_idx_l0_default_active_minus1_ <= 14 &&
                    "Invalid num_ref_idx_l0_default_active_minus1");
  pps.num_ref_idx_l1_default_active_minus1_ = read_ue(is);
  TROV_PARSE_ASSERT(pps.num_ref_idx_l1_default_active_minus1_ <= 14 &&
                    "Invalid num_ref_idx_l1_default_active_minus1");
  pps.init_qp_minus26_ = read_se(is);
  pps.constrained_intra_pred_flag_ = read_flag(is);
  pps.transform_skip_enabled_flag_ = read_flag(is);
  pps.cu_qp_delta_enabled_flag_ = read_flag(is);
  if(pps.cu_qp_delta_enabled_flag_)
    pps.diff_cu_qp_delta_depth_ = read_ue(is);
  pps.pps_cb_qp_offset_ = read_se(is);
  pps.pps_cr_qp_offset_ = read_se(is);
  pps.pps_slice_chroma_qp_offsets_present_flag_ = read_flag(is);
  pps.weighted_pred_flag_ = read_flag(is);
  pps.weighted_bipred_flag_ = read_flag(is);
  pps.transquant_bypass_enabled_flag_ = read_flag(is);
  pps.tiles_enabled_flag_ = read_flag(is);
  pps.entropy_coding_sync_enabled_flag_ = read_flag(is);

  if(pps.tiles_enabled_flag_)
  {
    uint32_t const num_tile_columns_minus1 = read_ue(is);
    uint32_t const num_tile_rows_minus1 = read_ue(is);
    bool const uniform_spacing_flag = read_flag(is);
    // Sizes are coded only for uneven tiles, and the last column and row are left out because they
    // take the rest of the picture: 3 columns carry 2 widths.
    if(!uniform_spacing_flag)
    {
      // Each width and height takes at least one bit: the loops end with
      // the data.
      for(uint32_t i = 0; i != num_tile_columns_minus1; ++i)
        read_ue(is); // column_width_minus1
      for(uint32_t i = 0; i != num_tile_rows_minus1; ++i)
        read_ue(is); // row_height_minus1
    }
    read_flag(is); // loop_filter_across_tiles_enabled_flag
  }

  pps.pps_loop_filter_across_slices_enabled_flag_ = read_flag(is);
  pps.deblocking_filter_control_present_flag_ = read_flag(is);
  if(pps.deblocking_filter_control_present_flag_)
  {
    pps.deblocking_filter_override_enabled_flag_ = read_flag(is);
    pps.pps_deblocking_filter_disabled_flag_ = read_flag(is);
    // The two offsets are coded only while the filter is on.
    if(!pps.pps_deblocking_filter_disabled_flag_)
    {
      read_se(is); // pps_beta_offset_div2
      read_se(is); // pps_tc_offset_div2
    }
  }

  bool const pps_scaling_list_data_present_flag = read_flag(is);
  if(pps_scaling_list_data_present_flag)
    skip_scaling_list_data(is);

  pps.lists_modification_present_flag_ = read_flag(is);
  pps.log2_parallel_merge_level_minus2_ = read_ue(is);
  pps.slice_segment_header_extension_present_flag_ = read_flag(is);
  pps.pps_extension_present_flag_ = read_flag(is);
  if(pps.pps_extension_present_flag_)
  {
    // pps_range_extension_flag, pps_multilayer_extension_flag,
    // pps_3d_extension_flag, pps_extension_5bits
    skip_bits(is, 3 + 5);
    skip_extension_data(is);
  }
  read_rbsp_trailing_bits(is);
  return pps;
}

} // namespace hvc
} // namespace trov
