/*
 * Compares, searches, joins and converts AVC decoder configuration, that is, the SPS and PPS lists
 * of an avcC_t. Parsing and writing of single units is left to read_sps, read_pps, write_sps and
 * write_pps; the code here walks the avcC box or the Annex B stream around them and keeps one set
 * per id in the lists. SPSs have to be handled before the PPSs that name them, because both
 * reading and writing a PPS take SPS data. Joining and deduplication rest on comparisons that
 * leave a set's own id out, so equal content is recognised under different ids. The derived values
 * (size, aspect ratio, frame rate, colour) come from the first SPS in the list alone.
 */
#include "codec/avc_util.h"

#include "core/mp4_read.h"
#include "core/mp4_util.h"

#include <algorithm>
#include <bitset>
#include <string>

namespace trov {
namespace avc {

namespace {

// ---------------------------------------------------------------------------
// Three-way comparison, field by field
// ---------------------------------------------------------------------------

template<typename T>
int compare_value(T const& a, T const& b)
{
  return a < b ? -1 : b < a ? 1 : 0;
}

// Arrays compare element by element, and the first difference decides. The call on the elements
// resolves again, so an array of arrays is handled by recursion.
template<typename T, std::size_t N>
int compare_value(T const (&a)[N], T const (&b)[N])
{
  for(std::size_t i = 0; i != N; ++i)
    if(int const r = compare_value(a[i], b[i]))
      return r;
  return 0;
}

// Declared ahead of three_way so that the call inside its template can see them. Otherwise the
// generic overload, which needs operator<, would be taken for these structs.
int compare_value(hrd_parameters_t const& a, hrd_parameters_t const& b);
int compare_value(vui_parameters_t const& a, vui_parameters_t const& b);
int compare_value(scaling_matrix_t const& a, scaling_matrix_t const& b);

// Chains comparisons: the first non-zero result holds.
class three_way
{
public:
  template<typename T>
  three_way& operator()(T const& a, T const& b)
  {
    // Once a difference is found, later pairs are no longer compared, so the order in which fields
    // are passed is also their rank in the ordering.
    if(result_ == 0)
      result_ = compare_value(a, b);
    // Returning the object itself is what allows calls to be written one after another, as in
    // three_way()(a, b)(c, d).result().
    return *this;
  }

  // Negative, zero or positive, as the first differing pair ordered; zero also when nothing was
  // compared.
  int result() const { return result_; }

private:
  int result_ = 0;
};

int compare_value(hrd_parameters_t const& a, hrd_parameters_t const& b)
{
  return three_way()(a.cpb_cnt_minus1_, b.cpb_cnt_minus1_)(
           a.bit_rate_scale_, b.bit_rate_scale_)(a.cpb_size_scale_,
                                                 b.cpb_size_scale_)(
           a.bit_rate_value_minus1_, b.bit_rate_value_minus1_)(
           a.cpb_size_value_minus1_, b.cpb_size_value_minus1_)(a.cbr_flag_,
                                                               b.cbr_flag_)(
           a.initial_cpb_removal_delay_length_minus1_,
           b.initial_cpb_removal_delay_length_minus1_)(
           a.cpb_removal_delay_length_minus1_,
           b.cpb_removal_delay_length_minus1_)(
           a.dpb_output_delay_length_minus1_,
           b.dpb_output_delay_length_minus1_)(a.time_offset_length_,
                                              b.time_offset_length_)
    .result();
}

int compare_value(vui_parameters_t const& a, vui_parameters_t const& b)
{
  // Each field counts, also those whose presence flag is false. Two records are equal only if the
  // values held for absent fields agree as well.
  three_way c;
  c(a.aspect_ratio_info_present_flag_, b.aspect_ratio_info_present_flag_);
  c(a.aspect_ratio_idc_, b.aspect_ratio_idc_);
  c(a.sar_width_, b.sar_width_);
  c(a.sar_height_, b.sar_height_);
  c(a.overscan_info_present_flag_, b.overscan_info_present_flag_);
  c(a.overscan_appropriate_flag_, b.overscan_appropriate_flag_);
  c(a.video_signal_type_present_flag_, b.video_signal_type_present_flag_);
  c(a.video_format_, b.video_format_);
  c(a.video_full_range_flag_, b.video_full_range_flag_);
  c(a.colour_description_present_flag_, b.colour_description_present_flag_);
  c(a.colour_primaries_, b.colour_primaries_);
  c(a.transfer_characteristics_, b.transfer_characteristics_);
  c(a.matrix_coefficients_, b.matrix_coefficients_);
  c(a.chroma_loc_info_present_flag_, b.chroma_loc_info_present_flag_);
  c(a.chroma_sample_loc_type_top_field_, b.chroma_sample_loc_type_top_field_);
  c(a.chroma_sample_loc_type_bottom_field_,
    b.chroma_sample_loc_type_bottom_field_);
  c(a.timing_info_present_flag_, b.timing_info_present_flag_);
  c(a.num_units_in_tick_, b.num_units_in_tick_);
  c(a.time_scale_, b.time_scale_);
  c(a.fixed_frame_rate_flag_, b.fixed_frame_rate_flag_);
  c(a.nal_hrd_parameters_present_flag_, b.nal_hrd_parameters_present_flag_);
  c(a.nal_hrd_parameters_, b.nal_hrd_parameters_);
  c(a.vcl_hrd_parameters_present_flag_, b.vcl_hrd_parameters_present_flag_);
  c(a.vcl_hrd_parameters_, b.vcl_hrd_parameters_);
  c(a.low_delay_hrd_flag_, b.low_delay_hrd_flag_);
  c(a.pic_struct_present_flag_, b.pic_struct_present_flag_);
  c(a.bitstream_restriction_flag_, b.bitstream_restriction_flag_);
  c(a.motion_vectors_over_pic_boundaries_flag_,
    b.motion_vectors_over_pic_boundaries_flag_);
  c(a.max_bytes_per_pic_denom_, b.max_bytes_per_pic_denom_);
  c(a.max_bits_per_mb_denom_, b.max_bits_per_mb_denom_);
  c(a.log2_max_mv_length_horizontal_, b.log2_max_mv_length_horizontal_);
  c(a.log2_max_mv_length_vertical_, b.log2_max_mv_length_vertical_);
  c(a.max_num_reorder_frames_, b.max_num_reorder_frames_);
  c(a.max_dec_frame_buffering_, b.max_dec_frame_buffering_);
  return c.result();
}

int compare_value(scaling_matrix_t const& a, scaling_matrix_t const& b)
{
  return three_way()(a.scaling_list_present_flag_,
                     b.scaling_list_present_flag_)(a.scaling_list_4x4_,
                                                   b.scaling_list_4x4_)(
           a.use_default_scaling_matrix_4x4_flag_,
           b.use_default_scaling_matrix_4x4_flag_)(a.scaling_list_8x8_,
                                                   b.scaling_list_8x8_)(
           a.use_default_scaling_matrix_8x8_flag_,
           b.use_default_scaling_matrix_8x8_flag_)
    .result();
}

// A lexicographic comparison of two lists of records.
template<typename T, typename Compare>
int compare_lists(std::vector<T> const& a, std::vector<T> const& b,
                  Compare const& compare)
{
  // The common length is compared first. If it is equal throughout, the shorter list sorts first:
  // two sets against the same two plus a third give -1.
  std::size_t const n = std::min(a.size(), b.size());
  for(std::size_t i = 0; i != n; ++i)
    if(int const r = compare(a[i], b[i]))
      return r;
  return compare_value(a.size(), b.size());
}

// compare_pps leaves the SPS id out, so it is added here, ahead of the content: inside one record,
// PPSs that name different SPSs are not interchangeable.
int compare_pps_with_sps_id(pps_t const& a, pps_t const& b)
{
  if(int const r = compare_value(a.seq_parameter_set_id_,
                                 b.seq_parameter_set_id_))
    return r;
  return compare_pps(a, b);
}

// ---------------------------------------------------------------------------
// Ids
// ---------------------------------------------------------------------------

uint8_t id_of(sps_t const& sps) { return sps.seq_parameter_set_id_; }
uint8_t id_of(pps_t const& pps) { return pps.pic_parameter_set_id_; }
// Narrows to the 8-bit field without a check. The caller has to keep the id within max_id.
void set_id(sps_t& sps, uint32_t id)
{
  sps.seq_parameter_set_id_ = static_cast<uint8_t>(id);
}
void set_id(pps_t& pps, uint32_t id)
{
  pps.pic_parameter_set_id_ = static_cast<uint8_t>(id);
}

// The largest id each kind of parameter set may carry.
constexpr uint32_t max_id(sps_t const*) { return 31; }
// The pointer is never read; its type alone selects the overload, so callers pass a null pointer
// and still get a compile-time constant.
constexpr uint32_t max_id(pps_t const*) { return 255; }

// Lists are searched by id in any order: an avcC may store its sets with
// ids out of order, and a search that bisects would miss them.

// The first set of `list` carrying `id`; list.end() when none does.
template<typename List>
auto find_id(List& list, uint8_t id)
{
  return std::find_if(list.begin(), list.end(),
                      [id](auto const& set) { return id_of(set) == id; });
}

// Where a set of a new `id` goes: before the first set of a larger id, so
// that a list sorted by id stays sorted.
template<typename T>
typename std::vector<T>::iterator insert_position(std::vector<T>& list, uint8_t id)
{
  // With ids 0, 2 and 5 stored, a new id 3 goes before 5, and a new id 7 gives list.end(), which
  // appends.
  return std::find_if(list.begin(), list.end(),
                      [id](T const& set) { return id_of(set) > id; });
}

template<typename T>
void insert_or_replace(std::vector<T>& list, T const& set)
{
  // A replacement stays at its old position, as its id is unchanged; only a new id needs a place
  // in the order.
  auto const it = find_id(list, id_of(set));
  if(it != list.end())
    *it = set;
  else
    list.insert(insert_position(list, id_of(set)), set);
}

// A set read from a record or a stream: one of an id already read replaces
// it where it stands, as a decoder keeps only the last set of each id. Two
// of one id would otherwise leave look-ups by id (writing, merging) finding
// the first while the samples decode against the last.
template<typename T>
void keep_last_of_id(std::vector<T>& list, T const& set)
{
  // A new id is appended instead of sorted in, so the list keeps the order of the source. The
  // functions that look at sps_.front() therefore see the SPS whose id was read first.
  auto const it = find_id(list, id_of(set));
  if(it != list.end())
    *it = set;
  else
    list.push_back(set);
}

// Stores `set` under the lowest id no stored set carries. Returns that id.
template<typename T>
uint8_t add_with_lowest_free_id(std::vector<T>& list, T set)
{
  // This sizes the bitset at compile time: 32 flags for SPSs, 256 for PPSs.
  constexpr uint32_t last_id = max_id(static_cast<T const*>(nullptr));
  std::bitset<last_id + 1> used;
  // An id field has 8 bits, so a stored SPS could carry an id above 31. Such an id is passed over,
  // since bitset::set throws for a position outside the set.
  for(T const& stored : list)
    if(id_of(stored) <= last_id)
      used.set(id_of(stored));
  uint32_t k = 0;
  // The bound is tested before used.test(k), which would throw for k == last_id + 1 when all ids
  // are taken.
  while(k <= last_id && used.test(k))
    ++k;
  // Ids wrap in their 8-bit fields: one more would collide with id 0.
  TROV_ASSERT(k <= last_id);
  // `set` is a copy made for this call, so the caller's object keeps its id. With ids 0, 1 and 3
  // stored, k ends at 2 and the copy is inserted before id 3.
  set_id(set, k);
  uint8_t const id = static_cast<uint8_t>(k);
  list.insert(insert_position(list, id), set);
  return id;
}

// Fails unless `needed` bytes are left in [p, end); the text is that of the
// equivalent pointer comparison, written without forming a pointer past the
// end.
#define AVCC_CHECK_LEFT(p, needed, end, text)                                 \
  do {                                                                        \
    if(static_cast<std::size_t>((end) - (p)) < (needed))                     \
      ::trov::throw_assertion(TROV_415, __FILE__, __LINE__,                   \
                              __PRETTY_FUNCTION__, text);                     \
  } while(0)

} // namespace

// ---------------------------------------------------------------------------
// Comparison
// ---------------------------------------------------------------------------

int compare_sps(sps_t const& a, sps_t const& b)
{
  // seq_parameter_set_id_ is deliberately absent from the list: find_or_add_sps and merge depend
  // on the same content comparing equal under another id. A field added to sps_t that affects
  // decoding has to be added here too, or differing SPSs would be taken for one.
  three_way c;
  c(a.profile_idc_, b.profile_idc_);
  c(a.constraint_flags_, b.constraint_flags_);
  c(a.level_idc_, b.level_idc_);
  c(a.chroma_format_idc_, b.chroma_format_idc_);
  c(a.separate_colour_plane_flag_, b.separate_colour_plane_flag_);
  c(a.bit_depth_luma_minus8_, b.bit_depth_luma_minus8_);
  c(a.bit_depth_chroma_minus8_, b.bit_depth_chroma_minus8_);
  c(a.qpprime_y_zero_transform_bypass_flag_,
    b.qpprime_y_zero_transform_bypass_flag_);
  c(a.seq_scaling_matrix_present_flag_, b.seq_scaling_matrix_present_flag_);
  // Two SPSs with different scaling lists decode differently: they are
  // never one.
  c(a.scaling_matrix_, b.scaling_matrix_);
  c(a.log2_max_frame_num_minus4_, b.log2_max_frame_num_minus4_);
  c(a.pic_order_cnt_type_, b.pic_order_cnt_type_);
  c(a.log2_max_pic_order_cnt_lsb_minus4_, b.log2_max_pic_order_cnt_lsb_minus4_);
  c(a.delta_pic_order_always_zero_flag_, b.delta_pic_order_always_zero_flag_);
  c(a.offset_for_non_ref_pic_, b.offset_for_non_ref_pic_);
  c(a.offset_for_top_to_bottom_field_, b.offset_for_top_to_bottom_field_);
  c(a.num_ref_frames_in_pic_order_cnt_cycle_,
    b.num_ref_frames_in_pic_order_cnt_cycle_);
  c(a.offset_for_ref_frame_, b.offset_for_ref_frame_);
  c(a.num_ref_frames_, b.num_ref_frames_);
  c(a.gaps_in_frame_num_value_allowed_flag_,
    b.gaps_in_frame_num_value_allowed_flag_);
  c(a.pic_width_in_mbs_minus1_, b.pic_width_in_mbs_minus1_);
  c(a.pic_height_in_map_units_minus1_, b.pic_height_in_map_units_minus1_);
  c(a.frame_mbs_only_flag_, b.frame_mbs_only_flag_);
  c(a.mb_adaptive_frame_field_flag_, b.mb_adaptive_frame_field_flag_);
  c(a.direct_8x8_inference_flag_, b.direct_8x8_inference_flag_);
  c(a.frame_cropping_flag_, b.frame_cropping_flag_);
  c(a.frame_crop_left_offset_, b.frame_crop_left_offset_);
  c(a.frame_crop_right_offset_, b.frame_crop_right_offset_);
  c(a.frame_crop_top_offset_, b.frame_crop_top_offset_);
  c(a.frame_crop_bottom_offset_, b.frame_crop_bottom_offset_);
  c(a.vui_parameters_present_flag_, b.vui_parameters_present_flag_);
  c(a.vui_parameters_, b.vui_parameters_);
  return c.result();
}

int compare_pps(pps_t const& a, pps_t const& b)
{
  // Neither the PPS's own id nor the SPS id it names is compared. Callers for which the SPS
  // matters check it themselves: find_or_add_pps by id, merge by the content of the SPS.
  three_way c;
  c(a.entropy_coding_mode_flag_, b.entropy_coding_mode_flag_);
  c(a.bottom_field_pic_order_in_frame_present_flag_,
    b.bottom_field_pic_order_in_frame_present_flag_);
  c(a.num_slice_groups_minus1_, b.num_slice_groups_minus1_);
  c(a.slice_group_map_type_, b.slice_group_map_type_);
  c(a.run_length_minus1_, b.run_length_minus1_);
  c(a.top_left_, b.top_left_);
  c(a.bottom_right_, b.bottom_right_);
  c(a.slice_group_change_direction_flag_,
    b.slice_group_change_direction_flag_);
  c(a.slice_group_change_rate_minus1_, b.slice_group_change_rate_minus1_);
  c(a.pic_size_in_map_units_minus1_, b.pic_size_in_map_units_minus1_);
  c(a.slice_group_id_, b.slice_group_id_);
  c(a.num_ref_idx_l0_default_active_minus1_,
    b.num_ref_idx_l0_default_active_minus1_);
  c(a.num_ref_idx_l1_default_active_minus1_,
    b.num_ref_idx_l1_default_active_minus1_);
  c(a.weighted_pred_flag_, b.weighted_pred_flag_);
  c(a.weighted_bipred_idc_, b.weighted_bipred_idc_);
  c(a.pic_init_qp_minus26_, b.pic_init_qp_minus26_);
  c(a.pic_init_qs_minus26_, b.pic_init_qs_minus26_);
  c(a.chroma_qp_index_offset_, b.chroma_qp_index_offset_);
  c(a.deblocking_filter_control_present_flag_,
    b.deblocking_filter_control_present_flag_);
  c(a.constrained_intra_pred_flag_, b.constrained_intra_pred_flag_);
  c(a.redundant_pic_cnt_present_flag_, b.redundant_pic_cnt_present_flag_);
  c(a.extension_present_, b.extension_present_);
  c(a.transform_8x8_mode_flag_, b.transform_8x8_mode_flag_);
  c(a.pic_scaling_matrix_present_flag_, b.pic_scaling_matrix_present_flag_);
  c(a.scaling_matrix_, b.scaling_matrix_);
  c(a.second_chroma_qp_index_offset_, b.second_chroma_qp_index_offset_);
  return c.result();
}

int avcC_t::compare(avcC_t const& other) const
{
  // The fixed fields are settled before the lists, which saves walking the sets when the records
  // already differ there.
  three_way c;
  c(configuration_version_, other.configuration_version_);
  c(profile_, other.profile_);
  c(profile_compatibility_, other.profile_compatibility_);
  c(level_, other.level_);
  c(nal_unit_length_, other.nal_unit_length_);
  if(c.result())
    return c.result();
  // The lists are compared position by position, so records holding the same sets in a different
  // order do not compare equal.
  if(int const r = compare_lists(sps_, other.sps_, compare_sps))
    return r;
  return compare_lists(pps_, other.pps_, compare_pps_with_sps_id);
}

// ---------------------------------------------------------------------------
// Look-ups and insertions
// ---------------------------------------------------------------------------

sps_t const& find_sps(std::vector<sps_t> const& sps, uint32_t id)
{
  // The reference returned points into the caller's vector and holds only until that vector is
  // changed. A missing id is reported by exception, so callers need no check of their own.
  auto const it = find_id(sps, static_cast<uint8_t>(id));
  if(it != sps.end())
    return *it;
  throw exception(TROV_415, "Missing SPS id=" + to_decimal_u32(id));
}

pps_t const& find_pps(std::vector<pps_t> const& pps, uint32_t id)
{
  auto const it = find_id(pps, static_cast<uint8_t>(id));
  if(it != pps.end())
    return *it;
  throw exception(TROV_415, "Missing PPS id=" + to_decimal_u32(id));
}

void insert_or_replace_sps(std::vector<sps_t>& list, sps_t const& sps)
{
  insert_or_replace(list, sps);
}

void insert_or_replace_pps(std::vector<pps_t>& list, pps_t const& pps)
{
  insert_or_replace(list, pps);
}

// The id returned may differ from the one in `sps`. A PPS that goes with this SPS must be given
// the returned id before it is passed to find_or_add_pps, which matches on it.
uint8_t avcC_t::find_or_add_sps(sps_t const& sps)
{
  for(sps_t const& stored : sps_)
    if(compare_sps(stored, sps) == 0)
      return stored.seq_parameter_set_id_;
  return add_with_lowest_free_id(sps_, sps);
}

uint8_t avcC_t::find_or_add_pps(pps_t const& pps)
{
  // The SPS id must agree as well as the content. Equal PPS bodies over two different SPSs stay
  // two entries, each with its own id.
  for(pps_t const& stored : pps_)
    if(stored.seq_parameter_set_id_ == pps.seq_parameter_set_id_ &&
       compare_pps(stored, pps) == 0)
      return stored.pic_parameter_set_id_;
  return add_with_lowest_free_id(pps_, pps);
}

// Extends `lhs` so that samples described by `rhs` decode against it unchanged. Slices name only a
// PPS id, so PPS ids must survive, whereas SPS ids may be renumbered as long as the PPSs follow.
// False means that the two cannot share one record. SPSs of `rhs` that none of its PPSs names are
// not carried over.
bool merge(avcC_t& lhs, avcC_t const& rhs)
{
  if(lhs.configuration_version_ != rhs.configuration_version_ ||
     lhs.profile_ != rhs.profile_ ||
     lhs.profile_compatibility_ != rhs.profile_compatibility_ ||
     lhs.level_ != rhs.level_ || lhs.nal_unit_length_ != rhs.nal_unit_length_)
    return false;

  // The work is done on copies, so that a return of false or an exception halfway leaves `lhs` as
  // it was.
  std::vector<sps_t> sps = lhs.sps_;
  std::vector<pps_t> pps = lhs.pps_;

  // The first SPS of the copy equal to `wanted`; sps.end() when none.
  auto find_equal_sps = [&sps](sps_t const& wanted) {
    // Searches by content and not by id, because the two records may have numbered the same SPS
    // differently.
    return std::find_if(sps.begin(), sps.end(), [&wanted](sps_t const& s) {
      return compare_sps(s, wanted) == 0;
    });
  };

  for(pps_t const& right_pps : rhs.pps_)
  {
    auto right_sps_it = find_id(rhs.sps_, right_pps.seq_parameter_set_id_);
    // A PPS of `rhs` that names an SPS absent from `rhs` is an error in the input, not a mismatch,
    // so it fails instead of returning false.
    TROV_PARSE_ASSERT(right_sps_it != rhs.sps_.end());
    sps_t const& right_sps = *right_sps_it;

    // An id present on both sides is usable only if it means the same thing on both: same PPS
    // content here, same SPS content below.
    auto left_pps_it = find_id(pps, right_pps.pic_parameter_set_id_);
    if(left_pps_it != pps.end())
    {
      if(compare_pps(*left_pps_it, right_pps) != 0)
        return false;
      // The stored PPS keeps its own SPS: that one must be the same, or
      // the joined samples would decode against another SPS.
      auto left_sps_it = find_id(sps, left_pps_it->seq_parameter_set_id_);
      if(left_sps_it == sps.end() || compare_sps(*left_sps_it, right_sps) != 0)
        return false;
      // Nothing to add: the stored PPS already serves the samples of both records.
      continue;
    }

    auto equal_sps_it = find_equal_sps(right_sps);
    // The id is taken as a value because adding an SPS may move the vector's storage and
    // invalidate iterators. For example, the left side has SPS 0, and right PPS 1 names a
    // different SPS 0: that SPS is stored as id 1, and PPS 1 is joined with its reference changed
    // to 1.
    uint8_t const sps_id = equal_sps_it != sps.end()
                             ? equal_sps_it->seq_parameter_set_id_
                             : add_with_lowest_free_id(sps, right_sps);
    pps_t joined = right_pps;
    joined.seq_parameter_set_id_ = sps_id;
    // The PPS keeps its own id, as the slices of the right-hand samples carry it.
    pps.insert(insert_position(pps, joined.pic_parameter_set_id_), joined);
  }

  lhs.sps_ = std::move(sps);
  lhs.pps_ = std::move(pps);
  return true;
}

// ---------------------------------------------------------------------------
// avcC payloads
// ---------------------------------------------------------------------------

void avcC_read(avcC_t& record, uint8_t const* payload, std::size_t size)
{
  // Seven bytes are the least possible: five fixed ones, the SPS count and the PPS count. The
  // lists are not emptied here, so sets already in `record` stay unless one of the same id
  // replaces them.
  TROV_PARSE_ASSERT(size >= 7 && "Invalid avcC box");
  uint8_t const* const box_end = payload + size;
  record.configuration_version_ = payload[0];
  record.profile_ = payload[1];
  record.profile_compatibility_ = payload[2];
  record.level_ = payload[3];
  // The low two bits hold the length minus one, so a byte of 0xff gives 4-byte prefixes.
  record.nal_unit_length_ = static_cast<uint8_t>((payload[4] & 3) + 1);

  uint8_t const* p = payload + 5;
  // The upper three bits are reserved and masked off: 0xe1 means one SPS.
  uint32_t const sps_count = *p++ & 0x1f;
  for(uint32_t i = 0; i != sps_count; ++i)
  {
    // The two length bytes are checked before they are read, and the unit itself only once its
    // length is known.
    AVCC_CHECK_LEFT(p, 2, box_end,
                    "p + sps_length <= box_end && \"Invalid SPS in avcC box\"");
    uint32_t const sps_length = read_16(p);
    p += 2;
    AVCC_CHECK_LEFT(p, sps_length, box_end,
                    "p + sps_length <= box_end && \"Invalid SPS in avcC box\"");
    rbsp_bitstream_t is = nal_t(p, sps_length).rbsp_reader();
    keep_last_of_id(record.sps_, read_sps(is));
    p += sps_length;
  }

  // The check on the total size covers this byte only when there are no SPSs; after any SPS, p may
  // already stand at the end.
  AVCC_CHECK_LEFT(p, 1, box_end,
                  "p + pps_length <= box_end && \"Invalid PPS in avcC box\"");
  uint32_t const pps_count = *p++;
  for(uint32_t i = 0; i != pps_count; ++i)
  {
    AVCC_CHECK_LEFT(p, 2, box_end,
                    "p + pps_length <= box_end && \"Invalid PPS in avcC box\"");
    uint32_t const pps_length = read_16(p);
    p += 2;
    AVCC_CHECK_LEFT(p, pps_length, box_end,
                    "p + pps_length <= box_end && \"Invalid PPS in avcC box\"");
    rbsp_bitstream_t is = nal_t(p, pps_length).rbsp_reader();
    // The SPSs read above are passed along because the syntax of a PPS depends on its SPS: the
    // number of 8x8 scaling lists follows from chroma_format_idc. The box order, SPSs first, makes
    // this possible.
    keep_last_of_id(record.pps_, read_pps(is, record.sps_));
    p += pps_length;
  }

  bool const high_profile = record.profile_ == 100 || record.profile_ == 110 ||
                            record.profile_ == 122 || record.profile_ == 144;
  // The extension is optional in practice, so a box that ends after the PPSs is accepted. More
  // than 3 bytes means at least the three format bytes and the count read below.
  if(high_profile && box_end - p > 3)
  {
    // chroma_format, bit_depth_luma_minus8, bit_depth_chroma_minus8: the
    // SPS records hold them.
    p += 3;
    uint32_t const ext_count = *p++;
    // SPS extension units are stepped over with their lengths checked, but not kept, so
    // get_fourcc_data does not write them back.
    for(uint32_t i = 0; i != ext_count; ++i)
    {
      AVCC_CHECK_LEFT(
        p, 2, box_end,
        "p + sps_length <= box_end && \"Invalid SPS_EXT in avcC box\"");
      uint32_t const sps_length = read_16(p);
      p += 2;
      AVCC_CHECK_LEFT(
        p, sps_length, box_end,
        "p + sps_length <= box_end && \"Invalid SPS_EXT in avcC box\"");
      p += sps_length;
    }
  }
}

// Writes the layout that avcC_read takes apart, with each set encoded anew from its fields. Fails
// when a PPS names an SPS that is not in the record, since find_sps throws.
std::vector<uint8_t> avcC_t::get_fourcc_data() const
{
  // The box counts SPSs in 5 bits and PPSs in 8.
  TROV_ASSERT(sps_.size() <= 31);
  TROV_ASSERT(pps_.size() <= 255);

  std::vector<uint8_t> out;
  out.push_back(configuration_version_);
  out.push_back(profile_);
  out.push_back(profile_compatibility_);
  out.push_back(level_);
  // The six upper bits are reserved ones. A prefix length of 4 gives 0xfc | 3 = 0xff.
  out.push_back(static_cast<uint8_t>(0xfc | ((nal_unit_length_ - 1) & 3)));
  // The count shares its byte with three reserved one bits, so two SPSs give 0xe2. The assertion
  // above keeps it within its five bits.
  out.push_back(static_cast<uint8_t>(0xe0 | sps_.size()));
  for(sps_t const& sps : sps_)
  {
    std::vector<uint8_t> const unit = write_sps(sps);
    append_16(out, static_cast<uint32_t>(unit.size()));
    out.insert(out.end(), unit.begin(), unit.end());
  }
  out.push_back(static_cast<uint8_t>(pps_.size()));
  for(pps_t const& pps : pps_)
  {
    std::vector<uint8_t> const unit =
      write_pps(pps, find_sps(sps_, pps.seq_parameter_set_id_));
    append_16(out, static_cast<uint32_t>(unit.size()));
    out.insert(out.end(), unit.begin(), unit.end());
  }

  // One record describes one chroma format and bit depth.
  if(!sps_.empty())
  {
    uint8_t const chroma_format_idc = sps_.front().chroma_format_idc_;
    uint32_t const bit_depth_luma_minus8 = sps_.front().bit_depth_luma_minus8_;
    uint32_t const bit_depth_chroma_minus8 =
      sps_.front().bit_depth_chroma_minus8_;
    for(sps_t const& sps : sps_)
    {
      TROV_ASSERT(sps.chroma_format_idc_ == chroma_format_idc);
      TROV_ASSERT(sps.bit_depth_luma_minus8_ == bit_depth_luma_minus8);
      TROV_ASSERT(sps.bit_depth_chroma_minus8_ == bit_depth_chroma_minus8);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Annex B
// ---------------------------------------------------------------------------

void avcC_t::read_annexb(avcC_t& record, uint8_t const* first,
                         uint8_t const* last, uint32_t nal_unit_length)
{
  // Annex B has no such header, so it is built here. The values 0, 0xff and 0 are neutral starting
  // points for the maximum, the bitwise AND and the maximum taken over the SPSs at the end.
  record.configuration_version_ = 1;
  record.profile_ = 0;
  record.profile_compatibility_ = 0xff;
  record.level_ = 0;
  // Taken from the caller, as a stream with start codes says nothing about length prefixes.
  record.nal_unit_length_ = static_cast<uint8_t>(nal_unit_length);
  record.sps_.clear();
  record.pps_.clear();

  for_each_annexb_nal_unit(first, last, [&](uint8_t const* begin,
                                             uint8_t const* end) {
    TROV_PARSE_ASSERT(static_cast<std::size_t>(end - begin) <=
                      bitstream_max_bytes);
    nal_t const nal(begin, static_cast<uint32_t>(end - begin));
    // Units of other types are passed over, so a whole access unit may be given, not just its
    // parameter sets.
    if(nal.type() == NAL_SPS)
    {
      rbsp_bitstream_t is = nal.rbsp_reader();
      keep_last_of_id(record.sps_, read_sps(is));
    }
    else if(nal.type() == NAL_PPS)
    {
      rbsp_bitstream_t is = nal.rbsp_reader();
      // Only the SPSs met so far in the stream are available to the PPS.
      keep_last_of_id(record.pps_, read_pps(is, record.sps_));
    }
  });

  // The record has been overwritten by now; a failure does not bring back its former content.
  if(record.sps_.empty() || record.pps_.empty())
    throw exception(TROV_415, "no sps/pps for avc sequence header");

  for(sps_t const& sps : record.sps_)
  {
    // The result has to cover all SPSs: the highest profile and level, and only those constraint
    // flags that each SPS sets. Flags 0xc0 and 0x40 give 0x40; levels 30 and 40 give 40.
    record.profile_ = std::max(record.profile_, sps.profile_idc_);
    record.profile_compatibility_ &= sps.constraint_flags_;
    record.level_ = std::max(record.level_, sps.level_idc_);
  }
}

// SPSs are written before PPSs so that a reader such as read_annexb knows them when a PPS arrives.
// The prefix length and the other fixed fields have no place in this form and are lost.
std::vector<uint8_t> avcC_t::to_annexb() const
{
  static uint8_t const start_code[] = {0, 0, 0, 1};
  std::vector<uint8_t> out;
  for(sps_t const& sps : sps_)
  {
    std::vector<uint8_t> const unit = write_sps(sps);
    out.insert(out.end(), start_code, start_code + 4);
    out.insert(out.end(), unit.begin(), unit.end());
  }
  for(pps_t const& pps : pps_)
  {
    std::vector<uint8_t> const unit =
      write_pps(pps, find_sps(sps_, pps.seq_parameter_set_id_));
    out.insert(out.end(), start_code, start_code + 4);
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

// ---------------------------------------------------------------------------
// Derived values
// ---------------------------------------------------------------------------

trov_result avcC_t::get_width_height(uint32_t& width, uint32_t& height) const
{
  // TROV_NOP means nothing is known; width and height are then left untouched.
  if(sps_.empty())
    return TROV_NOP;
  sps_t const& sps = sps_.front();
  // Without frame_mbs_only_flag_, a map unit spans two macroblock rows of the frame, so heights
  // count double.
  uint32_t const field_factor = 2 - sps.frame_mbs_only_flag_;
  uint32_t w = (sps.pic_width_in_mbs_minus1_ + 1) * 16;
  // For 1080 lines, 68 map units give 68 * 16 = 1088, or 34 units with field factor 2 give the
  // same; cropping takes off the remaining 8.
  uint32_t h = field_factor * (sps.pic_height_in_map_units_minus1_ + 1) * 16;
  if(sps.frame_cropping_flag_)
  {
    // H.264 Table 6-1, indexed by chroma_format_idc (0 unused here).
    static uint32_t const sub_width_c[] = {1, 2, 2, 1};
    static uint32_t const sub_height_c[] = {1, 2, 1, 1};
    // With no separate chroma sampling to respect, offsets count single luma columns, and rows
    // times the field factor.
    uint32_t crop_unit_x = 1;
    uint32_t crop_unit_y = field_factor;
    uint32_t const chroma = chroma_array_type(sps);
    if(chroma != 0)
    {
      TROV_ASSERT(chroma <= 3);
      crop_unit_x = sub_width_c[chroma];
      // For 4:2:0 frames the unit is 2 rows, so a bottom offset of 4 removes 8 lines: 1088 becomes
      // 1080. With field coding the unit is 4, and an offset of 2 does the same.
      crop_unit_y = sub_height_c[chroma] * field_factor;
    }
    w -= crop_unit_x *
         (sps.frame_crop_left_offset_ + sps.frame_crop_right_offset_);
    h -= crop_unit_y *
         (sps.frame_crop_top_offset_ + sps.frame_crop_bottom_offset_);
  }
  width = w;
  height = h;
  return TROV_OK;
}

frac32_t get_sar(avcC_t const& record)
{
  // Square samples are the answer whenever the stream does not say otherwise: no SPS, no VUI, no
  // aspect ratio, or an index that the table does not cover.
  frac32_t sar(1, 1);
  if(record.sps_.empty())
    return sar;
  vui_parameters_t const& vui = record.sps_.front().vui_parameters_;
  if(!record.sps_.front().vui_parameters_present_flag_ ||
     !vui.aspect_ratio_info_present_flag_)
    return sar;

  // H.264 Table E-1.
  static uint32_t const table[17][2] = {
    {1, 1},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
    {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
    {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};
  // 255 is the standard's Extended_SAR, for which the ratio is given explicitly. A zero in either
  // part fails, and the rest is reduced, for example 24:22 to 12:11.
  if(vui.aspect_ratio_idc_ == 255)
  {
    sar.x_ = vui.sar_width_;
    sar.y_ = vui.sar_height_;
    TROV_PARSE_ASSERT(sar.x_ && sar.y_ && "Invalid sample-aspect-ratio");
    reduce_fraction_u32_u32(sar);
  }
  else if(vui.aspect_ratio_idc_ >= 1 && vui.aspect_ratio_idc_ <= 16)
  {
    sar.x_ = table[vui.aspect_ratio_idc_][0];
    sar.y_ = table[vui.aspect_ratio_idc_][1];
  }
  return sar;
}

trov_result avcC_t::get_framerate(frac32_t& result) const
{
  if(sps_.empty())
    return TROV_NOP;
  sps_t const& sps = sps_.front();
  // Without timing, or with a frame rate that is not fixed, there is no single rate to report, and
  // `result` keeps its value.
  if(!sps.vui_parameters_.timing_info_present_flag_ ||
     !sps.vui_parameters_.fixed_frame_rate_flag_)
    return TROV_NOP;
  TROV_PARSE_ASSERT(sps.vui_parameters_.time_scale_ &&
                    "Invalid framerate info");
  frac32_t framerate;
  framerate.x_ = sps.vui_parameters_.time_scale_;
  // A tick corresponds to a field, and a frame takes two, hence the factor. A time scale of 60000
  // with 1001 units gives 60000/2002, reduced to 30000/1001.
  framerate.y_ = 2 * sps.vui_parameters_.num_units_in_tick_;
  TROV_PARSE_ASSERT(framerate.y_ && "Invalid framerate info");
  reduce_fraction_u32_u32(framerate);
  result = framerate;
  return TROV_OK;
}

trov_result avcC_t::is_progressive(bool& progressive) const
{
  if(sps_.empty())
    return TROV_NOP;
  // False says that field coding is permitted by the SPS, not that any picture uses it.
  progressive = sps_.front().frame_mbs_only_flag_ == 1;
  return TROV_OK;
}

colr_t avcC_t::get_colr() const
{
  colr_t colr;
  if(!sps_.empty())
  {
    // The values are copied without regard to the presence flags, so for a stream without a colour
    // description the result is whatever the SPS record holds in these fields. With no SPS at all,
    // the colr_t stays as constructed.
    vui_parameters_t const& vui = sps_.front().vui_parameters_;
    colr.colour_primaries_ = vui.colour_primaries_;
    colr.transfer_characteristics_ = vui.transfer_characteristics_;
    colr.matrix_coefficients_ = vui.matrix_coefficients_;
    colr.full_range_flag_ = vui.video_full_range_flag_;
  }
  return colr;
}

} // namespace avc
} // namespace trov
