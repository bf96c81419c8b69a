/*
 * Fills a sample entry object from the bytes of one stsd child box. stsd_parse_entry creates the
 * entry and picks a parser by its dynamic type. Except for 3GPP text, which ends after its fixed
 * fields, the parser then lays a sample_description_i view over the child boxes that follow and
 * hands it to stsd_parse_common. Video and audio next choose a codec box by the entry's original
 * fourcc, with the sinf boxes already stored. A configuration written inline ahead of the child
 * boxes is cut out first, so the view does not take it for a box.
 */
#include "mp4/entry/mp4_stsd_parse.h"

#include "codec/aac_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "mp4/mp4_views_stsd.h"

#include <cstring>

namespace trov {

namespace {

constexpr uint32_t fourcc_encv = make_fourcc("encv");
constexpr uint32_t fourcc_enca = make_fourcc("enca");
constexpr uint32_t fourcc_ovc1 = make_fourcc("ovc1");
constexpr uint32_t fourcc_vc_1 = make_fourcc("vc-1");
constexpr uint32_t fourcc_owma = make_fourcc("owma");
// The trailing space is part of the code: a fourcc is four characters.
constexpr uint32_t fourcc_wma = make_fourcc("wma ");
constexpr uint32_t fourcc_sinf = make_fourcc("sinf");
constexpr uint32_t fourcc_colr = make_fourcc("colr");
constexpr uint32_t fourcc_nclx = make_fourcc("nclx");
constexpr uint32_t fourcc_esds = make_fourcc("esds");
constexpr uint32_t FOURCC_wvtt = make_fourcc("wvtt");
constexpr uint32_t FOURCC_urim = make_fourcc("urim");

// Descriptor tags of ISO/IEC 14496-1.
constexpr uint8_t MP4_ELEMENTARY_STREAM_DESCRIPTOR_TAG = 3;
constexpr uint8_t MP4_DECODER_CONFIG_DESCRIPTOR_TAG = 4;
constexpr uint8_t MP4_DECODER_SPECIFIC_DESCRIPTOR_TAG = 5;

// The VisualSampleEntry fixed part, and where an inline VC-1 configuration
// starts after the 112 bytes of its header.
constexpr uint64_t visual_fixed_size = 78;
// 78 fixed bytes and the 112-byte header give 190, counted from the start of the payload.
constexpr uint64_t ovc1_config_offset = 190;

// Callers pass their own __LINE__ so that the report points at the check that failed. Being
// noreturn, it lets a function with a result fail without a return statement after the call.
[[noreturn]] void fail(trov_result code, int line, char const* where,
                       char const* condition)
{
  throw_assertion_where(code, __FILE__, line, where, condition);
}

// Copies the payload, so the vector stays valid independently of the box bytes.
std::vector<uint8_t> payload_of(box_reader::const_iterator it)
{
  box_reader::box_t const box = *it;
  uint8_t const* data = box.get_payload_data();
  return std::vector<uint8_t>(data, data + box.get_payload_size());
}

// The codec box a codec needs: its position, or a failure naming it.
box_reader::const_iterator need(box_reader::const_iterator it,
                                box_reader::const_iterator last,
                                char const* condition, char const* context)
{
  // The view marks an absent box with its end position. The context text goes into the report's
  // `where` slot and the condition text into the last one, the reverse of this function's
  // parameter order.
  if(it == last)
    fail(TROV_415, __LINE__, context, condition);
  return it;
}

// Every child of `type` from the first one the view found, in file order.
template<class F>
void for_each_child(sample_description_i const& children,
                    box_reader::const_iterator first, uint32_t type, F f)
{
  // When the view found no such box, `first` is already the end and f never runs. Boxes of other
  // types in between are skipped.
  for(box_reader::const_iterator it = first; it != children.end(); ++it)
  {
    box_reader::box_t const box = *it;
    if(box.type() == type)
      f(box);
  }
}

// The text at `p` and the position after its zero byte.
std::string read_cstring(uint8_t const*& p, uint8_t const* last)
{
  uint8_t const* const zero = find_string_end(p, last);
  std::string text(reinterpret_cast<char const*>(p),
                   reinterpret_cast<char const*>(zero));
  // Because p is a reference, successive calls read successive strings, and after the last one p
  // stands on the first child box or on the end of the payload.
  p = zero + 1;
  return text;
}

// ---------------------------------------------------------------------------
// Video helpers

void read_inline_vc1(video_sample_entry_t& entry, uint8_t const* buffer,
                     uint8_t const* ovc1_end)
{
  // Must hold before the copy below, which starts at byte 190. A range of exactly 190 bytes passes
  // and gives an empty configuration.
  if(!(ovc1_end - buffer >= static_cast<std::ptrdiff_t>(ovc1_config_offset)))
    fail(TROV_415, __LINE__, "Invalid ovc1 box", "ovc1_end - buffer >= 112");
  // The reader names the entry 'vc-1'; a protected entry keeps its own code.
  uint32_t const fourcc = entry.fourcc_;
  // Everything from byte 190 up to ovc1_end is taken, so the caller has to end the range before
  // any child boxes.
  entry.read_codec_boxes(
    fourcc_ovc1,
    std::vector<uint8_t>(buffer + ovc1_config_offset, ovc1_end));
  entry.fourcc_ = fourcc == fourcc_ovc1 ? fourcc_vc_1 : fourcc;
}

// The sinf box whose frma names ovc1 after an inline VC-1 configuration of
// an encv entry; null when there is none.
uint8_t const* find_ovc1_sinf(uint8_t const* buffer, uint64_t size)
{
  // The length of the inline configuration is not read from a field here, so the end is found by
  // searching byte by byte for the sinf box that follows it. The caller's size check keeps the
  // starting position inside the payload.
  uint8_t const* const last = buffer + size;
  // p points at the sinf type, four bytes into the sinf box.
  for(uint8_t const* p = buffer + ovc1_config_offset + 4; last - p >= 16; ++p)
  {
    // With p on the sinf type, the frma box's size is at p + 4, its type at p + 8 and the format
    // it names at p + 12. Requiring all three codes makes a chance match within configuration
    // bytes unlikely.
    if(read_32(p) == fourcc_sinf && read_32(p + 8) == make_fourcc("frma") &&
       read_32(p + 12) == fourcc_ovc1)
      return p - 4;
  }
  return nullptr;
}

// The configuration an esds box gives; an esds without one (an
// ES_Descriptor of its fixed fields only) leaves the entry without.
template<class Entry>
void read_esds_config(Entry& entry, uint32_t codec, box_reader::box_t const& esds)
{
  std::vector<uint8_t> const config =
    stsd_parse_esds(entry, esds.get_payload_data(), esds.get_payload_size());
  // An empty result can still have set the entry's buffer size and bitrates, for example for an
  // mp4v esds without a DecoderSpecificInfo.
  if(!config.empty())
    entry.read_codec_boxes(codec, config);
}

// Selects the configuration box by original fourcc, so a protected entry is handled like its clear
// counterpart. A codec that no branch names is left without a configuration and does not fail.
void read_video_codec(video_sample_entry_t& entry,
                      sample_description_i const& sd)
{
  uint32_t const codec = entry.get_original_fourcc();
  box_reader::const_iterator const last = sd.end();
  // These lookups are lambdas so that a box is demanded only in the branch that needs it;
  // evaluated up front, an AV1 entry would fail for lack of an avcC.
  auto const avcC = [&] {
    return need(sd.avcC_, last, "sample_description.avcC_ != last",
                "Need exactly one avcC box");
  };
  auto const hvcC = [&] {
    return need(sd.hvcC_, last, "sample_description.hvcC_ != last",
                "Need exactly one hvcC box");
  };
  auto const dvcC = [&] {
    return need(sd.dvcC_, last, "sample_description.dvcC_ != last",
                "Need exactly one dvcC box");
  };

  if(codec == make_fourcc("av01"))
    entry.read_codec_boxes(codec, payload_of(need(sd.av1C_, last,
                                                  "sample_description.av1C_ != last",
                                                  "Need exactly one av1C box")));
  else if(codec == make_fourcc("avc1") || codec == make_fourcc("avc3"))
    entry.read_codec_boxes(codec, payload_of(avcC()));
  else if(codec == make_fourcc("dva1") || codec == make_fourcc("dvav"))
  {
    // Both boxes are located before either is read, so a missing dvcC fails before the entry takes
    // the AVC configuration. The base layer is read under avc1, not under the entry's own code.
    box_reader::const_iterator const avc = avcC();
    box_reader::const_iterator const dv = dvcC();
    entry.read_codec_boxes(make_fourcc("avc1"), payload_of(avc));
    entry.read_dolby_vision_config(payload_of(dv));
  }
  else if(codec == make_fourcc("dvh1") || codec == make_fourcc("dvhe"))
  {
    // As for AVC, both boxes must be present before the entry changes, and the base layer is read
    // under hvc1. Here the Dolby Vision configuration is read ahead of it.
    box_reader::const_iterator const hvc = hvcC();
    box_reader::const_iterator const dv = dvcC();
    entry.read_dolby_vision_config(payload_of(dv));
    entry.read_codec_boxes(make_fourcc("hvc1"), payload_of(hvc));
  }
  else if(codec == make_fourcc("hev1") || codec == make_fourcc("hvc1"))
    entry.read_codec_boxes(codec, payload_of(hvcC()));
  else if(codec == make_fourcc("mp4v"))
  {
    // The esds payload wraps its configuration in descriptors, so it goes through read_esds_config
    // instead of being passed on whole.
    box_reader::box_t const esds = *need(sd.esds_, last,
                                         "sample_description.esds_ != last",
                                         "Need exactly one esds box");
    read_esds_config(entry, codec, esds);
  }
  else if(codec == fourcc_vc_1)
    entry.read_codec_boxes(codec, payload_of(need(sd.dvc1_, last,
                                                  "sample_description.dvc1_ != last",
                                                  "Need exactly one dvc1 box")));
  else if(codec == make_fourcc("vp08") || codec == make_fourcc("vp09") ||
          codec == make_fourcc("vp10"))
    entry.read_codec_boxes(codec, payload_of(need(sd.vpcC_, last,
                                                  "sample_description.vpcC_ != last",
                                                  "Need exactly one vpcC box")));
}

void read_pasp(video_sample_entry_t& entry, box_reader::box_t const& box)
{
  uint8_t const* const data = box.get_payload_data();
  uint64_t const size_ = box.get_payload_size();
  // Two 32-bit values, horizontal then vertical spacing, take 8 bytes.
  if(!(size_ >= 8))
    fail(TROV_415, __LINE__, "trov::pasp_i::pasp_i",
         "size_ >= 8 && \"Invalid pasp box\"");
  uint32_t const sarx = read_32(data);
  // Neither side of the ratio may be zero. A box with 4 and 3 gives the ratio 4:3, while 4 and 0
  // is refused.
  if(!sarx)
    fail(TROV_415, __LINE__, "trov::pasp_i::get_hspacing",
         "sarx && \"Invalid sample-aspect-ratio\"");
  uint32_t const sary = read_32(data + 4);
  if(!sary)
    fail(TROV_415, __LINE__, "trov::pasp_i::get_vspacing",
         "sary && \"Invalid sample-aspect-ratio\"");
  entry.pixel_aspect_ratio_ = frac32_t(sarx, sary);
}

void read_colr(video_sample_entry_t& entry, box_reader::box_t const& box)
{
  uint8_t const* const data = box.get_payload_data();
  uint64_t const size_ = box.get_payload_size();
  if(!(size_ >= 4))
    fail(TROV_415, __LINE__, "trov::colr_i::colr_i",
         "size_ >= 4 && \"Invalid colr box\"");
  uint32_t const colour_type = read_32(data);
  // Colour boxes of other types, such as ICC profiles, are skipped without an error and leave the
  // entry's colour fields as they were.
  if(colour_type != fourcc_nclx)
    return;
  // The nclx fields end with the full-range byte at 10.
  if(!(size_ >= 11))
    fail(TROV_415, __LINE__, "trov::colr_i::colr_i",
         "size_ >= 11 && \"Invalid nclx colr box\"");
  // With several nclx boxes the last one wins, since each call overwrites the same fields.
  entry.colr_.colour_type_ = colour_type;
  entry.colr_.colour_primaries_ = read_16(data + 4);
  entry.colr_.transfer_characteristics_ = read_16(data + 6);
  entry.colr_.matrix_coefficients_ = read_16(data + 8);
  // The flag is the top bit of the byte; the low seven bits are ignored.
  entry.colr_.full_range_flag_ = (data[10] & 0x80) != 0;
}

// ---------------------------------------------------------------------------
// Audio helpers

// The first byte of the child boxes of an AudioSampleEntry payload.
uint64_t audio_children_offset(uint8_t const* buffer, uint64_t size,
                               uint32_t stsd_version)
{
  // 28 is the size of the plain fixed part. The caller must have checked that the payload is at
  // least that long, because the sound version is read below without another check.
  uint64_t offset = 28;
  // A QuickTime sound description says its own version in a version-0
  // stsd; its extra fields come before the child boxes.
  if(stsd_version != 0)
    return offset;
  // Version 1 adds 16 bytes, giving 44. Version 2 states its own structure size: 72, less the
  // 8-byte box header, gives 64. Any other value keeps 28.
  uint16_t const sound_version = read_16(buffer + 8);
  if(sound_version == 1)
    offset = 44;
  else if(sound_version == 2)
  {
    // Counts from the start of the box, header included.
    uint64_t const struct_size = size >= 32 ? read_32(buffer + 28) : 0;
    // A size below 8 becomes 0 instead of wrapping around in the unsigned subtraction, and 0 then
    // fails the range check below.
    offset = struct_size >= 8 ? struct_size - 8 : 0;
  }
  // The lower bound stops a version 2 size from pointing back into the fixed fields, the upper one
  // stops children from starting past the payload. An offset equal to size is accepted and means
  // no child boxes.
  if(!(offset >= 28 && offset <= size))
    fail(TROV_415, __LINE__,
         "Sound description child boxes outside the AudioSampleEntry box",
         "offset >= 28 && offset <= size");
  return offset;
}

// The length of an inline WAVEFORMATEX at `p` (18 bytes and its extra
// data), which must lie in [p, last).
uint64_t waveformatex_size(uint8_t const* p, uint8_t const* last)
{
  // The extra-data length is the little-endian 16-bit value at offset 16, unlike the big-endian
  // box fields. Bytes 36 and 0 there give 18 + 36 = 54. With fewer than 18 bytes left it is not
  // read at all and the check fails.
  uint64_t const left = static_cast<uint64_t>(last - p);
  uint64_t const private_size =
    left >= 18 ? static_cast<uint64_t>(p[16] | p[17] << 8) : 0;
  if(!(left >= 18 && 18 + private_size <= left))
    fail(TROV_415, __LINE__, "Invalid wfex box",
         "buffer + 18 + private_size <= buffer + size - 28");
  return 18 + private_size;
}

// Works like read_video_codec for audio. inline_wfex is null unless the caller cut a WAVEFORMATEX
// out of the entry, and it is consulted only for the WMA codec. An unlisted codec gets no
// configuration.
void read_audio_codec(audio_sample_entry_t& entry,
                      sample_description_i const& sd,
                      std::vector<uint8_t> const* inline_wfex)
{
  uint32_t const codec = entry.get_original_fourcc();
  box_reader::const_iterator const last = sd.end();
  if(codec == make_fourcc("ac-3"))
    entry.read_codec_boxes(codec, payload_of(need(sd.dac3_, last,
                                                  "sample_description.dac3_ != last",
                                                  "Need exactly one dac3 box")));
  else if(codec == make_fourcc("ec-3"))
    entry.read_codec_boxes(codec, payload_of(need(sd.dec3_, last,
                                                  "sample_description.dec3_ != last",
                                                  "Need exactly one dec3 box")));
  else if(codec == make_fourcc("dts+") || codec == make_fourcc("dts-") ||
          codec == make_fourcc("dtsc") || codec == make_fourcc("dtse") ||
          codec == make_fourcc("dtsh") || codec == make_fourcc("dtsl"))
    entry.read_codec_boxes(codec, payload_of(need(sd.ddts_, last,
                                                  "sample_description.ddts_ != last",
                                                  "Need exactly one ddts box")));
  else if(codec == make_fourcc("dtsx"))
    entry.read_codec_boxes(codec, payload_of(need(sd.udts_, last,
                                                  "sample_description.udts_ != last",
                                                  "Need exactly one udts box")));
  else if(codec == make_fourcc("mp4a"))
  {
    box_reader::box_t esds;
    // A wave box takes precedence: once one is present, an esds directly under the entry is not
    // consulted.
    if(sd.wave_ != last)
    {
      // QuickTime puts the esds inside a wave box.
      uint32_t has_esds = 0;
      // Counting instead of stopping at the first match lets both none and duplicates be refused
      // below.
      for(box_reader::box_t const child : box_reader(*sd.wave_))
      {
        if(child.type() == fourcc_esds)
        {
          ++has_esds;
          esds = child;
        }
      }
      if(!(has_esds == 1))
        fail(TROV_415, __LINE__, "Need exactly one esds box", "has_esds == 1");
    }
    else
      esds = *need(sd.esds_, last, "sample_description.esds_ != last",
                   "Need exactly one esds box");
    read_esds_config(entry, codec, esds);
  }
  else if(codec == fourcc_wma)
  {
    // The inline structure replaces the wfex box, which is then not required.
    if(inline_wfex != nullptr)
      entry.read_codec_boxes(codec, *inline_wfex);
    else
      entry.read_codec_boxes(codec, payload_of(need(sd.wfex_, last,
                                                    "sample_description.wfex_ != last",
                                                    "Need exactly one wfex box")));
  }
}

// ---------------------------------------------------------------------------
// esds descriptors

struct descriptor_t
{
  // A view of one descriptor: data_ points into the esds payload and owns nothing, so it is valid
  // only as long as those bytes are.
  uint8_t tag_;
  uint8_t const* data_;
  uint32_t size_;
};

// The descriptor at `p`: a tag, a length of 1 to 4 bytes of 7 bits each and
// that many bytes, all inside [p, last).
descriptor_t read_descriptor(uint8_t const* p, uint8_t const* last)
{
  // The tag and at least one length byte.
  if(!(last - p >= 2))
    fail(TROV_415, __LINE__, "Invalid esds box", "descriptor header in esds");
  descriptor_t d{*p++, nullptr, 0};
  // Each byte adds seven bits, most significant first, and a set top bit announces another byte.
  // 0x81 0x02 gives 1 << 7 | 2 = 130, and the padded form 0x80 0x80 0x80 0x05 gives 5. Four bytes
  // yield at most 28 bits, so size_ cannot overflow.
  for(int i = 0; i != 4; ++i)
  {
    if(p == last)
      fail(TROV_415, __LINE__, "Invalid esds box", "descriptor length in esds");
    uint8_t const b = *p++;
    d.size_ = d.size_ << 7 | (b & 0x7f);
    if((b & 0x80) == 0)
      break;
  }
  // p is now past the length bytes, so the content is measured against what really remains. A zero
  // size passes.
  if(!(d.size_ <= static_cast<uint64_t>(last - p)))
    fail(TROV_415, __LINE__, "Invalid esds box",
         "descriptor.size <= bytes left in esds");
  d.data_ = p;
  return d;
}

// The object type of an AudioSpecificConfig for an objectTypeIndication;
// 0 when there is none.
uint32_t object_type_of(uint8_t object_type_indication)
{
  // By the MPEG-4 tables, result 2 is AAC LC, 1 is AAC Main, 3 is AAC SSR and 34 is Layer 3. The
  // caller takes 0 as a sign not to build a configuration.
  switch(object_type_indication)
  {
  case 0x40:
  case 0x67:
    return 2;
  case 0x66:
    return 1;
  case 0x68:
    return 3;
  case 0x69:
  case 0x6B:
    return 34;
  default:
    return 0;
  }
}

// In the MPEG-4 table configuration 7 means eight channels, so 8 becomes 7; other counts pass
// through unchanged, for example 2 for stereo.
uint32_t channel_configuration_of(uint32_t channel_count)
{
  return channel_count == 8 ? 7 : channel_count;
}

} // namespace

// ---------------------------------------------------------------------------
// Entry

std::shared_ptr<sample_entry_t> stsd_parse_entry(uint32_t stsd_version,
                                                 box_reader::box_t const& box,
                                                 uint32_t handler_type)
{
  std::shared_ptr<sample_entry_t> entry =
    create_sample_entry(handler_type, box.type());
  uint8_t const* const buffer = box.get_payload_data();
  uint64_t const size = box.get_payload_size();
  // Covers the six reserved bytes and the index read next. The text, subtitle and metadata parsers
  // rely on this check when they step over 8 bytes.
  TROV_ASSERT_WHERE(TROV_415, size >= 8, "Invalid SampleEntry box");

  uint32_t const data_reference_index = read_16(buffer + 6);
  entry->data_reference_index_ = data_reference_index == 0 ? 1 : data_reference_index;

  // The factory has already chosen the class, so the dynamic type, not the fourcc, decides which
  // parser runs. Both text classes share one parser, which tells them apart itself.
  sample_entry_t* const e = entry.get();
  if(auto* video = dynamic_cast<video_sample_entry_t*>(e))
    stsd_parse_video(*video, buffer, size);
  else if(auto* audio = dynamic_cast<audio_sample_entry_t*>(e))
    stsd_parse_audio(*audio, buffer, size, stsd_version);
  else if(dynamic_cast<plain_text_sample_entry_t*>(e) != nullptr ||
          dynamic_cast<text_sample_entry_t*>(e) != nullptr)
    stsd_parse_text(*e, buffer, size);
  else if(auto* subt = dynamic_cast<subtitle_sample_entry_t*>(e))
    stsd_parse_subt(*subt, buffer, size);
  else if(auto* meta = dynamic_cast<meta_data_sample_entry_t*>(e))
    stsd_parse_meta(*meta, buffer, size);
  else if(auto* unknown = dynamic_cast<unknown_sample_entry_t*>(e))
    unknown->data_.assign(buffer + 8, buffer + size);
  // An unknown entry has kept its raw bytes after the first 8, which may be none. A class that no
  // cast matches comes back with only its data reference index set.
  return entry;
}

// ---------------------------------------------------------------------------
// Video

void stsd_parse_video(video_sample_entry_t& entry, uint8_t const* buffer,
                      uint64_t size)
{
  // Every fixed offset up to the depth at 74 lies within these 78 bytes, so the reads below need
  // no checks of their own.
  TROV_ASSERT_WHERE(TROV_415, size >= 78, "Invalid VisualSampleEntry box");
  entry.width_ = read_16(buffer + 24);
  entry.height_ = read_16(buffer + 26);
  entry.horizresolution_ = read_32(buffer + 28);
  entry.vertresolution_ = read_32(buffer + 32);
  entry.frame_count_ = read_16(buffer + 40);
  // The name's count byte and at most 31 characters fill a 32-byte field.
  uint8_t const compressor_name_size = buffer[42];
  // The count byte at 42 and 31 characters end at 74, where the depth begins; a larger count would
  // take bytes of the next fields into the name.
  TROV_ASSERT_WHERE(TROV_415, compressor_name_size <= 31,
                    "Invalid compressor name in VisualSampleEntry box");
  entry.compressorname_.assign(reinterpret_cast<char const*>(buffer + 43),
                               compressor_name_size);
  entry.depth_ = read_16(buffer + 74);

  uint8_t const* const last = buffer + size;
  uint8_t const* children = buffer + visual_fixed_size;
  bool inline_vc1 = false;
  if(entry.fourcc_ == fourcc_ovc1)
  {
    read_inline_vc1(entry, buffer, last);
    // The configuration runs to the end of the payload, so the view below is empty and finds no
    // pasp, colr or sinf.
    children = last;
    inline_vc1 = true;
  }
  else if(entry.fourcc_ == fourcc_encv && size >= 206)
  {
    // Without a matching sinf the entry is treated as an ordinary protected one, whose children
    // start at byte 78.
    if(uint8_t const* const sinf = find_ovc1_sinf(buffer, size))
    {
      read_inline_vc1(entry, buffer, sinf);
      // The view starts on the sinf itself, so that stsd_parse_common still collects it.
      children = sinf;
      inline_vc1 = true;
    }
  }

  sample_description_i const sd(children, last);
  // Has to precede read_video_codec: the sinf list is then filled when the original fourcc is
  // asked for.
  stsd_parse_common(entry, sd);
  // An inline VC-1 configuration takes the place of the dvc1 box.
  if(!inline_vc1)
    read_video_codec(entry, sd);
  if(sd.pasp_ != sd.end())
    read_pasp(entry, *sd.pasp_);
  // An entry may carry several colr boxes, so all are visited and not just the first.
  for_each_child(sd, sd.colr_, fourcc_colr,
                 [&](box_reader::box_t const& box) { read_colr(entry, box); });
}

// ---------------------------------------------------------------------------
// Audio

void stsd_parse_audio(audio_sample_entry_t& entry, uint8_t const* buffer,
                      uint64_t size, uint32_t stsd_version)
{
  // Also the precondition of audio_children_offset, which reads the sound version at byte 8.
  TROV_ASSERT_WHERE(TROV_415, size >= 28, "Invalid AudioSampleEntry box");
  entry.channel_count_ = read_16(buffer + 16);
  entry.sample_size_ = read_16(buffer + 18);
  // The rate is a 16.16 fixed-point number, and only its integer half is read: 0xBB800000 gives
  // 0xBB80, which is 48000.
  entry.samplerate_ = read_16(buffer + 24);

  uint8_t const* const last = buffer + size;
  uint8_t const* children = buffer + audio_children_offset(buffer, size, stsd_version);

  std::vector<uint8_t> wfex;
  // True for an owma entry, and for an enca entry whose children would begin with the
  // little-endian format tag 0x0162. Read as a box, the bytes 62 01 would start a big-endian size
  // of over 1.6 billion, so an ordinary child box is not mistaken for the structure.
  bool inline_wfex = false;
  if(entry.fourcc_ == fourcc_owma)
  {
    // Renamed before the codec lookup, where the branch for this codec tests the `wma ` code.
    entry.fourcc_ = fourcc_wma;
    inline_wfex = true;
  }
  else if(entry.fourcc_ == fourcc_enca && size > 30 && last - children >= 2)
    inline_wfex = (children[0] | children[1] << 8) == 0x0162;
  if(inline_wfex)
  {
    uint64_t const n = waveformatex_size(children, last);
    wfex.assign(children, children + n);
    // Steps over the structure so that the view begins at the first child box after it.
    children += n;
  }

  sample_description_i const sd(children, last);
  stsd_parse_common(entry, sd);
  // The pointer refers to the local vector, which outlives the call.
  read_audio_codec(entry, sd, inline_wfex ? &wfex : nullptr);
  // Child boxes the view did not recognise are kept with the entry.
  entry.other_boxes_ = sd.unknown_boxes_;
}

// ---------------------------------------------------------------------------
// Text, subtitles, metadata

void stsd_parse_text(sample_entry_t& entry, uint8_t const* buffer,
                     uint64_t size)
{
  uint8_t const* const last = buffer + size;
  if(auto* tx3g = dynamic_cast<text_sample_entry_t*>(&entry))
  {
    // The 30 bytes are the display flags, two justifications, background colour, text box and the
    // style record, whose last field ends at p + 30.
    TROV_ASSERT_WHERE(TROV_415, size >= 8 + 30, "Invalid TextSampleEntry box");
    uint8_t const* p = buffer + 8;
    tx3g->display_flags_ = read_32(p);
    // Justifications are signed, so a byte of 0xFF reads as -1. The box coordinates below are
    // signed for the same reason.
    tx3g->horizontal_justification_ = static_cast<int8_t>(p[4]);
    tx3g->vertical_justification_ = static_cast<int8_t>(p[5]);
    std::memcpy(tx3g->background_color_rgba_, p + 6, 4);
    tx3g->box_top_ = static_cast<int16_t>(read_16(p + 10));
    tx3g->box_left_ = static_cast<int16_t>(read_16(p + 12));
    tx3g->box_bottom_ = static_cast<int16_t>(read_16(p + 14));
    tx3g->box_right_ = static_cast<int16_t>(read_16(p + 16));
    tx3g->start_char_ = read_16(p + 18);
    tx3g->end_char_ = read_16(p + 20);
    tx3g->font_id_ = read_16(p + 22);
    tx3g->face_style_flags_ = p[24];
    tx3g->font_size_ = p[25];
    std::memcpy(tx3g->text_color_rgba_, p + 26, 4);
    return;
  }

  // The reference form throws std::bad_cast if the entry is neither kind of text entry.
  auto& plain_text_sample_entry = dynamic_cast<plain_text_sample_entry_t&>(entry);
  uint8_t const* children = buffer + 8;
  if(auto* stxt = dynamic_cast<simple_text_sample_entry_t*>(&entry))
  {
    // Two strings need at least their two zero bytes.
    TROV_ASSERT_WHERE(TROV_415, size >= 8 + 2, "Invalid SimpleTextSampleEntry box");
    stxt->content_encoding_ = read_cstring(children, last);
    stxt->mime_format_ = read_cstring(children, last);
  }
  // For entries without leading strings the children start right after the 8 common bytes.
  sample_description_i const sd(children, last);
  stsd_parse_common(entry, sd);
  if(sd.vttC_ != sd.end())
  {
    // A vttC box is accepted only in a wvtt entry, which the cast below depends on.
    TROV_ASSERT(plain_text_sample_entry.fourcc_ == FOURCC_wvtt);
    auto& wvtt = dynamic_cast<wvtt_sample_entry_t&>(entry);
    wvtt.config_ = boxstring_i(*sd.vttC_).get_string();
  }
}

void stsd_parse_subt(subtitle_sample_entry_t& entry, uint8_t const* buffer,
                     uint64_t size)
{
  uint8_t const* const last = buffer + size;
  uint8_t const* children = buffer + 8;
  // Kept beyond the branch because the mime box is looked at only for this class.
  auto* stpp = dynamic_cast<xml_subtitle_sample_entry_t*>(&entry);
  if(stpp != nullptr)
  {
    // Three strings, each at least its zero byte.
    TROV_ASSERT_WHERE(TROV_415, size >= 8 + 3, "Invalid XMLSubtitleSampleEntry box");
    stpp->namespace_ = read_cstring(children, last);
    stpp->schema_location_ = read_cstring(children, last);
    stpp->auxiliary_mime_types_ = read_cstring(children, last);
  }
  else if(auto* sbtt = dynamic_cast<text_subtitle_sample_entry_t*>(&entry))
  {
    TROV_ASSERT_WHERE(TROV_415, size >= 8 + 2, "Invalid TextSubtitleSampleEntry box");
    sbtt->content_encoding_ = read_cstring(children, last);
    sbtt->mime_format_ = read_cstring(children, last);
  }
  else
    TROV_ASSERT(!"Unknown fourcc");

  sample_description_i const sd(children, last);
  // Runs after the strings are consumed, since the child boxes start where the last string ended.
  stsd_parse_common(entry, sd);
  if(stpp != nullptr && sd.mime_ != sd.end())
  {
    box_reader::box_t const mime = *sd.mime_;
    uint64_t const size_ = mime.get_payload_size();
    // Four bytes of version and flags come before the text, which needs at least one byte of its
    // own.
    if(!(size_ >= 5))
      fail(TROV_415, __LINE__, "trov::mime_i::mime_i",
           "size_ >= 5 && \"Invalid mime box\"");
    uint8_t const* const data = mime.get_payload_data();
    stpp->content_type_ = read_string(data + 4, data + size_);
  }
}

void stsd_parse_meta(meta_data_sample_entry_t& entry, uint8_t const* buffer,
                     uint64_t size)
{
  uint8_t const* const last = buffer + size;
  uint8_t const* children = buffer + 8;
  if(auto* metx = dynamic_cast<xml_meta_data_sample_entry_t*>(&entry))
  {
    std::string* const fields[] = {&metx->content_encoding_, &metx->namespace_,
                                   &metx->schema_location_};
    for(std::string* field : fields)
    {
      // A payload that ends early leaves the remaining strings untouched instead of failing.
      if(children < last)
        *field = read_cstring(children, last);
    }
  }
  else if(dynamic_cast<uri_meta_sample_entry_t*>(&entry) == nullptr)
    TROV_ASSERT(!"Unknown fourcc");

  sample_description_i const sd(children, last);
  stsd_parse_common(entry, sd);
  if(sd.uri_ != sd.end())
  {
    meta_data_sample_entry_t const& meta_data_sample_entry = entry;
    // A uri box is accepted only in a urim entry; the reference cast further down would throw for
    // another class.
    TROV_ASSERT(meta_data_sample_entry.fourcc_ == FOURCC_urim);
    box_reader::box_t const uri = *sd.uri_;
    uint64_t const size_ = uri.get_payload_size();
    // The same layout as the mime box: version and flags, then at least one byte of text.
    if(!(size_ >= 5))
      fail(TROV_415, __LINE__, "trov::uri__i::uri__i",
           "size_ >= 5 && \"Invalid uri_ box\"");
    uint8_t const* const data = uri.get_payload_data();
    dynamic_cast<uri_meta_sample_entry_t&>(entry).uri_ =
      read_string(data + 4, data + size_);
  }
}

// ---------------------------------------------------------------------------
// esds, common child boxes

std::vector<uint8_t> stsd_parse_esds(sample_entry_t& entry, uint8_t const* data,
                                     uint64_t size)
{
  // Version and flags (4), tag and length (2) and the three fixed ES_Descriptor bytes make 9.
  TROV_ASSERT_WHERE(TROV_415, size >= 9, "Invalid esds box");
  uint8_t const* const last = data + size;
  descriptor_t first = read_descriptor(data + 4, last);
  TROV_ASSERT_WHERE(TROV_415, first.tag_ == MP4_ELEMENTARY_STREAM_DESCRIPTOR_TAG,
                    "Missing ES_Descriptor");
  std::vector<uint8_t> result;
  // Nothing follows the fixed fields, so the entry's bitrates stay as they were, including values
  // from a btrt box.
  if(first.size_ == 3)
    return result;

  // ES_ID and the flags byte; optional fields are not expected here.
  uint8_t const* const es_last = first.data_ + first.size_;
  TROV_ASSERT_WHERE(TROV_415, first.size_ >= 3, "Invalid esds box");
  // Overwrites `first`, which is why es_last was computed beforehand. The nested descriptor is
  // bounded by its parent and not by the whole payload.
  first = read_descriptor(first.data_ + 3, es_last);
  TROV_ASSERT_WHERE(TROV_415, first.tag_ == MP4_DECODER_CONFIG_DESCRIPTOR_TAG,
                    "Missing DecoderConfigDescriptor");
  descriptor_t const& config = first;
  // Object type (1), stream type (1), buffer size (3) and two bitrates (4 each) make 13 bytes.
  TROV_ASSERT_WHERE(TROV_415, config.size_ >= 13, "Invalid DecoderConfigDescriptor");
  uint8_t const object_type_indication = config.data_[0];
  // These replace values that stsd_parse_common took from a btrt box, because the codec step runs
  // after it.
  entry.buffer_size_db_ = read_24(config.data_ + 2);
  entry.max_bitrate_ = read_32(config.data_ + 5);
  entry.avg_bitrate_ = read_32(config.data_ + 9);

  if(config.size_ > 13)
  {
    descriptor_t const specific =
      read_descriptor(config.data_ + 13, config.data_ + config.size_);
    // A descriptor with another tag is passed over, leaving the result empty.
    if(specific.tag_ == MP4_DECODER_SPECIFIC_DESCRIPTOR_TAG)
      result.assign(specific.data_, specific.data_ + specific.size_);
  }

  auto const* audio = dynamic_cast<audio_sample_entry_t const*>(&entry);
  // The fallback applies only to audio entries with a known object type. An indication of 0x40
  // with 48000 Hz and 2 channels yields a configuration for type 2, 48000 and 2. The rate and
  // channel count must therefore be set before this call.
  uint32_t const object_type = object_type_of(object_type_indication);
  if(result.empty() && audio != nullptr && object_type != 0)
    result = write_audio_specific_config(audio_specific_config_t(
      object_type, audio->samplerate_,
      channel_configuration_of(audio->channel_count_)));
  return result;
}

void stsd_parse_common(sample_entry_t& entry,
                       sample_description_i const& sample_description)
{
  // Appends in file order, so an entry protected by several schemes keeps them all.
  for_each_child(sample_description, sample_description.sinf_, fourcc_sinf,
                 [&](box_reader::box_t const& box) {
                   entry.sinfs_.emplace_back(sinf_i(box));
                 });
  if(sample_description.btrt_ != sample_description.end())
  {
    box_reader::box_t const btrt = *sample_description.btrt_;
    uint64_t const size_ = btrt.get_payload_size();
    // Three 32-bit values: buffer size, maximum and average bitrate.
    if(!(size_ >= 12))
      fail(TROV_415, __LINE__, "trov::btrt_i::btrt_i",
           "size_ >= 12 && \"Invalid btrt box\"");
    uint8_t const* const data = btrt.get_payload_data();
    entry.buffer_size_db_ = read_32(data);
    entry.max_bitrate_ = read_32(data + 4);
    entry.avg_bitrate_ = read_32(data + 8);
  }
}

} // namespace trov
