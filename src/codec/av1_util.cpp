/*
 * Turns an av1C payload into a record and back, and answers questions about the track from that
 * record. av1C_read fills the header fields and collects the configuration OBUs; the colour, frame
 * rate, picture size and codecs text queries then use only the first sequence header, not the
 * header fields. av1C_payload_write takes its header bytes from the fields and the rest from the
 * parsed OBUs, so a change to one must be matched in the other. get_subsample stands apart: it
 * works on one OBU and needs no record.
 */
#include "codec/av1_util.h"

#include "codec/codec_string_field.h"
#include "core/mp4_read.h"
#include "core/mp4_util.h"

#include <algorithm>

namespace trov {
namespace av1 {

namespace {

// Codec-specific parameters of a sub-sample whose payload may be encrypted.
constexpr uint32_t subsample_protected = 0x20000000;

// The av1C byte that carries the initial presentation delay.
void read_presentation_delay(av1C_t& av1C, uint8_t byte)
{
  // Bit 4 is the flag and the low four bits are the value: 0x13 gives present with minus-one value
  // 3. With the flag clear, the value field keeps what it held before.
  av1C.initial_presentation_delay_present_ = (byte & 0x10) != 0;
  if(av1C.initial_presentation_delay_present_)
    av1C.initial_presentation_delay_minus_one_ = byte & 0x0F;
}

// The reference points into the record's vector, so it lasts only as long as that vector is
// unchanged.
sequence_header_t const& first_sequence_header(av1C_t const& av1C)
{
  // The string literal is always true; it is there to put the message into the text of the
  // condition.
  TROV_PARSE_ASSERT(!av1C.sequence_headers_.empty() &&
                    "av1C config OBUs missing sequence header");
  return av1C.sequence_headers_.front();
}

} // namespace

void read(metadata_t& metadata, obu_t const& obu)
{
  uint32_t const size = obu.payload_size();
  uint8_t const* first = obu.payload_data();
  // Guards the two-byte read below. A payload of exactly two bytes is accepted and leaves payload_
  // empty.
  TROV_PARSE_ASSERT(size >= 2);
  metadata.metadata_type_ = read_16(first);
  metadata.payload_.assign(first + 2, first + size);
}

// Appends to the vectors without clearing them, so it expects a freshly constructed record. A
// failure part way leaves the fields read so far in place.
void av1C_read(av1C_t& av1C, uint8_t const* data, std::size_t size)
{
  // Covers data[4], which the full-box layout reads as its delay byte.
  TROV_PARSE_ASSERT(size >= 4 + 1);

  bool const marker = (data[0] & 0x80) != 0;
  uint32_t const version = data[0] & 0x7F;
  std::size_t obus = 4;
  if(marker)
  {
    // Example: data[1] = 0x08 and data[2] = 0x4C give profile 0, level index 8, main tier, 10 bit,
    // 4:2:0.
    av1C.seq_profile_ = static_cast<uint8_t>(data[1] >> 5);
    av1C.seq_level_idx_0_ = data[1] & 0x1F;
    av1C.seq_tier_0_ = (data[2] & 0x80) != 0;
    av1C.high_bitdepth_ = (data[2] & 0x40) != 0;
    av1C.twelve_bit_ = (data[2] & 0x20) != 0;
    av1C.monochrome_ = (data[2] & 0x10) != 0;
    av1C.chroma_subsampling_x_ = (data[2] & 0x08) != 0;
    av1C.chroma_subsampling_y_ = (data[2] & 0x04) != 0;
    av1C.chroma_sample_position_ = data[2] & 0x03;
    read_presentation_delay(av1C, data[3]);
  }
  else
  {
    // The earlier layout: a full box (version, flags), then the delay byte.
    uint32_t const flags = uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 |
                           data[3];
    TROV_PARSE_ASSERT(version == 0);
    TROV_PARSE_ASSERT(flags == 0);
    read_presentation_delay(av1C, data[4]);
    obus = 5;
  }

  obu_reader const reader(data + obus, data + size);
  // Both dereferencing and advancing parse the OBU, so one that runs past the end fails here. An
  // OBU without a size field takes all remaining bytes and ends the walk.
  for(auto it = reader.begin(); it != reader.end(); ++it)
  {
    obu_t const obu = *it;
    switch(obu.obu_type())
    {
    case OBU_SEQUENCE_HEADER:
      // Sequence headers must come before metadata. get_config_obus writes them in that order, so
      // the order survives a read and a write.
      TROV_PARSE_ASSERT(av1C.metadatas_.empty());
      av1C.sequence_headers_.push_back(parse_sequence_header(obu));
      break;
    case OBU_METADATA:
      av1C.metadatas_.emplace_back();
      read(av1C.metadatas_.back(), obu);
      break;
    default:
      break;
    }
  }

  // The full-box layout carries no profile, level or colour bits, so they come from the sequence
  // header. Without one, these fields keep their earlier values.
  if(version == 0 && !av1C.sequence_headers_.empty())
  {
    sequence_header_t const& sh = av1C.sequence_headers_.front();
    av1C.seq_profile_ = sh.seq_profile_;
    av1C.seq_level_idx_0_ = sh.seq_level_idx_[0];
    av1C.seq_tier_0_ = sh.seq_tier_[0] != 0;
    // Depth 8 clears both flags, 10 sets only high_bitdepth_, and 12 sets both.
    av1C.high_bitdepth_ = sh.bit_depth_ >= 10;
    av1C.twelve_bit_ = sh.bit_depth_ == 12;
    av1C.monochrome_ = sh.mono_chrome_;
    av1C.chroma_subsampling_x_ = sh.subsampling_x_;
    av1C.chroma_subsampling_y_ = sh.subsampling_y_;
    av1C.chroma_sample_position_ =
      static_cast<uint8_t>(sh.chroma_sample_position_);
  }
}

std::vector<uint8_t> av1C_t::get_config_obus() const
{
  std::vector<uint8_t> out;
  for(sequence_header_t const& sh : sequence_headers_)
  {
    // no_layer_id is above the largest valid ids, which makes write_obu leave out the extension
    // byte.
    write_obu(out, OBU_SEQUENCE_HEADER, sequence_header_payload(sh),
              no_layer_id, no_layer_id);
  }
  for(metadata_t const& metadata : metadatas_)
  {
    std::vector<uint8_t> payload;
    payload.reserve(2 + metadata.payload_.size());
    // Restores the two type bytes that read() split off the payload.
    append_16(payload, metadata.metadata_type_);
    payload.insert(payload.end(), metadata.payload_.begin(),
                   metadata.payload_.end());
    write_obu(out, OBU_METADATA, payload, no_layer_id, no_layer_id);
  }
  return out;
}

subs_t::subsample_t get_subsample(obu_t const& obu)
{
  subs_t::subsample_t subsample;
  subsample.size_ = obu.size_;
  switch(obu.obu_type())
  {
  case OBU_TILE_GROUP:
  case OBU_FRAME:
  case OBU_TILE_LIST:
    subsample.codec_specific_parameters_ = subsample_protected;
    break;
  case OBU_SEQUENCE_HEADER:
    // Only checked: a sample's sequence header must be well formed.
    parse_sequence_header(obu);
    break;
  default:
    break;
  }
  // The offset counts bits: a one-byte header with a two-byte size field gives (1 + 2) * 8 = 24.
  subsample.slice_data_offset_ =
    (obu.header_size() + obu.size_field_size()) * 8;
  return subsample;
}

colr_t get_colr(av1C_t const& av1C)
{
  colr_t colr;
  if(!av1C.sequence_headers_.empty())
  {
    sequence_header_t const& sh = av1C.sequence_headers_.front();
    colr.colour_primaries_ = sh.color_primaries_;
    colr.transfer_characteristics_ = sh.transfer_characteristics_;
    colr.matrix_coefficients_ = sh.matrix_coefficients_;
    colr.full_range_flag_ = sh.color_range_;
  }
  return colr;
}

trov_result get_framerate(av1C_t const& av1C, frac32_t& framerate)
{
  if(av1C.sequence_headers_.empty())
    return TROV_NOP;
  sequence_header_t const& sh = av1C.sequence_headers_.front();
  if(!sh.timing_info_present_flag_)
    return TROV_NOP;
  // Without equal picture intervals the tick count is ignored and one tick per picture is assumed.
  // Widening before adding 1 keeps 0xFFFFFFFF from wrapping to 0.
  uint64_t const ticks = sh.equal_picture_interval_
                           ? uint64_t(sh.num_ticks_per_picture_minus_1_) + 1
                           : 1;
  // Multiplied in 64 bits, where even the largest factors fit, so the range check sees the true
  // product. Example: time scale 30000, 1001 units and one tick give 30000/1001.
  uint64_t const denominator = sh.num_units_in_display_tick_ * ticks;
  if(denominator == 0 || denominator > UINT32_MAX)
    return TROV_NOP;
  framerate.x_ = sh.time_scale_;
  framerate.y_ = static_cast<uint32_t>(denominator);
  return TROV_OK;
}

void get_width_height(av1C_t const& av1C, uint32_t& width, uint32_t& height)
{
  sequence_header_t const& sh = first_sequence_header(av1C);
  width = sh.max_frame_width_;
  height = sh.max_frame_height_;
}

trov_result is_progressive(av1C_t const& /* av1C */, bool& progressive)
{
  progressive = true;
  return TROV_OK;
}

// Builds the text in two parts: profile, level, tier and depth are written every time, the colour
// tail either whole or not at all.
std::string output_video_codec_format(av1C_t const& av1C)
{
  sequence_header_t const& sh = first_sequence_header(av1C);
  std::string text = single_digit_decimal(sh.seq_profile_);
  text += '.';
  text += two_digit_field(sh.seq_level_idx_[0]);
  text += sh.seq_tier_[0] ? 'H' : 'M';
  text += '.';
  text += two_digit_field(sh.bit_depth_);
  // The chroma position is only coded for 4:2:0.
  uint32_t const position =
    sh.subsampling_x_ && sh.subsampling_y_
      ? static_cast<uint32_t>(sh.chroma_sample_position_)
      : 0;
  // Players take the fields after the bit depth all or none: a partial tail
  // is rejected. They are left out only when each one has the value a
  // reader assumes without them (4:2:0, position unknown, BT.709 colour,
  // limited range); a stream without colour description has unspecified
  // colour (2), which must then be written out.
  bool const defaults = !sh.mono_chrome_ && sh.subsampling_x_ &&
                        sh.subsampling_y_ && position == 0 &&
                        sh.color_primaries_ == 1 &&
                        sh.transfer_characteristics_ == 1 &&
                        sh.matrix_coefficients_ == 1 && !sh.color_range_;
  if(defaults)
    return text;
  text += '.';
  text += single_digit_decimal(sh.mono_chrome_);
  text += '.';
  // These three digits form one field without dots: 4:2:0 with position 2 gives "112", 4:4:4 gives
  // "000".
  text += single_digit_decimal(sh.subsampling_x_);
  text += single_digit_decimal(sh.subsampling_y_);
  text += single_digit_decimal(position);
  append_two_digit_fields(text, {sh.color_primaries_, sh.transfer_characteristics_,
                                 sh.matrix_coefficients_});
  text += '.';
  text += single_digit_decimal(sh.color_range_);
  return text;
}

std::size_t av1C_payload_size(av1C_t const& av1C)
{
  // Serialises the OBUs just to measure them. The size a box was read with cannot stand in, since
  // rewritten OBUs may differ in length.
  return 4 + av1C.get_config_obus().size();
}

void av1C_payload_write(av1C_t const& av1C, memory_writer& writer)
{
  // A value of 16 would merge with the flag bit 0x10 and read back as 0.
  TROV_ASSERT(!av1C.initial_presentation_delay_present_ ||
              av1C.initial_presentation_delay_minus_one_ < 16);
  // With version 1, av1C_read keeps the header bytes that follow instead of replacing them from
  // the sequence header.
  writer.write_u8(0x81); // marker and version 1
  writer.write_u8(static_cast<uint8_t>((uint32_t(av1C.seq_profile_ & 7) << 5) |
                                       (av1C.seq_level_idx_0_ & 0x1fu)));
  writer.write_u8(static_cast<uint8_t>(
    (uint32_t(av1C.seq_tier_0_) << 7) | (uint32_t(av1C.high_bitdepth_) << 6) |
    (uint32_t(av1C.twelve_bit_) << 5) | (uint32_t(av1C.monochrome_) << 4) |
    (uint32_t(av1C.chroma_subsampling_x_) << 3) |
    (uint32_t(av1C.chroma_subsampling_y_) << 2) | (av1C.chroma_sample_position_ & 3u)));
  writer.write_u8(av1C.initial_presentation_delay_present_
                    ? static_cast<uint8_t>(0x10 | av1C.initial_presentation_delay_minus_one_)
                    : 0);
  writer.write_vector(av1C.get_config_obus());
}

} // namespace av1
} // namespace trov
