/*
 * Converts an hvcC payload to a record and back, orders records, and derives codec text, frame
 * rate, aspect ratio, colour and scan type from them. Reading only splits the payload into arrays
 * and keeps each unit behind its 16-bit length, so writing can put the same bytes back. The
 * getters find the first array of the wanted type, check its bytes again and parse the parameter
 * set on each call; nothing parsed is cached in the record. Arrays come either from a box or from
 * copy_sequence_headers(), and both use the same length-prefixed layout.
 */
#include "codec/hvc_util.h"

#include "core/mp4_read.h"
#include "core/three_way.h"

#include <algorithm>

namespace trov {
namespace hvc {

namespace {

// The raw completeness values are compared, so two different nonzero values make arrays unequal
// although hvcC_payload_write() puts out the same bit for both.
int compare_arrays(hvcC_t::array_t const& a, hvcC_t::array_t const& b)
{
  if(int c = three_way(a.array_completeness_, b.array_completeness_))
    return c;
  if(int c = three_way(a.nal_unit_type_, b.nal_unit_type_))
    return c;
  if(int c = three_way(a.num_nalus_, b.num_nalus_))
    return c;
  // Unsigned bytes, a proper prefix being less.
  if(std::lexicographical_compare(a.nal_units_.begin(), a.nal_units_.end(),
                                  b.nal_units_.begin(), b.nal_units_.end()))
    return -1;
  // The swapped second call tells "greater" from "equal". With {0, 1} against {0, 1, 5} the first
  // call already returns -1; with the operands exchanged only this one is true.
  if(std::lexicographical_compare(b.nal_units_.begin(), b.nal_units_.end(),
                                  a.nal_units_.begin(), a.nal_units_.end()))
    return 1;
  return 0;
}

// The first array of NAL unit type `type`; null without one.
hvcC_t::array_t const* find_array(hvcC_t const& hvcC, uint8_t type)
{
  // Later arrays of the same type are ignored. The result points into hvcC.arrays_, so it holds
  // only while that vector is unchanged.
  for(hvcC_t::array_t const& array : hvcC.arrays_)
  {
    if(array.nal_unit_type_ == type)
      return &array;
  }
  return nullptr;
}

// The one NAL unit of a parameter-set array. The array may have been built
// by hand, so its bytes are checked as the box reader checks them.
nal_t single_nal_unit(hvcC_t::array_t const& array)
{
  TROV_PARSE_ASSERT(array.num_nalus_ == 1);
  std::vector<uint8_t> const& bytes = array.nal_units_;
  // Has to come before read_16(), which needs two bytes, and before the subtraction below, which
  // would wrap around for a shorter vector.
  TROV_PARSE_ASSERT(bytes.size() >= 2 && "Invalid hvcC box");
  uint32_t const size = read_16(bytes.data());
  // Bytes 00 03 followed by three more give size 3 against 5 - 2 = 3 and pass. Bytes left over
  // after the unit are ignored.
  TROV_PARSE_ASSERT(size <= bytes.size() - 2 && "Invalid hvcC box");
  return nal_t(bytes.data() + 2, size);
}

// get_vps / get_sps: the parameter set of the first array of `type`.
template<typename Record, typename Reader>
trov_result get_parameter_set(hvcC_t const& hvcC, uint8_t type,
                              Record& record, Reader reader)
{
  // Without an array the record stays as the caller passed it, which get_colr() relies on. It is
  // assigned only after the reader has returned, so a failed parse does not leave it half filled.
  hvcC_t::array_t const* array = find_array(hvcC, type);
  if(array == nullptr)
    return TROV_NOP;
  nal_t const nal = single_nal_unit(*array);
  rbsp_bitstream_t is = nal.rbsp_reader();
  record = reader(is);
  return TROV_OK;
}

// Table E.1 of H.265: aspect_ratio_idc 1 to 16.
constexpr uint32_t sample_aspect_ratios[16][2] = {
  {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11},
  {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11}, {64, 33},
  {160, 99}, {4, 3},  {3, 2},   {2, 1}};

constexpr uint8_t aspect_ratio_idc_extended_sar = 255;

char const hex_digits[] = "0123456789ABCDEF";

void append_hex_byte(std::string& text, uint8_t byte)
{
  text += hex_digits[byte >> 4];
  text += hex_digits[byte & 15];
}

// Upper-case hexadecimal without leading zeros ("0" for 0).
std::string to_hex(uint32_t value)
{
  std::string text;
  // The body runs at least once so that 0 still gives one digit. Digits come out lowest first and
  // go in at the front: 0x60 gives "0", then "60".
  do
  {
    text.insert(text.begin(), hex_digits[value & 15]);
    value >>= 4;
  } while(value != 0);
  return text;
}

// Mirrors all 32 bits, bit 31 becoming bit 0. Compatibility flags 0x60000000 become 0x6, which
// to_hex() prints as "6".
uint32_t reverse_bits(uint32_t value)
{
  uint32_t reversed = 0;
  for(int i = 0; i != 32; ++i)
  {
    reversed = (reversed << 1) | (value & 1);
    value >>= 1;
  }
  return reversed;
}

} // namespace

// The first difference decides. The operators ==, != and < all rest on this function, so a field
// left out here would be ignored by equality as well as by ordering.
int hvcC_t::compare(hvcC_t const& other) const
{
  hvcC_t const& a = *this;
  hvcC_t const& b = other;
  if(int c = three_way(a.configuration_version_, b.configuration_version_))
    return c;
  if(int c = three_way(a.general_profile_space_, b.general_profile_space_))
    return c;
  if(int c = three_way(a.general_tier_flag_, b.general_tier_flag_))
    return c;
  if(int c = three_way(a.general_profile_idc_, b.general_profile_idc_))
    return c;
  if(int c = three_way(a.general_profile_compatibility_flags_,
                       b.general_profile_compatibility_flags_))
    return c;
  if(int c = three_way(a.general_constraint_indicator_flags_,
                       b.general_constraint_indicator_flags_))
    return c;
  if(int c = three_way(a.general_level_idc_, b.general_level_idc_))
    return c;
  if(int c = three_way(a.min_spatial_segmentation_idc_,
                       b.min_spatial_segmentation_idc_))
    return c;
  if(int c = three_way(a.parallelism_type_, b.parallelism_type_))
    return c;
  if(int c = three_way(a.chroma_format_idc_, b.chroma_format_idc_))
    return c;
  if(int c = three_way(a.bit_depth_luma_minus8_, b.bit_depth_luma_minus8_))
    return c;
  if(int c =
       three_way(a.bit_depth_chroma_minus8_, b.bit_depth_chroma_minus8_))
    return c;
  if(int c = three_way(a.avg_frame_rate_, b.avg_frame_rate_))
    return c;
  if(int c = three_way(a.constant_frame_rate_, b.constant_frame_rate_))
    return c;
  if(int c = three_way(a.num_temporal_layers_, b.num_temporal_layers_))
    return c;
  if(int c = three_way(a.temporal_id_nested_, b.temporal_id_nested_))
    return c;
  if(int c = three_way(a.length_size_minus_one_, b.length_size_minus_one_))
    return c;

  // Only indices present in both records are compared; if those arrays are equal, the record with
  // fewer arrays is less.
  std::size_t const common = std::min(a.arrays_.size(), b.arrays_.size());
  for(std::size_t i = 0; i != common; ++i)
  {
    if(int c = compare_arrays(a.arrays_[i], b.arrays_[i]))
      return c;
  }
  return three_way(a.arrays_.size(), b.arrays_.size());
}

void hvcC_read(hvcC_t& hvcC, uint8_t const* data, std::size_t size)
{
  // The fixed part takes offsets 0 to 22, so this one check covers every read before the array
  // loop.
  TROV_PARSE_ASSERT(size >= 23 && "Invalid hvcC box");
  hvcC.configuration_version_ = data[0];
  TROV_PARSE_ASSERT(hvcC.configuration_version_ < 2 &&
                    "Unsupported hvcC version");

  // One byte holds three fields: 0x21 gives profile space 0, tier flag 1 and profile 1.
  hvcC.general_profile_space_ = data[1] >> 6;
  hvcC.general_tier_flag_ = (data[1] >> 5) & 1;
  hvcC.general_profile_idc_ = data[1] & 0x1f;
  hvcC.general_profile_compatibility_flags_ =
    read_16(data + 2) << 16 | read_16(data + 4);
  std::copy(data + 6, data + 12,
            hvcC.general_constraint_indicator_flags_.begin());
  hvcC.general_level_idc_ = data[12];
  // The top four bits are reserved. They are dropped without being checked, as are the reserved
  // bits of the next four fields, and the writer sets them to 1 again.
  hvcC.min_spatial_segmentation_idc_ =
    static_cast<uint16_t>(read_16(data + 13) & 0x0fff);
  hvcC.parallelism_type_ = data[15] & 3;
  hvcC.chroma_format_idc_ = data[16] & 3;
  hvcC.bit_depth_luma_minus8_ = data[17] & 7;
  hvcC.bit_depth_chroma_minus8_ = data[18] & 7;
  hvcC.avg_frame_rate_ = static_cast<uint16_t>(read_16(data + 19));
  // Four fields share byte 21: 0x0f gives constant frame rate 0, 1 temporal layer, nesting 1 and
  // length size 3, meaning 4-byte NAL lengths.
  hvcC.constant_frame_rate_ = data[21] >> 6;
  hvcC.num_temporal_layers_ = (data[21] >> 3) & 7;
  hvcC.temporal_id_nested_ = (data[21] >> 2) & 1;
  hvcC.length_size_minus_one_ = data[21] & 3;

  // Positions are offsets into the payload, so that no pointer is ever
  // formed past its end.
  std::size_t const box_end = size;
  // p never exceeds box_end: it starts at 23, which the size check allows, and moves only after a
  // bounds check. The unsigned box_end - p below therefore cannot wrap.
  std::size_t p = 23;
  uint32_t const num_of_arrays = data[22];
  for(uint32_t i = 0; i != num_of_arrays; ++i)
  {
    TROV_PARSE_ASSERT(box_end - p >= 3 && "Invalid hvcC box");
    hvcC_t::array_t array;
    array.array_completeness_ = data[p] >> 7;
    array.nal_unit_type_ = data[p] & 0x3f;
    array.num_nalus_ = static_cast<uint16_t>(read_16(data + p + 1));
    p += 3;

    std::size_t const first = p;
    for(uint32_t j = 0; j != array.num_nalus_; ++j)
    {
      // Asks for the two length bytes and at least one byte after them.
      TROV_PARSE_ASSERT(p + 2 < box_end && "Invalid hvcC box");
      std::size_t const nal_unit_length = read_16(data + p);
      p += 2;
      // The length is compared with what remains, before p moves, to keep p within the payload.
      TROV_PARSE_ASSERT(nal_unit_length <= box_end - p && "Invalid hvcC box");
      p += nal_unit_length;
    }
    // The range starts at the first length field, so the prefixes are kept with the units. An
    // array that declares no units gets an empty vector.
    array.nal_units_.assign(data + first, data + p);
    // Arrays are added behind those already in the record, and a failure further on leaves the
    // earlier ones in place.
    hvcC.arrays_.push_back(std::move(array));
  }
  TROV_PARSE_ASSERT(box_end == p && "Invalid hvcC box");
}

std::string output_video_codec_format(hvcC_t const& hvcC)
{
  std::string text;
  // Profile space 0 adds no letter; 1, 2 and 3 give A, B and C.
  if(hvcC.general_profile_space_ != 0)
    text += static_cast<char>('A' + hvcC.general_profile_space_ - 1);
  text += std::to_string(hvcC.general_profile_idc_);

  text += '.';
  // The text wants flag 0 in the lowest bit, while the record keeps it in the top bit, hence the
  // reversal.
  text += to_hex(reverse_bits(hvcC.general_profile_compatibility_flags_));

  text += '.';
  text += hvcC.general_tier_flag_ ? 'H' : 'L';
  text += std::to_string(hvcC.general_level_idc_);

  auto const& flags = hvcC.general_constraint_indicator_flags_;
  std::size_t last = flags.size();
  // Drops trailing zero bytes but keeps the first one: B0 00 00 00 00 00 gives ".B0" and six zero
  // bytes give ".00". Zeros before a nonzero byte stay, as their position counts.
  while(last > 1 && flags[last - 1] == 0)
    --last;
  for(std::size_t i = 0; i != last; ++i)
  {
    text += '.';
    append_hex_byte(text, flags[i]);
  }
  return text;
}

trov_result get_vps(hvcC_t const& hvcC, video_parameter_set_t& vps)
{
  return get_parameter_set(hvcC, NAL_VPS, vps, [](rbsp_bitstream_t& is) {
    return read_video_parameter_set(is);
  });
}

trov_result get_sps(hvcC_t const& hvcC, seq_parameter_set_t& sps)
{
  return get_parameter_set(hvcC, NAL_SPS, sps, [](rbsp_bitstream_t& is) {
    return read_seq_parameter_set(is);
  });
}

trov_result hvcC_t::get_framerate(frac32_t& result) const
{
  // The terms are collected unreduced, and the reduced fraction is built only once both are known
  // to be nonzero. `result` is written just before TROV_OK and is otherwise untouched.
  frac32_t framerate;
  if(avg_frame_rate_ != 0)
  {
    // The field counts frames per 256 seconds: 6400 gives 6400/256, reduced to 25/1.
    framerate.x_ = avg_frame_rate_;
    framerate.y_ = 256;
  }
  else
  {
    video_parameter_set_t vps;
    if(get_vps(*this, vps) != TROV_OK)
      return TROV_NOP;
    if(vps.vps_timing_info_present_flag_)
    {
      TROV_PARSE_ASSERT(vps.vps_time_scale_ && "Invalid framerate info");
      framerate.x_ = vps.vps_time_scale_;
      framerate.y_ = vps.vps_num_units_in_tick_;
    }
    else
    {
      seq_parameter_set_t sps;
      if(get_sps(*this, sps) != TROV_OK)
        return TROV_NOP;
      vui_parameters_t const& vui = sps.vui_parameters_;
      if(!sps.vui_parameters_present_flag_ || !vui.vui_timing_info_present_flag_)
        return TROV_NOP;
      // A rate is ticks per second over ticks per frame, so the time scale goes on top: 50 over 2
      // gives 25/1.
      framerate.x_ = vui.vui_time_scale_;
      framerate.y_ = vui.vui_num_units_in_tick_;
    }
  }
  TROV_PARSE_ASSERT(framerate.x_ && "Invalid framerate info");
  TROV_PARSE_ASSERT(framerate.y_ && "Invalid framerate info");
  result = frac32_t(framerate.x_, framerate.y_);
  return TROV_OK;
}

trov_result hvcC_t::is_progressive(bool& progressive) const
{
  video_parameter_set_t vps;
  if(get_vps(*this, vps) != TROV_OK)
    return TROV_NOP;
  profile_tier_level_t const& ptl = vps.profile_tier_level_;
  // Both flags set, or both clear, counts as not progressive.
  progressive = ptl.general_progressive_source_flag_ &&
                !ptl.general_interlaced_source_flag_;
  return TROV_OK;
}

frac32_t get_sar(hvcC_t const& hvcC)
{
  seq_parameter_set_t sps;
  if(get_sps(hvcC, sps) != TROV_OK || !sps.vui_parameters_present_flag_)
    return frac32_t(1, 1);
  vui_parameters_t const& vui = sps.vui_parameters_;
  if(!vui.aspect_ratio_info_present_flag_)
    return frac32_t(1, 1);
  // This indicator means that width and height are coded in the VUI itself; a zero in either fails
  // instead of falling back to 1:1.
  if(vui.aspect_ratio_idc_ == aspect_ratio_idc_extended_sar)
  {
    frac32_t sar;
    sar.x_ = vui.sar_width_;
    sar.y_ = vui.sar_height_;
    TROV_PARSE_ASSERT(sar.x_ && sar.y_ && "Invalid sample-aspect-ratio");
    return frac32_t(sar.x_, sar.y_);
  }
  // The table starts at indicator 1, so 14 reads entry 13, which is 4:3. Indicator 0 and 17 to 254
  // fall through to 1:1.
  if(vui.aspect_ratio_idc_ >= 1 && vui.aspect_ratio_idc_ <= 16)
  {
    uint32_t const* sar = sample_aspect_ratios[vui.aspect_ratio_idc_ - 1];
    return frac32_t(sar[0], sar[1]);
  }
  return frac32_t(1, 1);
}

colr_t get_colr(hvcC_t const& hvcC)
{
  // Without an SPS the VUI defaults apply, which are the colr defaults.
  seq_parameter_set_t sps;
  // The result is ignored because only a missing SPS is tolerated here; an SPS array that is
  // present but malformed still fails.
  get_sps(hvcC, sps);
  vui_parameters_t const& vui = sps.vui_parameters_;
  colr_t colr;
  colr.colour_primaries_ = vui.colour_primaries_;
  colr.transfer_characteristics_ = vui.transfer_characteristics_;
  colr.matrix_coefficients_ = vui.matrix_coeffs_;
  colr.full_range_flag_ = vui.video_full_range_flag_;
  return colr;
}

void copy_sequence_headers(hvcC_t& hvcC,
                           std::vector<std::vector<uint8_t>> const& nal_units,
                           uint32_t fourcc)
{
  // One array is made per unit, so the limit on units below is also the limit on arrays, but only
  // if none exist yet. The other fields of the record are left alone.
  TROV_ASSERT(hvcC.arrays_.empty());
  // The box counts its arrays in one byte.
  TROV_PARSE_ASSERT(nal_units.size() <= 255 &&
                    "Too many parameter sets for hvcC");
  for(std::vector<uint8_t> const& nal_unit : nal_units)
  {
    std::size_t const size = nal_unit.size();
    // The type is taken from the unit's first byte below, so an empty unit must be turned away
    // first.
    TROV_PARSE_ASSERT(size >= nal_unit_header_bytes());
    // Each unit is stored behind a 16-bit length.
    TROV_PARSE_ASSERT(size <= 0xffff && "Parameter set too large for hvcC");
    hvcC_t::array_t array;
    array.array_completeness_ = fourcc == make_fourcc("hvc1") ? 1 : 0;
    array.nal_unit_type_ = nal_unit_type(nal_unit[0]);
    array.num_nalus_ = 1;
    array.nal_units_.reserve(2 + size);
    // Writes the prefix that single_nal_unit() later reads back; a 24-byte unit takes 26 bytes.
    append_16(array.nal_units_, static_cast<uint32_t>(size));
    array.nal_units_.insert(array.nal_units_.end(), nal_unit.begin(),
                            nal_unit.end());
    hvcC.arrays_.push_back(std::move(array));
  }
}

std::size_t hvcC_payload_size(hvcC_t const& hvcC)
{
  // Must stay in step with hvcC_payload_write(): 23 fixed bytes, then 3 per array plus its stored
  // bytes. One array with a 24-byte unit gives 23 + 3 + 26 = 52.
  std::size_t size = 23;
  for(hvcC_t::array_t const& array : hvcC.arrays_)
    size += 3 + array.nal_units_.size();
  return size;
}

// Puts the fields out in the order and at the offsets hvcC_read() expects, so a change to one has
// to be made in the other.
void hvcC_payload_write(hvcC_t const& hvcC, memory_writer& writer)
{
  TROV_ASSERT(hvcC.arrays_.size() <= 255);
  writer.write_u8(hvcC.configuration_version_);
  // Each field is masked to its width so that an oversized value cannot spill into its neighbours'
  // bits.
  writer.write_u8(static_cast<uint8_t>((uint32_t(hvcC.general_profile_space_ & 3) << 6) |
                                       (uint32_t(hvcC.general_tier_flag_ & 1) << 5) |
                                       (hvcC.general_profile_idc_ & 0x1f)));
  writer.write_u32(hvcC.general_profile_compatibility_flags_);
  writer.write(hvcC.general_constraint_indicator_flags_.data(),
               hvcC.general_constraint_indicator_flags_.data() +
                 hvcC.general_constraint_indicator_flags_.size());
  writer.write_u8(hvcC.general_level_idc_);
  // The constants here and in the next four bytes are reserved bits set to 1: a segmentation value
  // of 5 is written as 0xf005.
  writer.write_u16(static_cast<uint16_t>(0xf000 | (hvcC.min_spatial_segmentation_idc_ & 0x0fff)));
  writer.write_u8(static_cast<uint8_t>(0xfc | (hvcC.parallelism_type_ & 3)));
  writer.write_u8(static_cast<uint8_t>(0xfc | (hvcC.chroma_format_idc_ & 3)));
  writer.write_u8(static_cast<uint8_t>(0xf8 | (hvcC.bit_depth_luma_minus8_ & 7)));
  writer.write_u8(static_cast<uint8_t>(0xf8 | (hvcC.bit_depth_chroma_minus8_ & 7)));
  writer.write_u16(hvcC.avg_frame_rate_);
  writer.write_u8(static_cast<uint8_t>((uint32_t(hvcC.constant_frame_rate_ & 3) << 6) |
                                       (uint32_t(hvcC.num_temporal_layers_ & 7) << 3) |
                                       (uint32_t(hvcC.temporal_id_nested_ & 1) << 2) |
                                       (hvcC.length_size_minus_one_ & 3)));
  writer.write_u8(static_cast<uint8_t>(hvcC.arrays_.size()));
  for(hvcC_t::array_t const& array : hvcC.arrays_)
  {
    writer.write_u8(static_cast<uint8_t>((array.array_completeness_ != 0 ? 0x80 : 0) |
                                         (array.nal_unit_type_ & 0x3f)));
    // The count is written as stored and not compared with the bytes, so whoever builds an array
    // by hand has to keep the two in agreement.
    writer.write_u16(array.num_nalus_);
    writer.write_vector(array.nal_units_);
  }
}

} // namespace hvc
} // namespace trov
