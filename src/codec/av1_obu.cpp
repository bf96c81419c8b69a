/*
 * Splits AV1 data into OBUs, and turns the sequence header between its bit form and a
 * sequence_header_t. obu_reader walks a byte range by building an obu_t at each position, and
 * parse_sequence_header reads the payload of one such OBU. In the other direction
 * sequence_header_payload makes the payload bytes, which write_obu can wrap in a header and a
 * size. The read and write functions for each structure mirror each other field by field, so a
 * change to one needs the same change in the other. Malformed input trips TROV_PARSE_ASSERT, while
 * values a caller should not have passed trip TROV_ASSERT.
 */
#include "codec/av1_obu.h"

#include "core/mp4_exception.h"

#include <cstring>
#include <iterator>

namespace trov {
namespace av1 {

// ---------------------------------------------------------------------------
// OBU header, leb128, OBU walk
// ---------------------------------------------------------------------------

obu_t::obu_t(uint8_t const* data, std::size_t size)
  : data_(data),
    size_(0),
    temporal_id_(no_layer_id),
    spatial_id_(no_layer_id),
    size_field_size_(0)
{
  // The header byte (and the extension byte it announces) must be there
  // before anything behind them is looked at.
  TROV_PARSE_ASSERT(size >= 1);
  TROV_PARSE_ASSERT(size >= 1 + extension_flag());

  // An OBU without a size field takes all the bytes it was given, so in a walk it can only be the
  // last one.
  uint64_t size_field = size;
  if(has_size_field())
  {
    uint8_t const* first = data_ + header_size();
    uint8_t const* last = data_ + size;
    size_field_size_ = sizeof_leb128(first, last);
    // The total counts the header, the size field itself and the payload. For the bytes 0A 0B that
    // is 1 + 1 + 11 = 13. The sum is made in 64 bits, so a payload size near 2^32 cannot wrap and
    // slip past the check against `size`.
    size_field = uint64_t(header_size()) + size_field_size_ +
                 read_leb128(first, last);
  }
  TROV_PARSE_ASSERT(size_field <= size);
  TROV_PARSE_ASSERT(size_field <= UINT32_MAX);
  // size_ is set only once it is known to lie within the given bytes and to fit 32 bits;
  // operator++ steps by it.
  size_ = static_cast<uint32_t>(size_field);

  TROV_PARSE_ASSERT(forbidden_bit() == 0);
  TROV_PARSE_ASSERT(reserved_1bit() == 0);

  // Without an extension byte both ids keep no_layer_id, which tells "no layer given" from layer
  // 0.
  if(extension_flag())
  {
    uint8_t const extension = data_[1];
    uint32_t const extension_header_reserved_3bits = extension & 7;
    TROV_PARSE_ASSERT(extension_header_reserved_3bits == 0);
    // Three bits of temporal id, two of spatial id, three reserved: 0x30 gives temporal id 1 and
    // spatial id 2.
    temporal_id_ = static_cast<uint8_t>(extension >> 5);
    spatial_id_ = static_cast<uint8_t>((extension >> 3) & 3);
  }
}

// Counts the bytes of a leb128 number without decoding it. The count ends at the first byte whose
// top bit is clear, and at eight bytes at the latest; running into `last` before that is a parse
// error, as is an empty range.
uint32_t sizeof_leb128(uint8_t const* first, uint8_t const* last)
{
  std::ptrdiff_t Leb128Bytes = 0;
  for(;;)
  {
    TROV_PARSE_ASSERT(Leb128Bytes < std::distance(first, last));
    uint8_t const byte = first[Leb128Bytes++];
    if(!(byte & 0x80) || Leb128Bytes == 8)
      return static_cast<uint32_t>(Leb128Bytes);
  }
}

// Each byte gives seven bits, lowest group first: AC 02 is 0x2C + (2 << 7) = 44 + 256 = 300. The
// length is settled first, so the loop needs no bounds check of its own.
uint32_t read_leb128(uint8_t const* first, uint8_t const* last)
{
  uint32_t const bytes = sizeof_leb128(first, last);
  // Eight bytes hold up to 56 bits, so the sum needs 64 bits before it can be held against the
  // 32-bit limit.
  uint64_t value = 0;
  for(uint32_t i = 0; i != bytes; ++i)
    value += uint64_t(first[i] & 0x7F) << (7 * i);
  TROV_PARSE_ASSERT(value <= UINT32_MAX);
  return static_cast<uint32_t>(value);
}

// Appends the shortest form, at most five bytes for 32 bits. 300 leaves 0x2C with the continuation
// bit set, so AC, and then 02.
void write_leb128(std::vector<uint8_t>& out, uint32_t value)
{
  // The test comes last so that 0 still gives one byte, 00.
  do
  {
    uint8_t byte = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
    if(value != 0)
      byte |= 0x80;
    out.push_back(byte);
  } while(value != 0);
}

// Keeps only the bounds. Nothing is parsed until an iterator is dereferenced or advanced, and the
// bytes must outlive the reader.
obu_reader::obu_reader(uint8_t const* first, uint8_t const* last)
  : first_(first), last_(last)
{
}

obu_reader::const_iterator::const_iterator(uint8_t const* pos,
                                           uint8_t const* last)
  : pos_(pos), last_(last)
{
}

// Parses the OBU at the current position anew on each call, with all remaining bytes as its limit.
// At the end of the range no bytes are left, so the obu_t constructor fails.
obu_t obu_reader::const_iterator::operator*() const
{
  return obu_t(pos_, static_cast<std::size_t>(last_ - pos_));
}

// Parses the current OBU again to learn its size, so a malformed one fails here even if it was
// never dereferenced. An OBU is at least one byte long, so each step moves forward and the walk
// ends.
obu_reader::const_iterator& obu_reader::const_iterator::operator++()
{
  obu_t const obu = **this;
  // The OBU never claims more than the bytes it was given, so `next` stays
  // within the range; the check guards the walk all the same.
  uint8_t const* next = pos_ + obu.size_;
  TROV_PARSE_ASSERT(next <= last_);
  pos_ = next;
  return *this;
}

// Appends a whole OBU to `out`, keeping what is already there. The size field is always written,
// so OBUs can be laid end to end and walked again with obu_reader.
void write_obu(std::vector<uint8_t>& out, uint8_t obu_type,
               std::vector<uint8_t> const& payload, uint8_t temporal_id,
               uint8_t spatial_id)
{
  // The type has four bits in the header byte; a larger one would spill into the forbidden bit
  // above it.
  TROV_ASSERT(obu_type <= 15);
  TROV_ASSERT(payload.size() <= UINT32_MAX);
  // The extension byte is written only when both ids fit their fields, 3 and 2 bits. One id out of
  // range drops the extension, and the other id with it.
  bool const extension = temporal_id <= 7 && spatial_id <= 3;
  // Type in bits 3 to 6, then the extension flag (4) and the size field flag (2). Type 1 without
  // extension gives 0x0A, with extension 0x0E.
  out.push_back(static_cast<uint8_t>(obu_type << 3 | (extension ? 4 : 0) | 2));
  if(extension)
    out.push_back(static_cast<uint8_t>(temporal_id << 5 | spatial_id << 3));
  write_leb128(out, static_cast<uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
}

// ---------------------------------------------------------------------------
// Sequence header
// ---------------------------------------------------------------------------

namespace {

// Colour code points of the sRGB special case and the "unspecified" value.
constexpr uint32_t CP_BT_709 = 1;
// Together with the primaries above and the matrix below, this makes the triple for which range
// and subsampling are implied rather than coded.
constexpr uint32_t TC_SRGB = 13;
constexpr uint32_t MC_IDENTITY = 0;
constexpr uint32_t unspecified = 2;

bool read_flag(bitstream_t& is)
{
  return is.read_bit() != 0;
}

uint8_t read_u8(bitstream_t& is, uint32_t n)
{
  return static_cast<uint8_t>(is.read_bits(n));
}

// uvlc(): leading zero bits, a one, then as many value bits; 32 or more
// leading zeros stand for 2^32 - 1.
uint32_t read_uvlc(bitstream_t& is)
{
  // The code 00101 has two leading zeros and the value bits 01, so it reads as 1 + 4 - 1 = 4; a
  // lone one bit stands for 0.
  uint32_t leading_zeros = 0;
  while(is.read_bit() == 0)
  {
    ++leading_zeros;
    if(leading_zeros >= 32)
    {
      // The one bit that ends the run still has to be there.
      while(is.read_bit() == 0)
      {
      }
      return UINT32_MAX;
    }
  }
  uint32_t const value = is.read_bits(leading_zeros);
  // The sum is made in 64 bits. With 31 leading zeros, the most that gets here, the largest result
  // is 2^32 - 2, which leaves 2^32 - 1 to the long form above.
  return static_cast<uint32_t>(uint64_t(value) + (uint64_t(1) << leading_zeros) - 1);
}

// The inverse of read_uvlc: v + 1 in binary, preceded by one zero for each bit after its leading
// one. For 4 the code is 101, so n is 2 and 00 1 01 is written.
void write_uvlc(bit_writer_t& os, uint32_t v)
{
  // This value has no value bits after the one. The general path would add 32 of them, which
  // read_uvlc does not consume, and the fields behind would be read from the wrong place.
  if(v == UINT32_MAX)
  {
    os.write_uint(32, 0);
    os.write_bit(1);
    return;
  }
  uint64_t const code = uint64_t(v) + 1;
  uint32_t n = 0;
  while((code >> (n + 1)) != 0)
    ++n;
  os.write_uint(n, 0);
  os.write_bit(1);
  // The leading one of `code` has just been written as the marker bit, so only the n bits below it
  // remain.
  os.write_uint(n, code - (uint64_t(1) << n));
}

// The fewest bits (at least 1) that hold `value`.
uint32_t bits_for(uint32_t value)
{
  // 1919 needs 11 bits and 0 still takes 1, because the width fields store the bit count less one.
  // The bound on n also keeps the shift below 32, where it would be undefined.
  uint32_t n = 1;
  while(n < 32 && (value >> n) != 0)
    ++n;
  return n;
}

// Reader and writer must both use this one test, since it decides whether range and subsampling
// bits are in the stream at all. It needs the three colour fields to be set already.
bool is_srgb(sequence_header_t const& sh)
{
  return sh.color_primaries_ == CP_BT_709 &&
         sh.transfer_characteristics_ == TC_SRGB &&
         sh.matrix_coefficients_ == MC_IDENTITY;
}

// Reads the colour part of the sequence header into `sh`. seq_profile_ must have been read before,
// because it decides which bits are present and which values are implied.
void read_color_config(bitstream_t& is, sequence_header_t& sh)
{
  bool const high_bitdepth = read_flag(is);
  // Only profile 2 carries the second bit that tells 12 from 10. In the other profiles the first
  // flag alone chooses between 8 and 10.
  if(sh.seq_profile_ == 2 && high_bitdepth)
    sh.bit_depth_ = read_flag(is) ? 12 : 10;
  else
    sh.bit_depth_ = high_bitdepth ? 10 : 8;

  sh.mono_chrome_ = sh.seq_profile_ == 1 ? false : read_flag(is);

  sh.color_description_present_flag_ = read_flag(is);
  if(sh.color_description_present_flag_)
  {
    sh.color_primaries_ = is.read_bits(8);
    sh.transfer_characteristics_ = is.read_bits(8);
    sh.matrix_coefficients_ = is.read_bits(8);
  }
  else
  {
    // Filled in even though nothing was read, so is_srgb below is false for a stream that does not
    // describe its colours.
    sh.color_primaries_ = unspecified;
    sh.transfer_characteristics_ = unspecified;
    sh.matrix_coefficients_ = unspecified;
  }

  if(sh.mono_chrome_)
  {
    // Monochrome codes only the range. The chroma fields get fixed values and no further bits are
    // read, not even the delta q flag at the end.
    sh.color_range_ = read_flag(is);
    sh.subsampling_x_ = true;
    sh.subsampling_y_ = true;
    sh.chroma_sample_position_ = chroma_sample_position_t::UNKNOWN;
    sh.separate_uv_delta_q_ = false;
    return;
  }

  if(is_srgb(sh))
  {
    // sRGB implies full range and no chroma subsampling, so neither is in the stream. The delta q
    // flag still follows.
    sh.color_range_ = true;
    sh.subsampling_x_ = false;
    sh.subsampling_y_ = false;
  }
  else
  {
    sh.color_range_ = read_flag(is);
    if(sh.seq_profile_ == 0)
    {
      sh.subsampling_x_ = true;
      sh.subsampling_y_ = true;
    }
    else if(sh.seq_profile_ == 1)
    {
      // Profile 1 is always 4:4:4, as profile 0 above is always 4:2:0; neither spends bits on it.
      sh.subsampling_x_ = false;
      sh.subsampling_y_ = false;
    }
    else if(sh.bit_depth_ == 12)
    {
      // Only profile 2 reaches this branch, and only at 12 bits is the subsampling coded. The
      // vertical flag is present only after a set horizontal one, so vertical subsampling alone
      // cannot be expressed.
      sh.subsampling_x_ = read_flag(is);
      sh.subsampling_y_ = sh.subsampling_x_ ? read_flag(is) : false;
    }
    else
    {
      // Profile 2 at 8 or 10 bits is 4:2:2 by definition.
      sh.subsampling_x_ = true;
      sh.subsampling_y_ = false;
    }
    // The sample position is coded for 4:2:0 only; for other layouts the field keeps the zero from
    // the constructor.
    if(sh.subsampling_x_ && sh.subsampling_y_)
    {
      sh.chroma_sample_position_ =
        static_cast<chroma_sample_position_t>(is.read_bits(2));
      TROV_PARSE_ASSERT(sh.chroma_sample_position_ !=
                        chroma_sample_position_t::RESERVED);
    }
  }
  sh.separate_uv_delta_q_ = read_flag(is);
}

// Mirrors read_color_config. Where the stream has no bits for a value because the profile implies
// it, the field is asserted instead: a reader would derive the implied value and silently disagree
// with `sh`.
void write_color_config(bit_writer_t& os, sequence_header_t const& sh)
{
  TROV_ASSERT(sh.bit_depth_ == 8 || sh.bit_depth_ == 10 || sh.bit_depth_ == 12);
  bool const high_bitdepth = sh.bit_depth_ > 8;
  os.write_bit(high_bitdepth);
  // A depth of 10 in profile 2 still needs the second bit, as 0; in profiles 0 and 1 the first bit
  // says it all.
  if(sh.seq_profile_ == 2 && high_bitdepth)
    os.write_bit(sh.bit_depth_ == 12);
  else
    TROV_ASSERT(sh.bit_depth_ != 12 && "12-bit needs profile 2");

  if(sh.seq_profile_ == 1)
    TROV_ASSERT(!sh.mono_chrome_ && "profile 1 has no mono_chrome");
  else
    os.write_bit(sh.mono_chrome_);

  os.write_bit(sh.color_description_present_flag_);
  if(sh.color_description_present_flag_)
  {
    os.write_uint(8, sh.color_primaries_);
    os.write_uint(8, sh.transfer_characteristics_);
    os.write_uint(8, sh.matrix_coefficients_);
  }

  if(sh.mono_chrome_)
  {
    os.write_bit(sh.color_range_);
    // The reader stops here too for monochrome; a delta q flag written now would be taken for the
    // film grain flag.
    return;
  }

  // For the sRGB triple the range bit is left out, since a reader sets full range by itself.
  if(!is_srgb(sh))
  {
    os.write_bit(sh.color_range_);
    if(sh.seq_profile_ == 0)
    {
      TROV_ASSERT(sh.subsampling_x_ == 1);
      TROV_ASSERT(sh.subsampling_y_ == 1);
    }
    else if(sh.seq_profile_ == 1)
    {
      TROV_ASSERT(sh.subsampling_x_ == 0);
      TROV_ASSERT(sh.subsampling_y_ == 0);
    }
    else if(sh.bit_depth_ == 12)
    {
      os.write_bit(sh.subsampling_x_);
      if(sh.subsampling_x_)
        os.write_bit(sh.subsampling_y_);
    }
    if(sh.subsampling_x_ && sh.subsampling_y_)
      os.write_uint(2, static_cast<uint32_t>(sh.chroma_sample_position_));
  }
  os.write_bit(sh.separate_uv_delta_q_);
}

// trailing_bits(): a one bit, then zero bits up to the byte boundary. They
// are always there: a header that ends on a byte boundary carries a whole
// byte 0x80.
void read_trailing_bits(bitstream_t& is)
{
  uint32_t const trailing_one_bit = is.read_bit();
  TROV_PARSE_ASSERT(trailing_one_bit);
  // Each padding bit is checked rather than skipped, so a header that was misread and ends off its
  // mark is likely to fail here.
  while(!byte_aligned(is))
  {
    uint32_t const trailing_zero_bit = is.read_bit();
    TROV_PARSE_ASSERT(!trailing_zero_bit);
  }
}

void write_trailing_bits(bit_writer_t& os)
{
  os.write_bit(1);
  while(!byte_aligned(os))
    os.write_bit(0);
}

// Compares whole arrays, including entries past the operating points in use. Those are zero in a
// header that was constructed or read here, so they do not cause a difference.
template<typename T, std::size_t N>
bool equal_arrays(T const (&a)[N], T const (&b)[N])
{
  for(std::size_t i = 0; i != N; ++i)
  {
    if(a[i] != b[i])
      return false;
  }
  return true;
}

} // namespace

// Starts from all zeros, which reads as "absent" for the optional fields. A member with a
// constructor of its own, such as a vector, would be corrupted by the memset.
sequence_header_t::sequence_header_t()
{
  // Every member is a plain integer, flag or array of them.
  std::memset(static_cast<void*>(this), 0, sizeof *this);
  // The colour fields are the exception to zero: matrix value 0 means identity, while a header
  // without a colour description must read as unspecified.
  color_primaries_ = unspecified;
  transfer_characteristics_ = unspecified;
  matrix_coefficients_ = unspecified;
}

// Reads a sequence header from its first bit through its trailing bits. Fields are taken strictly
// in stream order, and several earlier ones decide whether later ones exist, so no read can be
// moved.
void read_sequence_header_obu(bitstream_t& is, sequence_header_t& sh)
{
  // Clears what an earlier parse left in `sh`; the branches below rely on this and do not reset
  // fields that are absent from the stream.
  sh = sequence_header_t();
  sh.seq_profile_ = read_u8(is, 3);
  TROV_PARSE_ASSERT(sh.seq_profile_ <= 2 && "values 3 to 7 are reserved");
  sh.still_picture_ = read_flag(is);
  sh.reduced_still_picture_header_ = read_flag(is);
  TROV_PARSE_ASSERT(!sh.reduced_still_picture_header_ || sh.still_picture_);

  if(sh.reduced_still_picture_header_)
  {
    // One operating point (idc 0, tier 0) and no timing, decoder model or
    // display delay.
    sh.seq_level_idx_[0] = read_u8(is, 5);
  }
  else
  {
    // The decoder model flag is nested in the timing information: without timing it is not read
    // and stays false, which also turns off the per-point decoder model fields.
    sh.timing_info_present_flag_ = read_flag(is);
    if(sh.timing_info_present_flag_)
    {
      sh.num_units_in_display_tick_ = is.read_bits(32);
      sh.time_scale_ = is.read_bits(32);
      sh.equal_picture_interval_ = read_flag(is);
      if(sh.equal_picture_interval_)
        sh.num_ticks_per_picture_minus_1_ = read_uvlc(is);

      sh.decoder_model_info_present_flag_ = read_flag(is);
      if(sh.decoder_model_info_present_flag_)
      {
        sh.buffer_delay_length_minus_1_ = read_u8(is, 5);
        sh.num_units_in_decoding_tick_ = is.read_bits(32);
        sh.buffer_removal_time_length_minus_1_ = read_u8(is, 5);
        sh.frame_presentation_time_length_minus_1_ = read_u8(is, 5);
      }
    }
    sh.initial_display_delay_present_flag_ = read_flag(is);
    // Stored less one, so five bits give 1 to 32 operating points, and the loop runs up to and
    // including the count.
    sh.operating_points_cnt_minus_1_ = is.read_bits(5);
    for(uint32_t i = 0; i <= sh.operating_points_cnt_minus_1_; ++i)
    {
      sh.operating_point_idc_[i] = static_cast<uint16_t>(is.read_bits(12));
      sh.seq_level_idx_[i] = read_u8(is, 5);
      // The tier is coded only for level indices above 7; at 7 or below it stays 0 and no bit is
      // read.
      if(sh.seq_level_idx_[i] > 7)
        sh.seq_tier_[i] = read_u8(is, 1);
      if(sh.decoder_model_info_present_flag_)
      {
        sh.decoder_model_present_for_this_op_[i] = read_u8(is, 1);
        if(sh.decoder_model_present_for_this_op_[i])
        {
          // The delays have a width set earlier in this header: a stored 23 means 24 bits each.
          // The five-bit field allows 1 to 32.
          uint32_t const n = sh.buffer_delay_length_minus_1_ + 1u;
          sh.decoder_buffer_delay_[i] = is.read_bits(n);
          sh.encoder_buffer_delay_[i] = is.read_bits(n);
          sh.low_delay_mode_flag_[i] = read_u8(is, 1);
        }
      }
      if(sh.initial_display_delay_present_flag_)
      {
        sh.initial_display_delay_present_for_this_op_[i] = read_u8(is, 1);
        if(sh.initial_display_delay_present_for_this_op_[i])
          sh.initial_display_delay_minus_1_[i] = read_u8(is, 4);
      }
    }
  }

  // Each dimension has its own field width, 1 to 16 bits, and is stored less one. A width of 1920
  // comes as the width field 10 (11 bits) and then the value 1919.
  uint32_t const frame_width_bits = is.read_bits(4) + 1;
  uint32_t const frame_height_bits = is.read_bits(4) + 1;
  sh.max_frame_width_ = is.read_bits(frame_width_bits) + 1;
  sh.max_frame_height_ = is.read_bits(frame_height_bits) + 1;

  if(!sh.reduced_still_picture_header_)
    sh.frame_id_numbers_present_flag_ = read_flag(is);
  // Tested outside the branch above because a reduced header reads no flag and must still skip
  // both lengths; the cleared flag does that.
  if(sh.frame_id_numbers_present_flag_)
  {
    sh.delta_frame_id_length_minus_2_ = read_u8(is, 4);
    sh.additional_frame_id_length_minus_1_ = read_u8(is, 3);
  }

  sh.use_128x128_superblock_ = read_flag(is);
  sh.enable_filter_intra_ = read_flag(is);
  sh.enable_intra_edge_filter_ = read_flag(is);

  if(sh.reduced_still_picture_header_)
  {
    // A reduced header has no bits for these two choices, so both are left to the frame headers.
    // The inter tools not read here stay off.
    sh.seq_force_screen_content_tools_ = select_per_frame;
    sh.seq_force_integer_mv_ = select_per_frame;
  }
  else
  {
    sh.enable_interintra_compound_ = read_flag(is);
    sh.enable_masked_compound_ = read_flag(is);
    sh.enable_warped_motion_ = read_flag(is);
    sh.enable_dual_filter_ = read_flag(is);
    sh.enable_order_hint_ = read_flag(is);
    // Both tools depend on order hints, so their bits exist only when hints are enabled.
    if(sh.enable_order_hint_)
    {
      sh.enable_jnt_comp_ = read_flag(is);
      sh.enable_ref_frame_mvs_ = read_flag(is);
    }
    bool const seq_choose_screen_content_tools = read_flag(is);
    // One bit leaves the choice to each frame; if it is clear, a second bit gives the value forced
    // for the whole sequence.
    sh.seq_force_screen_content_tools_ =
      seq_choose_screen_content_tools ? select_per_frame : read_u8(is, 1);
    // The integer motion vector choice is coded only when screen content tools may be used. When
    // they are forced off, no bits are read and the field takes the per-frame value.
    if(sh.seq_force_screen_content_tools_ > 0)
    {
      bool const seq_choose_integer_mv = read_flag(is);
      sh.seq_force_integer_mv_ =
        seq_choose_integer_mv ? select_per_frame : read_u8(is, 1);
    }
    else
    {
      sh.seq_force_integer_mv_ = select_per_frame;
    }
    // The hint length comes after the screen content fields, apart from the other order hint bits,
    // so this condition cannot be merged with the one above.
    if(sh.enable_order_hint_)
      sh.order_hint_bits_minus_1_ = read_u8(is, 3);
  }

  sh.enable_superres_ = read_flag(is);
  sh.enable_cdef_ = read_flag(is);
  sh.enable_restoration_ = read_flag(is);
  read_color_config(is, sh);
  sh.film_grain_params_present_ = read_flag(is);
  read_trailing_bits(is);
}

// Writes the fields of `sh` in the order read_sequence_header_obu takes them, trailing bits
// included. Fields that the flags make absent are not written, so values left in them are lost on
// a round trip.
void write_sequence_header_obu(bit_writer_t& os, sequence_header_t const& sh)
{
  // Keeps the loop below inside the per-point arrays.
  TROV_ASSERT(sh.operating_points_cnt_minus_1_ < max_operating_points);
  os.write_uint(3, sh.seq_profile_);
  os.write_bit(sh.still_picture_);
  os.write_bit(sh.reduced_still_picture_header_);

  if(sh.reduced_still_picture_header_)
  {
    os.write_uint(5, sh.seq_level_idx_[0]);
  }
  else
  {
    os.write_bit(sh.timing_info_present_flag_);
    if(sh.timing_info_present_flag_)
    {
      os.write_uint(32, sh.num_units_in_display_tick_);
      os.write_uint(32, sh.time_scale_);
      os.write_bit(sh.equal_picture_interval_);
      if(sh.equal_picture_interval_)
        write_uvlc(os, sh.num_ticks_per_picture_minus_1_);

      os.write_bit(sh.decoder_model_info_present_flag_);
      if(sh.decoder_model_info_present_flag_)
      {
        os.write_uint(5, sh.buffer_delay_length_minus_1_);
        os.write_uint(32, sh.num_units_in_decoding_tick_);
        os.write_uint(5, sh.buffer_removal_time_length_minus_1_);
        os.write_uint(5, sh.frame_presentation_time_length_minus_1_);
      }
    }
    else
    {
      // The decoder model flag has no place in a stream without timing information. If it were
      // set, the loop below would write per-point bits that a reader does not expect.
      TROV_ASSERT(!sh.decoder_model_info_present_flag_);
    }
    os.write_bit(sh.initial_display_delay_present_flag_);
    os.write_uint(5, sh.operating_points_cnt_minus_1_);
    for(uint32_t i = 0; i <= sh.operating_points_cnt_minus_1_; ++i)
    {
      os.write_uint(12, sh.operating_point_idc_[i]);
      os.write_uint(5, sh.seq_level_idx_[i]);
      if(sh.seq_level_idx_[i] > 7)
        os.write_bit(sh.seq_tier_[i]);
      if(sh.decoder_model_info_present_flag_)
      {
        os.write_bit(sh.decoder_model_present_for_this_op_[i]);
        if(sh.decoder_model_present_for_this_op_[i])
        {
          uint32_t const n = sh.buffer_delay_length_minus_1_ + 1u;
          os.write_uint(n, sh.decoder_buffer_delay_[i]);
          os.write_uint(n, sh.encoder_buffer_delay_[i]);
          os.write_bit(sh.low_delay_mode_flag_[i]);
        }
      }
      if(sh.initial_display_delay_present_flag_)
      {
        os.write_bit(sh.initial_display_delay_present_for_this_op_[i]);
        if(sh.initial_display_delay_present_for_this_op_[i])
          os.write_uint(4, sh.initial_display_delay_minus_1_[i]);
      }
    }
  }

  // The dimensions are stored less one, so a zero would wrap to 2^32 - 1.
  TROV_ASSERT(sh.max_frame_width_ != 0 && sh.max_frame_height_ != 0);
  // The narrowest width is chosen, and the width used by a parsed stream is not kept. A header
  // that was read and written again can therefore differ in bytes while all its fields compare
  // equal.
  uint32_t const frame_width_bits = bits_for(sh.max_frame_width_ - 1);
  uint32_t const frame_height_bits = bits_for(sh.max_frame_height_ - 1);
  os.write_uint(4, frame_width_bits - 1);
  os.write_uint(4, frame_height_bits - 1);
  os.write_uint(frame_width_bits, sh.max_frame_width_ - 1);
  os.write_uint(frame_height_bits, sh.max_frame_height_ - 1);

  if(!sh.reduced_still_picture_header_)
    os.write_bit(sh.frame_id_numbers_present_flag_);
  if(sh.frame_id_numbers_present_flag_)
  {
    os.write_uint(4, sh.delta_frame_id_length_minus_2_);
    os.write_uint(3, sh.additional_frame_id_length_minus_1_);
  }

  os.write_bit(sh.use_128x128_superblock_);
  os.write_bit(sh.enable_filter_intra_);
  os.write_bit(sh.enable_intra_edge_filter_);

  if(!sh.reduced_still_picture_header_)
  {
    os.write_bit(sh.enable_interintra_compound_);
    os.write_bit(sh.enable_masked_compound_);
    os.write_bit(sh.enable_warped_motion_);
    os.write_bit(sh.enable_dual_filter_);
    os.write_bit(sh.enable_order_hint_);
    if(sh.enable_order_hint_)
    {
      os.write_bit(sh.enable_jnt_comp_);
      os.write_bit(sh.enable_ref_frame_mvs_);
    }
    // Splits the single field back into the choice bit and, for a forced value, the value bit.
    if(sh.seq_force_screen_content_tools_ == select_per_frame)
    {
      os.write_bit(1);
    }
    else
    {
      os.write_bit(0);
      os.write_bit(sh.seq_force_screen_content_tools_);
    }
    // When the tools are forced off, the reader takes no bits here and sets the field itself, so
    // nothing may be written.
    if(sh.seq_force_screen_content_tools_ != 0)
    {
      if(sh.seq_force_integer_mv_ == select_per_frame)
      {
        os.write_bit(1);
      }
      else
      {
        os.write_bit(0);
        os.write_bit(sh.seq_force_integer_mv_);
      }
    }
    if(sh.enable_order_hint_)
      os.write_uint(3, sh.order_hint_bits_minus_1_);
  }

  os.write_bit(sh.enable_superres_);
  os.write_bit(sh.enable_cdef_);
  os.write_bit(sh.enable_restoration_);
  write_color_config(os, sh);
  os.write_bit(sh.film_grain_params_present_);
  write_trailing_bits(os);
}

// Gives the payload alone; write_obu adds the OBU header and the size in front.
std::vector<uint8_t> sequence_header_payload(sequence_header_t const& sh)
{
  std::vector<uint8_t> payload;
  vector_writer sink(payload);
  bit_writer_t os(sink);
  write_sequence_header_obu(os, sh);
  // The trailing bits must have brought the writer to a byte boundary, so that the payload has no
  // partly filled last byte.
  TROV_ASSERT((os.tell() & 7) == 0);
  return payload;
}

// The caller must have checked the type: another kind of OBU is a programming error here, not bad
// input.
sequence_header_t parse_sequence_header(obu_t const& obu)
{
  TROV_ASSERT(obu.obu_type() == OBU_SEQUENCE_HEADER);
  uint32_t const size = obu.payload_size();
  uint8_t const* first = obu.payload_data();
  bitstream_t is(first, first + size);
  sequence_header_t sh;
  // Stops right after the trailing bits, so the position then shows whether the header filled the
  // payload exactly. Extra bytes behind it are rejected, even zeros.
  read_sequence_header_obu(is, sh);
  // The reader took at most bitstream_max_bytes, so 8*size cannot wrap.
  TROV_PARSE_ASSERT(is.tell() == 8*size &&
                    "sequence header OBU size mismatch");
  return sh;
}

// Compares the parsed values field by field, so padding inside the struct and the coded widths of
// the frame size have no say. A field added to the struct must be added here as well as to the
// reader and the writer, or two different headers would count as equal.
bool operator==(sequence_header_t const& a, sequence_header_t const& b)
{
  return a.seq_profile_ == b.seq_profile_ &&
         a.still_picture_ == b.still_picture_ &&
         a.reduced_still_picture_header_ == b.reduced_still_picture_header_ &&
         a.timing_info_present_flag_ == b.timing_info_present_flag_ &&
         a.decoder_model_info_present_flag_ ==
           b.decoder_model_info_present_flag_ &&
         a.initial_display_delay_present_flag_ ==
           b.initial_display_delay_present_flag_ &&
         a.operating_points_cnt_minus_1_ == b.operating_points_cnt_minus_1_ &&
         equal_arrays(a.operating_point_idc_, b.operating_point_idc_) &&
         equal_arrays(a.seq_level_idx_, b.seq_level_idx_) &&
         equal_arrays(a.seq_tier_, b.seq_tier_) &&
         equal_arrays(a.decoder_model_present_for_this_op_,
                      b.decoder_model_present_for_this_op_) &&
         equal_arrays(a.initial_display_delay_present_for_this_op_,
                      b.initial_display_delay_present_for_this_op_) &&
         equal_arrays(a.initial_display_delay_minus_1_,
                      b.initial_display_delay_minus_1_) &&
         a.max_frame_width_ == b.max_frame_width_ &&
         a.max_frame_height_ == b.max_frame_height_ &&
         a.frame_id_numbers_present_flag_ == b.frame_id_numbers_present_flag_ &&
         a.delta_frame_id_length_minus_2_ == b.delta_frame_id_length_minus_2_ &&
         a.additional_frame_id_length_minus_1_ ==
           b.additional_frame_id_length_minus_1_ &&
         a.use_128x128_superblock_ == b.use_128x128_superblock_ &&
         a.enable_filter_intra_ == b.enable_filter_intra_ &&
         a.enable_intra_edge_filter_ == b.enable_intra_edge_filter_ &&
         a.enable_interintra_compound_ == b.enable_interintra_compound_ &&
         a.enable_masked_compound_ == b.enable_masked_compound_ &&
         a.enable_warped_motion_ == b.enable_warped_motion_ &&
         a.enable_dual_filter_ == b.enable_dual_filter_ &&
         a.enable_order_hint_ == b.enable_order_hint_ &&
         a.enable_jnt_comp_ == b.enable_jnt_comp_ &&
         a.enable_ref_frame_mvs_ == b.enable_ref_frame_mvs_ &&
         a.seq_force_screen_content_tools_ ==
           b.seq_force_screen_content_tools_ &&
         a.seq_force_integer_mv_ == b.seq_force_integer_mv_ &&
         a.order_hint_bits_minus_1_ == b.order_hint_bits_minus_1_ &&
         a.enable_superres_ == b.enable_superres_ &&
         a.enable_cdef_ == b.enable_cdef_ &&
         a.enable_restoration_ == b.enable_restoration_ &&
         a.bit_depth_ == b.bit_depth_ && a.mono_chrome_ == b.mono_chrome_ &&
         a.color_description_present_flag_ ==
           b.color_description_present_flag_ &&
         a.color_primaries_ == b.color_primaries_ &&
         a.transfer_characteristics_ == b.transfer_characteristics_ &&
         a.matrix_coefficients_ == b.matrix_coefficients_ &&
         a.color_range_ == b.color_range_ &&
         a.subsampling_x_ == b.subsampling_x_ &&
         a.subsampling_y_ == b.subsampling_y_ &&
         a.chroma_sample_position_ == b.chroma_sample_position_ &&
         a.separate_uv_delta_q_ == b.separate_uv_delta_q_ &&
         a.film_grain_params_present_ == b.film_grain_params_present_ &&
         a.num_units_in_display_tick_ == b.num_units_in_display_tick_ &&
         a.time_scale_ == b.time_scale_ &&
         a.equal_picture_interval_ == b.equal_picture_interval_ &&
         a.num_ticks_per_picture_minus_1_ == b.num_ticks_per_picture_minus_1_ &&
         a.buffer_delay_length_minus_1_ == b.buffer_delay_length_minus_1_ &&
         a.num_units_in_decoding_tick_ == b.num_units_in_decoding_tick_ &&
         a.buffer_removal_time_length_minus_1_ ==
           b.buffer_removal_time_length_minus_1_ &&
         a.frame_presentation_time_length_minus_1_ ==
           b.frame_presentation_time_length_minus_1_ &&
         equal_arrays(a.decoder_buffer_delay_, b.decoder_buffer_delay_) &&
         equal_arrays(a.encoder_buffer_delay_, b.encoder_buffer_delay_) &&
         equal_arrays(a.low_delay_mode_flag_, b.low_delay_mode_flag_);
}

bool operator!=(sequence_header_t const& a, sequence_header_t const& b)
{
  return !(a == b);
}

} // namespace av1
} // namespace trov
