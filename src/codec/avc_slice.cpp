/*
 * Parses AVC slice headers against the parameter sets they refer to, and rewrites Annex B slices
 * for length-prefixed samples. read_slice_header finds the PPS, through it the SPS, and lets both
 * decide which fields follow and how wide they are. get_slice_header_size uses it to find the bit
 * where slice data begins, and stores parameter sets met on the way in the record, so NAL units
 * must be passed in stream order. Separately, annexb_to_length_prefixed walks a byte stream and
 * hands slices to rewrite_slice_pps_id, which changes one field and copies the rest.
 */
#include "codec/avc_slice.h"

#include "core/mp4_exception.h"
#include "core/mp4_memory_reader.h"
#include "core/mp4_memory_writer.h"
#include "core/mp4_read.h"
#include "core/mp4_types.h"
#include "io/bucket_writer.h"
#include "io/nal_writer.h"

namespace trov {
namespace avc {

bool is_p_slice(uint32_t slice_type) { return slice_type % 5 == 0; }
bool is_b_slice(uint32_t slice_type) { return slice_type % 5 == 1; }
bool is_i_slice(uint32_t slice_type) { return slice_type % 5 == 2; }
bool is_sp_slice(uint32_t slice_type) { return slice_type % 5 == 3; }
bool is_si_slice(uint32_t slice_type) { return slice_type % 5 == 4; }

namespace {

bool read_flag(rbsp_bitstream_t& is)
{
  return is.read_bit() != 0;
}

// The standard keeps explicit weights and offsets within -128..127, so one signed byte holds them.
int8_t read_se8(rbsp_bitstream_t& is)
{
  return static_cast<int8_t>(read_se(is));
}

// ref_pic_list_modification() of one list: read and dropped.
void skip_ref_pic_list_modification(rbsp_bitstream_t& is)
{
  // The syntax stores no length for this list, so its operations have to be decoded one by one to
  // find where the next header field starts.
  bool const ref_pic_list_modification_flag = read_flag(is);
  if(!ref_pic_list_modification_flag)
    return;
  // Every pass reads at least one bit, so a damaged list ends at the end of
  // the data.
  for(;;)
  {
    // Codes 0, 1 and 2 are followed by one operand and 3 ends the list. The codes 0, 4, 3 are thus
    // one operation (0 with operand 4) and the end mark.
    uint32_t const modification_of_pic_nums_idc = read_ue(is);
    if(modification_of_pic_nums_idc == 3)
      break;
    if(modification_of_pic_nums_idc == 0 || modification_of_pic_nums_idc == 1)
      read_ue(is); // abs_diff_pic_num_minus1
    else if(modification_of_pic_nums_idc == 2)
      read_ue(is); // long_term_pic_num
  }
}

// dec_ref_pic_marking(): the IDR flags are kept, the operations dropped.
void read_dec_ref_pic_marking(slice_header_t& header, rbsp_bitstream_t& is,
                              uint32_t nal_unit_type)
{
  // An IDR picture carries two plain flags here instead of the operation list, so the NAL unit
  // type must be that of the slice being parsed.
  if(nal_unit_type == NAL_IDR)
  {
    header.no_output_of_prior_pics_flag_ = read_flag(is);
    header.long_term_reference_flag_ = read_flag(is);
    return;
  }
  bool const adaptive_ref_pic_marking_mode_flag = read_flag(is);
  if(!adaptive_ref_pic_marking_mode_flag)
    return;
  for(;;)
  {
    uint32_t const memory_management_control_operation = read_ue(is);
    if(memory_management_control_operation == 0)
      break;
    // The number of operands depends on the operation, and reading too few or too many would
    // misplace every later field. Operation 3 is the one with two.
    switch(memory_management_control_operation)
    {
    case 1:
      read_ue(is); // difference_of_pic_nums_minus1
      break;
    case 2:
      read_ue(is); // long_term_pic_num
      break;
    case 3:
      read_ue(is); // difference_of_pic_nums_minus1
      read_ue(is); // long_term_frame_idx
      break;
    case 4:
      read_ue(is); // max_long_term_frame_idx_plus1
      break;
    case 6:
      read_ue(is); // long_term_frame_idx
      break;
    // Operation 5 drops all reference pictures and has no operand, so nothing more is read for it.
    default:
      break;
    }
  }
}

// One list of the prediction weight table.
void read_weights(rbsp_bitstream_t& is, uint32_t count, bool chroma,
                  bool* luma_flag, int8_t* luma_weight, int8_t* luma_offset,
                  bool* chroma_flag, int8_t (*chroma_weight)[2],
                  int8_t (*chroma_offset)[2])
{
  for(uint32_t i = 0; i != count; ++i)
  {
    // Luma and chroma are interleaved per reference entry. When a flag is clear, the weight and
    // offset of that entry are not written and keep what the header held before; users must check
    // the flag.
    luma_flag[i] = read_flag(is);
    if(luma_flag[i])
    {
      luma_weight[i] = read_se8(is);
      luma_offset[i] = read_se8(is);
    }
    if(!chroma)
      continue;
    chroma_flag[i] = read_flag(is);
    if(chroma_flag[i])
    {
      // Index 0 is Cb and 1 is Cr, each stored as a weight followed by its offset.
      for(uint32_t j = 0; j != 2; ++j)
      {
        chroma_weight[i][j] = read_se8(is);
        chroma_offset[i][j] = read_se8(is);
      }
    }
  }
}

// The number of bits of slice_group_change_cycle:
// Ceil(Log2(PicSizeInMapUnits / SliceGroupChangeRate + 1)), with the exact
// quotient. In integers the rounded-up quotient plus one gives the same
// result.
uint32_t slice_group_change_cycle_bits(sps_t const& sps, pps_t const& pps)
{
  uint64_t const pic_size_in_map_units =
    (uint64_t(sps.pic_width_in_mbs_minus1_) + 1) *
    (uint64_t(sps.pic_height_in_map_units_minus1_) + 1);
  uint64_t const rate = uint64_t(pps.slice_group_change_rate_minus1_) + 1;
  // Rounding up matters just past a power of two. With 71 map units and a rate of 10 the exact
  // value is 8.1, which needs 4 bits; here n is 8 + 1 = 9, also 4 bits, while a truncated quotient
  // would give 8 and only 3 bits.
  uint64_t const n = (pic_size_in_map_units + rate - 1) / rate + 1;
  TROV_PARSE_ASSERT(n <= UINT32_MAX &&
                    "Invalid picture size for slice_group_change_cycle");
  return ceil_log2(static_cast<uint32_t>(n));
}

} // namespace

void read_pred_weight_table(slice_header_t& header, rbsp_bitstream_t& is,
                            sps_t const& sps, pps_t const& /* pps */)
{
  // Monochrome video and separately coded colour planes have no chroma entries in the table, not
  // even the chroma denominator.
  bool const chroma = chroma_array_type(sps) != 0;
  header.luma_log2_weight_denom_ = read_ue(is);
  if(chroma)
    header.chroma_log2_weight_denom_ = read_ue(is);
  // The counts were checked against the table size when they were read.
  TROV_ASSERT(header.num_ref_idx_l0_active_minus1_ < max_ref_idx_active);
  TROV_ASSERT(header.num_ref_idx_l1_active_minus1_ < max_ref_idx_active);
  read_weights(is, header.num_ref_idx_l0_active_minus1_ + 1, chroma,
               header.luma_weight_l0_flag_, header.luma_weight_l0_,
               header.luma_offset_l0_, header.chroma_weight_l0_flag_,
               header.chroma_weight_l0_, header.chroma_offset_l0_);
  if(is_b_slice(header.slice_type_))
    read_weights(is, header.num_ref_idx_l1_active_minus1_ + 1, chroma,
                 header.luma_weight_l1_flag_, header.luma_weight_l1_,
                 header.luma_offset_l1_, header.chroma_weight_l1_flag_,
                 header.chroma_weight_l1_, header.chroma_offset_l1_);
}

// Fields are read strictly in bitstream order, as many presence tests use a value read earlier.
// Absent fields are mostly left untouched, so pass a freshly constructed header: a field_pic_flag_
// left over from another slice would even change which fields are read.
void read_slice_header(slice_header_t& header, rbsp_bitstream_t& is,
                       std::vector<sps_t> const& sps_list,
                       std::vector<pps_t> const& pps_list,
                       uint32_t nal_ref_idc, uint32_t nal_unit_type)
{
  header.first_mb_in_slice_ = read_ue(is);
  header.slice_type_ = read_ue(is);
  TROV_PARSE_ASSERT(header.slice_type_ <= 9 && "Invalid slice_type");
  header.pic_parameter_set_id_ = read_ue(is);
  // The three fields above can be read without parameter sets; from here on the layout depends on
  // them.
  pps_t const& pps = find_pps(pps_list, header.pic_parameter_set_id_);
  sps_t const& sps = find_sps(sps_list, pps.seq_parameter_set_id_);

  uint32_t const slice_type = header.slice_type_;
  bool const p = is_p_slice(slice_type);
  bool const b = is_b_slice(slice_type);
  bool const sp = is_sp_slice(slice_type);
  bool const i = is_i_slice(slice_type);
  bool const si = is_si_slice(slice_type);

  if(sps.separate_colour_plane_flag_)
    header.colour_plane_id_ = static_cast<uint8_t>(read_bits(is, 2));
  // The width is stored minus 4, so a stored 0 means a 4-bit frame_num.
  header.frame_num_ = read_bits(is, sps.log2_max_frame_num_minus4_ + 4u);
  if(!sps.frame_mbs_only_flag_)
  {
    header.field_pic_flag_ = read_flag(is);
    if(header.field_pic_flag_)
      header.bottom_field_flag_ = read_flag(is);
  }
  if(nal_unit_type == NAL_IDR)
    header.idr_pic_id_ = read_ue(is);

  // A bottom-field delta exists only when the slice codes a whole frame, so this test has to come
  // after field_pic_flag_ is read.
  bool const bottom_present =
    pps.bottom_field_pic_order_in_frame_present_flag_ &&
    !header.field_pic_flag_;
  if(sps.pic_order_cnt_type_ == 0)
  {
    header.pic_order_cnt_lsb_ =
      read_bits(is, sps.log2_max_pic_order_cnt_lsb_minus4_ + 4u);
    if(bottom_present)
      header.delta_pic_order_cnt_bottom_ = read_se(is);
  }
  if(sps.pic_order_cnt_type_ == 1 && !sps.delta_pic_order_always_zero_flag_)
  {
    header.delta_pic_order_cnt_[0] = read_se(is);
    if(bottom_present)
      header.delta_pic_order_cnt_[1] = read_se(is);
  }

  if(pps.redundant_pic_cnt_present_flag_)
    header.redundant_pic_cnt_ = read_ue(is);
  if(b)
    header.direct_spatial_mv_pred_flag_ = read_flag(is);

  // The PPS defaults go in first and the override replaces them. An override in a P or SP slice
  // changes list 0 alone.
  header.num_ref_idx_l0_active_minus1_ =
    pps.num_ref_idx_l0_default_active_minus1_;
  header.num_ref_idx_l1_active_minus1_ =
    pps.num_ref_idx_l1_default_active_minus1_;
  if(p || sp || b)
  {
    header.num_ref_idx_active_override_flag_ = read_flag(is);
    if(header.num_ref_idx_active_override_flag_)
    {
      header.num_ref_idx_l0_active_minus1_ = read_ue(is);
      TROV_PARSE_ASSERT(header.num_ref_idx_l0_active_minus1_ <
                          max_ref_idx_active &&
                        "Invalid num_ref_idx_l0_active_minus1 in slice header");
      if(b)
      {
        header.num_ref_idx_l1_active_minus1_ = read_ue(is);
        TROV_PARSE_ASSERT(
          header.num_ref_idx_l1_active_minus1_ < max_ref_idx_active &&
          "Invalid num_ref_idx_l1_active_minus1 in slice header");
      }
    }
  }

  if(!i && !si)
  {
    skip_ref_pic_list_modification(is);
    if(b)
      skip_ref_pic_list_modification(is);
  }

  // A weighted_bipred_idc_ of 2 means implicit weights, which the decoder derives itself, so only
  // the value 1 brings a table for B slices.
  if((pps.weighted_pred_flag_ && (p || sp)) ||
     (pps.weighted_bipred_idc_ == 1 && b))
    read_pred_weight_table(header, is, sps, pps);

  if(nal_ref_idc != 0)
    read_dec_ref_pic_marking(header, is, nal_unit_type);

  if(pps.entropy_coding_mode_flag_ && !i && !si)
    header.cabac_init_idc_ = read_ue(is);
  header.slice_qp_delta_ = read_se(is);
  if(sp || si)
  {
    if(sp)
      header.sp_for_switch_flag_ = read_flag(is);
    header.slice_qs_delta_ = read_se(is);
  }
  if(pps.deblocking_filter_control_present_flag_)
  {
    header.disable_deblocking_filter_idc_ = read_ue(is);
    // The value 1 switches the filter off, and then the two offsets are not in the stream.
    if(header.disable_deblocking_filter_idc_ != 1)
    {
      header.slice_alpha_c0_offset_div2_ = read_se(is);
      header.slice_beta_offset_div2_ = read_se(is);
    }
  }
  // Only map types 3 to 5 have slice groups that change from picture to picture.
  if(pps.num_slice_groups_minus1_ != 0 && pps.slice_group_map_type_ >= 3 &&
     pps.slice_group_map_type_ <= 5)
    header.slice_group_change_cycle_ =
      read_bits(is, slice_group_change_cycle_bits(sps, pps));
}

subs_t::subsample_t get_slice_header_size(avcC_t& record, nal_t const& nal)
{
  subs_t::subsample_t subsample;
  // The subsample size counts the length prefix, which nal.size_ leaves out: a 100-byte unit with
  // a 4-byte prefix gives 104.
  subsample.size_ = nal.size_ + record.nal_unit_length_;
  uint8_t const type = nal.type();
  uint8_t const ref_idc = nal.ref_idc();
  if(ref_idc != 0)
    subsample.codec_specific_parameters_ |= 1u << 31;
  // Types 2 to 4, the data partitions, get this bit too, but their headers are not parsed below.
  if(type >= 1 && type <= 5)
    subsample.codec_specific_parameters_ |= 1u << 29;

  switch(type)
  {
  case NAL_SLICE:
  case NAL_IDR:
  {
    rbsp_bitstream_t is = nal.rbsp_reader();
    slice_header_t header;
    read_slice_header(header, is, record.sps_, record.pps_, ref_idc, type);
    // The offset is in bits from the first byte of the NAL unit, in its escaped form. The reader's
    // position excludes the header and the removed 0x03 bytes, so both are added back: a 1-byte
    // header, one removed byte and a position of 37 give 8 * 2 + 37 = 53.
    uint64_t const slice_data_offset =
      8 * (uint64_t(nal.header_size()) + is.emulation_prevention_bytes()) +
      is.tell();
    uint64_t const nal_size = nal.size_;
    TROV_PARSE_ASSERT(slice_data_offset <= nal_size * 8 &&
                      "Error parsing slice_header");
    subsample.slice_data_offset_ = static_cast<uint32_t>(slice_data_offset);
    break;
  }
  case NAL_SPS:
  {
    rbsp_bitstream_t is = nal.rbsp_reader();
    insert_or_replace_sps(record.sps_, read_sps(is));
    break;
  }
  case NAL_PPS:
  {
    rbsp_bitstream_t is = nal.rbsp_reader();
    // The PPS is parsed against the SPS list gathered so far, so its SPS has to be in the record
    // already.
    insert_or_replace_pps(record.pps_, read_pps(is, record.sps_));
    break;
  }
  default:
    break;
  }
  return subsample;
}

// The range starts after the NAL header byte. The id is a variable-length code, so a new value can
// shift all following bits: 0 takes one bit, 3 takes five. Old emulation prevention bytes would
// then sit in the wrong places, which is why the payload is unescaped before it is edited.
void rewrite_slice_pps_id(uint8_t const* first, uint8_t const* last,
                          uint32_t pps_id, bucket_writer& writer)
{
  last = strip_trailing_zeros(first, last);
  // Unescaping only removes bytes, so the input size is always enough.
  std::vector<uint8_t> rbsp(static_cast<std::size_t>(last - first));
  uint32_t zero_count = 0;
  uint8_t* const end =
    remove_emulation_prevention(rbsp.data(), first, last, zero_count);
  bitstream_t is(rbsp.data(), end);

  nal_writer_t sink(writer);
  bit_writer_t os(sink);
  os.write_ue(read_ue(is)); // first_mb_in_slice
  os.write_ue(read_ue(is)); // slice_type
  // The old id is read only to move past it.
  read_ue(is);              // pic_parameter_set_id
  os.write_ue(pps_id);
  copy_rbsp_stop_align(is, os);
}

void annexb_to_length_prefixed(uint8_t const* first, uint8_t const* last,
                               uint32_t pps_id, bucket_writer& writer)
{
  for_each_annexb_nal_unit(first, last, [&](uint8_t const* begin,
                                             uint8_t const* end) {
    uint8_t const type = nal_unit_type(begin[0]);
    // Parameter sets and access unit delimiters are left out of the output, so the rewritten
    // slices depend on a PPS supplied elsewhere under pps_id.
    if(type == NAL_SPS || type == NAL_PPS || type == NAL_AUD)
      return;

    if(type == NAL_SLICE || type == NAL_IDR)
    {
      // The size of a rewritten slice is known only once it is written, so four bytes are reserved
      // and filled in afterwards. The count starts after the reservation, so the prefix does not
      // include itself.
      uint8_t* const length = writer.allocate(4);
      uint64_t const before = writer.written();
      writer.write_u8(begin[0]);
      rewrite_slice_pps_id(begin + 1, end, pps_id, writer);
      uint64_t const size = writer.written() - before;
      TROV_ASSERT(size <= UINT32_MAX);
      write_32(length, static_cast<uint32_t>(size));
      return;
    }

    // Other units are copied unchanged, so their size is known up front and the prefix can be
    // written directly.
    uint64_t const size = static_cast<uint64_t>(end - begin);
    TROV_ASSERT(size <= UINT32_MAX);
    uint8_t length[4];
    write_32(length, static_cast<uint32_t>(size));
    writer.write_bytes(length, length + 4);
    writer.write_bytes(begin, end);
  });
}

} // namespace avc
} // namespace trov
