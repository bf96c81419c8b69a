/*
 * Works out how many bits of an HEVC NAL unit come before its slice data, and describes the unit
 * as a subsample record. Parameter sets are kept in vectors sorted by ID, filled from an hvcC
 * record and from SPS and PPS units met in the stream. A slice header is then read against the PPS
 * it names and the SPS which that PPS names. Many header fields are read only to move the reader
 * on, since one bit too few or too many shifts all that follows. The parameter_sets_t carries
 * state from unit to unit, so units must be passed in stream order: parameter sets before the
 * slices that use them, and an independent segment before its dependent ones.
 */
#include "codec/hvc_slice.h"

#include "core/mp4_read.h"
#include "core/mp4_types.h"

#include <algorithm>

namespace trov {
namespace hvc {

namespace {

bool read_flag(rbsp_bitstream_t& is) { return is.read_bit() != 0; }

// Keeps the list sorted by ID with one entry per ID, which the binary search in find relies on.
// With IDs 0 and 2 stored, a set with ID 1 goes between them, while another set with ID 2
// overwrites the old one.
template<typename Set, typename Id>
void store(std::vector<Set>& list, Set const& set, Id id_of)
{
  auto it = std::lower_bound(
    list.begin(), list.end(), id_of(set),
    [&](Set const& entry, uint32_t id) { return id_of(entry) < id; });
  // The end test must come first, since a new highest ID gives an iterator that cannot be
  // dereferenced. Inserting at the lower bound is what keeps the order.
  if(it != list.end() && id_of(*it) == id_of(set))
    *it = set;
  else
    list.insert(it, set);
}

// Returns null when the ID is absent, so an oversized ID from the bitstream needs no range check
// of its own. The pointer refers into the vector, and a later store into the same list may
// invalidate it.
template<typename Set, typename Id>
Set* find(std::vector<Set>& list, uint32_t id, Id id_of)
{
  auto it = std::lower_bound(
    list.begin(), list.end(), id,
    [&](Set const& entry, uint32_t value) { return id_of(entry) < value; });
  if(it == list.end() || id_of(*it) != id)
    return nullptr;
  return &*it;
}

uint32_t sps_id(seq_parameter_set_t const& sps)
{
  return sps.sps_seq_parameter_set_id_;
}

uint32_t pps_id(pic_parameter_set_t const& pps)
{
  return pps.pps_pic_parameter_set_id_;
}

// Ceil(Log2(PicSizeInCtbsY)): the width of slice_segment_address.
uint32_t slice_segment_address_bits(seq_parameter_set_t const& sps)
{
  // Summed in 64 bits so that large field values cannot wrap to a small sum and pass the check
  // below.
  uint64_t const CtbLog2SizeY =
    uint64_t(sps.log2_min_luma_coding_block_size_minus3_) + 3 +
    sps.log2_diff_max_min_luma_coding_block_size_;
  // Keeps the 64-bit shifts below well defined.
  TROV_PARSE_ASSERT(CtbLog2SizeY <= 32);
  uint64_t const CtbSizeY = uint64_t(1) << CtbLog2SizeY;
  // Both dimensions round up, so a partly covered block at the edge counts. For 1920x1080 with
  // CtbLog2SizeY 6 this gives 30 and 17, so 510 blocks and a 9-bit address.
  uint64_t const PicWidthInCtbsY =
    (sps.pic_width_in_luma_samples_ + CtbSizeY - 1) >> CtbLog2SizeY;
  uint64_t const PicHeightInCtbsY =
    (sps.pic_height_in_luma_samples_ + CtbSizeY - 1) >> CtbLog2SizeY;
  // Each factor is below 2^30, so the product does not overflow.
  uint64_t const PicSizeInCtbsY = PicWidthInCtbsY * PicHeightInCtbsY;
  // A zero width or height gives 0 blocks and must fail here, because ceil_log2 would take that 0
  // as 2^32.
  TROV_PARSE_ASSERT(PicSizeInCtbsY >= 1 &&
                    PicSizeInCtbsY <= (uint64_t(1) << 32) &&
                    "Invalid picture size");
  // 2^32 wraps to 0, which ceil_log2 takes as 2^32.
  return ceil_log2(static_cast<uint32_t>(PicSizeInCtbsY));
}

// The number of pictures of the chosen short-term set and of the long-term
// pictures that the current picture uses (NumPicTotalCurr).
uint32_t num_pic_total_curr(parameter_sets_t const& ps,
                            seq_parameter_set_t const& sps)
{
  uint32_t total = 0;
  // The index may name one of the SPS's own sets or the slot filled from this slice header; both
  // live in the same array. Each flag adds 0 or 1.
  st_ref_pic_set_t const& set =
    sps.st_ref_pic_sets_[ps.short_term_ref_pic_set_idx_];
  for(uint32_t i = 0; i != set.num_delta_pocs_; ++i)
    total += set.used_by_curr_pic_[i];
  for(uint32_t i = 0; i != ps.num_long_term_; ++i)
    total += ps.used_by_curr_pic_lt_[i];
  return total;
}

uint32_t read_num_ref_idx_active_minus1(rbsp_bitstream_t& is)
{
  // The value is a count minus one and drives loops that run up to and including it, so it must
  // stay strictly below max_num_ref_idx.
  uint32_t const num_ref_idx_active_minus1 = read_ue(is);
  TROV_PARSE_ASSERT(num_ref_idx_active_minus1 < max_num_ref_idx &&
                    "Invalid num_ref_idx_active_minus1");
  return num_ref_idx_active_minus1;
}

// The weights and offsets of one reference list.
void read_pred_weights(rbsp_bitstream_t& is, pred_weight_table_t& table,
                       uint32_t list, uint32_t num_ref_idx_active_minus1,
                       uint32_t ChromaArrayType)
{
  TROV_ASSERT(num_ref_idx_active_minus1 < max_num_ref_idx);
  // The flags of all entries come before any weight, so the loops cannot be merged. With two
  // entries the order is two luma flags, two chroma flags, the values of entry 0, then the values
  // of entry 1.
  for(uint32_t i = 0; i <= num_ref_idx_active_minus1; ++i)
    table.luma_weight_flag_[list][i] = read_flag(is);
  if(ChromaArrayType != 0)
  {
    for(uint32_t i = 0; i <= num_ref_idx_active_minus1; ++i)
      table.chroma_weight_flag_[list][i] = read_flag(is);
  }
  for(uint32_t i = 0; i <= num_ref_idx_active_minus1; ++i)
  {
    if(table.luma_weight_flag_[list][i])
    {
      table.delta_luma_weight_[list][i] = read_se(is);
      table.luma_offset_[list][i] = read_se(is);
    }
    // Without chroma no flag was read above, and the flag is still false because the caller reset
    // the table.
    if(table.chroma_weight_flag_[list][i])
    {
      for(uint32_t j = 0; j != 2; ++j)
      {
        table.delta_chroma_weight_[list][i][j] = read_se(is);
        table.delta_chroma_offset_[list][i][j] = read_se(is);
      }
    }
  }
}

// pred_weight_table() (7.3.6.3).
void read_pred_weight_table(rbsp_bitstream_t& is, parameter_sets_t& ps,
                            seq_parameter_set_t const& sps)
{
  pred_weight_table_t& table = ps.pred_weight_table_;
  // Clears the flags as well as the values; read_pred_weights leaves the chroma flags untouched
  // when ChromaArrayType is 0.
  table = pred_weight_table_t();
  uint32_t const ChromaArrayType = chroma_array_type(sps);
  table.luma_log2_weight_denom_ = read_ue(is);
  if(ChromaArrayType != 0)
    table.delta_chroma_log2_weight_denom_ = read_se(is);
  read_pred_weights(is, table, 0, ps.num_ref_idx_l0_active_minus1_,
                    ChromaArrayType);
  if(ps.slice_type_ == SLICE_B)
    read_pred_weights(is, table, 1, ps.num_ref_idx_l1_active_minus1_,
                      ChromaArrayType);
}

// ref_pic_lists_modification() (7.3.6.2), read and dropped.
void skip_ref_pic_lists_modification(rbsp_bitstream_t& is,
                                     parameter_sets_t const& ps,
                                     uint32_t NumPicTotalCurr)
{
  // The caller makes sure that NumPicTotalCurr is above 1. With 3 pictures each entry takes 2
  // bits, so a list of 4 active entries skips 8 bits.
  uint32_t const list_entry_bits = ceil_log2(NumPicTotalCurr);
  bool const ref_pic_list_modification_flag_l0 = read_flag(is);
  if(ref_pic_list_modification_flag_l0)
  {
    for(uint32_t i = 0; i <= ps.num_ref_idx_l0_active_minus1_; ++i)
      skip_bits(is, list_entry_bits); // list_entry_l0
  }
  if(ps.slice_type_ == SLICE_B)
  {
    bool const ref_pic_list_modification_flag_l1 = read_flag(is);
    if(ref_pic_list_modification_flag_l1)
    {
      for(uint32_t i = 0; i <= ps.num_ref_idx_l1_active_minus1_; ++i)
        skip_bits(is, list_entry_bits); // list_entry_l1
    }
  }
}

// The reference pictures of a non-IDR slice: POC LSBs, the short-term set
// and the long-term pictures. Returns slice_temporal_mvp_enabled_flag.
bool read_reference_pictures(rbsp_bitstream_t& is, parameter_sets_t& ps,
                             seq_parameter_set_t& sps)
{
  // The SPS field is at most 12, so the width lies between 4 and 16 bits. The same width is used
  // for long-term pictures coded below.
  uint32_t const poc_lsb_bits = sps.log2_max_pic_order_cnt_lsb_minus4_ + 4;
  TROV_ASSERT(poc_lsb_bits <= 16);
  skip_bits(is, poc_lsb_bits); // slice_pic_order_cnt_lsb

  uint32_t const num_short_term_ref_pic_sets = sps.num_short_term_ref_pic_sets_;
  bool const short_term_ref_pic_set_sps_flag = read_flag(is);
  // The array has 65 entries, so the slot exists even when the SPS holds all 64 sets. The next
  // slice that codes its own set overwrites it.
  if(!short_term_ref_pic_set_sps_flag)
  {
    // The set coded here goes into the slot after the SPS's own sets.
    st_ref_pic_set(sps.st_ref_pic_sets_, num_short_term_ref_pic_sets,
                   num_short_term_ref_pic_sets, is);
    ps.short_term_ref_pic_set_idx_ = num_short_term_ref_pic_sets;
  }
  else
  {
    // With a single set the index is not coded and stays 0. With 5 sets it takes 3 bits, so the
    // values 5 to 7 can be read and must be refused. With no sets even 0 fails the check.
    uint32_t short_term_ref_pic_set_idx = 0;
    if(num_short_term_ref_pic_sets > 1)
      short_term_ref_pic_set_idx =
        read_bits(is, ceil_log2(num_short_term_ref_pic_sets));
    TROV_PARSE_ASSERT(short_term_ref_pic_set_idx <
                        num_short_term_ref_pic_sets &&
                      "Invalid short_term_ref_pic_set_idx");
    ps.short_term_ref_pic_set_idx_ = short_term_ref_pic_set_idx;
  }

  if(sps.long_term_ref_pics_present_flag_)
  {
    uint32_t const num_long_term_ref_pics_sps = sps.num_long_term_ref_pics_sps_;
    // The count is coded only if the SPS has a table to choose from; otherwise it is taken as 0.
    uint32_t num_long_term_sps = 0;
    if(num_long_term_ref_pics_sps > 0)
      num_long_term_sps = read_ue(is);
    TROV_PARSE_ASSERT(num_long_term_sps <= num_long_term_ref_pics_sps &&
                      "Invalid num_long_term_sps");
    uint32_t const num_long_term_pics = read_ue(is);
    // A 32-bit sum could wrap to a small number and pass the limit that protects the per-picture
    // arrays.
    uint64_t const num_long_term =
      uint64_t(num_long_term_sps) + num_long_term_pics;
    TROV_PARSE_ASSERT(num_long_term <= max_long_term_ref_pics &&
                      "Too many long-term pictures");
    ps.num_long_term_ = static_cast<uint32_t>(num_long_term);

    for(uint32_t i = 0; i != ps.num_long_term_; ++i)
    {
      // Entries taken from the SPS table come first, then those coded in full. With counts 2 and
      // 1, entries 0 and 1 are table indices and entry 2 carries its own POC LSBs and flag.
      if(i < num_long_term_sps)
      {
        uint32_t lt_idx_sps = 0;
        if(num_long_term_ref_pics_sps > 1)
          lt_idx_sps = read_bits(is, ceil_log2(num_long_term_ref_pics_sps));
        TROV_PARSE_ASSERT(lt_idx_sps < num_long_term_ref_pics_sps &&
                          "Invalid lt_idx_sps");
        ps.poc_lsb_lt_[i] = sps.lt_ref_pic_poc_lsb_sps_[lt_idx_sps];
        ps.used_by_curr_pic_lt_[i] = sps.used_by_curr_pic_lt_sps_flag_[lt_idx_sps];
      }
      else
      {
        ps.poc_lsb_lt_[i] = read_bits(is, poc_lsb_bits);
        ps.used_by_curr_pic_lt_[i] = read_flag(is);
      }
      bool const delta_poc_msb_present_flag = read_flag(is);
      if(delta_poc_msb_present_flag)
        read_ue(is); // delta_poc_msb_cycle_lt
    }
  }

  // The flag sits at this point of the header but is needed only in read_inter_prediction, so it
  // is handed back through the caller.
  bool slice_temporal_mvp_enabled_flag = false;
  if(sps.sps_temporal_mvp_enabled_flag_)
    slice_temporal_mvp_enabled_flag = read_flag(is);
  return slice_temporal_mvp_enabled_flag;
}

// The inter-prediction part of a P or B slice header: reference counts,
// list modification, collocated picture, weights, merge candidates.
void read_inter_prediction(rbsp_bitstream_t& is, parameter_sets_t& ps,
                           seq_parameter_set_t const& sps,
                           pic_parameter_set_t const& pps,
                           bool slice_temporal_mvp_enabled_flag)
{
  bool const is_b = ps.slice_type_ == SLICE_B;
  // The PPS defaults hold unless the slice overrides them. An override in a P slice codes only the
  // list 0 count.
  ps.num_ref_idx_l0_active_minus1_ = pps.num_ref_idx_l0_default_active_minus1_;
  ps.num_ref_idx_l1_active_minus1_ = pps.num_ref_idx_l1_default_active_minus1_;
  bool const num_ref_idx_active_override_flag = read_flag(is);
  if(num_ref_idx_active_override_flag)
  {
    ps.num_ref_idx_l0_active_minus1_ = read_num_ref_idx_active_minus1(is);
    if(is_b)
      ps.num_ref_idx_l1_active_minus1_ = read_num_ref_idx_active_minus1(is);
  }

  // Depends on the short-term index and long-term entries already set in ps, so the reference
  // pictures must be read first. With one picture or none there is nothing to reorder and the
  // modification syntax is absent.
  uint32_t const NumPicTotalCurr = num_pic_total_curr(ps, sps);
  if(pps.lists_modification_present_flag_ && NumPicTotalCurr > 1)
    skip_ref_pic_lists_modification(is, ps, NumPicTotalCurr);

  if(is_b)
    read_flag(is); // mvd_l1_zero_flag
  if(pps.cabac_init_present_flag_)
    read_flag(is); // cabac_init_flag

  if(slice_temporal_mvp_enabled_flag)
  {
    // A P slice has only list 0, so the flag is not coded and counts as true. The index that
    // follows is coded only if the chosen list has more than one active entry.
    bool collocated_from_l0_flag = true;
    if(is_b)
      collocated_from_l0_flag = read_flag(is);
    if((collocated_from_l0_flag && ps.num_ref_idx_l0_active_minus1_ > 0) ||
       (!collocated_from_l0_flag && ps.num_ref_idx_l1_active_minus1_ > 0))
      read_ue(is); // collocated_ref_idx
  }

  // P and B slices are governed by separate PPS flags; testing the wrong one would read or miss a
  // whole table.
  if((pps.weighted_pred_flag_ && ps.slice_type_ == SLICE_P) ||
     (pps.weighted_bipred_flag_ && is_b))
    read_pred_weight_table(is, ps, sps);

  read_ue(is); // five_minus_max_num_merge_cand
}

} // namespace

void store_sps(parameter_sets_t& ps, seq_parameter_set_t const& sps)
{
  store(ps.sps_, sps, sps_id);
}

void store_pps(parameter_sets_t& ps, pic_parameter_set_t const& pps)
{
  store(ps.pps_, pps, pps_id);
}

parameter_sets_t parse_hvcC_parameter_sets(hvcC_t const& hvcC)
{
  parameter_sets_t ps;
  // Copies only the hvcC part; the SPS and PPS lists start empty and are filled from the arrays
  // below.
  static_cast<hvcC_t&>(ps) = hvcC;
  for(hvcC_t::array_t const& array : hvcC.arrays_)
  {
    if(array.nal_unit_type_ != NAL_SPS && array.nal_unit_type_ != NAL_PPS)
      continue;
    std::vector<uint8_t> const& bytes = array.nal_units_;
    // Each unit is stored as a 2-byte size followed by its bytes. A unit of 5 bytes at offset 0
    // moves p to 2 and then to 7. Both checks keep p within the buffer, so the unsigned
    // subtractions cannot wrap.
    std::size_t p = 0;
    for(uint32_t i = 0; i != array.num_nalus_; ++i)
    {
      // The record may have been built by hand: check as the box reader.
      TROV_PARSE_ASSERT(bytes.size() - p >= 2 && "Invalid hvcC box");
      std::size_t const size = read_16(bytes.data() + p);
      p += 2;
      TROV_PARSE_ASSERT(size <= bytes.size() - p && "Invalid hvcC box");
      // A stored size of 0 or 1 passes the check above but fails in this constructor, which wants
      // a full header.
      nal_t const nal(bytes.data() + p, size);
      p += size;
      rbsp_bitstream_t is = nal.rbsp_reader();
      if(array.nal_unit_type_ == NAL_SPS)
        store_sps(ps, read_seq_parameter_set(is));
      else
        store_pps(ps, read_pic_parameter_set(is));
    }
  }
  return ps;
}

// Reads a one bit and then zero bits up to the next byte boundary. After 5 bits of a byte it
// expects 1, 0, 0; on a boundary it consumes a whole byte, 1 and seven zeros.
void byte_alignment(rbsp_bitstream_t& is)
{
  uint32_t const alignment_bit_equal_to_one = is.read_bit();
  TROV_PARSE_ASSERT(alignment_bit_equal_to_one == 1);
  while(!byte_aligned(is))
  {
    uint32_t const alignment_bit_equal_to_zero = is.read_bit();
    TROV_PARSE_ASSERT(alignment_bit_equal_to_zero == 0);
  }
}

// Expects ps.nal_unit_type_ to be set and the reader just after the NAL header, and leaves the
// reader at the first bit of slice data. A failure can leave ps partly updated.
void read_slice_segment_header(parameter_sets_t& ps, rbsp_bitstream_t& is)
{
  uint32_t const nal_unit_type = ps.nal_unit_type_;
  bool const first_slice_segment_in_pic_flag = read_flag(is);
  if(is_irap(static_cast<uint8_t>(nal_unit_type)))
    read_flag(is); // no_output_of_prior_pics_flag

  // The PPS ID comes before the address because the width of the address depends on the SPS, which
  // is reached only through the PPS.
  uint32_t const slice_pic_parameter_set_id = read_ue(is);
  pic_parameter_set_t const* pps =
    find(ps.pps_, slice_pic_parameter_set_id, pps_id);
  if(pps == nullptr)
    throw exception(TROV_400, "Missing PPS");
  // Non-const: a short-term set coded in the header goes into its last slot.
  seq_parameter_set_t* sps = find(ps.sps_, pps->pps_seq_parameter_set_id_, sps_id);
  if(sps == nullptr)
    throw exception(TROV_400, "Missing SPS");

  // The first segment of a picture codes neither this flag nor an address: it starts a slice at
  // block 0.
  bool dependent_slice_segment_flag = false;
  if(!first_slice_segment_in_pic_flag)
  {
    if(pps->dependent_slice_segments_enabled_flag_)
      dependent_slice_segment_flag = read_flag(is);
    skip_bits(is, slice_segment_address_bits(*sps)); // slice_segment_address
  }

  // A dependent segment codes none of the fields in this block, so ps keeps those of the segment
  // before it and reading goes on at the entry points.
  if(!dependent_slice_segment_flag)
  {
    // A new independent segment: nothing carries over from the last one.
    ps.short_term_ref_pic_set_idx_ = 0;
    // An IDR slice skips read_reference_pictures, so without this reset the long-term pictures of
    // an earlier slice would still count in num_pic_total_curr.
    ps.num_long_term_ = 0;
    ps.num_ref_idx_l0_active_minus1_ = 0;
    ps.num_ref_idx_l1_active_minus1_ = 0;
    ps.pred_weight_table_ = pred_weight_table_t();

    skip_bits(is, pps->num_extra_slice_header_bits_); // slice_reserved_flag
    uint32_t const slice_type = read_ue(is);
    TROV_PARSE_ASSERT(slice_type <= SLICE_I && "Invalid slice_type");
    ps.slice_type_ = slice_type;
    if(pps->output_flag_present_flag_)
      read_flag(is); // pic_output_flag
    if(sps->separate_colour_plane_flag_)
    {
      uint32_t const colour_plane_id = read_bits(is, 2);
      TROV_PARSE_ASSERT(colour_plane_id <= 2);
    }

    bool slice_temporal_mvp_enabled_flag = false;
    if(nal_unit_type != NAL_IDR_W_RADL && nal_unit_type != NAL_IDR_N_LP)
      slice_temporal_mvp_enabled_flag = read_reference_pictures(is, ps, *sps);

    // Both flags stay false when the syntax leaves them out; they help decide below whether the
    // loop filter flag is coded.
    bool slice_sao_luma_flag = false;
    bool slice_sao_chroma_flag = false;
    if(sps->sample_adaptive_offset_enabled_flag_)
    {
      slice_sao_luma_flag = read_flag(is);
      if(chroma_array_type(*sps) != 0)
        slice_sao_chroma_flag = read_flag(is);
    }

    if(slice_type == SLICE_P || slice_type == SLICE_B)
      read_inter_prediction(is, ps, *sps, *pps,
                            slice_temporal_mvp_enabled_flag);

    read_se(is); // slice_qp_delta
    if(pps->pps_slice_chroma_qp_offsets_present_flag_)
    {
      read_se(is); // slice_cb_qp_offset
      read_se(is); // slice_cr_qp_offset
    }

    bool deblocking_filter_override_flag = false;
    if(pps->deblocking_filter_override_enabled_flag_)
      deblocking_filter_override_flag = read_flag(is);
    // The PPS value applies unless the slice overrides it. The two offsets follow only if the
    // override leaves deblocking on.
    bool slice_deblocking_filter_disabled_flag =
      pps->pps_deblocking_filter_disabled_flag_;
    if(deblocking_filter_override_flag)
    {
      slice_deblocking_filter_disabled_flag = read_flag(is);
      if(!slice_deblocking_filter_disabled_flag)
      {
        read_se(is); // slice_beta_offset_div2
        read_se(is); // slice_tc_offset_div2
      }
    }
    // The flag is coded only if some in-loop filter runs on the slice. With both SAO flags false
    // and deblocking disabled, no bit is read.
    if(pps->pps_loop_filter_across_slices_enabled_flag_ &&
       (slice_sao_luma_flag || slice_sao_chroma_flag ||
        !slice_deblocking_filter_disabled_flag))
      read_flag(is); // slice_loop_filter_across_slices_enabled_flag
  }

  // Outside the block above because dependent segments carry entry points too.
  if(pps->tiles_enabled_flag_ || pps->entropy_coding_sync_enabled_flag_)
  {
    uint32_t const num_entry_point_offsets = read_ue(is);
    if(num_entry_point_offsets > 0)
    {
      uint32_t const offset_len_minus1 = read_ue(is);
      TROV_PARSE_ASSERT(offset_len_minus1 <= 31 && "Invalid offset_len_minus1");
      // Between 1 and 32 bits. The check below also bounds the loop: 10 offsets of 16 bits need
      // 160 bits left, and the 64-bit product cannot wrap.
      uint32_t const offset_len = offset_len_minus1 + 1;
      // The offsets must fit in what is left of the unit.
      TROV_PARSE_ASSERT(uint64_t(num_entry_point_offsets) * offset_len <=
                          bits_to_decode(is) &&
                        "Invalid num_entry_point_offsets");
      for(uint32_t i = 0; i != num_entry_point_offsets; ++i)
        skip_bits(is, offset_len); // entry_point_offset_minus1
    }
  }

  if(pps->slice_segment_header_extension_present_flag_)
  {
    uint32_t const slice_segment_header_extension_length = read_ue(is);
    TROV_PARSE_ASSERT(slice_segment_header_extension_length <= 256 &&
                      "Invalid slice_segment_header_extension_length");
    skip_bits(is, 8 * slice_segment_header_extension_length);
  }

  byte_alignment(is);
}

// Parses SPS and PPS units into ps as a side effect, so later slices see them. The data and size
// cover the unit from its header byte on; nal_unit_length only adds to the size reported in the
// record.
subs_t::subsample_t get_slice_header_size(parameter_sets_t& ps,
                                          uint8_t const* data, uint32_t size,
                                          uint32_t nal_unit_length)
{
  nal_t const nal(data, size);
  uint8_t const type = nal.type();
  ps.nal_unit_type_ = type;

  // Stays 0 for units that have no slice header.
  uint32_t slice_data_offset = 0;
  if(is_vcl(type))
  {
    rbsp_bitstream_t is = nal.rbsp_reader();
    read_slice_segment_header(ps, is);
    // The offset counts bits of the unit as stored, so what the RBSP reader leaves out is added
    // back. A position of 80 bits with one skipped emulation-prevention byte gives 80 + 8 + 16 =
    // 104 bits, or 13 bytes. The nal_unit_length bytes are not included.
    slice_data_offset = is.tell() + 8 * is.emulation_prevention_bytes() +
                        8 * nal_unit_header_bytes();
  }
  else if(type == NAL_SPS)
  {
    rbsp_bitstream_t is = nal.rbsp_reader();
    store_sps(ps, read_seq_parameter_set(is));
  }
  else if(type == NAL_PPS)
  {
    rbsp_bitstream_t is = nal.rbsp_reader();
    store_pps(ps, read_pic_parameter_set(is));
  }

  // Added in 64 bits so that a size near the 32-bit limit fails instead of wrapping.
  uint64_t const subsample_size = uint64_t(size) + nal_unit_length;
  TROV_PARSE_ASSERT(subsample_size <= UINT32_MAX && "Invalid NAL unit size");

  subs_t::subsample_t subsample;
  subsample.size_ = static_cast<uint32_t>(subsample_size);
  subsample.priority_ = 0;
  subsample.discardable_ = 0;
  subsample.codec_specific_parameters_ = 0;
  // The IRAP types lie within the VCL range, so such a unit gets both bits: type 19 gives
  // 0x60000000, type 1 gives 0x20000000, and a parameter set gives 0.
  if(is_vcl(type))
    subsample.codec_specific_parameters_ |= 0x20000000;
  if(is_irap(type))
    subsample.codec_specific_parameters_ |= 0x40000000;
  subsample.slice_data_offset_ = slice_data_offset;
  return subsample;
}

} // namespace hvc
} // namespace trov
