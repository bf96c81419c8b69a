// Serialising sample entries for the sample-description writer: each class
// lays out its entry box (a size placeholder that the description writer
// fills in, the code, the data-reference index, the fields of its kind and
// its child boxes). The bytes are built once per call and copied, so that
// write() and size() cannot disagree about the layout; write() still checks
// what it wrote against size().

#include "mp4/mp4_sample_entry.h"

#include "codec/av1_util.h"
#include "codec/avc_util.h"
#include "codec/dvc_util.h"
#include "codec/hvc_util.h"
#include "codec/vc1_util.h"
#include "codec/vpc_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_memory_writer.h"
#include "core/mp4_read.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <algorithm>
#include <string>

namespace trov {

namespace {

using bytes_t = std::vector<uint8_t>;

// Keeps the low 8 bits only; callers use this to write one byte of a wider value without masking
// it first.
void put_8(bytes_t& out, uint32_t value)
{
  out.push_back(static_cast<uint8_t>(value));
}

// The high half goes first, as MP4 numbers are big-endian. The second call passes the whole value
// and relies on append_16 to keep its low half.
void put_32(bytes_t& out, uint32_t value)
{
  append_16(out, value >> 16);
  append_16(out, value);
}

void put_bytes(bytes_t& out, bytes_t const& bytes)
{
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// A text and its terminating zero.
void put_cstr(bytes_t& out, std::string const& text)
{
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// The size counts the 8 header bytes too, so a 12-byte payload gives 20. It is written first, so
// the payload must be complete before this call.
void put_box(bytes_t& out, uint32_t type, bytes_t const& payload)
{
  put_32(out, static_cast<uint32_t>(payload.size() + 8));
  put_32(out, type);
  put_bytes(out, payload);
}

// A full box with version 0 and no flags.
void put_full_box(bytes_t& out, uint32_t type, bytes_t const& payload)
{
  // The version and flags go into the body so that put_box counts them: a 5-byte payload makes a
  // 17-byte box.
  bytes_t body(4, 0);
  put_bytes(body, payload);
  put_box(out, type, body);
}

// bufferSizeDB, maxBitrate and avgBitrate, when a bit rate is known.
void put_btrt(bytes_t& out, sample_entry_t const& entry)
{
  // A buffer size alone does not bring the box out; one of the two rates must be non-zero.
  if(entry.max_bitrate_ == 0 && entry.avg_bitrate_ == 0)
    return;
  bytes_t payload;
  put_32(payload, entry.buffer_size_db_);
  put_32(payload, entry.max_bitrate_);
  put_32(payload, entry.avg_bitrate_);
  put_box(out, make_fourcc("btrt"), payload);
}

// The 16-byte header every entry starts with.
bytes_t header_of(sample_entry_t const& entry)
{
  bytes_t out;
  // Zero holds the place of the entry size. With the code, six reserved zeros and the index this
  // makes the 16 bytes that sample_entry_t::size returns.
  put_32(out, 0);
  put_32(out, entry.fourcc_);
  out.insert(out.end(), 6, 0);
  append_16(out, entry.data_reference_index_);
  return out;
}

// An MPEG-4 descriptor: tag, size in 7-bit groups, payload.
void put_descriptor(bytes_t& out, uint8_t tag, bytes_t const& payload)
{
  put_8(out, tag);
  std::size_t const size = payload.size();
  // Finds the fewest 7-bit groups that hold the size, at least one and at most four, so a payload
  // must be smaller than 2^28 bytes.
  int groups = 1;
  while(groups < 4 && (size >> (7 * groups)) != 0)
    ++groups;
  // The highest group goes first, and the top bit marks that another follows. Size 200 needs two
  // groups and is written as 0x81 0x48.
  for(int i = groups - 1; i >= 0; --i)
    put_8(out, ((size >> (7 * i)) & 0x7f) | (i != 0 ? 0x80 : 0));
  put_bytes(out, payload);
}

// An esds box around decoder-specific information: ES_Descriptor (ES_ID 0,
// no options), DecoderConfigDescriptor with the entry's buffer size and bit
// rates, DecoderSpecificInfo, and the predefined SL configuration for MP4.
void put_esds(bytes_t& out, sample_entry_t const& entry, uint8_t object_type,
              uint8_t stream_type, bytes_t const& specific_info)
{
  // The descriptor has 24 bits for the buffer size, written below as one byte and then two.
  TROV_ASSERT(entry.buffer_size_db_ <= 0xffffff);
  // Descriptors are built from the inside out, because each one states its payload size ahead of
  // the payload.
  bytes_t decoder_config;
  put_8(decoder_config, object_type);
  // The stream type fills the top six bits, the upstream bit stays 0 and the reserved lowest bit
  // is 1: type 4 gives 0x11, type 5 gives 0x15.
  put_8(decoder_config, (stream_type << 2) | 1);
  put_8(decoder_config, entry.buffer_size_db_ >> 16);
  append_16(decoder_config, entry.buffer_size_db_);
  put_32(decoder_config, entry.max_bitrate_);
  put_32(decoder_config, entry.avg_bitrate_);
  // Without specific information the descriptor is left out rather than written empty.
  if(!specific_info.empty())
    put_descriptor(decoder_config, 0x05, specific_info);

  bytes_t es;
  append_16(es, 0);
  put_8(es, 0);
  put_descriptor(es, 0x04, decoder_config);
  put_descriptor(es, 0x06, bytes_t(1, 0x02));

  bytes_t payload;
  put_descriptor(payload, 0x03, es);
  put_full_box(out, make_fourcc("esds"), payload);
}

// Copies the built bytes and checks them against what size() says.
std::size_t copy_out(bytes_t const& bytes, memory_writer& writer)
{
  writer.write_vector(bytes);
  // The write methods compare this count with size().
  return bytes.size();
}

// ---------------------------------------------------------------------------
// Codec boxes of visual entries, written from the parsed records
// ---------------------------------------------------------------------------

bytes_t av1C_payload(av1::av1C_t const& r)
{
  bytes_t out;
  put_8(out, 0x81); // marker and version 1
  // Three bits of profile, then five of level: profile 1 with level 8 gives 0x28.
  put_8(out, (uint32_t(r.seq_profile_) << 5) | (r.seq_level_idx_0_ & 0x1f));
  // The six flags take bits 7 to 2 and are not masked, so each must be 0 or 1 or it would spill
  // into its neighbour. With only the two subsampling flags set and position 0, the byte is 0x0c.
  put_8(out, (uint32_t(r.seq_tier_0_) << 7) | (uint32_t(r.high_bitdepth_) << 6) |
               (uint32_t(r.twelve_bit_) << 5) | (uint32_t(r.monochrome_) << 4) |
               (uint32_t(r.chroma_subsampling_x_) << 3) |
               (uint32_t(r.chroma_subsampling_y_) << 2) |
               (r.chroma_sample_position_ & 3));
  // Bit 4 says that a delay is present and the low four bits hold it less one, so a delay of 3 is
  // written as 0x12.
  put_8(out, r.initial_presentation_delay_present_
               ? 0x10 | (r.initial_presentation_delay_minus_one_ & 0x0f)
               : 0);
  put_bytes(out, r.get_config_obus());
  return out;
}

bytes_t hvcC_payload(hvc::hvcC_t const& r)
{
  bytes_t out;
  put_8(out, r.configuration_version_);
  // Two bits of profile space, one of tier, five of profile: space 0, tier 1 and profile 2 give
  // 0x22.
  put_8(out, (uint32_t(r.general_profile_space_) << 6) |
               (uint32_t(r.general_tier_flag_) << 5) |
               (r.general_profile_idc_ & 0x1f));
  put_32(out, r.general_profile_compatibility_flags_);
  // The hvcC layout has six bytes at this place; another count would shift every field after it.
  out.insert(out.end(), r.general_constraint_indicator_flags_.begin(),
             r.general_constraint_indicator_flags_.end());
  put_8(out, r.general_level_idc_);
  // Here and in the next four bytes the reserved high bits are written as ones: a segmentation
  // value of 0 gives 0xf000, chroma format 1 gives 0xfd and a bit depth of 10, held as 2, gives
  // 0xfa.
  append_16(out, 0xf000 | (r.min_spatial_segmentation_idc_ & 0x0fff));
  put_8(out, 0xfc | (r.parallelism_type_ & 3));
  put_8(out, 0xfc | (r.chroma_format_idc_ & 3));
  put_8(out, 0xf8 | (r.bit_depth_luma_minus8_ & 7));
  put_8(out, 0xf8 | (r.bit_depth_chroma_minus8_ & 7));
  append_16(out, r.avg_frame_rate_);
  // Two, three, one and two bits: no constant rate, one temporal layer, nested, and 4-byte NAL
  // lengths (held as 3) give 0x0f.
  put_8(out, (uint32_t(r.constant_frame_rate_ & 3) << 6) |
               (uint32_t(r.num_temporal_layers_ & 7) << 3) |
               (uint32_t(r.temporal_id_nested_ & 1) << 2) |
               (r.length_size_minus_one_ & 3));
  // The number of arrays is stored in one byte.
  TROV_ASSERT(r.arrays_.size() <= 255);
  put_8(out, static_cast<uint32_t>(r.arrays_.size()));
  for(hvc::hvcC_t::array_t const& a : r.arrays_)
  {
    // Bit 7 marks a complete array and bit 6 stays 0; a complete array of NAL type 32 gives 0xa0.
    put_8(out, (a.array_completeness_ != 0 ? 0x80 : 0) | (a.nal_unit_type_ & 0x3f));
    append_16(out, a.num_nalus_);
    // Copied as it stands, so nal_units_ must already hold num_nalus_ units, each behind its
    // 16-bit length.
    put_bytes(out, a.nal_units_);
  }
  return out;
}

bytes_t dvcC_payload(dvc::dvcC_t const& r)
{
  bytes_t out;
  put_8(out, r.dv_version_major_);
  put_8(out, r.dv_version_minor_);
  // The six-bit level straddles two bytes: its top bit ends this one and its low five bits start
  // the next. Profile 8 and level 37 give 0x11 here, then 0x28 plus the three presence flags.
  put_8(out, (uint32_t(r.dv_profile_ & 0x7f) << 1) | ((r.dv_level_ >> 5) & 1));
  put_8(out, (uint32_t(r.dv_level_ & 0x1f) << 3) | ((r.rpu_present_flag_ & 1) << 2) |
               ((r.el_present_flag_ & 1) << 1) | (r.bl_present_flag_ & 1));
  put_8(out, uint32_t(r.dv_bl_signal_compatibility_id_ & 0x0f) << 4);
  // Fills the rest of the fixed-size payload with zeros after the five bytes above.
  out.resize(dvc::dvcC_payload_size, 0);
  return out;
}

bytes_t dvc1_payload(vc1::dvc1_t const& r)
{
  bytes_t out;
  // Bit 0 stays 0, so a level of 3 makes the low half of the byte 6.
  put_8(out, ((r.profile_ & 0x0f) << 4) | ((r.level_ & 7) << 1));
  put_8(out, ((r.advanced_level_ & 7) << 5) | ((r.cbr_ & 1) << 4));
  // The five flags take bits 5 to 1; all of them set give 0x3e.
  put_8(out, ((r.no_interlace_ & 1) << 5) | ((r.no_multiple_seq_ & 1) << 4) |
               ((r.no_multiple_entry_ & 1) << 3) | ((r.no_slice_code_ & 1) << 2) |
               ((r.no_bframe_ & 1) << 1));
  put_32(out, r.framerate_);
  put_bytes(out, r.seqhdr_ephdr_);
  return out;
}

bool is_vp(uint32_t code)
{
  return code == fourcc::vp08 || code == fourcc::vp09 || code == fourcc::vp10;
}

// A colour description that says nothing beyond "unspecified" or BT.709
// is left out.
bool colr_is_plain(colr_t const& colr)
{
  auto plain = [](uint32_t v) { return v == 1 || v == 2; };
  return colr.colour_type_ == make_fourcc("nclx") &&
         plain(colr.colour_primaries_) &&
         plain(colr.transfer_characteristics_) &&
         plain(colr.matrix_coefficients_);
}

// The entry must have passed the checks of video_sample_entry_t::size.
bytes_t video_entry_bytes(video_sample_entry_t const& e)
{
  // The fixed part, up to the 0xffff below, is 86 bytes long, and child boxes follow it directly.
  // A reader finds them by that offset, so no field here may change its width.
  bytes_t out = header_of(e);
  out.insert(out.end(), 16, 0);
  append_16(out, e.width_);
  append_16(out, e.height_);
  put_32(out, e.horizresolution_);
  put_32(out, e.vertresolution_);
  put_32(out, 0);
  append_16(out, e.frame_count_);
  // The name sits in a fixed 32-byte field: a length byte, up to 31 characters and zero padding. A
  // name of 3 characters is followed by 28 zeros, and a longer one than 31 is cut.
  std::size_t const name_size = std::min<std::size_t>(e.compressorname_.size(), 31);
  put_8(out, static_cast<uint32_t>(name_size));
  out.insert(out.end(), e.compressorname_.begin(),
             e.compressorname_.begin() + static_cast<std::ptrdiff_t>(name_size));
  out.insert(out.end(), 31 - name_size, 0);
  append_16(out, e.depth_);
  append_16(out, 0xffff);

  // The child boxes follow the original code, not the fourcc_ that the header carries.
  uint32_t const code = e.get_original_fourcc();
  bool with_btrt = true;
  if(code == fourcc::av01)
  {
    put_box(out, make_fourcc("av1C"), av1C_payload(*e.av1C_));
  }
  else if(fourcc::is_avc_family(code))
  {
    put_box(out, make_fourcc("avcC"), e.avcC_->get_fourcc_data());
    // The Dolby Vision codes need the dvcC box in addition to the base codec's configuration, not
    // in place of it.
    if(code == fourcc::dva1 || code == fourcc::dvav)
      put_box(out, make_fourcc("dvcC"), dvcC_payload(*e.dvcC_));
  }
  else if(fourcc::is_hevc_family(code))
  {
    put_box(out, make_fourcc("hvcC"), hvcC_payload(*e.hvcC_));
    if(code == fourcc::dvh1 || code == fourcc::dvhe)
      put_box(out, make_fourcc("dvcC"), dvcC_payload(*e.dvcC_));
  }
  else if(is_vp(code))
  {
    // Added without put_box, so vpcC_write has to supply the box header itself.
    put_bytes(out, vpc::vpcC_write(*e.vpcC_));
  }
  else
  {
    // No btrt box on this branch; for mp4v the esds box carries the buffer size and bit rates
    // instead.
    with_btrt = false;
    if(code == fourcc::mp4v)
    {
      // Visual stream, MPEG-4 part 2.
      put_esds(out, e, 0x20, 0x04, e.codec_config_);
    }
    else if(code == fourcc::vc_1)
    {
      put_box(out, make_fourcc("dvc1"), dvc1_payload(*e.dvc1_));
    }
  }
  if(with_btrt)
    put_btrt(out, e);

  // Equal terms mean square pixels, which need no box. A ratio of 40 to 33 adds 16 bytes.
  if(e.pixel_aspect_ratio_.x_ != e.pixel_aspect_ratio_.y_)
  {
    bytes_t pasp;
    put_32(pasp, e.pixel_aspect_ratio_.x_);
    put_32(pasp, e.pixel_aspect_ratio_.y_);
    put_box(out, make_fourcc("pasp"), pasp);
  }
  // Primaries 9, transfer 16 and matrix 9, for example, bring out a 19-byte box: 8 of header and
  // 11 of payload.
  if(!colr_is_plain(e.colr_))
  {
    bytes_t colr;
    put_32(colr, e.colr_.colour_type_);
    append_16(colr, e.colr_.colour_primaries_);
    append_16(colr, e.colr_.transfer_characteristics_);
    append_16(colr, e.colr_.matrix_coefficients_);
    // The flag is the top bit; the seven reserved bits stay 0.
    put_8(colr, e.colr_.full_range_flag_ ? 0x80 : 0);
    put_box(out, make_fourcc("colr"), colr);
  }
  return out;
}

// The rate an audio entry header carries: DTS entries name their base
// family rate; the integer part of a 16.16 value holds at most 65535.
uint32_t header_samplerate(audio_sample_entry_t const& e)
{
  uint32_t rate = e.get_samplerate();
  if(fourcc::is_dts(e.get_original_fourcc()))
  {
    // The order matters, since 48000 is also a multiple of 16000. 96000 becomes 48000, 88200
    // becomes 44100 and 64000 becomes 32000; a rate of 0 passes the first test and becomes 48000,
    // and a rate outside the three families stays as it is.
    if(rate % 24000 == 0)
      rate = 48000;
    else if(rate % 22050 == 0)
      rate = 44100;
    else if(rate % 16000 == 0)
      rate = 32000;
  }
  // Halving keeps the rate in its family: 192000 goes through 96000 to 48000.
  while(rate > 0xffff)
    rate >>= 1;
  return rate;
}

bytes_t audio_entry_bytes(audio_sample_entry_t const& e)
{
  uint32_t const code = e.get_original_fourcc();
  // Only these codes write the entry's own channel count; for the others, such as AC-3, the header
  // says 2.
  bool const configured_channels =
    fourcc::is_dts(code) || code == fourcc::dtsx || code == fourcc::mp4a ||
    code == make_fourcc("owma") || code == fourcc::wma;

  bytes_t out = header_of(e);
  out.insert(out.end(), 8, 0);
  append_16(out, configured_channels ? e.get_channel_count() : 2);
  append_16(out, 16);
  append_16(out, 0);
  append_16(out, 0);
  // The rate is a 16.16 number: this is its integer part and the zero after it the fraction.
  append_16(out, header_samplerate(e));
  append_16(out, 0);

  // Each code has its own configuration box, and a code without a branch adds none. For 'owma' the
  // configuration is copied bare, so it must already include whatever box headers it needs.
  if(code == fourcc::ac_3)
    put_box(out, make_fourcc("dac3"), e.codec_config_);
  else if(fourcc::is_dts(code))
    put_box(out, make_fourcc("ddts"), e.codec_config_);
  else if(code == fourcc::dtsx)
    put_box(out, make_fourcc("udts"), e.codec_config_);
  else if(code == fourcc::ec_3)
    put_box(out, make_fourcc("dec3"), e.codec_config_);
  else if(code == fourcc::wma)
    put_box(out, make_fourcc("wfex"), e.codec_config_);
  else if(code == fourcc::mp4a)
    put_esds(out, e, 0x40, 0x05, e.codec_config_); // audio stream, MPEG-4 audio
  else if(code == make_fourcc("owma"))
    put_bytes(out, e.codec_config_);
  return out;
}

// Two zero-terminated texts after the header (simple text, text subtitles).
bytes_t two_texts_bytes(sample_entry_t const& e, std::string const& first,
                        std::string const& second)
{
  // An empty text still writes its zero, so two empty texts give an 18-byte entry.
  bytes_t out = header_of(e);
  put_cstr(out, first);
  put_cstr(out, second);
  return out;
}

bytes_t text_entry_bytes(text_sample_entry_t const& e)
{
  bytes_t out = header_of(e);
  put_32(out, e.display_flags_);
  put_8(out, static_cast<uint8_t>(e.horizontal_justification_));
  put_8(out, static_cast<uint8_t>(e.vertical_justification_));
  out.insert(out.end(), e.background_color_rgba_, e.background_color_rgba_ + 4);
  // The order on disk is top, left, bottom, right. The cast keeps the bit pattern of negative
  // coordinates, so -1 is written as 0xffff.
  for(int16_t v : {e.box_top_, e.box_left_, e.box_bottom_, e.box_right_})
    append_16(out, static_cast<uint16_t>(v));
  append_16(out, e.start_char_);
  append_16(out, e.end_char_);
  append_16(out, e.font_id_);
  put_8(out, e.face_style_flags_);
  put_8(out, e.font_size_);
  out.insert(out.end(), e.text_color_rgba_, e.text_color_rgba_ + 4);
  return out;
}

bytes_t wvtt_entry_bytes(wvtt_sample_entry_t const& e)
{
  bytes_t out = header_of(e);
  // The configuration has no terminating zero; the box size gives its length.
  put_box(out, make_fourcc("vttC"), bytes_t(e.config_.begin(), e.config_.end()));
  return out;
}

bytes_t xml_subtitle_entry_bytes(xml_subtitle_sample_entry_t const& e)
{
  bytes_t out = header_of(e);
  // All three texts are written even when empty, because a reader tells them apart by position
  // alone.
  put_cstr(out, e.namespace_);
  put_cstr(out, e.schema_location_);
  put_cstr(out, e.auxiliary_mime_types_);
  // The mime box is optional: it is left out for an empty content type rather than written with an
  // empty text.
  if(!e.content_type_.empty())
  {
    bytes_t mime;
    put_cstr(mime, e.content_type_);
    put_full_box(out, make_fourcc("mime"), mime);
  }
  return out;
}

bytes_t xml_meta_entry_bytes(xml_meta_data_sample_entry_t const& e)
{
  bytes_t out = header_of(e);
  put_cstr(out, e.content_encoding_);
  put_cstr(out, e.namespace_);
  put_cstr(out, e.schema_location_);
  put_btrt(out, e);
  return out;
}

bytes_t uri_meta_entry_bytes(uri_meta_sample_entry_t const& e)
{
  bytes_t out = header_of(e);
  // The terminating zero belongs to the payload, so the box size counts it.
  bytes_t uri;
  put_cstr(uri, e.uri_);
  put_full_box(out, make_fourcc("uri "), uri);
  put_btrt(out, e);
  return out;
}

bytes_t adobe_mux_hint_entry_bytes(adobe_mux_hint_sample_entry_t const& e)
{
  // The number of entries is stored in one byte.
  TROV_ASSERT(e.amhp_entries_.size() <= 255);
  bytes_t out = header_of(e);
  append_16(out, e.hint_track_version_);
  append_16(out, e.highest_compatible_version_);
  append_16(out, e.max_packet_size_);
  bytes_t amhp;
  // The count is followed by three bytes per entry, so two entries make a 7-byte payload and a
  // 19-byte box.
  put_8(amhp, static_cast<uint32_t>(e.amhp_entries_.size()));
  for(auto const& entry : e.amhp_entries_)
  {
    put_8(amhp, entry.mux_hint_mode_);
    put_8(amhp, entry.mux_hint_settings_);
    put_8(amhp, entry.trailer_length_);
  }
  put_full_box(out, make_fourcc("amhp"), amhp);
  return out;
}

bytes_t unknown_entry_bytes(unknown_sample_entry_t const& e)
{
  bytes_t out = header_of(e);
  // data_ must hold everything after the 16-byte header, child boxes included, as nothing is added
  // or checked here.
  put_bytes(out, e.data_);
  return out;
}

} // namespace

// Every write copies the bytes its class builds and checks the count
// against size(); every size is the count of those bytes.
#define QUILLON_SAMPLE_ENTRY_WRITE(type, build)                               \
  std::size_t type::write(ftyp_t const& mp4_writer, memory_writer& writer)    \
    const                                                                     \
  {                                                                           \
    std::size_t const atom_size = copy_out(build(*this), writer);             \
    TROV_ASSERT(this->size(mp4_writer) == atom_size);                         \
    return atom_size;                                                         \
  }                                                                           \
  std::size_t type::size(ftyp_t const& /* mp4_writer */) const                \
  {                                                                           \
    return build(*this).size();                                               \
  }

std::size_t sample_entry_t::write(ftyp_t const& mp4_writer,
                                  memory_writer& writer) const
{
  std::size_t const atom_size = copy_out(header_of(*this), writer);
  // The qualified call counts the bare header even when the object is of a derived class, matching
  // the bytes written here.
  TROV_ASSERT(sample_entry_t::size(mp4_writer) == atom_size);
  return atom_size;
}

std::size_t sample_entry_t::size(ftyp_t const& /* mp4_writer */) const
{
  return 16;
}

std::size_t video_sample_entry_t::write(ftyp_t const& mp4_writer,
                                        memory_writer& writer) const
{
  // size() checks the records before anything is built from them.
  this->size(mp4_writer);
  std::size_t const atom_size = copy_out(video_entry_bytes(*this), writer);
  TROV_ASSERT(this->size(mp4_writer) == atom_size);
  return atom_size;
}

std::size_t video_sample_entry_t::size(ftyp_t const& /* mp4_writer */) const
{
  // The records the code writes its configuration from must be there.
  uint32_t const code = get_original_fourcc();
  if(code == fourcc::av01)
    TROV_ASSERT(av1C_);
  if(fourcc::is_avc_family(code))
    TROV_ASSERT(avcC_);
  // Checked on top of avcC_ or hvcC_, since these codes write both configuration boxes.
  if(code == fourcc::dva1 || code == fourcc::dvav || code == fourcc::dvh1 ||
     code == fourcc::dvhe)
    TROV_ASSERT(dvcC_);
  if(fourcc::is_hevc_family(code))
    TROV_ASSERT(hvcC_);
  if(code == fourcc::vc_1)
  {
    // Must come before the profile check, which reads through the pointer.
    TROV_ASSERT(dvc1_);
    // Only the advanced profile has a dvc1 layout that carries its headers.
    vc1::dvc1_t const* const dvc1 = dvc1_.get();
    TROV_ASSERT(dvc1->profile_ == vc1::profile_t::ADVANCED);
  }
  if(is_vp(code))
    TROV_ASSERT(vpcC_);
  // A colr box is written as nclx only.
  if(colr_.colour_type_ != make_fourcc("nclx"))
    TROV_ASSERT(!"Unsupported colour_type");
  // The size is found by building the whole entry, so it is not a cheap call; it also means that a
  // layout change in the builder needs no second edit here.
  return video_entry_bytes(*this).size();
}

// write and size of each class share the one builder named here, so its layout is changed in that
// builder alone.
QUILLON_SAMPLE_ENTRY_WRITE(audio_sample_entry_t, audio_entry_bytes)
QUILLON_SAMPLE_ENTRY_WRITE(adobe_mux_hint_sample_entry_t, adobe_mux_hint_entry_bytes)
QUILLON_SAMPLE_ENTRY_WRITE(wvtt_sample_entry_t, wvtt_entry_bytes)
QUILLON_SAMPLE_ENTRY_WRITE(text_sample_entry_t, text_entry_bytes)
QUILLON_SAMPLE_ENTRY_WRITE(xml_subtitle_sample_entry_t, xml_subtitle_entry_bytes)
QUILLON_SAMPLE_ENTRY_WRITE(xml_meta_data_sample_entry_t, xml_meta_entry_bytes)
QUILLON_SAMPLE_ENTRY_WRITE(uri_meta_sample_entry_t, uri_meta_entry_bytes)
QUILLON_SAMPLE_ENTRY_WRITE(unknown_sample_entry_t, unknown_entry_bytes)

namespace {

// The macro passes the builder nothing but the entry, so this wrapper and the next choose the two
// texts: content encoding first, then MIME format.
bytes_t simple_text_entry_bytes(simple_text_sample_entry_t const& e)
{
  return two_texts_bytes(e, e.content_encoding_, e.mime_format_);
}

bytes_t text_subtitle_entry_bytes(text_subtitle_sample_entry_t const& e)
{
  return two_texts_bytes(e, e.content_encoding_, e.mime_format_);
}

} // namespace

// These two stand apart from the list above because their builders must be declared before the
// macro expands to calls of them.
QUILLON_SAMPLE_ENTRY_WRITE(simple_text_sample_entry_t, simple_text_entry_bytes)
QUILLON_SAMPLE_ENTRY_WRITE(text_subtitle_sample_entry_t, text_subtitle_entry_bytes)

#undef QUILLON_SAMPLE_ENTRY_WRITE

} // namespace trov
