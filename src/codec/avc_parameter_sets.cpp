/*
 * Parses and writes H.264 parameter sets bit by bit, and handles the NAL unit framing around them.
 * On the way in, the unit's header is skipped and trailing zeros are cut, then read_sps or
 * read_pps consumes the payload down to its stop bit. On the way out, write_sps and write_pps
 * encode into a temporary buffer and escape the result. The write functions repeat the field order
 * and conditions of the read functions, so a change of syntax has to be made on both sides. SPSs
 * must be read before PPSs, because parsing a PPS looks up its SPS.
 */
#include "codec/avc_parameter_sets.h"

#include "codec/avc_util.h"
#include "codec/vui_common.h"
#include "core/mp4_exception.h"

#include <stdexcept>

namespace trov {

// ---------------------------------------------------------------------------
// Length-prefixed NAL units
// ---------------------------------------------------------------------------

nal_iterator_t::nal_iterator_t(uint8_t const* first, uint8_t const* last,
                               uint32_t nal_unit_length)
  : first_(first), last_(last), nal_unit_length_(nal_unit_length), pos_(first)
{
}

// Decodes the big-endian length prefix at pos_ without moving on. A returned size is nonzero, and
// that many bytes are present behind the prefix. For example, 00 00 00 05 needs nine bytes left:
// with eight, 5 > 8 - 4 and TROV_MISSING_NAL_DATA is thrown.
uint32_t nal_iterator_t::read_nal_size() const
{
  std::size_t const left = static_cast<std::size_t>(last_ - pos_);
  std::size_t const prefix = nal_unit_length_;
  if(left < prefix)
    throw exception(TROV_MISSING_NAL_SIZE);

  uint64_t value = 0;
  switch(prefix)
  {
  // A prefix length of zero leaves value at 0, so it ends in TROV_INVALID_NAL_SIZE below.
  case 0:
    break;
  case 1:
  case 2:
  case 3:
  case 4:
  case 8:
    for(std::size_t i = 0; i != prefix; ++i)
      value = (value << 8) | pos_[i];
    value &= UINT32_MAX;
    break;
  default:
    throw std::runtime_error("read_n");
  }

  if(value == 0)
    throw exception(TROV_INVALID_NAL_SIZE);
  // The first check has made sure that left is not below prefix, so the subtraction cannot wrap.
  if(value > left - prefix)
    throw exception(TROV_MISSING_NAL_DATA);
  return static_cast<uint32_t>(value);
}

// Finds where the payload ends once zero padding is taken off. The last payload byte holds the
// stop bit and so is not zero, which makes the cut exact: 9A 80 00 00 ends after 80. A range of
// nothing but zeros becomes empty.
uint8_t const* strip_trailing_zeros(uint8_t const* first, uint8_t const* last)
{
  while(last != first && last[-1] == 0)
    --last;
  return last;
}

// Demands that the syntax ends exactly where the payload does: a one bit, zeros up to the byte
// boundary, then nothing. If three bits of the last byte are used, the rest has to be 10000. Zero
// bytes must have been stripped beforehand, as rbsp_reader does, or the final check fails.
void read_rbsp_trailing_bits(rbsp_bitstream_t& is)
{
  // The failures are reported under the name of the generic syntax reader.
  uint32_t const rbsp_stop_one_bit = is.read_bit();
  TROV_ASSERT_WHERE(TROV_415, rbsp_stop_one_bit == 1, "trov::read");
  while(!byte_aligned(is))
  {
    uint32_t const rbsp_alignment_zero_bit = is.read_bit();
    TROV_ASSERT_WHERE(TROV_415, rbsp_alignment_zero_bit == 0, "trov::read");
  }
  TROV_ASSERT_WHERE(TROV_415, is.tell() == is.size(), "trov::read");
}

namespace avc {

// ---------------------------------------------------------------------------
// NAL units
// ---------------------------------------------------------------------------

uint32_t nal_header_size(uint8_t const* first, std::size_t size)
{
  if(size == 0)
    return 0;
  uint32_t header = 1;
  switch(nal_unit_type(first[0]))
  {
  case 14:
  case 20:
    header = 4;
    break;
  case 21:
    // The top bit of the second byte selects a two-byte extension instead of a three-byte one. In
    // a unit of one byte that bit cannot be read; 4 is taken and then cut to 1 below.
    header = size >= 2 && (first[1] & 0x80) ? 3 : 4;
    break;
  default:
    break;
  }
  return size < header ? static_cast<uint32_t>(size) : header;
}

// Starts the reader on the first byte after the header, where read_sps and read_pps expect it. The
// zeros are stripped here because read_rbsp_trailing_bits wants the stop bit in the last byte; the
// stripping cannot run back into the header.
rbsp_bitstream_t nal_t::rbsp_reader() const
{
  uint8_t const* const first = data_ + header_size();
  uint8_t const* const last = data_ + size_;
  return rbsp_bitstream_t(first, strip_trailing_zeros(first, last));
}

// Tells for which profiles an SPS codes chroma format, bit depths and scaling matrix. Reading,
// writing and dumping share this list. If a profile with these fields were missing, its
// chroma_format_idc would be taken for log2_max_frame_num_minus4 and the fields after it would be
// misread.
bool has_chroma_fields(uint8_t profile_idc)
{
  switch(profile_idc)
  {
  case 44:
  case 83:
  case 86:
  case 100:
  case 110:
  case 118:
  case 122:
  case 128:
  case 134:
  case 135:
  case 138:
  case 139:
  case 244:
    return true;
  default:
    return false;
  }
}

namespace {

// The number of scaling lists of an SPS.
uint32_t sps_scaling_list_count(sps_t const& sps)
{
  // 4:4:4 codes 8x8 lists for the two chroma planes as well, which makes six 4x4 and six 8x8 lists
  // instead of six and two.
  return sps.chroma_format_idc_ == 3 ? 12 : 8;
}

// The number of scaling lists of a PPS: six 4x4 lists, and with the 8x8
// transform two 8x8 lists (six for 4:4:4).
uint32_t pps_scaling_list_count(pps_t const& pps, sps_t const& sps)
{
  if(!pps.transform_8x8_mode_flag_)
    return 6;
  return 6 + (sps.chroma_format_idc_ == 3 ? 6 : 2);
}

// The bits of one slice_group_id: Ceil(Log2(num_slice_groups_minus1 + 1)).
uint32_t slice_group_id_bits(uint32_t num_slice_groups_minus1)
{
  // Holds for 1 to 7, the range both callers have checked by then. Three groups (value 2) take 2
  // bits, five groups (value 4) take 3.
  return num_slice_groups_minus1 >= 4 ? 3 : num_slice_groups_minus1 >= 2 ? 2
                                                                        : 1;
}

bool read_flag(rbsp_bitstream_t& is)
{
  return is.read_bit() != 0;
}

template<typename T>
T read_u(rbsp_bitstream_t& is, uint32_t n)
{
  // The cast drops high bits, so n must not exceed the width of T.
  return static_cast<T>(read_bits(is, n));
}

// ue(v) truncated to the field's width.
template<typename T>
T read_ue_as(rbsp_bitstream_t& is)
{
  return static_cast<T>(read_ue(is));
}

// Writes an RBSP into a buffer of `capacity` bytes behind the header byte
// and returns the escaped NAL unit.
template<typename Write>
std::vector<uint8_t> write_nal_unit(uint8_t header, std::size_t capacity,
                                    Write const& write_rbsp)
{
  // The extra byte is for the header. The capacity covers the RBSP before escaping; escape_rbsp
  // allocates its own, larger buffer.
  std::vector<uint8_t> unit(capacity + 1);
  unit[0] = header;
  mem_writer_t sink(unit.data() + 1, unit.data() + unit.size());
  bit_writer_t os(sink);
  write_rbsp(os);
  unit.resize(static_cast<std::size_t>(sink.position() - unit.data()));
  // Escaping depends on the finished byte values, so it has to come after the last bit is written.
  return escape_rbsp(unit.data(), unit.data() + unit.size());
}

} // namespace

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

bool scaling_list(rbsp_bitstream_t& is, uint8_t* list, uint32_t size)
{
  // Entries are coded as differences from the previous one, starting from 8. Once next becomes 0
  // no more bits are read, and the rest of the list repeats the last value.
  int32_t last = 8;
  int32_t next = 8;
  bool use_default = false;
  for(uint32_t j = 0; j != size; ++j)
  {
    if(next != 0)
    {
      int32_t const delta = read_se(is);
      TROV_PARSE_ASSERT(delta >= -128 && delta <= 127);
      // Adding 256 keeps the left operand positive, since last is at least 1 and delta at least
      // -128. From 8, a delta of 10 gives 18 and a delta of -64 gives 200.
      next = (last + delta + 256) % 256;
      // A zero at the first position selects the default list: a delta of -8 gives (8 - 8 + 256) %
      // 256 = 0. The entries are then all filled with 8, so a user of the matrix has to look at
      // the flag, not at the list. With next at 0 this line is not reached again and the flag
      // stays set.
      use_default = j == 0 && next == 0;
    }
    list[j] = static_cast<uint8_t>(next == 0 ? last : next);
    last = list[j];
  }
  return use_default;
}

// Reads count lists, the first six as 4x4 and the others as 8x8, which is why 8x8 indexes are
// shifted by 6. A list whose present flag is clear takes no further bits. The count has to come
// from the chroma format and, in a PPS, the 8x8 transform flag, because the bitstream does not
// state it.
scaling_matrix_t read_scaling_matrix(rbsp_bitstream_t& is, uint32_t count)
{
  TROV_ASSERT(count <= 12);
  scaling_matrix_t matrix;
  for(uint32_t i = 0; i != count; ++i)
  {
    matrix.scaling_list_present_flag_[i] = read_flag(is);
    if(!matrix.scaling_list_present_flag_[i])
      continue;
    if(i < 6)
      matrix.use_default_scaling_matrix_4x4_flag_[i] =
        scaling_list(is, matrix.scaling_list_4x4_[i], 16);
    else
      matrix.use_default_scaling_matrix_8x8_flag_[i - 6] =
        scaling_list(is, matrix.scaling_list_8x8_[i - 6], 64);
  }
  return matrix;
}

void read_hrd_parameters(rbsp_bitstream_t& is, hrd_parameters_t& hrd)
{
  uint32_t const cpb_cnt_minus1 = read_ue(is);
  // The check is made at full width, before the narrowing: 256 would otherwise be stored as 0. It
  // also keeps the loop below inside the arrays.
  TROV_PARSE_ASSERT(cpb_cnt_minus1 < max_cpb_count &&
                    "Invalid cpb_cnt_minus1 in hrd_parameters");
  hrd.cpb_cnt_minus1_ = static_cast<uint8_t>(cpb_cnt_minus1);
  hrd.bit_rate_scale_ = read_u<uint8_t>(is, 4);
  hrd.cpb_size_scale_ = read_u<uint8_t>(is, 4);
  for(uint32_t i = 0; i <= cpb_cnt_minus1; ++i)
  {
    hrd.bit_rate_value_minus1_[i] = read_ue(is);
    hrd.cpb_size_value_minus1_[i] = read_ue(is);
    hrd.cbr_flag_[i] = read_flag(is);
  }
  // The first three are field widths less one, so a coded 23 stands for 24 bits.
  // time_offset_length is the width itself, and 0 means no such field.
  hrd.initial_cpb_removal_delay_length_minus1_ = read_u<uint8_t>(is, 5);
  hrd.cpb_removal_delay_length_minus1_ = read_u<uint8_t>(is, 5);
  hrd.dpb_output_delay_length_minus1_ = read_u<uint8_t>(is, 5);
  hrd.time_offset_length_ = read_u<uint8_t>(is, 5);
}

void read_vui_parameters(rbsp_bitstream_t& is, vui_parameters_t& vui)
{
  // Takes in what comes before the timing flag: aspect ratio, overscan, video signal type and
  // chroma location, in the order in which write_vui_parameters writes them.
  read_vui_colour_and_aspect(is, vui, &vui_parameters_t::matrix_coefficients_);
  vui.timing_info_present_flag_ = read_flag(is);
  if(vui.timing_info_present_flag_)
  {
    vui.num_units_in_tick_ = read_bits(is, 32);
    vui.time_scale_ = read_bits(is, 32);
    vui.fixed_frame_rate_flag_ = read_flag(is);
  }
  vui.nal_hrd_parameters_present_flag_ = read_flag(is);
  if(vui.nal_hrd_parameters_present_flag_)
    read_hrd_parameters(is, vui.nal_hrd_parameters_);
  vui.vcl_hrd_parameters_present_flag_ = read_flag(is);
  if(vui.vcl_hrd_parameters_present_flag_)
    read_hrd_parameters(is, vui.vcl_hrd_parameters_);
  // One flag serves both HRD sets and is coded if either is there. A different condition here
  // would read pic_struct_present_flag and everything after it one bit off.
  if(vui.nal_hrd_parameters_present_flag_ ||
     vui.vcl_hrd_parameters_present_flag_)
    vui.low_delay_hrd_flag_ = read_flag(is);
  vui.pic_struct_present_flag_ = read_flag(is);
  vui.bitstream_restriction_flag_ = read_flag(is);
  if(vui.bitstream_restriction_flag_)
  {
    vui.motion_vectors_over_pic_boundaries_flag_ = read_flag(is);
    vui.max_bytes_per_pic_denom_ = read_ue(is);
    vui.max_bits_per_mb_denom_ = read_ue(is);
    vui.log2_max_mv_length_horizontal_ = read_ue(is);
    vui.log2_max_mv_length_vertical_ = read_ue(is);
    vui.max_num_reorder_frames_ = read_ue(is);
    vui.max_dec_frame_buffering_ = read_ue(is);
  }
}

// Expects the reader just behind the NAL header. Several values that set a loop count or a later
// field's width are range-checked at full width before they are narrowed. The closing check of the
// trailing bits catches a payload that is longer or shorter than the syntax read here.
sps_t read_sps(rbsp_bitstream_t& is)
{
  sps_t sps;
  sps.profile_idc_ = read_u<uint8_t>(is, 8);
  sps.constraint_flags_ = read_u<uint8_t>(is, 8);
  sps.level_idc_ = read_u<uint8_t>(is, 8);
  sps.seq_parameter_set_id_ = read_ue_as<uint8_t>(is);

  if(has_chroma_fields(sps.profile_idc_))
  {
    // chroma_format_idc selects the subsampling tables and the number of
    // scaling lists: anything above 3 is no chroma format.
    uint32_t const chroma_format_idc = read_ue(is);
    TROV_PARSE_ASSERT(chroma_format_idc <= 3 &&
                      "Invalid chroma_format_idc in SPS");
    sps.chroma_format_idc_ = static_cast<uint8_t>(chroma_format_idc);
    if(sps.chroma_format_idc_ == 3)
      sps.separate_colour_plane_flag_ = read_flag(is);
    sps.bit_depth_luma_minus8_ = read_ue(is);
    sps.bit_depth_chroma_minus8_ = read_ue(is);
    sps.qpprime_y_zero_transform_bypass_flag_ = read_flag(is);
    sps.seq_scaling_matrix_present_flag_ = read_flag(is);
    // The list count depends on chroma_format_idc_, so that field must be stored before this call.
    if(sps.seq_scaling_matrix_present_flag_)
      sps.scaling_matrix_ = read_scaling_matrix(is, sps_scaling_list_count(sps));
  }

  // Both are bit widths of slice-header fields (at most 16 bits).
  uint32_t const log2_max_frame_num_minus4 = read_ue(is);
  TROV_PARSE_ASSERT(log2_max_frame_num_minus4 <= 12 &&
                    "Invalid log2_max_frame_num_minus4 in SPS");
  sps.log2_max_frame_num_minus4_ =
    static_cast<uint8_t>(log2_max_frame_num_minus4);
  sps.pic_order_cnt_type_ = read_ue_as<uint8_t>(is);
  if(sps.pic_order_cnt_type_ == 0)
  {
    uint32_t const log2_max_pic_order_cnt_lsb_minus4 = read_ue(is);
    TROV_PARSE_ASSERT(log2_max_pic_order_cnt_lsb_minus4 <= 12 &&
                      "Invalid log2_max_pic_order_cnt_lsb_minus4 in SPS");
    sps.log2_max_pic_order_cnt_lsb_minus4_ =
      static_cast<uint8_t>(log2_max_pic_order_cnt_lsb_minus4);
  }
  else if(sps.pic_order_cnt_type_ == 1)
  {
    sps.delta_pic_order_always_zero_flag_ = read_flag(is);
    sps.offset_for_non_ref_pic_ = read_se(is);
    sps.offset_for_top_to_bottom_field_ = read_se(is);
    uint32_t const num_ref_frames_in_pic_order_cnt_cycle = read_ue(is);
    // 255 is the most the 8-bit field can hold. Without the limit, 256 would be stored as 0 while
    // 256 offsets were read.
    TROV_PARSE_ASSERT(num_ref_frames_in_pic_order_cnt_cycle <= 255 &&
                      "Invalid num_ref_frames_in_pic_order_cnt_cycle in SPS");
    sps.num_ref_frames_in_pic_order_cnt_cycle_ =
      static_cast<uint8_t>(num_ref_frames_in_pic_order_cnt_cycle);
    for(uint32_t i = 0; i != num_ref_frames_in_pic_order_cnt_cycle; ++i)
      sps.offset_for_ref_frame_[i] = read_se(is);
  }
  sps.num_ref_frames_ = read_ue(is);
  sps.gaps_in_frame_num_value_allowed_flag_ = read_flag(is);
  sps.pic_width_in_mbs_minus1_ = read_ue(is);
  sps.pic_height_in_map_units_minus1_ = read_ue(is);
  sps.frame_mbs_only_flag_ = is.read_bit();
  // The flag is coded only when the stream may contain field-coded pictures. Reading it regardless
  // would shift direct_8x8_inference_flag and the rest by one bit.
  if(!sps.frame_mbs_only_flag_)
    sps.mb_adaptive_frame_field_flag_ = read_flag(is);
  sps.direct_8x8_inference_flag_ = read_flag(is);
  sps.frame_cropping_flag_ = read_flag(is);
  if(sps.frame_cropping_flag_)
  {
    sps.frame_crop_left_offset_ = read_ue(is);
    sps.frame_crop_right_offset_ = read_ue(is);
    sps.frame_crop_top_offset_ = read_ue(is);
    sps.frame_crop_bottom_offset_ = read_ue(is);
  }
  sps.vui_parameters_present_flag_ = read_flag(is);
  if(sps.vui_parameters_present_flag_)
    read_vui_parameters(is, sps.vui_parameters_);
  read_rbsp_trailing_bits(is);
  return sps;
}

pps_t read_pps(rbsp_bitstream_t& is, std::vector<sps_t> const& sps_list)
{
  pps_t pps;
  pps.pic_parameter_set_id_ = read_ue_as<uint8_t>(is);
  pps.seq_parameter_set_id_ = read_ue_as<uint8_t>(is);
  // Only the chroma format of the SPS is used, to count the scaling lists further down.
  sps_t const& sps = find_sps(sps_list, pps.seq_parameter_set_id_);

  pps.entropy_coding_mode_flag_ = read_flag(is);
  pps.bottom_field_pic_order_in_frame_present_flag_ = read_flag(is);
  pps.num_slice_groups_minus1_ = read_ue(is);
  // This keeps the loops below within the eight groups that the record holds, and
  // slice_group_id_bits within its range.
  TROV_PARSE_ASSERT(pps.num_slice_groups_minus1_ <= 7);
  if(pps.num_slice_groups_minus1_ != 0)
  {
    pps.slice_group_map_type_ = read_ue_as<uint8_t>(is);
    switch(pps.slice_group_map_type_)
    {
    case 0:
      // There is a run length for every group, but type 2 below has no rectangle for the last one,
      // which takes what remains. With three groups this reads three values and type 2 reads two
      // pairs.
      for(uint32_t i = 0; i <= pps.num_slice_groups_minus1_; ++i)
        pps.run_length_minus1_[i] = read_ue(is);
      break;
    case 2:
      for(uint32_t i = 0; i != pps.num_slice_groups_minus1_; ++i)
      {
        pps.top_left_[i] = read_ue(is);
        pps.bottom_right_[i] = read_ue(is);
      }
      break;
    case 3:
    case 4:
    case 5:
      pps.slice_group_change_direction_flag_ = read_flag(is);
      pps.slice_group_change_rate_minus1_ = read_ue(is);
      break;
    case 6:
    {
      pps.pic_size_in_map_units_minus1_ = read_ue(is);
      // Every map unit takes at least one bit: a count beyond the bits
      // left is a damaged unit, rejected before anything is allocated.
      TROV_PARSE_ASSERT(pps.pic_size_in_map_units_minus1_ <
                          bits_to_decode(is) &&
                        "Invalid pic_size_in_map_units_minus1 in PPS");
      uint32_t const bits = slice_group_id_bits(pps.num_slice_groups_minus1_);
      pps.slice_group_id_.resize(
        static_cast<std::size_t>(pps.pic_size_in_map_units_minus1_) + 1);
      for(uint32_t& id : pps.slice_group_id_)
        id = read_bits(is, bits);
      break;
    }
    // Type 1 has no fields after the type itself.
    default:
      break;
    }
  }
  // The slice headers read up to 32 references per list.
  pps.num_ref_idx_l0_default_active_minus1_ = read_ue(is);
  TROV_PARSE_ASSERT(pps.num_ref_idx_l0_default_active_minus1_ <= 31 &&
                    "Invalid num_ref_idx_l0_default_active_minus1 in PPS");
  pps.num_ref_idx_l1_default_active_minus1_ = read_ue(is);
  TROV_PARSE_ASSERT(pps.num_ref_idx_l1_default_active_minus1_ <= 31 &&
                    "Invalid num_ref_idx_l1_default_active_minus1 in PPS");
  pps.weighted_pred_flag_ = read_flag(is);
  pps.weighted_bipred_idc_ = read_u<uint8_t>(is, 2);
  pps.pic_init_qp_minus26_ = read_se(is);
  pps.pic_init_qs_minus26_ = read_se(is);
  pps.chroma_qp_index_offset_ = read_se(is);
  pps.deblocking_filter_control_present_flag_ = read_flag(is);
  pps.constrained_intra_pred_flag_ = read_flag(is);
  pps.redundant_pic_cnt_present_flag_ = read_flag(is);
  // No flag announces the fields below; they are there if data remains before the stop bit. The
  // answer is kept so that write_pps_rbsp writes or omits the same tail.
  pps.extension_present_ = more_rbsp_data(is);
  if(pps.extension_present_)
  {
    pps.transform_8x8_mode_flag_ = read_flag(is);
    pps.pic_scaling_matrix_present_flag_ = read_flag(is);
    // transform_8x8_mode_flag_ has to be read before this: it makes the count 8 or 12 instead of
    // 6.
    if(pps.pic_scaling_matrix_present_flag_)
      pps.scaling_matrix_ =
        read_scaling_matrix(is, pps_scaling_list_count(pps, sps));
    pps.second_chroma_qp_index_offset_ = read_se(is);
  }
  read_rbsp_trailing_bits(is);
  return pps;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

namespace {

// Inverse of scaling_list, but with a delta for every entry: a list that came in cut short goes
// out longer and decodes to the same values. Entries must be nonzero, as scaling_list leaves them,
// because a 0 would read back as the end of the coded part.
void write_scaling_list(bit_writer_t& os, uint8_t const* list, uint32_t size,
                        bool use_default)
{
  if(use_default)
  {
    // next becomes 0 at the first position: the default list.
    os.write_se(-8);
    return;
  }
  int32_t last = 8;
  for(uint32_t j = 0; j != size; ++j)
  {
    // The delta reduced into -128..127: the reader adds it modulo 256.
    int32_t const delta = static_cast<int8_t>(static_cast<uint8_t>(
      static_cast<uint32_t>(list[j] - last) & 0xff));
    // From 8 to 200 the difference of 192 becomes -64, and the reader computes 8 - 64 + 256 = 200.
    os.write_se(delta);
    last = list[j];
  }
}

} // namespace

// The count must be the one a reader will work out from the same SPS and PPS; it is not written,
// and a different one would shift the bits after the matrix.
int write_scaling_matrix(bit_writer_t& os, scaling_matrix_t const& matrix,
                         uint32_t count)
{
  TROV_ASSERT(count <= 12);
  for(uint32_t i = 0; i != count; ++i)
  {
    os.write_bit(matrix.scaling_list_present_flag_[i]);
    if(!matrix.scaling_list_present_flag_[i])
      continue;
    if(i < 6)
      write_scaling_list(os, matrix.scaling_list_4x4_[i], 16,
                         matrix.use_default_scaling_matrix_4x4_flag_[i]);
    else
      write_scaling_list(os, matrix.scaling_list_8x8_[i - 6], 64,
                         matrix.use_default_scaling_matrix_8x8_flag_[i - 6]);
  }
  return 0;
}

int write_hrd_parameters(bit_writer_t& os, hrd_parameters_t const& hrd)
{
  // The count indexes the arrays below, so it is checked before anything is written.
  TROV_ASSERT(hrd.cpb_cnt_minus1_ < max_cpb_count);
  os.write_ue(hrd.cpb_cnt_minus1_);
  os.write_uint(4, hrd.bit_rate_scale_);
  os.write_uint(4, hrd.cpb_size_scale_);
  for(uint32_t i = 0; i <= hrd.cpb_cnt_minus1_; ++i)
  {
    os.write_ue(hrd.bit_rate_value_minus1_[i]);
    os.write_ue(hrd.cpb_size_value_minus1_[i]);
    os.write_bit(hrd.cbr_flag_[i]);
  }
  os.write_uint(5, hrd.initial_cpb_removal_delay_length_minus1_);
  os.write_uint(5, hrd.cpb_removal_delay_length_minus1_);
  os.write_uint(5, hrd.dpb_output_delay_length_minus1_);
  os.write_uint(5, hrd.time_offset_length_);
  return 0;
}

// Writes the fields in the order in which read_vui_parameters takes them. Values behind a clear
// presence flag are ignored, so to add a group to a VUI both the flag and its fields have to be
// set.
int write_vui_parameters(bit_writer_t& os, vui_parameters_t const& vui)
{
  os.write_bit(vui.aspect_ratio_info_present_flag_);
  if(vui.aspect_ratio_info_present_flag_)
  {
    os.write_uint(8, vui.aspect_ratio_idc_);
    if(vui.aspect_ratio_idc_ == 255)
    {
      os.write_uint(16, vui.sar_width_);
      os.write_uint(16, vui.sar_height_);
    }
  }
  os.write_bit(vui.overscan_info_present_flag_);
  if(vui.overscan_info_present_flag_)
    os.write_bit(vui.overscan_appropriate_flag_);
  os.write_bit(vui.video_signal_type_present_flag_);
  if(vui.video_signal_type_present_flag_)
  {
    os.write_uint(3, vui.video_format_);
    os.write_bit(vui.video_full_range_flag_);
    os.write_bit(vui.colour_description_present_flag_);
    if(vui.colour_description_present_flag_)
    {
      os.write_uint(8, vui.colour_primaries_);
      os.write_uint(8, vui.transfer_characteristics_);
      os.write_uint(8, vui.matrix_coefficients_);
    }
  }
  os.write_bit(vui.chroma_loc_info_present_flag_);
  if(vui.chroma_loc_info_present_flag_)
  {
    os.write_ue(vui.chroma_sample_loc_type_top_field_);
    os.write_ue(vui.chroma_sample_loc_type_bottom_field_);
  }
  os.write_bit(vui.timing_info_present_flag_);
  if(vui.timing_info_present_flag_)
  {
    os.write_uint(32, vui.num_units_in_tick_);
    os.write_uint(32, vui.time_scale_);
    os.write_bit(vui.fixed_frame_rate_flag_);
  }
  os.write_bit(vui.nal_hrd_parameters_present_flag_);
  if(vui.nal_hrd_parameters_present_flag_)
    write_hrd_parameters(os, vui.nal_hrd_parameters_);
  os.write_bit(vui.vcl_hrd_parameters_present_flag_);
  if(vui.vcl_hrd_parameters_present_flag_)
    write_hrd_parameters(os, vui.vcl_hrd_parameters_);
  if(vui.nal_hrd_parameters_present_flag_ ||
     vui.vcl_hrd_parameters_present_flag_)
    os.write_bit(vui.low_delay_hrd_flag_);
  os.write_bit(vui.pic_struct_present_flag_);
  os.write_bit(vui.bitstream_restriction_flag_);
  if(vui.bitstream_restriction_flag_)
  {
    os.write_bit(vui.motion_vectors_over_pic_boundaries_flag_);
    os.write_ue(vui.max_bytes_per_pic_denom_);
    os.write_ue(vui.max_bits_per_mb_denom_);
    os.write_ue(vui.log2_max_mv_length_horizontal_);
    os.write_ue(vui.log2_max_mv_length_vertical_);
    os.write_ue(vui.max_num_reorder_frames_);
    os.write_ue(vui.max_dec_frame_buffering_);
  }
  return 0;
}

// Writes the payload from profile_idc to the trailing bits; the header byte and the escaping are
// left to write_nal_unit. The return value is 0 on every normal return, and write_sps does not
// look at it.
int write_sps_rbsp(bit_writer_t& os, sps_t const& sps)
{
  os.write_uint(8, sps.profile_idc_);
  os.write_uint(8, sps.constraint_flags_);
  os.write_uint(8, sps.level_idc_);
  os.write_ue(sps.seq_parameter_set_id_);
  if(has_chroma_fields(sps.profile_idc_))
  {
    TROV_ASSERT(sps.chroma_format_idc_ <= 3);
    os.write_ue(sps.chroma_format_idc_);
    if(sps.chroma_format_idc_ == 3)
      os.write_bit(sps.separate_colour_plane_flag_);
    os.write_ue(sps.bit_depth_luma_minus8_);
    os.write_ue(sps.bit_depth_chroma_minus8_);
    os.write_bit(sps.qpprime_y_zero_transform_bypass_flag_);
    os.write_bit(sps.seq_scaling_matrix_present_flag_);
    if(sps.seq_scaling_matrix_present_flag_)
      write_scaling_matrix(os, sps.scaling_matrix_,
                           sps_scaling_list_count(sps));
  }
  os.write_ue(sps.log2_max_frame_num_minus4_);
  os.write_ue(sps.pic_order_cnt_type_);
  if(sps.pic_order_cnt_type_ == 0)
    os.write_ue(sps.log2_max_pic_order_cnt_lsb_minus4_);
  else if(sps.pic_order_cnt_type_ == 1)
  {
    os.write_bit(sps.delta_pic_order_always_zero_flag_);
    os.write_se(sps.offset_for_non_ref_pic_);
    os.write_se(sps.offset_for_top_to_bottom_field_);
    os.write_ue(sps.num_ref_frames_in_pic_order_cnt_cycle_);
    for(uint32_t i = 0; i != sps.num_ref_frames_in_pic_order_cnt_cycle_; ++i)
      os.write_se(sps.offset_for_ref_frame_[i]);
  }
  os.write_ue(sps.num_ref_frames_);
  os.write_bit(sps.gaps_in_frame_num_value_allowed_flag_);
  os.write_ue(sps.pic_width_in_mbs_minus1_);
  os.write_ue(sps.pic_height_in_map_units_minus1_);
  os.write_bit(sps.frame_mbs_only_flag_);
  if(!sps.frame_mbs_only_flag_)
    os.write_bit(sps.mb_adaptive_frame_field_flag_);
  os.write_bit(sps.direct_8x8_inference_flag_);
  os.write_bit(sps.frame_cropping_flag_);
  if(sps.frame_cropping_flag_)
  {
    os.write_ue(sps.frame_crop_left_offset_);
    os.write_ue(sps.frame_crop_right_offset_);
    os.write_ue(sps.frame_crop_top_offset_);
    os.write_ue(sps.frame_crop_bottom_offset_);
  }
  os.write_bit(sps.vui_parameters_present_flag_);
  if(sps.vui_parameters_present_flag_)
    write_vui_parameters(os, sps.vui_parameters_);
  write_rbsp_trailing_bits(os);
  return 0;
}

// The SPS serves only to count the scaling lists. It must be the one that the PPS refers to: with
// another chroma format the matrix would have a different number of lists from what a reader
// expects.
int write_pps_rbsp(bit_writer_t& os, pps_t const& pps, sps_t const& sps)
{
  os.write_ue(pps.pic_parameter_set_id_);
  os.write_ue(pps.seq_parameter_set_id_);
  os.write_bit(pps.entropy_coding_mode_flag_);
  os.write_bit(pps.bottom_field_pic_order_in_frame_present_flag_);
  TROV_ASSERT(pps.num_slice_groups_minus1_ <= 7);
  os.write_ue(pps.num_slice_groups_minus1_);
  if(pps.num_slice_groups_minus1_ != 0)
  {
    os.write_ue(pps.slice_group_map_type_);
    switch(pps.slice_group_map_type_)
    {
    case 0:
      for(uint32_t i = 0; i <= pps.num_slice_groups_minus1_; ++i)
        os.write_ue(pps.run_length_minus1_[i]);
      break;
    case 2:
      for(uint32_t i = 0; i != pps.num_slice_groups_minus1_; ++i)
      {
        os.write_ue(pps.top_left_[i]);
        os.write_ue(pps.bottom_right_[i]);
      }
      break;
    case 3:
    case 4:
    case 5:
      os.write_bit(pps.slice_group_change_direction_flag_);
      os.write_ue(pps.slice_group_change_rate_minus1_);
      break;
    case 6:
    {
      // The count is written from the field but the ids from the vector. If they disagreed, a
      // reader would take the wrong number of ids and misread the fields behind them.
      TROV_ASSERT(pps.slice_group_id_.size() ==
                  static_cast<std::size_t>(pps.pic_size_in_map_units_minus1_) +
                    1);
      os.write_ue(pps.pic_size_in_map_units_minus1_);
      uint32_t const bits = slice_group_id_bits(pps.num_slice_groups_minus1_);
      for(uint32_t id : pps.slice_group_id_)
        os.write_uint(bits, id);
      break;
    }
    default:
      break;
    }
  }
  os.write_ue(pps.num_ref_idx_l0_default_active_minus1_);
  os.write_ue(pps.num_ref_idx_l1_default_active_minus1_);
  os.write_bit(pps.weighted_pred_flag_);
  os.write_uint(2, pps.weighted_bipred_idc_);
  os.write_se(pps.pic_init_qp_minus26_);
  os.write_se(pps.pic_init_qs_minus26_);
  os.write_se(pps.chroma_qp_index_offset_);
  os.write_bit(pps.deblocking_filter_control_present_flag_);
  os.write_bit(pps.constrained_intra_pred_flag_);
  os.write_bit(pps.redundant_pic_cnt_present_flag_);
  // This flag alone decides about the tail. Turning on the 8x8 transform in a PPS that had no tail
  // has no effect on the output unless extension_present_ is set as well.
  if(pps.extension_present_)
  {
    os.write_bit(pps.transform_8x8_mode_flag_);
    os.write_bit(pps.pic_scaling_matrix_present_flag_);
    if(pps.pic_scaling_matrix_present_flag_)
      write_scaling_matrix(os, pps.scaling_matrix_,
                           pps_scaling_list_count(pps, sps));
    os.write_se(pps.second_chroma_qp_index_offset_);
  }
  write_rbsp_trailing_bits(os);
  return 0;
}

std::vector<uint8_t> write_sps(sps_t const& sps)
{
  // 0x67 is nal_ref_idc 3 with unit type 7, an SPS. The 255 bytes are the room for the RBSP before
  // escaping.
  return write_nal_unit(0x67, 255,
                        [&](bit_writer_t& os) { write_sps_rbsp(os, sps); });
}

std::vector<uint8_t> write_pps(pps_t const& pps, sps_t const& sps)
{
  // 0x68 is nal_ref_idc 3 with unit type 8, a PPS.
  return write_nal_unit(
    0x68, 127, [&](bit_writer_t& os) { write_pps_rbsp(os, pps, sps); });
}

// ---------------------------------------------------------------------------
// Emulation prevention
// ---------------------------------------------------------------------------

uint8_t* copy_with_emulation_prevention(uint8_t* out, uint8_t const* first,
                                        uint8_t const* last,
                                        uint32_t& zero_count)
{
  // zero_count belongs to the caller so that a unit can be copied in pieces: if one piece ends in
  // two zeros and the next begins with 01, the escape is still inserted. It must be 0 at the start
  // of a unit. The output needs room for half as many bytes again.
  for(; first != last; ++first)
  {
    uint8_t const byte = *first;
    // Three-byte runs from 00 00 00 to 00 00 03 must not appear unescaped in a NAL unit, so 00 00
    // 01 goes out as 00 00 03 01. The count cannot pass 2: the byte after two zeros is either
    // escaped here or is above 3 and resets it.
    if(byte <= 3 && zero_count == 2)
    {
      *out++ = 0x03;
      // The inserted 03 breaks the run, so counting starts again with the byte written next.
      zero_count = 0;
    }
    *out++ = byte;
    zero_count = byte == 0 ? zero_count + 1 : 0;
  }
  return out;
}

std::vector<uint8_t> escape_rbsp(uint8_t const* first, uint8_t const* last)
{
  // A run of zero bytes takes an escape byte after every second byte: the
  // output can grow by half, not only by a third.
  std::size_t const size = static_cast<std::size_t>(last - first);
  // Five zeros become 00 00 03 00 00 03 00, seven bytes, which fits into 5 + 2 + 1 = 8.
  std::vector<uint8_t> out(size + size / 2 + 1);
  uint32_t zero_count = 0;
  uint8_t* const end =
    copy_with_emulation_prevention(out.data(), first, last, zero_count);
  // end points behind the last byte written, so this drops the spare room; an empty input gives an
  // empty result.
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

} // namespace avc
} // namespace trov
