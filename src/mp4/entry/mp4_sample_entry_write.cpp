// Serialising sample entries for the sample-description writer. Every entry
// starts with the 16-byte base (size, code, reserved, data-reference index);
// each class then writes its fields and child boxes straight into the
// memory writer. Sizes are arithmetic over the same decisions as the
// writes, and every box written here checks itself against its size.

#include "mp4/entry/mp4_sample_entry.h"

#include "codec/av1_util.h"
#include "codec/avc_util.h"
#include "codec/dvc_util.h"
#include "codec/hvc_util.h"
#include "codec/vc1_util.h"
#include "codec/vpc_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_memory_writer.h"
#include "core/mp4_read.h"
#include "mp4/entry/mp4_writer_esds.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/mp4_writer.h"

#include <algorithm>
#include <string>

namespace trov {

namespace {

// The extra byte is the terminating zero, so an empty text still takes one byte in an entry.
uint64_t cstr_size(std::string const& text)
{
  return text.size() + 1;
}

// ---------------------------------------------------------------------------
// Boxes inside entries
// ---------------------------------------------------------------------------

bool has_bitrate(sample_entry_t const& sample_entry)
{
  // Either rate is enough to call for the box. A decoder buffer size on its own is not, so it is
  // dropped when both rates are zero.
  return sample_entry.max_bitrate_ != 0 || sample_entry.avg_bitrate_ != 0;
}

uint64_t btrt_size(ftyp_t const& /* mp4_writer */, sample_entry_t const& sample_entry)
{
  // 20 is the 8-byte box header plus three 32-bit fields. Zero means no box at all, so callers can
  // add the result without testing for a bit rate themselves.
  return has_bitrate(sample_entry) ? 20 : 0;
}

// Written only when a bit rate is known.
void btrt_write(ftyp_t const& mp4_writer, sample_entry_t const& sample_entry,
                memory_writer& writer)
{
  // This has to be the same test btrt_size uses. If the two differed, the closing check would
  // compare 20 written bytes with a size of 0, or the entry would count a box that is not there.
  if(!has_bitrate(sample_entry))
    return;
  uint64_t const start = begin_atom(make_fourcc("btrt"), writer);
  writer.write_u32(sample_entry.buffer_size_db_);
  writer.write_u32(sample_entry.max_bitrate_);
  writer.write_u32(sample_entry.avg_bitrate_);
  TROV_END_ATOM(writer, start, btrt_size(mp4_writer, sample_entry));
}

// A box holding bytes as they are (the audio configuration boxes).
uint64_t raw_box_size(std::vector<uint8_t> const& bytes)
{
  // 8 bytes of size and type go in front of the payload; an empty vector still makes an 8-byte
  // box.
  return 8 + bytes.size();
}

// Defines a size and a write function for one box type. The argument is also turned into the box
// type through #name, so it must be spelled exactly as the four characters stored in the file. The
// unused first parameter of the size function stays because audio_codec_box calls all these
// functions through one pair of pointer types.
#define QUILLON_RAW_BOX(name)                                                 \
  uint64_t name##_size(ftyp_t const& /* mp4_writer */,                        \
                       sample_entry_t const& sample_entry)                    \
  {                                                                           \
    return raw_box_size(sample_entry.codec_config_);                          \
  }                                                                           \
  void name##_write(ftyp_t const& mp4_writer,                                 \
                    sample_entry_t const& sample_entry, memory_writer& writer) \
  {                                                                           \
    uint64_t const start = begin_atom(make_fourcc(#name), writer);            \
    writer.write_vector(sample_entry.codec_config_);                          \
    TROV_END_ATOM(writer, start, name##_size(mp4_writer, sample_entry));      \
  }

// All five boxes take their payload from codec_config_. An entry holds one configuration, and
// audio_codec_box decides from the codec code which box type it is wrapped in.
QUILLON_RAW_BOX(dac3)
QUILLON_RAW_BOX(dec3)
QUILLON_RAW_BOX(ddts)
QUILLON_RAW_BOX(udts)
QUILLON_RAW_BOX(wfex)

#undef QUILLON_RAW_BOX

// A video codec record's box, whose payload the codec's own area sizes
// and writes; with a null writer only its size.
template<typename WritePayload>
uint64_t codec_record_box(uint32_t type, uint64_t payload_size, memory_writer* writer,
                          WritePayload const& write_payload)
{
  // The size is worked out before the null test, so the sizing pass and the writing pass return
  // the same number. write_payload must produce exactly payload_size bytes, because the closing
  // check compares the written box with this value.
  uint64_t const size = 8 + payload_size;
  if(writer != nullptr)
  {
    uint64_t const start = begin_atom(type, *writer);
    write_payload(*writer);
    TROV_END_ATOM(*writer, start, size);
  }
  return size;
}

// The record is serialised first and its length measured, so there is no separate size formula to
// keep in step. The price is that the payload is built once for each call, in sizing and in
// writing alike.
uint64_t avcC_box(avc::avcC_t const& avcC, memory_writer* writer)
{
  std::vector<uint8_t> const payload = avcC.get_fourcc_data();
  return codec_record_box(make_fourcc("avcC"), payload.size(), writer,
                          [&](memory_writer& out) { out.write_vector(payload); });
}

// Unlike avcC_box, the size and the bytes come from two different functions, hvcC_payload_size and
// hvcC_payload_write. A change to the record's layout must reach both; av1C_box has the same
// split.
uint64_t hvcC_box(hvc::hvcC_t const& hvcC, memory_writer* writer)
{
  return codec_record_box(make_fourcc("hvcC"), hvc::hvcC_payload_size(hvcC), writer,
                          [&](memory_writer& out) { hvc::hvcC_payload_write(hvcC, out); });
}

uint64_t av1C_box(av1::av1C_t const& av1C, memory_writer* writer)
{
  return codec_record_box(make_fourcc("av1C"), av1::av1C_payload_size(av1C), writer,
                          [&](memory_writer& out) { av1::av1C_payload_write(av1C, out); });
}

// The box type is looked up from the record's profile, while the payload size is the same for
// every record. The four-character code of this box can therefore vary between entries.
uint64_t dvcC_box(dvc::dvcC_t const& dvcC, memory_writer* writer)
{
  return codec_record_box(dvc::dvcC_box_type(dvcC.dv_profile_), dvc::dvcC_payload_size,
                          writer,
                          [&](memory_writer& out) { dvc::dvcC_payload_write(dvcC, out); });
}

uint64_t dvc1_size(ftyp_t const& /* mp4_writer */, video_sample_entry_t const& sample_entry)
{
  // 15 is the 8-byte header, three bytes of packed fields and the 32-bit frame rate. With 20 bytes
  // of sequence and entry-point headers the box takes 35 bytes.
  return 15 + sample_entry.dvc1_->seqhdr_ephdr_.size();
}

// The record is dereferenced without a test. video_sample_entry_t::size has to run first, since it
// asserts that dvc1_ is set and has the advanced profile.
void dvc1_write(ftyp_t const& mp4_writer, video_sample_entry_t const& sample_entry,
                memory_writer& writer)
{
  vc1::dvc1_t const& r = *sample_entry.dvc1_;
  uint64_t const start = begin_atom(make_fourcc("dvc1"), writer);
  // The profile fills the upper four bits, the level bits 3 to 1, and bit 0 stays zero. Profile 12
  // with level 3 gives 0xC0 | 0x06 = 0xC6. The masks keep a value that is too large from spilling
  // into its neighbour.
  writer.write_u8(static_cast<uint8_t>(((r.profile_ & 0x0f) << 4) | ((r.level_ & 7) << 1)));
  // The advanced level fills bits 7 to 5 and the constant-bit-rate flag bit 4; the low four bits
  // stay zero. Level 3 with the flag set gives 0x60 | 0x10 = 0x70.
  writer.write_u8(static_cast<uint8_t>(((r.advanced_level_ & 7) << 5) | ((r.cbr_ & 1) << 4)));
  // Five one-bit flags sit in bits 5 to 1, with bits 7, 6 and 0 left zero. With only no_interlace_
  // and no_bframe_ set the byte is 0x20 | 0x02 = 0x22.
  writer.write_u8(static_cast<uint8_t>(
    ((r.no_interlace_ & 1) << 5) | ((r.no_multiple_seq_ & 1) << 4) |
    ((r.no_multiple_entry_ & 1) << 3) | ((r.no_slice_code_ & 1) << 2) |
    ((r.no_bframe_ & 1) << 1)));
  writer.write_u32(r.framerate_);
  // The headers run to the end of the box with no length of their own, so a reader finds their end
  // from the box size. Nothing may be written after them.
  writer.write_vector(r.seqhdr_ephdr_);
  TROV_END_ATOM(writer, start, dvc1_size(mp4_writer, sample_entry));
}

bool has_pasp(video_sample_entry_t const& sample_entry)
{
  // Equal terms mean square pixels, which need no box: 1:1 and 4:4 are both left out, and so is an
  // unset 0:0. The terms are compared and later written as they stand, without being reduced.
  return sample_entry.pixel_aspect_ratio_.x_ != sample_entry.pixel_aspect_ratio_.y_;
}

uint64_t pasp_size(ftyp_t const& /* mp4_writer */, video_sample_entry_t const& sample_entry)
{
  // 16 is the 8-byte header plus the two 32-bit terms of the ratio.
  return has_pasp(sample_entry) ? 16 : 0;
}

void pasp_write(ftyp_t const& mp4_writer, video_sample_entry_t const& sample_entry,
                memory_writer& writer)
{
  if(!has_pasp(sample_entry))
    return;
  uint64_t const start = begin_atom(make_fourcc("pasp"), writer);
  writer.write_u32(sample_entry.pixel_aspect_ratio_.x_);
  writer.write_u32(sample_entry.pixel_aspect_ratio_.y_);
  TROV_END_ATOM(writer, start, pasp_size(mp4_writer, sample_entry));
}

// A colour description that says nothing beyond "unspecified" or BT.709
// is left out.
bool has_colr(colr_t const& colr)
{
  // Each of the three values is tested on its own, so a mixture such as primaries 1, transfer 2
  // and matrix 1 also counts as plain. A colour type other than nclx makes the whole result true
  // whatever the values are, which is how video_sample_entry_t::size comes to refuse it.
  auto plain = [](uint32_t v) { return v == 1 || v == 2; };
  return !(colr.colour_type_ == make_fourcc("nclx") && plain(colr.colour_primaries_) &&
           plain(colr.transfer_characteristics_) && plain(colr.matrix_coefficients_));
}

// The colour type is checked by video_sample_entry_t::size.
uint64_t colr_size(ftyp_t const& /* mp4_writer */, colr_t const& colr)
{
  // 19 is the 8-byte header, the 4-byte colour type, three 16-bit values and one flag byte. This
  // holds for the nclx layout only.
  return has_colr(colr) ? 19 : 0;
}

void colr_write(ftyp_t const& mp4_writer, colr_t const& colr, memory_writer& writer)
{
  if(colr_size(mp4_writer, colr) == 0)
    return;
  uint64_t const start = begin_atom(make_fourcc("colr"), writer);
  writer.write_u32(colr.colour_type_);
  writer.write_u16(static_cast<uint16_t>(colr.colour_primaries_));
  writer.write_u16(static_cast<uint16_t>(colr.transfer_characteristics_));
  writer.write_u16(static_cast<uint16_t>(colr.matrix_coefficients_));
  // The range flag is the top bit of its byte; the other seven bits are written as zero.
  writer.write_u8(colr.full_range_flag_ ? 0x80 : 0);
  TROV_END_ATOM(writer, start, colr_size(mp4_writer, colr));
}

// ---------------------------------------------------------------------------
// Codec boxes of visual entries, chosen by the codec code
// ---------------------------------------------------------------------------

bool is_vp(uint32_t code)
{
  return code == fourcc::vp08 || code == fourcc::vp09 || code == fourcc::vp10;
}

// video_codec_boxes asks this only inside its AVC and HEVC branch. A code added here gets its
// Dolby Vision box only if one of the two family tests accepts it as well.
bool is_dolby_vision(uint32_t code)
{
  return code == fourcc::dva1 || code == fourcc::dvav || code == fourcc::dvh1 ||
         code == fourcc::dvhe;
}

// The codec boxes of a video entry (without pasp and colr); with a null
// writer only their size. One function for both so that the two agree.
uint64_t video_codec_boxes(ftyp_t const& mp4_writer, video_sample_entry_t const& e,
                           memory_writer* writer)
{
  // The boxes are chosen by the original code, whereas sample_entry_t::write puts fourcc_ in the
  // entry header. Keep the two apart: choosing by fourcc_ would pick the wrong boxes for an entry
  // where they differ.
  uint32_t const code = e.get_original_fourcc();
  uint64_t size = 0;
  // Stays true for AV1, AVC, HEVC and VP codes. The last branch clears it, so MPEG-4 video, VC-1
  // and unrecognised codes get no bit-rate box even when a rate is known.
  bool with_btrt = true;
  if(code == fourcc::av01)
  {
    size += av1C_box(*e.av1C_, writer);
  }
  else if(fourcc::is_avc_family(code) || fourcc::is_hevc_family(code))
  {
    // The records are dereferenced unchecked here and in the other branches; the asserts in
    // video_sample_entry_t::size cover them, and that function runs them before it calls this one.
    size += fourcc::is_avc_family(code) ? avcC_box(*e.avcC_, writer)
                                        : hvcC_box(*e.hvcC_, writer);
    // Plain AVC and HEVC codes ignore a Dolby Vision record they hold.
    if(is_dolby_vision(code))
    {
      size += dvcC_box(*e.dvcC_, writer);
    }
  }
  else if(is_vp(code))
  {
    // Nothing is added for a box header here, so vpcC_size has to count the whole box and not just
    // its payload.
    size += vpc::vpcC_size(*e.vpcC_);
    if(writer)
      vpc::vpcC_write_to_writer(*e.vpcC_, *writer);
  }
  else
  {
    // A code that matches neither test below adds no box and returns 0, which leaves the entry
    // with its fixed fields and any pasp and colr.
    with_btrt = false;
    if(code == fourcc::mp4v)
    {
      size += esds_size(e);
      if(writer)
        esds_write(e, *writer);
    }
    else if(code == fourcc::vc_1)
    {
      size += dvc1_size(mp4_writer, e);
      if(writer)
        dvc1_write(mp4_writer, e, *writer);
    }
  }
  if(with_btrt)
  {
    size += btrt_size(mp4_writer, e);
    if(writer)
      btrt_write(mp4_writer, e, *writer);
  }
  return size;
}

// ---------------------------------------------------------------------------
// Audio entries
// ---------------------------------------------------------------------------

// The rate an audio entry header carries: DTS entries name their base
// family rate; the integer part of a 16.16 value holds at most 65535.
uint32_t header_samplerate(audio_sample_entry_t const& e)
{
  uint32_t rate = e.get_samplerate();
  if(fourcc::is_dts(e.get_original_fourcc()))
  {
    // The order matters, because 48000 is a multiple of both 24000 and 16000: testing 16000 first
    // would turn it into 32000. As it stands 96000 becomes 48000, 88200 becomes 44100 and 64000
    // becomes 32000. A rate that fits no family is kept, and a rate of 0 passes the first test and
    // becomes 48000.
    if(rate % 24000 == 0)
      rate = 48000;
    else if(rate % 22050 == 0)
      rate = 44100;
    else if(rate % 16000 == 0)
      rate = 32000;
  }
  // Halving keeps the stored rate a simple fraction of the real one: 192000 goes to 96000 and then
  // 48000. Without it the caller's shift by 16 would lose the top bits, and 96000 would be stored
  // as 30464.
  while(rate > 0xffff)
    rate /= 2;
  return rate;
}

// The codec box of an audio entry; with a null writer only its size.
uint64_t audio_codec_box(ftyp_t const& mp4_writer, audio_sample_entry_t const& e,
                         memory_writer* writer)
{
  uint32_t const code = e.get_original_fourcc();
  using box_size_t = uint64_t (*)(ftyp_t const&, sample_entry_t const&);
  using box_write_t = void (*)(ftyp_t const&, sample_entry_t const&, memory_writer&);
  // Both pointers are set together or stay null. Null means the code has no box built from
  // codec_config_ alone, and the cases after the table are tried instead.
  box_size_t box_size = nullptr;
  box_write_t box_write = nullptr;
  // The comma joins the two assignments into one statement, so both belong to the condition
  // although there are no braces.
  if(code == fourcc::ac_3)
    box_size = dac3_size, box_write = dac3_write;
  else if(code == fourcc::ec_3)
    box_size = dec3_size, box_write = dec3_write;
  else if(fourcc::is_dts(code))
    box_size = ddts_size, box_write = ddts_write;
  else if(code == fourcc::dtsx)
    box_size = udts_size, box_write = udts_write;
  else if(code == fourcc::wma)
    box_size = wfex_size, box_write = wfex_write;
  if(box_size)
  {
    if(writer)
      box_write(mp4_writer, e, *writer);
    return box_size(mp4_writer, e);
  }
  // When writing, the size returned is whatever esds_write reports; audio_sample_entry_t::write
  // ignores it and relies on its closing check against size().
  if(code == fourcc::mp4a)
    return writer ? esds_write(e, *writer) : esds_size(e);
  if(code == make_fourcc("owma"))
  {
    // The WMA configuration follows the entry without a box header.
    if(writer)
      writer->write_vector(e.codec_config_);
    return e.codec_config_.size();
  }
  // An unrecognised code gets no codec box, so its entry is just the 36 bytes of fixed fields.
  return 0;
}

// ---------------------------------------------------------------------------
// Boxes of text and metadata entries
// ---------------------------------------------------------------------------

uint64_t vttC_size(ftyp_t const& /* mp4_writer */, wvtt_sample_entry_t const& sample_entry)
{
  // The text has no terminator and ends with the box, hence no cstr_size here. An empty
  // configuration still gives an 8-byte box.
  return 8 + sample_entry.config_.size();
}

void vttC_write(ftyp_t const& mp4_writer, wvtt_sample_entry_t const& sample_entry,
                memory_writer& writer)
{
  uint64_t const start = begin_atom(make_fourcc("vttC"), writer);
  writer.write_chars(sample_entry.config_.data(),
                     sample_entry.config_.data() + sample_entry.config_.size());
  TROV_END_ATOM(writer, start, vttC_size(mp4_writer, sample_entry));
}

uint64_t mime_size(ftyp_t const& /* mp4_writer */, std::string const& content_type)
{
  // 12 is the 8-byte header plus the version and flags word. "text/xml" has 8 characters and makes
  // 12 + 9 = 21 bytes; an empty type means no box.
  return content_type.empty() ? 0 : 12 + cstr_size(content_type);
}

void mime_write(ftyp_t const& mp4_writer, std::string const& content_type,
                memory_writer& writer)
{
  if(content_type.empty())
    return;
  uint64_t const start = begin_full_atom(make_fourcc("mime"), 0, 0, writer);
  writer.write_str(content_type);
  TROV_END_ATOM(writer, start, mime_size(mp4_writer, content_type));
}

uint64_t uri__size(ftyp_t const& /* mp4_writer */, std::string const& uri_box)
{
  // In contrast to mime, this box is present even for an empty text, when it takes 13 bytes.
  return 12 + cstr_size(uri_box);
}

void uri__write(ftyp_t const& mp4_writer, std::string const& uri_box,
                memory_writer& writer)
{
  // The type is four characters long, so the trailing space is part of it.
  uint64_t const start = begin_full_atom(make_fourcc("uri "), 0, 0, writer);
  writer.write_str(uri_box);
  TROV_END_ATOM(writer, start, uri__size(mp4_writer, uri_box));
}

using amhp_t = std::vector<adobe_mux_hint_sample_entry_t::amhp_entry_t>;

uint64_t amhp_size(ftyp_t const& /* mp4_writer */, amhp_t const& amhp)
{
  // The count is one byte; a longer list is refused rather than cut.
  TROV_ASSERT(amhp.size() <= 255);
  // 13 is the 12-byte full box header plus the count byte, and each entry adds three bytes: two
  // entries make 19.
  return 13 + 3 * amhp.size();
}

void amhp_write(ftyp_t const& mp4_writer, amhp_t const& amhp, memory_writer& writer)
{
  // Repeated here because the count is narrowed to a byte just below: 256 entries would be stored
  // as 0 while all their bytes followed.
  TROV_ASSERT(amhp.size() <= 255);
  uint64_t const start = begin_full_atom(make_fourcc("amhp"), 0, 0, writer);
  writer.write_u8(static_cast<uint8_t>(amhp.size()));
  for(auto const& entry : amhp)
  {
    writer.write_u8(entry.mux_hint_mode_);
    writer.write_u8(entry.mux_hint_settings_);
    writer.write_u8(entry.trailer_length_);
  }
  TROV_END_ATOM(writer, start, amhp_size(mp4_writer, amhp));
}

} // namespace

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------

std::size_t sample_entry_t::write(ftyp_t const& mp4_writer,
                                  memory_writer& writer) const
{
  // Writes the common start of an entry. Derived writers note their own start before calling this
  // and end the atom again from that same position, so the second closing covers the fields and
  // boxes that follow these 16 bytes.
  uint64_t const start = begin_atom(fourcc_, writer);
  writer.fill(6, 0);
  writer.write_u16(static_cast<uint16_t>(data_reference_index_));
  // The qualified call gives 16, which is what has been written at this point. An unqualified one
  // could return the full size of a derived entry and fail the check.
  TROV_END_ATOM(writer, start, sample_entry_t::size(mp4_writer));
  return atom_size;
}

std::size_t sample_entry_t::size(ftyp_t const& /* mp4_writer */) const
{
  return 16;
}

std::size_t video_sample_entry_t::size(ftyp_t const& mp4_writer) const
{
  // The records the codec code writes its boxes from must be there; every
  // caller sizes before it writes, so nothing is written without them.
  uint32_t const code = get_original_fourcc();
  // These are separate tests and not an else chain, because a Dolby Vision code needs two records:
  // the AVC or HEVC one and its own.
  if(code == fourcc::av01)
    TROV_ASSERT(av1C_);
  if(fourcc::is_avc_family(code))
    TROV_ASSERT(avcC_);
  if(fourcc::is_hevc_family(code))
    TROV_ASSERT(hvcC_);
  if(is_dolby_vision(code))
    TROV_ASSERT(dvcC_);
  if(is_vp(code))
    TROV_ASSERT(vpcC_);
  if(code == fourcc::vc_1)
  {
    // This must come before the profile is read through the pointer on the lines below.
    TROV_ASSERT(dvc1_);
    // Only the advanced profile has a dvc1 layout that carries its headers.
    vc1::dvc1_t const* const dvc1 = dvc1_.get();
    TROV_ASSERT(dvc1->profile_ == vc1::profile_t::ADVANCED);
  }
  // Only the nclx form of colr is written.
  if(has_colr(colr_) && colr_.colour_type_ != make_fourcc("nclx"))
    TROV_ASSERT(!"Unsupported colour_type");
  // 86 is the 16-byte base plus 70 bytes of fixed video fields: 16 of zeros, 4 for width and
  // height, 12 for the resolutions and a zero word, 2 for the frame count, 32 for the name, and 4
  // for the depth and the closing 0xffff.
  return 86 + video_codec_boxes(mp4_writer, *this, nullptr) +
         pasp_size(mp4_writer, *this) + colr_size(mp4_writer, colr_);
}

std::size_t video_sample_entry_t::write(ftyp_t const& mp4_writer,
                                        memory_writer& writer) const
{
  // Checks the records before anything is written from them.
  this->size(mp4_writer);
  // Taken before the base is written, so the closing check measures the whole entry and not only
  // the part this class adds.
  uint64_t const start = writer.tell();
  sample_entry_t::write(mp4_writer, writer);
  writer.write_u16(0); // pre-defined
  writer.write_u16(0); // reserved
  writer.fill(12, 0);  // pre-defined
  writer.write_u16(width_);
  writer.write_u16(height_);
  writer.write_u32(horizresolution_);
  writer.write_u32(vertresolution_);
  writer.write_u32(0);
  writer.write_u16(frame_count_);
  // The name is a fixed 32-byte field: one length byte, then 31 bytes padded with zeros. A
  // 10-character name is followed by 21 zeros, and a 40-character one is cut to 31. The padding
  // keeps the depth and the codec boxes at constant offsets.
  std::size_t const name_size = std::min<std::size_t>(compressorname_.size(), 31);
  writer.write_u8(static_cast<uint8_t>(name_size));
  writer.write_chars(compressorname_.data(), compressorname_.data() + name_size);
  writer.fill(31 - name_size, 0);
  writer.write_u16(depth_);
  writer.write_u16(0xffff); // pre-defined -1
  video_codec_boxes(mp4_writer, *this, &writer);
  pasp_write(mp4_writer, *this, writer);
  colr_write(mp4_writer, colr_, writer);
  TROV_END_ATOM(writer, start, this->size(mp4_writer));
  return atom_size;
}

std::size_t audio_sample_entry_t::size(ftyp_t const& mp4_writer) const
{
  // 36 is the 16-byte base plus 20 fixed bytes: 8 of zeros, four 16-bit fields and the 32-bit
  // sample rate.
  return 36 + audio_codec_box(mp4_writer, *this, nullptr);
}

std::size_t audio_sample_entry_t::write(ftyp_t const& mp4_writer,
                                        memory_writer& writer) const
{
  uint32_t const code = get_original_fourcc();
  // Players take the channel count of AC-3 and E-AC-3 (and of unknown
  // codes) from the codec; the entry says stereo.
  bool const configured_channels =
    fourcc::is_dts(code) || code == fourcc::dtsx || code == fourcc::mp4a ||
    code == make_fourcc("owma") || code == fourcc::wma;

  uint64_t const start = writer.tell();
  sample_entry_t::write(mp4_writer, writer);
  writer.fill(8, 0);
  writer.write_u16(static_cast<uint16_t>(configured_channels ? get_channel_count() : 2));
  writer.write_u16(16);
  writer.write_u16(0);
  writer.write_u16(0);
  // The rate goes in the integer half of a 16.16 value, so 48000 is stored as 0xBB800000.
  // header_samplerate returns at most 0xffff, which is what keeps this shift within 32 bits.
  writer.write_u32(header_samplerate(*this) << 16);
  audio_codec_box(mp4_writer, *this, &writer);
  TROV_END_ATOM(writer, start, this->size(mp4_writer));
  return atom_size;
}

std::size_t text_sample_entry_t::size(ftyp_t const& /* mp4_writer */) const
{
  // 46 is the 16-byte base plus 30: flags 4, justification 2, background 4, box 8, character range
  // 4, font id 2, style and size 2, text colour 4. No field varies in length, so the size is
  // constant.
  return 46;
}

std::size_t text_sample_entry_t::write(ftyp_t const& mp4_writer,
                                       memory_writer& writer) const
{
  uint64_t const start = writer.tell();
  sample_entry_t::write(mp4_writer, writer);
  writer.write_u32(display_flags_);
  writer.write_u8(static_cast<uint8_t>(horizontal_justification_));
  writer.write_u8(static_cast<uint8_t>(vertical_justification_));
  writer.write(background_color_rgba_, background_color_rgba_ + 4);
  // The order is top, left, bottom, right. The coordinates are signed and the cast keeps their bit
  // pattern, so -1 is written as 0xffff.
  for(int16_t v : {box_top_, box_left_, box_bottom_, box_right_})
    writer.write_u16(static_cast<uint16_t>(v));
  writer.write_u16(start_char_);
  writer.write_u16(end_char_);
  writer.write_u16(font_id_);
  writer.write_u8(face_style_flags_);
  writer.write_u8(font_size_);
  writer.write(text_color_rgba_, text_color_rgba_ + 4);
  TROV_END_ATOM(writer, start, this->size(mp4_writer));
  return atom_size;
}

// Entries of two zero-terminated texts (content encoding, MIME format).
#define QUILLON_TWO_TEXTS_ENTRY(type)                                         \
  std::size_t type::size(ftyp_t const& /* mp4_writer */) const                \
  {                                                                           \
    return 16 + cstr_size(content_encoding_) + cstr_size(mime_format_);       \
  }                                                                           \
  std::size_t type::write(ftyp_t const& mp4_writer, memory_writer& writer)    \
    const                                                                     \
  {                                                                           \
    uint64_t const start = writer.tell();                                     \
    sample_entry_t::write(mp4_writer, writer);                                \
    writer.write_str(content_encoding_);                                      \
    writer.write_str(mime_format_);                                           \
    TROV_END_ATOM(writer, start, this->size(mp4_writer));                     \
    return atom_size;                                                         \
  }

// Both classes share one layout and write no bit-rate box. An empty encoding with the format
// "text/plain" takes 16 + 1 + 11 = 28 bytes. The empty text still needs its zero, or a reader
// would take the format for the encoding.
QUILLON_TWO_TEXTS_ENTRY(simple_text_sample_entry_t)
QUILLON_TWO_TEXTS_ENTRY(text_subtitle_sample_entry_t)

#undef QUILLON_TWO_TEXTS_ENTRY

std::size_t wvtt_sample_entry_t::size(ftyp_t const& mp4_writer) const
{
  // The configuration box is part of each entry, so the smallest size is 24 bytes.
  return 16 + vttC_size(mp4_writer, *this);
}

std::size_t wvtt_sample_entry_t::write(ftyp_t const& mp4_writer,
                                       memory_writer& writer) const
{
  uint64_t const start = writer.tell();
  sample_entry_t::write(mp4_writer, writer);
  vttC_write(mp4_writer, *this, writer);
  TROV_END_ATOM(writer, start, this->size(mp4_writer));
  return atom_size;
}

std::size_t xml_subtitle_sample_entry_t::size(ftyp_t const& mp4_writer) const
{
  // The three texts are told apart only by their order and terminators, so an empty one is written
  // as a single zero and not skipped. With all of them empty and no content type the entry takes
  // 19 bytes.
  return 16 + cstr_size(namespace_) + cstr_size(schema_location_) +
         cstr_size(auxiliary_mime_types_) + mime_size(mp4_writer, content_type_);
}

std::size_t xml_subtitle_sample_entry_t::write(ftyp_t const& mp4_writer,
                                               memory_writer& writer) const
{
  uint64_t const start = writer.tell();
  sample_entry_t::write(mp4_writer, writer);
  writer.write_str(namespace_);
  writer.write_str(schema_location_);
  writer.write_str(auxiliary_mime_types_);
  mime_write(mp4_writer, content_type_, writer);
  TROV_END_ATOM(writer, start, this->size(mp4_writer));
  return atom_size;
}

std::size_t xml_meta_data_sample_entry_t::size(ftyp_t const& mp4_writer) const
{
  // Three empty texts give 19 bytes, and a known bit rate adds 20 to make 39. Anything added to
  // this sum must also be added to write, whose closing check uses it.
  return 16 + cstr_size(content_encoding_) + cstr_size(namespace_) +
         cstr_size(schema_location_) + btrt_size(mp4_writer, *this);
}

std::size_t xml_meta_data_sample_entry_t::write(ftyp_t const& mp4_writer,
                                                memory_writer& writer) const
{
  uint64_t const start = writer.tell();
  sample_entry_t::write(mp4_writer, writer);
  writer.write_str(content_encoding_);
  writer.write_str(namespace_);
  writer.write_str(schema_location_);
  btrt_write(mp4_writer, *this, writer);
  TROV_END_ATOM(writer, start, this->size(mp4_writer));
  return atom_size;
}

std::size_t uri_meta_sample_entry_t::size(ftyp_t const& mp4_writer) const
{
  // The smallest entry is 29 bytes: the base and a box with an empty URI. A known bit rate adds 20
  // more.
  return 16 + uri__size(mp4_writer, uri_) + btrt_size(mp4_writer, *this);
}

std::size_t uri_meta_sample_entry_t::write(ftyp_t const& mp4_writer,
                                           memory_writer& writer) const
{
  uint64_t const start = writer.tell();
  sample_entry_t::write(mp4_writer, writer);
  uri__write(mp4_writer, uri_, writer);
  btrt_write(mp4_writer, *this, writer);
  TROV_END_ATOM(writer, start, this->size(mp4_writer));
  return atom_size;
}

std::size_t adobe_mux_hint_sample_entry_t::size(ftyp_t const& mp4_writer) const
{
  // 22 is the base plus three 16-bit fields. With two hint entries the total is 22 + 19 = 41
  // bytes.
  return 22 + amhp_size(mp4_writer, amhp_entries_);
}

std::size_t adobe_mux_hint_sample_entry_t::write(ftyp_t const& mp4_writer,
                                                 memory_writer& writer) const
{
  uint64_t const start = writer.tell();
  sample_entry_t::write(mp4_writer, writer);
  writer.write_u16(hint_track_version_);
  writer.write_u16(highest_compatible_version_);
  writer.write_u16(max_packet_size_);
  amhp_write(mp4_writer, amhp_entries_, writer);
  TROV_END_ATOM(writer, start, this->size(mp4_writer));
  return atom_size;
}

std::size_t unknown_sample_entry_t::size(ftyp_t const& /* mp4_writer */) const
{
  // data_ holds what follows the 16-byte base and is written back unchanged. It must not contain
  // the base itself, which sample_entry_t::write produces.
  return 16 + data_.size();
}

std::size_t unknown_sample_entry_t::write(ftyp_t const& mp4_writer,
                                          memory_writer& writer) const
{
  uint64_t const start = writer.tell();
  sample_entry_t::write(mp4_writer, writer);
  writer.write_vector(data_);
  TROV_END_ATOM(writer, start, this->size(mp4_writer));
  return atom_size;
}

} // namespace trov
