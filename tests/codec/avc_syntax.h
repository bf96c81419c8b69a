/*
 * Turns plain field values into the bits of an SPS or PPS NAL unit and runs such units through the
 * library's readers. A test changes a few members, nal() has bits() write them and adds the header
 * byte and the escaping, and parse_sps() or parse_pps() gives the record. Values go out as they
 * are, with no check that they agree, so a broken unit is as easy to make as a good one. A PPS is
 * parsed against SPS records, so those have to be parsed first.
 */
#ifndef QUILLON_TESTS_CODEC_AVC_SYNTAX_H
#define QUILLON_TESTS_CODEC_AVC_SYNTAX_H

// Hand-made H.264 parameter sets for the tests: every field a knob, emitted
// in the order of the standard by the tests' own bit builder. A default
// sps_syntax_t is a valid Baseline SPS (320x240), a default pps_syntax_t a
// valid CAVLC PPS.

#include "codec/avc_parameter_sets.h"
#include "codec/avc_test_bits.h"
#include "codec/avc_util.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov_test {

/// The deltas of one scaling list; an empty list is "not present".
using scaling_deltas_t = std::vector<int64_t>;

struct sps_syntax_t
{
  uint32_t profile_idc_ = 66;
  uint32_t constraint_ = 0xc0;
  uint32_t level_ = 30;
  uint64_t sps_id_ = 0;
  /// When set, these bits replace the ue code of seq_parameter_set_id.
  std::string sps_id_code_;
  uint64_t chroma_format_idc_ = 1;
  bool separate_colour_plane_ = false;
  uint64_t bit_depth_luma_minus8_ = 0;
  uint64_t bit_depth_chroma_minus8_ = 0;
  bool scaling_ = false;
  // Lists past the end of this vector are written as "not present", so a test gives just the
  // leading ones it needs.
  std::vector<scaling_deltas_t> scaling_lists_;
  uint64_t log2_max_frame_num_minus4_ = 0;
  uint64_t poc_type_ = 2;
  uint64_t log2_max_poc_lsb_minus4_ = 0;
  bool delta_pic_order_always_zero_ = false;
  int64_t offset_for_non_ref_pic_ = 0;
  int64_t offset_for_top_to_bottom_field_ = 0;
  // Written independently of offsets_.size(), so the count and the offsets that follow can be made
  // to disagree.
  uint64_t cycle_ = 0;
  std::vector<int64_t> offsets_;
  uint64_t num_ref_frames_ = 1;
  // Sizes count 16-sample macroblocks less one: (19 + 1) * 16 = 320 and (14 + 1) * 16 = 240.
  uint64_t width_mbs_minus1_ = 19;
  uint64_t height_map_units_minus1_ = 14;
  bool frame_mbs_only_ = true;
  bool mbaff_ = false;
  bool crop_ = false;
  // Left, right, top, bottom, in crop units rather than samples; the unit depends on the chroma
  // format and on frame_mbs_only_.
  uint64_t crop_offsets_[4] = {0, 0, 0, 0};
  bool vui_ = false;
  bool aspect_ = false;
  uint32_t aspect_idc_ = 0;
  uint32_t sar_[2] = {0, 0};
  bool timing_ = false;
  uint32_t num_units_in_tick_ = 0;
  uint32_t time_scale_ = 0;
  bool fixed_frame_rate_ = false;
  bool nal_hrd_ = false;
  bool vcl_hrd_ = false;
  uint64_t cpb_cnt_minus1_ = 0;
  bool restriction_ = false;
  /// Raw bits before the trailing bits.
  std::string extra_;
  /// No trailing bits at all (a truncated unit).
  bool truncate_ = false;

  // Asks the library's own predicate, so the writer and the reader agree on which profiles carry
  // the chroma fields.
  static bool chroma_fields(uint32_t profile)
  {
    return trov::avc::has_chroma_fields(static_cast<uint8_t>(profile));
  }

  static void scaling(bits_t& b, std::vector<scaling_deltas_t> const& lists,
                      std::size_t count)
  {
    for(std::size_t i = 0; i != count; ++i)
    {
      bool const present = i < lists.size() && !lists[i].empty();
      b.flag(present);
      if(present)
        for(int64_t d : lists[i])
          b.se(d);
    }
  }

  // Writes hrd_parameters(). The count goes out in full but at most 40 entries follow, so a huge
  // count neither loops on nor fills memory. The values differ per entry (1000, 2000, 0, then
  // 1001, 2001, 1), so a skipped or swapped read shows.
  static void hrd(bits_t& b, uint64_t cpb_cnt_minus1)
  {
    b.ue(cpb_cnt_minus1).u(4, 1).u(4, 2);
    for(uint64_t i = 0; i <= cpb_cnt_minus1 && i < 40; ++i)
      b.ue(1000 + i).ue(2000 + i).flag(i & 1);
    b.u(5, 23).u(5, 23).u(5, 23).u(5, 24);
  }

  bits_t bits() const
  {
    bits_t b;
    b.u(8, profile_idc_).u(8, constraint_).u(8, level_);
    if(sps_id_code_.empty())
      b.ue(sps_id_);
    else
      b.raw(sps_id_code_);
    // Baseline has none of these fields; writing them for profile 66 would shift everything after
    // them.
    if(chroma_fields(profile_idc_))
    {
      b.ue(chroma_format_idc_);
      if(chroma_format_idc_ == 3)
        b.flag(separate_colour_plane_);
      b.ue(bit_depth_luma_minus8_).ue(bit_depth_chroma_minus8_).flag(false);
      b.flag(scaling_);
      // Six 4x4 lists plus two 8x8 ones, or six 8x8 ones in 4:4:4, where Cb and Cr have their own.
      if(scaling_)
        scaling(b, scaling_lists_, chroma_format_idc_ == 3 ? 12 : 8);
    }
    b.ue(log2_max_frame_num_minus4_).ue(poc_type_);
    // Type 2, the default, has no fields of its own, so neither branch writes anything for it.
    if(poc_type_ == 0)
      b.ue(log2_max_poc_lsb_minus4_);
    else if(poc_type_ == 1)
    {
      b.flag(delta_pic_order_always_zero_)
        .se(offset_for_non_ref_pic_)
        .se(offset_for_top_to_bottom_field_)
        .ue(cycle_);
      for(int64_t o : offsets_)
        b.se(o);
    }
    b.ue(num_ref_frames_).flag(false).ue(width_mbs_minus1_).ue(
      height_map_units_minus1_);
    b.flag(frame_mbs_only_);
    if(!frame_mbs_only_)
      b.flag(mbaff_);
    // The first flag is direct_8x8_inference_flag, which the standard requires to be one when
    // frame_mbs_only_ is false; one is valid in both cases.
    b.flag(true).flag(crop_);
    if(crop_)
      b.ue(crop_offsets_[0]).ue(crop_offsets_[1]).ue(crop_offsets_[2]).ue(crop_offsets_[3]);
    b.flag(vui_);
    if(vui_)
    {
      b.flag(aspect_);
      if(aspect_)
      {
        b.u(8, aspect_idc_);
        // 255 is Extended_SAR, the one code followed by an explicit width and height.
        if(aspect_idc_ == 255)
          b.u(16, sar_[0]).u(16, sar_[1]);
      }
      b.flag(false);                                // overscan
      b.flag(true).u(3, 5).flag(true).flag(true);   // video signal, full range
      b.u(8, 1).u(8, 1).u(8, 1);                    // bt709
      b.flag(true).ue(1).ue(2);                     // chroma location
      b.flag(timing_);
      if(timing_)
        b.u(32, num_units_in_tick_).u(32, time_scale_).flag(fixed_frame_rate_);
      b.flag(nal_hrd_);
      if(nal_hrd_)
        hrd(b, cpb_cnt_minus1_);
      b.flag(vcl_hrd_);
      // This HRD has a fixed count of two entries, whatever cpb_cnt_minus1_ says.
      if(vcl_hrd_)
        hrd(b, 1);
      // low_delay_hrd_flag is present once if either HRD is.
      if(nal_hrd_ || vcl_hrd_)
        b.flag(true);
      b.flag(true); // pic_struct_present_flag
      b.flag(restriction_);
      // The six numbers all differ, so fields read in the wrong order give wrong values.
      if(restriction_)
        b.flag(false).ue(3).ue(4).ue(12).ue(11).ue(2).ue(5);
    }
    b.raw(extra_);
    if(!truncate_)
      b.trailing();
    return b;
  }

  // 0x67 is nal_ref_idc 3 with nal_unit_type 7, an SPS; the PPS below uses 0x68, type 8.
  std::vector<uint8_t> nal() const { return bits().nal(0x67); }
};

struct pps_syntax_t
{
  uint64_t pps_id_ = 0;
  uint64_t sps_id_ = 0;
  bool cabac_ = false;
  bool bottom_field_pic_order_ = false;
  uint64_t num_slice_groups_minus1_ = 0;
  uint64_t map_type_ = 0;
  std::vector<uint64_t> run_length_minus1_;
  std::vector<uint64_t> top_left_bottom_right_;
  bool change_direction_ = false;
  uint64_t change_rate_minus1_ = 0;
  uint64_t pic_size_in_map_units_minus1_ = 0;
  std::vector<uint32_t> slice_group_ids_;
  uint64_t l0_ = 0;
  uint64_t l1_ = 0;
  bool weighted_pred_ = false;
  uint32_t weighted_bipred_idc_ = 0;
  // Coded relative to 26, so 0 stands for an initial QP of 26.
  int64_t qp_ = 0;
  int64_t qs_ = 0;
  int64_t cqo_ = 0;
  bool deblocking_ = true;
  bool constrained_intra_ = false;
  bool redundant_pic_cnt_ = false;
  // Gates the optional fields from transform_8x8_ to second_cqo_; without it the PPS ends early
  // and a reader has to infer them.
  bool tail_ = false;
  bool transform_8x8_ = false;
  bool scaling_ = false;
  std::vector<scaling_deltas_t> scaling_lists_;
  /// The count of lists written (6 + 2 or 6 + 6 with the 8x8 transform).
  std::size_t scaling_count_ = 8;
  int64_t second_cqo_ = 0;
  std::string extra_;
  bool truncate_ = false;

  bits_t bits() const
  {
    bits_t b;
    b.ue(pps_id_).ue(sps_id_).flag(cabac_).flag(bottom_field_pic_order_);
    b.ue(num_slice_groups_minus1_);
    if(num_slice_groups_minus1_ != 0)
    {
      b.ue(map_type_);
      // Type 1 (dispersed) has no parameters and falls through all the branches.
      if(map_type_ == 0)
        for(uint64_t v : run_length_minus1_)
          b.ue(v);
      else if(map_type_ == 2)
        for(uint64_t v : top_left_bottom_right_)
          b.ue(v);
      else if(map_type_ >= 3 && map_type_ <= 5)
        b.flag(change_direction_).ue(change_rate_minus1_);
      else if(map_type_ == 6)
      {
        // Ceil(Log2(number of groups)) bits per id: 2 groups take 1 bit, 3 or 4 take 2, and 5 to 8
        // take 3.
        uint32_t const bits = num_slice_groups_minus1_ >= 4   ? 3
                              : num_slice_groups_minus1_ >= 2 ? 2
                                                              : 1;
        b.ue(pic_size_in_map_units_minus1_);
        for(uint32_t id : slice_group_ids_)
          b.u(bits, id);
      }
    }
    b.ue(l0_).ue(l1_).flag(weighted_pred_).u(2, weighted_bipred_idc_);
    b.se(qp_).se(qs_).se(cqo_);
    b.flag(deblocking_).flag(constrained_intra_).flag(redundant_pic_cnt_);
    if(tail_)
    {
      b.flag(transform_8x8_).flag(scaling_);
      if(scaling_)
        sps_syntax_t::scaling(b, scaling_lists_, scaling_count_);
      b.se(second_cqo_);
    }
    b.raw(extra_);
    if(!truncate_)
      b.trailing();
    return b;
  }

  std::vector<uint8_t> nal() const { return bits().nal(0x68); }
};

/// Parses an SPS NAL unit.
inline trov::avc::sps_t parse_sps(std::vector<uint8_t> const& nal)
{
  trov::rbsp_bitstream_t is =
    trov::avc::nal_t(nal.data(), static_cast<uint32_t>(nal.size()))
      .rbsp_reader();
  return trov::avc::read_sps(is);
}

/// Parses a PPS NAL unit against SPS records.
inline trov::avc::pps_t parse_pps(std::vector<uint8_t> const& nal,
                                  std::vector<trov::avc::sps_t> const& sps)
{
  // The SPS list matters to the parse itself: the number of 8x8 scaling lists in a PPS depends on
  // the chroma format of the SPS it refers to.
  trov::rbsp_bitstream_t is =
    trov::avc::nal_t(nal.data(), static_cast<uint32_t>(nal.size()))
      .rbsp_reader();
  return trov::avc::read_pps(is, sps);
}

} // namespace trov_test

#endif
