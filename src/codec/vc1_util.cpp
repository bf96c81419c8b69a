/*
 * Unpacks the VC-1 configuration of a track and answers questions about frame rate, scan type and
 * sample aspect ratio. dvc1_read() splits the box into fields and keeps the advanced-profile
 * headers as raw bytes; the getters then parse these bytes afresh on each call through get_sl(),
 * which strips the framing and emulation prevention before read() takes the bits. Parse errors are
 * thrown, so the getters can ignore the result of get_sl(). get_sar() alone turns such an error
 * into a default.
 */
#include "codec/vc1_util.h"

#include "codec/avc_parameter_sets.h"
#include "core/mp4_memory_reader.h"
#include "core/mp4_read.h"

#include <algorithm>

namespace trov {
namespace vc1 {

namespace {

constexpr uint32_t start_code_prefix = 0x000001;
constexpr uint32_t sequence_header = 0x0f;

// ASPECT_RATIO 15: the ratio is coded explicitly.
constexpr uint32_t aspect_ratio_explicit = 15;

// Frame rates by FRAMERATENR 1 to 7 (SMPTE 421M Table 8).
constexpr uint32_t frame_rates[7] = {24, 25, 30, 50, 60, 48, 72};

// Sample aspect ratios by ASPECT_RATIO 1 to 13 (SMPTE 421M Table 7).
constexpr uint32_t aspect_ratios[13][2] = {
  {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11},  {20, 11},
  {32, 11}, {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}};


} // namespace

void dvc1_read(dvc1_t& dvc1, uint8_t const* data, std::size_t size)
{
  // The fixed part of the advanced layout is 7 bytes: three of packed fields and a 4-byte frame
  // rate.
  TROV_ASSERT_WHERE(TROV_415, size >= 7, "Invalid dvc1 box");
  // A first byte of 0xC6 gives profile 12 (ADVANCED) and level 3.
  dvc1.profile_ = data[0] >> 4;
  dvc1.level_ = (data[0] >> 1) & 0x07;
  if(dvc1.profile_ == SIMPLE || dvc1.profile_ == MAIN)
  {
    // The legacy copy takes bytes 1 to 16, so it needs more than the 7 bytes checked above.
    TROV_ASSERT_WHERE(TROV_415, size >= 17, "Invalid dvc1 box");
    std::copy(data + 1, data + 17, dvc1.legacy_header_.begin());
  }
  else if(dvc1.profile_ == ADVANCED)
  {
    dvc1.advanced_level_ = data[1] >> 5;
    dvc1.cbr_ = (data[1] >> 4) & 1;
    dvc1.no_interlace_ = (data[2] >> 5) & 1;
    dvc1.no_multiple_seq_ = (data[2] >> 4) & 1;
    dvc1.no_multiple_entry_ = (data[2] >> 3) & 1;
    dvc1.no_slice_code_ = (data[2] >> 2) & 1;
    dvc1.no_bframe_ = (data[2] >> 1) & 1;
    dvc1.framerate_ = read_32(data + 3);
    // A box of exactly 7 bytes leaves this empty; that is accepted here and fails later in
    // get_sl().
    dvc1.seqhdr_ephdr_.assign(data + 7, data + size);
  }
}

trov_result get_sl(std::vector<uint8_t> const& seqhdr_ephdr,
                   sequence_layer_t& sl)
{
  // Five bytes cover the binding byte, the 3-byte prefix and the type byte read below.
  TROV_PARSE_ASSERT(seqhdr_ephdr.size() >= 5);
  // Byte 0 binds the header to the box and is not part of it.
  uint8_t const* first = seqhdr_ephdr.data() + 1;
  TROV_PARSE_ASSERT(read_24(first) == start_code_prefix);
  first += 3;
  TROV_PARSE_ASSERT(read_8(first) == sequence_header);
  first += 1;
  uint8_t const* const last = seqhdr_ephdr.data() + seqhdr_ephdr.size();
  // Sized for the whole input, as removing bytes can only shorten it; `end` marks what was really
  // written.
  std::vector<uint8_t> body(static_cast<std::size_t>(last - first));
  uint32_t zero_count = 0;
  uint8_t* const end =
    remove_emulation_prevention(body.data(), first, last, zero_count);
  read(sl, body.data(), end);
  return TROV_OK;
}

void read(sequence_layer_t& sl, uint8_t const* first, uint8_t const* last)
{
  bitstream_t is(first, last);
  sl.profile_ = read_bits(is, 2);
  // This 2-bit field uses another scale than dvc1_t::profile_, where the advanced profile is 12.
  TROV_PARSE_ASSERT(sl.profile_ == 3);
  sl.level_ = read_bits(is, 3);
  TROV_PARSE_ASSERT(sl.level_ <= 4);
  sl.colordiff_format_ = read_bits(is, 2);
  TROV_PARSE_ASSERT(sl.colordiff_format_ == 1);
  sl.frmrtq_postproc_ = read_bits(is, 3);
  sl.bitrtq_postproc_ = read_bits(is, 5);
  sl.postprocflag_ = read_bit(is);
  sl.max_coded_width_ = read_bits(is, 12);
  sl.max_coded_height_ = read_bits(is, 12);
  sl.pulldown_ = read_bit(is);
  sl.interlace_ = read_bit(is);
  sl.tfcntrflag_ = read_bit(is);
  sl.finterpflag_ = read_bit(is);
  // Read to keep the following fields aligned.
  read_bit(is); // reserved
  sl.psf_ = read_bit(is);
  sl.display_ext_ = read_bit(is);
  // Each optional group follows its own flag bit, so these reads must stay in stream order. Groups
  // that are absent leave their fields untouched, which is why callers pass a fresh
  // sequence_layer_t.
  if(sl.display_ext_)
  {
    sl.disp_horiz_size_ = read_bits(is, 14);
    sl.disp_vert_size_ = read_bits(is, 14);
    sl.aspect_ratio_flag_ = read_bit(is);
    if(sl.aspect_ratio_flag_)
    {
      sl.aspect_ratio_ = read_bits(is, 4);
      if(sl.aspect_ratio_ == aspect_ratio_explicit)
      {
        sl.aspect_horiz_size_ = read_bits(is, 8);
        sl.aspect_vert_size_ = read_bits(is, 8);
      }
    }
    sl.framerate_flag_ = read_bit(is);
    if(sl.framerate_flag_)
    {
      sl.framerateind_ = read_bit(is);
      if(sl.framerateind_)
      {
        sl.framerateexp_ = read_bits(is, 16);
      }
      else
      {
        sl.frameratenr_ = read_bits(is, 8);
        sl.frameratedr_ = read_bits(is, 4);
      }
    }
    sl.color_format_flag_ = read_bit(is);
    if(sl.color_format_flag_)
    {
      sl.color_prim_ = read_bits(is, 8);
      sl.transfer_char_ = read_bits(is, 8);
      sl.matrix_coef_ = read_bits(is, 8);
    }
  }
  sl.hrd_param_flag_ = read_bit(is);
  if(sl.hrd_param_flag_)
  {
    uint32_t const hrd_num_leaky_buckets = read_bits(is, 5);
    read_bits(is, 4); // BIT_RATE_EXPONENT
    read_bits(is, 4); // BUFFER_SIZE_EXPONENT
    // One 32-bit read covers a 16-bit rate and a 16-bit buffer size. Nothing is kept, but a header
    // cut off inside this list fails.
    for(uint32_t i = 0; i != hrd_num_leaky_buckets; ++i)
      read_bits(is, 32); // HRD_RATE[i], HRD_BUFFER[i]
  }
  // The entry-point header that follows is not needed.
}

trov_result get_framerate(dvc1_t const& dvc1, frac32_t& framerate)
{
  sequence_layer_t sl;
  get_sl(dvc1.seqhdr_ephdr_, sl);
  // `framerate` is left as it was in this case, so the caller must look at the result before using
  // it.
  if(!sl.display_ext_ || !sl.framerate_flag_)
    return TROV_NOP;
  if(sl.framerateind_)
  {
    // The explicit rate counts in 1/32 frames per second, coded minus one: 959 gives 960/32, or 30
    // frames per second.
    framerate = frac32_t(sl.framerateexp_ + 1, 32);
    return TROV_OK;
  }
  // Code 0 and codes from 8 up have no table entry, so this check protects the index below.
  TROV_PARSE_ASSERT(sl.frameratenr_ > 0 && sl.frameratenr_ < 8);
  TROV_PARSE_ASSERT(sl.frameratedr_ > 0 && sl.frameratedr_ < 3);
  uint32_t const rate = frame_rates[sl.frameratenr_ - 1];
  // Divisor code 2 selects the 1000/1001 rates: number 3 with code 2 gives 30000/1001, about
  // 29.97.
  framerate = sl.frameratedr_ == 1 ? frac32_t(rate, 1)
                                   : frac32_t(rate * 1000, 1001);
  return TROV_OK;
}

trov_result is_progressive(dvc1_t const& dvc1, bool& progressive)
{
  sequence_layer_t sl;
  get_sl(dvc1.seqhdr_ephdr_, sl);
  progressive = sl.interlace_ == 0;
  return TROV_OK;
}

frac32_t get_sar(dvc1_t const& dvc1)
{
  frac32_t const square(1, 1);
  sequence_layer_t sl;
  try
  {
    get_sl(dvc1.seqhdr_ephdr_, sl);
  }
  catch(exception const& e)
  {
    // A track without a usable sequence header still plays; only its
    // aspect ratio is unknown.
    if(e.get_result() != TROV_415)
      throw;
    return square;
  }
  if(!sl.display_ext_ || !sl.aspect_ratio_flag_)
    return square;
  // Tested before the table, which has no entry for 15. Coded sizes of 3 and 2 give 4/3.
  if(sl.aspect_ratio_ == aspect_ratio_explicit)
  {
    // ASPECT_HORIZ_SIZE and ASPECT_VERT_SIZE are coded minus one.
    return frac32_t(sl.aspect_horiz_size_ + 1, sl.aspect_vert_size_ + 1);
  }
  // Code 2 gives 12/11; codes 0 and 14 are outside the table and end up as square samples.
  if(sl.aspect_ratio_ >= 1 && sl.aspect_ratio_ <= 13)
  {
    uint32_t const* ratio = aspect_ratios[sl.aspect_ratio_ - 1];
    return frac32_t(ratio[0], ratio[1]);
  }
  return square;
}

} // namespace vc1
} // namespace trov
