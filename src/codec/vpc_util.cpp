/*
 * Turns vpcC payloads into records and records back into version-1 boxes, and walks VP9
 * uncompressed headers bit by bit. Both write functions share one box builder, which hands
 * finished byte ranges to a callback, and both check the result against the computed size. The VP9
 * part keeps a few fields in the carried header record and drops the rest, but it must still
 * consume the dropped bits, because later fields are found only by position. Frames of a track
 * have to be parsed in order: a frame may take its size from a slot that an earlier one filled.
 */
#include "codec/vpc_util.h"

#include "codec/codec_string_field.h"
#include "core/mp4_exception.h"
#include "core/mp4_memory_reader.h"
#include "core/mp4_memory_writer.h"
#include "core/mp4_read.h"
#include "core/mp4_util.h"

#include <algorithm>

namespace trov {
namespace vpc {

namespace {

// Bytes of the box before the initialisation data: header (8), version and
// flags (4), profile, level, the packed byte, three colour bytes, the 16-bit
// initialisation data size.
constexpr std::size_t vpcC_fixed_size = 20;

// Lays out the box once for both kinds of output; `put` receives two byte ranges in order, the
// fixed part and then the initialisation data.
template<typename Writer>
void write_box(vpcC_t const& vpcC, Writer&& put)
{
  // Checked before anything is built: a length of 0x10000 cut to 16 bits would be written as 0 and
  // no longer match the bytes that follow.
  std::size_t const data_size = vpcC.codec_initialization_data_.size();
  // The size field of the initialisation data is 16 bits.
  TROV_ASSERT(data_size <= 0xffff);
  uint32_t const size = static_cast<uint32_t>(vpcC_size(vpcC));
  // The packed byte holds four bits of depth, three of subsampling and one of range: depth 8,
  // subsampling 1 and limited range give 0x80 | 0x02 | 0 = 0x82. The masks keep an oversized value
  // from spilling into its neighbour, and the colour fields keep their low eight bits.
  uint8_t header[vpcC_fixed_size] = {
    0, 0, 0, 0, // size, below
    'v', 'p', 'c', 'C',
    1, 0, 0, 0, // version 1, flags 0
    vpcC.profile_,
    vpcC.level_,
    static_cast<uint8_t>((vpcC.bit_depth_ & 0x0f) << 4 |
                         (vpcC.chroma_subsampling_ & 0x07) << 1 |
                         (vpcC.video_full_range_flag_ != 0 ? 1 : 0)),
    static_cast<uint8_t>(vpcC.colour_primaries_),
    static_cast<uint8_t>(vpcC.transfer_characteristics_),
    static_cast<uint8_t>(vpcC.matrix_coefficients_),
    0, 0}; // initialisation data size, below
  write_32(header, size);
  // The last two of the 20 fixed bytes, at offsets 18 and 19.
  write_16(header + vpcC_fixed_size - 2, static_cast<uint32_t>(data_size));
  put(header, header + vpcC_fixed_size);
  put(vpcC.codec_initialization_data_.data(),
      vpcC.codec_initialization_data_.data() + data_size);
}

} // namespace

// The range flag is compared by value, so 1 and 2 differ here although the writer and get_colr
// treat both as set.
bool operator==(vpcC_t const& a, vpcC_t const& b)
{
  return a.profile_ == b.profile_ && a.level_ == b.level_ &&
         a.bit_depth_ == b.bit_depth_ &&
         a.chroma_subsampling_ == b.chroma_subsampling_ &&
         a.video_full_range_flag_ == b.video_full_range_flag_ &&
         a.colour_primaries_ == b.colour_primaries_ &&
         a.transfer_characteristics_ == b.transfer_characteristics_ &&
         a.matrix_coefficients_ == b.matrix_coefficients_ &&
         a.codec_initialization_data_ == b.codec_initialization_data_;
}

bool operator!=(vpcC_t const& a, vpcC_t const& b)
{
  return !(a == b);
}

// Fields are stored as they are parsed, so a payload that fails a later check leaves `vpcC` partly
// overwritten.
void vpcC_read(vpcC_t& vpcC, uint8_t const* data, std::size_t size)
{
  // Version and flags must be there before data[0] is read; `size` then counts only what follows
  // them.
  TROV_PARSE_ASSERT(size >= 4);
  uint8_t const* const box_end = data + size;
  uint8_t const version = data[0];
  uint8_t const* p = data + 4;
  size -= 4;
  std::size_t codec_init_size;
  // Any version other than 0 is read with the version-1 layout.
  if(version == 0)
  {
    // The draft layout: level in whole levels, a 4-bit colour space in
    // place of the primaries and a 3-bit transfer function.
    TROV_PARSE_ASSERT(size >= 6);
    vpcC.profile_ = p[0];
    // The level is kept times ten; a level that cannot be held that way
    // is no VP9 level.
    uint32_t const level = p[1];
    // Level 25 gives 250 and passes; 26 would give 260, which does not fit the byte.
    TROV_PARSE_ASSERT(level * 10 <= 0xff);
    vpcC.level_ = static_cast<uint8_t>(level * 10);
    vpcC.bit_depth_ = static_cast<uint8_t>(p[2] >> 4);
    vpcC.colour_primaries_ = p[2] & 0x0f;
    // This byte packs subsampling in the high four bits, the transfer function in the next three
    // and the range flag in the lowest.
    vpcC.chroma_subsampling_ = static_cast<uint8_t>(p[3] >> 4);
    vpcC.transfer_characteristics_ = (p[3] >> 1) & 0x07;
    vpcC.video_full_range_flag_ = p[3] & 0x01;
    codec_init_size = read_16(p + 4);
    p += 6;
  }
  else
  {
    // Six single bytes and the 16-bit data size.
    TROV_PARSE_ASSERT(size >= 8);
    vpcC.profile_ = p[0];
    vpcC.level_ = p[1];
    vpcC.bit_depth_ = static_cast<uint8_t>(p[2] >> 4);
    // Undoes the writer's packing: 0x82 gives depth 8, subsampling 1 and range 0.
    vpcC.chroma_subsampling_ = (p[2] >> 1) & 0x07;
    vpcC.video_full_range_flag_ = p[2] & 0x01;
    vpcC.colour_primaries_ = p[3];
    vpcC.transfer_characteristics_ = p[4];
    vpcC.matrix_coefficients_ = p[5];
    codec_init_size = read_16(p + 6);
    p += 8;
  }
  // Compared as lengths, so that a large size never forms a pointer past
  // the payload.
  if(codec_init_size > static_cast<std::size_t>(box_end - p))
    throw_assertion(TROV_415, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                    "p + codec_init_size <= box_end");
  // VP8 and VP9 define no initialisation data: it is not kept.
}

std::size_t vpcC_size(vpcC_t const& vpcC)
{
  return vpcC_fixed_size + vpcC.codec_initialization_data_.size();
}

std::vector<uint8_t> vpcC_write(vpcC_t const& vpcC)
{
  std::vector<uint8_t> out;
  out.reserve(vpcC_size(vpcC));
  write_box(vpcC, [&out](uint8_t const* first, uint8_t const* last) {
    out.insert(out.end(), first, last);
  });
  std::size_t const atom_size = out.size();
  // Ties vpcC_size to the bytes really produced; a field added to the box must change both.
  TROV_ASSERT(vpcC_size(vpcC) == atom_size);
  return out;
}

std::size_t vpcC_write_to_writer(vpcC_t const& vpcC, memory_writer& writer)
{
  // The writer may already hold other data, so the box is measured as a difference of positions.
  uint64_t const start = writer.tell();
  write_box(vpcC, [&writer](uint8_t const* first, uint8_t const* last) {
    writer.write(first, last);
  });
  std::size_t const atom_size = static_cast<std::size_t>(writer.tell() - start);
  TROV_ASSERT(vpcC_size(vpcC) == atom_size);
  return atom_size;
}

colr_t get_colr(vpcC_t const& vpcC)
{
  colr_t colr;
  colr.colour_type_ = make_fourcc("nclx");
  colr.colour_primaries_ = vpcC.colour_primaries_;
  colr.transfer_characteristics_ = vpcC.transfer_characteristics_;
  colr.matrix_coefficients_ = vpcC.matrix_coefficients_;
  // Any nonzero flag counts as full range.
  colr.full_range_flag_ = vpcC.video_full_range_flag_ != 0;
  return colr;
}

// Profile 0, level 31 and depth 8 with default colour fields give "00.31.08". One field off its
// default brings in all five, since the fields are told apart by position alone.
std::string output_video_codec_format(vpcC_t const& vpcC)
{
  std::string text = two_digit_field(vpcC.profile_);
  append_two_digit_fields(text, {vpcC.level_, vpcC.bit_depth_});
  // The colour fields may be left out only when all have their defaults.
  if(vpcC.chroma_subsampling_ != 1 || vpcC.colour_primaries_ != 1 ||
     vpcC.transfer_characteristics_ != 1 || vpcC.matrix_coefficients_ != 1 ||
     vpcC.video_full_range_flag_ != 0)
  {
    append_two_digit_fields(text, {vpcC.chroma_subsampling_, vpcC.colour_primaries_,
                                   vpcC.transfer_characteristics_, vpcC.matrix_coefficients_,
                                   vpcC.video_full_range_flag_ != 0 ? 1u : 0u});
  }
  return text;
}

} // namespace vpc
} // namespace trov

namespace trov {
namespace vp9 {

namespace {

constexpr uint32_t frame_type_key_frame = 0;
constexpr uint32_t color_space_rgb = 7;
constexpr uint32_t max_segments = 8;
constexpr uint32_t seg_lvl_max = 4;
// Magnitude bits of the four segment features, in coded order; the last has width 0 and consists
// of its enabled bit alone.
constexpr uint32_t segmentation_feature_bits[seg_lvl_max] = {8, 6, 2, 0};
constexpr uint32_t segmentation_feature_signed[seg_lvl_max] = {1, 1, 0, 0};
constexpr uint32_t max_tile_width_b64 = 64;
constexpr uint32_t min_tile_width_b64 = 4;

// su(n): n bits of magnitude, then the sign.
int32_t read_su(bitstream_t& is, uint32_t n)
{
  int32_t const value = static_cast<int32_t>(read_bits(is, n));
  // With n = 4, the bits 0101 and then 1 give -5; the range is -15 to 15.
  return read_bit(is) ? -value : value;
}

// Bit depth, colour space, range and subsampling: read and dropped.
void color_config(bitstream_t& is, uint32_t profile)
{
  // Profiles 0 and 1 are always 8-bit and do not carry this bit.
  if(profile >= 2)
    read_bit(is); // ten_or_twelve_bit
  uint32_t const color_space = read_bits(is, 3);
  if(color_space != color_space_rgb)
  {
    read_bit(is); // color_range
    // Only profiles 1 and 3 code the subsampling; 0 and 2 imply 4:2:0.
    if(profile == 1 || profile == 3)
      read_bits(is, 3); // subsampling_x, subsampling_y, reserved_zero
  }
  else if(profile == 1 || profile == 3)
  {
    read_bit(is); // reserved_zero
  }
}

// Rounds the size up to 8-pixel units and those up to 64-pixel superblocks: 1920x1080 gives
// 240x135 and then 30x17. Must follow every change of the frame size, because tile_info depends on
// sb64_cols_.
void compute_image_size(frame_header_t& header)
{
  header.mi_cols_ = static_cast<uint16_t>((header.frame_width_ + 7) >> 3);
  header.mi_rows_ = static_cast<uint16_t>((header.frame_height_ + 7) >> 3);
  header.sb64_cols_ = static_cast<uint16_t>((header.mi_cols_ + 7) >> 3);
  header.sb64_rows_ = static_cast<uint16_t>((header.mi_rows_ + 7) >> 3);
}

void frame_size(bitstream_t& is, frame_header_t& header)
{
  header.frame_width_ = read_bits(is, 16) + 1;
  header.frame_height_ = read_bits(is, 16) + 1;
  compute_image_size(header);
}

void render_size(bitstream_t& is)
{
  // The render size is only a display hint; it does not touch the frame size kept in the record.
  if(read_bit(is)) // render_and_frame_size_different
    read_bits(is, 32); // render_width_minus_1, render_height_minus_1
}

// Needs ref_frame_idx_ of the current frame and the slot sizes left by earlier frames.
void frame_size_with_refs(bitstream_t& is, frame_header_t& header)
{
  bool found_ref = false;
  for(std::size_t i = 0; i != frame_header_t::refs_per_frame; ++i)
  {
    // The first set bit ends the list, so no flags follow for the remaining references.
    if(read_bit(is))
    {
      // The index was read from three bits, so it is 0 to 7 and stays within the eight slots.
      uint8_t const slot = header.ref_frame_idx_[i];
      header.frame_width_ = header.ref_frame_width_[slot];
      header.frame_height_ = header.ref_frame_height_[slot];
      found_ref = true;
      break;
    }
  }
  if(found_ref)
    compute_image_size(header);
  else
    frame_size(is, header);
  render_size(is);
}

void read_interpolation_filter(bitstream_t& is)
{
  if(read_bit(is) == 0) // is_filter_switchable
    read_bits(is, 2);   // raw_interpolation_filter
}

void loop_filter_params(bitstream_t& is)
{
  read_bits(is, 6); // loop_filter_level
  read_bits(is, 3); // loop_filter_sharpness
  if(read_bit(is) == 0) // loop_filter_delta_enabled
    return;
  // Without an update the earlier deltas stay in force and no more bits follow.
  if(read_bit(is) == 0) // loop_filter_delta_update
    return;
  for(int i = 0; i != 4; ++i)
  {
    if(read_bit(is)) // update_ref_delta
      read_su(is, 6);
  }
  for(int i = 0; i != 2; ++i)
  {
    if(read_bit(is)) // update_mode_delta
      read_su(is, 6);
  }
}

int8_t read_delta_q(bitstream_t& is)
{
  if(read_bit(is) == 0) // delta_coded
    return 0;
  // Four bits of magnitude and a sign always fit int8_t.
  return static_cast<int8_t>(read_su(is, 4));
}

void quantization_params(bitstream_t& is, frame_header_t& header)
{
  header.base_q_idx_ = static_cast<uint8_t>(read_bits(is, 8));
  header.delta_q_y_dc_ = read_delta_q(is);
  header.delta_q_uv_dc_ = read_delta_q(is);
  header.delta_q_uv_ac_ = read_delta_q(is);
}

void read_prob(bitstream_t& is)
{
  // An uncoded probability takes just this one bit.
  if(read_bit(is)) // prob_coded
    read_bits(is, 8);
}

// Read completely; the values are not needed.
void segmentation_params(bitstream_t& is)
{
  if(read_bit(is) == 0) // segmentation_enabled
    return;
  if(read_bit(is)) // segmentation_update_map
  {
    for(int i = 0; i != 7; ++i)
      read_prob(is); // segmentation_tree_probs
    if(read_bit(is)) // segmentation_temporal_update
    {
      for(int i = 0; i != 3; ++i)
        read_prob(is); // segmentation_pred_prob
    }
  }
  if(read_bit(is)) // segmentation_update_data
  {
    read_bit(is); // segmentation_abs_or_delta_update
    for(uint32_t i = 0; i != max_segments; ++i)
    {
      for(uint32_t j = 0; j != seg_lvl_max; ++j)
      {
        if(read_bit(is)) // feature_enabled
        {
          // A segment with every feature enabled takes 4 flags, 16 magnitude bits and 2 signs, 22
          // bits in all.
          read_bits(is, segmentation_feature_bits[j]);
          if(segmentation_feature_signed[j])
            read_bit(is); // feature_sign
        }
      }
    }
  }
}

// The number of bits read here depends on the frame width, so the size must be known first. With
// 30 superblock columns min_log2 is 0 and max_log2 ends at 2, as 30 >> 2 is 7 but 30 >> 3 is 3; at
// most two increment bits follow.
void tile_info(bitstream_t& is, frame_header_t const& header)
{
  uint32_t const sb64_cols = header.sb64_cols_;
  uint32_t min_log2 = 0;
  while((max_tile_width_b64 << min_log2) < sb64_cols)
    ++min_log2;
  uint32_t max_log2 = 1;
  while((sb64_cols >> max_log2) >= min_tile_width_b64)
    ++max_log2;
  // The loop stops at the first shift that makes tiles too narrow, so the last one allowed is one
  // less.
  --max_log2;
  uint32_t tile_cols_log2 = min_log2;
  while(tile_cols_log2 < max_log2)
  {
    if(read_bit(is) == 0) // increment_tile_cols_log2
      break;
    ++tile_cols_log2;
  }
  if(read_bit(is)) // tile_rows_log2
    read_bit(is);  // increment_tile_rows_log2
}

} // namespace

subs_t::subsample_t read(frame_header_t& header, uint8_t const* first,
                         uint8_t const* last)
{
  bitstream_t is(first, last);

  uint32_t const frame_marker = read_bits(is, 2);
  TROV_PARSE_ASSERT(frame_marker == 2);
  uint32_t const profile_low_bit = read_bit(is);
  uint32_t const profile_high_bit = read_bit(is);
  // The low bit comes first in the stream: bits 0 and 1 mean profile 2.
  uint32_t const profile = (profile_high_bit << 1) + profile_low_bit;
  header.profile_ = static_cast<uint8_t>(profile);
  if(profile == 3)
    read_bit(is); // reserved_zero

  header.show_existing_frame_ = static_cast<uint8_t>(read_bit(is));
  // Such a frame only repeats a stored one. Clearing the refresh flags keeps the slot loop below
  // from storing a size; most other fields keep the values of the frame before.
  if(header.show_existing_frame_)
  {
    header.frame_to_show_map_idx_ = static_cast<uint8_t>(read_bits(is, 3));
    header.header_size_in_bytes_ = 0;
    header.refresh_frame_flags_ = 0;
  }
  else
  {
    header.frame_type_ = static_cast<uint8_t>(read_bit(is));
    header.show_frame_ = static_cast<uint8_t>(read_bit(is));
    header.error_resilient_mode_ = static_cast<uint8_t>(read_bit(is));
    bool const key_frame = header.frame_type_ == frame_type_key_frame;
    if(key_frame)
    {
      header.intra_only_ = 0;
      header.reset_frame_context_ = 0;
    }
    else
    {
      // Coded only for frames that are not shown; a shown non-key frame is never intra-only.
      header.intra_only_ =
        header.show_frame_ ? 0 : static_cast<uint8_t>(read_bit(is));
      header.reset_frame_context_ =
        header.error_resilient_mode_ ? 0 : static_cast<uint8_t>(read_bits(is, 2));
    }
    bool const frame_is_intra = key_frame || header.intra_only_ != 0;
    if(frame_is_intra)
    {
      // frame_sync_code
      uint32_t const frame_sync_byte_0 = read_bits(is, 8);
      TROV_PARSE_ASSERT(frame_sync_byte_0 == 0x49);
      uint32_t const frame_sync_byte_1 = read_bits(is, 8);
      TROV_PARSE_ASSERT(frame_sync_byte_1 == 0x83);
      uint32_t const frame_sync_byte_2 = read_bits(is, 8);
      TROV_PARSE_ASSERT(frame_sync_byte_2 == 0x42);
    }
    if(key_frame)
    {
      color_config(is, profile);
      frame_size(is, header);
      render_size(is);
      // A key frame codes no refresh flags: it replaces all eight slots.
      header.refresh_frame_flags_ = 0xff;
    }
    else
    {
      if(header.intra_only_)
      {
        // Profile 0 intra-only frames are 8-bit 4:2:0 without saying so.
        if(profile > 0)
          color_config(is, profile);
        header.refresh_frame_flags_ = static_cast<uint8_t>(read_bits(is, 8));
        frame_size(is, header);
        render_size(is);
      }
      else
      {
        header.refresh_frame_flags_ = static_cast<uint8_t>(read_bits(is, 8));
        // The indices must be read before the size, which may be taken from one of these slots.
        for(std::size_t i = 0; i != frame_header_t::refs_per_frame; ++i)
        {
          header.ref_frame_idx_[i] = static_cast<uint8_t>(read_bits(is, 3));
          header.ref_frame_sign_bias_[i] = static_cast<uint8_t>(read_bit(is));
        }
        frame_size_with_refs(is, header);
        header.allow_high_precision_mv_ = static_cast<uint8_t>(read_bit(is));
        read_interpolation_filter(is);
      }
    }

    if(header.error_resilient_mode_ == 0)
    {
      header.refresh_frame_context_ = static_cast<uint8_t>(read_bit(is));
      header.frame_parallel_decoding_mode_ = static_cast<uint8_t>(read_bit(is));
    }
    else
    {
      // Error-resilient frames do not code these two flags; the values are implied.
      header.refresh_frame_context_ = 0;
      header.frame_parallel_decoding_mode_ = 1;
    }
    header.frame_context_idx_ = static_cast<uint8_t>(read_bits(is, 2));
    // The two bits are in the stream either way, so they are read first and then overridden.
    if(frame_is_intra || header.error_resilient_mode_)
      header.frame_context_idx_ = 0;

    loop_filter_params(is);
    quantization_params(is, header);
    segmentation_params(is);
    tile_info(is, header);
    header.header_size_in_bytes_ = static_cast<uint16_t>(read_bits(is, 16));
  }

  // trailing_bits: zero up to the byte boundary.
  while(!byte_aligned(is))
  {
    uint32_t const zero_bit = read_bit(is);
    TROV_PARSE_ASSERT(zero_bit == 0);
  }

  // Done last, so that this frame's own references saw the old sizes and a header that failed
  // above leaves the slots alone. Bit i stands for slot i: flags 0x05 update slots 0 and 2.
  for(std::size_t i = 0; i != frame_header_t::num_ref_frames; ++i)
  {
    if((header.refresh_frame_flags_ >> i) & 1)
    {
      header.ref_frame_width_[i] = header.frame_width_;
      header.ref_frame_height_[i] = header.frame_height_;
    }
  }

  subs_t::subsample_t entry;
  entry.size_ = static_cast<uint32_t>(last - first);
  // Taken after the trailing bits, so it falls on a byte boundary.
  entry.slice_data_offset_ = is.tell();
  return entry;
}

} // namespace vp9
} // namespace trov
