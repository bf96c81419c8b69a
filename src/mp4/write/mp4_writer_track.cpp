/*
 * Serializes one track, from its header down to the media information, and computes the exact size
 * of each box in advance. trak_write calls the writers in file order, each opening its box,
 * writing its fields or children and closing it with the result of the matching size function.
 * Both functions of a pair derive versions and optional parts from the same helper tests, so
 * neither can be changed alone. The sample table is delegated to the stbl writers, while the
 * handler type read from the track's hdlr selects the media header. No state outlives a call.
 */
#include "mp4/write/mp4_writer_track.h"

#include "core/mp4_exception.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/write/mp4_writer_meta.h"
#include "mp4/write/mp4_writer_stbl.h"

#include <algorithm>
#include <cstdint>

namespace trov {

namespace {

// Counts the terminating zero byte as well, so an empty text still takes 1 byte and "en-GB" takes
// 6.
uint64_t cstr_size(std::string const& text)
{
  return text.size() + 1;
}

// One large value is enough to widen all three fields, since the box version covers them together.
// 4294967295 still fits version 0; 4294967296 does not.
bool needs_64_bit_times(uint64_t creation_time, uint64_t modification_time,
                        uint64_t duration)
{
  return creation_time > UINT32_MAX || modification_time > UINT32_MAX ||
         duration > UINT32_MAX;
}

// A time field of a header: 64-bit in version 1, else 32-bit.
void write_time(memory_writer& writer, bool version_1, uint64_t time)
{
  // The narrowing cast loses nothing as long as version_1 comes from needs_64_bit_times for the
  // same header.
  if(version_1)
    writer.write_u64(time);
  else
    writer.write_u32(static_cast<uint32_t>(time));
}

// ISO-639-2/T as three 5-bit letters, each minus 0x60.
uint16_t pack_language(std::string const& language)
{
  // A text of any other length, the empty one included, fails here, so the model must hold a code
  // such as "und" even for an unknown language.
  TROV_ASSERT(language.size() == 3);
  uint32_t packed = 0;
  for(char c : language)
  {
    TROV_ASSERT(c >= 'a' && c <= 'z');
    // Each letter becomes 1 to 26 and shifts the earlier ones up by 5 bits, leaving the top bit of
    // the 16 clear. "und" gives 21, 14 and 4, packed as 0x55C4.
    packed = (packed << 5) | static_cast<uint32_t>(c - 0x60);
  }
  return static_cast<uint16_t>(packed);
}

// ---------------------------------------------------------------------------
// Track header, references, edits
// ---------------------------------------------------------------------------

bool tkhd_version_1(tkhd_t const& tkhd)
{
  return needs_64_bit_times(tkhd.creation_time_, tkhd.modification_time_, tkhd.duration_);
}

uint64_t tkhd_size(ftyp_t const& /* mp4_writer */, tkhd_t const& tkhd)
{
  // Version 1 widens three time fields by 4 bytes each, hence the 12 bytes between the two sizes.
  return tkhd_version_1(tkhd) ? 104 : 92;
}

void tkhd_write(ftyp_t const& mp4_writer, tkhd_t const& tkhd, memory_writer& writer)
{
  bool const v1 = tkhd_version_1(tkhd);
  uint64_t const start = begin_full_atom(make_fourcc("tkhd"), v1 ? 1 : 0, tkhd.flags_, writer);
  write_time(writer, v1, tkhd.creation_time_);
  write_time(writer, v1, tkhd.modification_time_);
  writer.write_u32(tkhd.track_id_);
  // Reserved word between the track ID and the duration; readers find the duration by its fixed
  // position after it.
  writer.write_u32(0);
  write_time(writer, v1, tkhd.duration_);
  // Two reserved words; the zero after the volume is reserved too.
  writer.fill(8, 0);
  writer.write_u16(tkhd.layer_);
  writer.write_u16(tkhd.alternate_group_);
  writer.write_u16(static_cast<uint16_t>(tkhd.volume_));
  writer.write_u16(0);
  for(int32_t value : tkhd.matrix_)
    writer.write_u32(static_cast<uint32_t>(value));
  // Width and height are 16.16 fixed-point in the file and are not shifted here, so the model must
  // already hold them in that form: 1280 pixels as 0x05000000.
  writer.write_u32(tkhd.width_);
  writer.write_u32(tkhd.height_);
  TROV_END_ATOM(writer, start, tkhd_size(mp4_writer, tkhd));
}

using trefs_t = std::vector<track_reference_t>;

// One child of tref, typed by the reference type; an empty list still
// gives its header.
uint64_t reference_size(ftyp_t const& /* mp4_writer */, track_reference_t const& reference)
{
  return 8 + 4 * static_cast<uint64_t>(reference.track_ids_.size());
}

void reference_write(ftyp_t const& mp4_writer, track_reference_t const& reference,
                     memory_writer& writer)
{
  uint64_t const start = begin_atom(reference.reference_type_, writer);
  for(uint32_t track_id : reference.track_ids_)
    writer.write_u32(track_id);
  TROV_END_ATOM(writer, start, reference_size(mp4_writer, reference));
}

uint64_t tref_size(ftyp_t const& mp4_writer, trefs_t const& tref)
{
  // A track without references gets no tref at all, and tref_write makes the same test. One
  // reference to two tracks takes 8 + 8 + 8 = 24 bytes.
  if(tref.empty())
    return 0;
  uint64_t size = 8;
  for(track_reference_t const& reference : tref)
    size += reference_size(mp4_writer, reference);
  return size;
}

void tref_write(ftyp_t const& mp4_writer, trefs_t const& tref, memory_writer& writer)
{
  if(tref.empty())
    return;
  uint64_t const start = begin_atom(make_fourcc("tref"), writer);
  for(track_reference_t const& reference : tref)
    reference_write(mp4_writer, reference, writer);
  TROV_END_ATOM(writer, start, tref_size(mp4_writer, tref));
}

// Version 0 only when asked for and every duration and media time fits its
// 32-bit field (an empty edit's -1 included).
bool elst_version_0(edts_t const& edits)
{
  // The limits differ because the duration is unsigned and the media time signed: a media time of
  // 3000000000 would fit 32 bits unsigned, yet forces version 1. A single edit outside the limits
  // moves the whole list, as the version belongs to the box.
  return edits.compact_ &&
         std::all_of(edits.edits_.begin(), edits.edits_.end(), [](edit_t const& edit) {
           return edit.segment_duration_ <= UINT32_MAX && edit.media_time_ >= INT32_MIN &&
                  edit.media_time_ <= INT32_MAX;
         });
}

uint64_t elst_size(ftyp_t const& /* mp4_writer */, edts_t const& edits)
{
  // An entry is a duration and a media time of 4 or 8 bytes each, plus 4 bytes of rate. Two edits
  // take 16 + 24 = 40 bytes in version 0 and 56 in version 1.
  uint64_t const entry = elst_version_0(edits) ? 12 : 20;
  return 16 + entry * static_cast<uint64_t>(edits.edits_.size());
}

// Version 1 (64-bit durations and media times) unless the list asks for
// the compact form.
void elst_write(ftyp_t const& mp4_writer, edts_t const& edits, memory_writer& writer)
{
  bool const v0 = elst_version_0(edits);
  uint64_t const start = begin_full_atom(make_fourcc("elst"), v0 ? 0 : 1, 0, writer);
  writer.write_u32(static_cast<uint32_t>(edits.edits_.size()));
  for(edit_t const& edit : edits.edits_)
  {
    if(v0)
    {
      writer.write_u32(static_cast<uint32_t>(edit.segment_duration_));
      // The sign survives as two's complement: -1, which marks an empty edit, is written as
      // 0xFFFFFFFF. elst_version_0 has already checked that the value fits.
      writer.write_u32(static_cast<uint32_t>(static_cast<int32_t>(edit.media_time_)));
    }
    else
    {
      writer.write_u64(edit.segment_duration_);
      writer.write_u64(static_cast<uint64_t>(edit.media_time_));
    }
    writer.write_u16(static_cast<uint16_t>(edit.media_rate_integer_));
    writer.write_u16(static_cast<uint16_t>(edit.media_rate_fraction_));
  }
  TROV_END_ATOM(writer, start, elst_size(mp4_writer, edits));
}

uint64_t edts_size(ftyp_t const& mp4_writer, edts_t const& edts)
{
  // Without edits neither edts nor elst is written; otherwise the 8 bytes are the edts header
  // around the list.
  return edts.empty() ? 0 : 8 + elst_size(mp4_writer, edts);
}

void edts_write(ftyp_t const& mp4_writer, edts_t const& edts, memory_writer& writer)
{
  if(edts.empty())
    return;
  uint64_t const start = begin_atom(make_fourcc("edts"), writer);
  elst_write(mp4_writer, edts, writer);
  TROV_END_ATOM(writer, start, edts_size(mp4_writer, edts));
}

// ---------------------------------------------------------------------------
// Media
// ---------------------------------------------------------------------------

bool mdhd_version_1(mdhd_t const& mdhd)
{
  return needs_64_bit_times(mdhd.creation_time_, mdhd.modification_time_, mdhd.duration_);
}

uint64_t mdhd_size(ftyp_t const& /* mp4_writer */, mdhd_t const& mdhd)
{
  // As in tkhd, version 1 adds 4 bytes to each of the three times. The version is chosen per box,
  // so a track can have a version 0 tkhd and a version 1 mdhd.
  return mdhd_version_1(mdhd) ? 44 : 32;
}

void mdhd_write(ftyp_t const& mp4_writer, mdhd_t const& mdhd, memory_writer& writer)
{
  bool const v1 = mdhd_version_1(mdhd);
  uint64_t const start = begin_full_atom(make_fourcc("mdhd"), v1 ? 1 : 0, 0, writer);
  write_time(writer, v1, mdhd.creation_time_);
  write_time(writer, v1, mdhd.modification_time_);
  writer.write_u32(mdhd.timescale_);
  write_time(writer, v1, mdhd.duration_);
  // Holds just the three-letter code. A longer language tag goes into elng, which does not replace
  // this field.
  writer.write_u16(pack_language(mdhd.language_));
  writer.write_u16(0);
  TROV_END_ATOM(writer, start, mdhd_size(mp4_writer, mdhd));
}

bool has_elng(ftyp_t const& mp4_writer, mdia_t const& mdia)
{
  // Without brand 'iso9' the extended language is dropped without an error. Sizing and writing
  // both ask this function, so they drop it together.
  return mp4_writer.has_brand(make_fourcc("iso9")) && !mdia.extended_language_.empty();
}

uint64_t elng_size(ftyp_t const& /* mp4_writer */, std::string const& elng)
{
  return 12 + cstr_size(elng);
}

void elng_write(ftyp_t const& mp4_writer, std::string const& elng, memory_writer& writer)
{
  uint64_t const start = begin_full_atom(make_fourcc("elng"), 0, 0, writer);
  writer.write_str(elng);
  TROV_END_ATOM(writer, start, elng_size(mp4_writer, elng));
}

// Media headers, by handler type.
uint64_t vmhd_size(ftyp_t const& /* mp4_writer */, vmhd_t const& /* vmhd */)
{
  return 20;
}

void vmhd_write(ftyp_t const& mp4_writer, vmhd_t const& vmhd, memory_writer& writer)
{
  // The flags value of 1 is what the file format prescribes for vmhd; the other media headers here
  // use 0.
  uint64_t const start = begin_full_atom(make_fourcc("vmhd"), 0, 1, writer);
  writer.write_u16(vmhd.graphicsmode_);
  for(uint16_t colour : vmhd.opcolor_)
    writer.write_u16(colour);
  TROV_END_ATOM(writer, start, vmhd_size(mp4_writer, vmhd));
}

uint64_t smhd_size(ftyp_t const& /* mp4_writer */, smhd_t const& /* smhd */)
{
  return 16;
}

void smhd_write(ftyp_t const& mp4_writer, smhd_t const& smhd, memory_writer& writer)
{
  uint64_t const start = begin_full_atom(make_fourcc("smhd"), 0, 0, writer);
  // The balance is signed, and the cast keeps its bits. The zero after it is reserved and brings
  // the box to 16 bytes.
  writer.write_u16(static_cast<uint16_t>(smhd.balance_));
  writer.write_u16(0);
  TROV_END_ATOM(writer, start, smhd_size(mp4_writer, smhd));
}

uint64_t hmhd_size(ftyp_t const& /* mp4_writer */, hmhd_t const& /* hmhd */)
{
  return 28;
}

void hmhd_write(ftyp_t const& mp4_writer, hmhd_t const& hmhd, memory_writer& writer)
{
  uint64_t const start = begin_full_atom(make_fourcc("hmhd"), 0, 0, writer);
  writer.write_u16(hmhd.max_pdu_size_);
  writer.write_u16(hmhd.avg_pdu_size_);
  writer.write_u32(hmhd.max_bitrate_);
  writer.write_u32(hmhd.avg_bitrate_);
  // Reserved word that brings the box to its fixed 28 bytes.
  writer.write_u32(0);
  TROV_END_ATOM(writer, start, hmhd_size(mp4_writer, hmhd));
}

// sthd and nmhd: empty full boxes.
uint64_t empty_full_box_write(uint32_t type, memory_writer& writer)
{
  uint64_t const start = begin_full_atom(type, 0, 0, writer);
  // Nothing follows the full box header, so the bytes written so far are the whole box, and its
  // size can be patched in at once.
  uint64_t const atom_size = writer.tell() - start;
  patch_atom_size(writer, start, atom_size);
  return atom_size;
}

uint64_t sthd_size(ftyp_t const& /* mp4_writer */, sthd_t const& /* sthd */)
{
  return 12;
}

void sthd_write(ftyp_t const& mp4_writer, sthd_t const& sthd, memory_writer& writer)
{
  // The start is taken before the call because empty_full_box_write returns a size, not a
  // position, and TROV_END_ATOM needs the position.
  uint64_t const start = writer.tell();
  empty_full_box_write(make_fourcc("sthd"), writer);
  TROV_END_ATOM(writer, start, sthd_size(mp4_writer, sthd));
}

uint64_t nmhd_size(ftyp_t const& /* mp4_writer */)
{
  return 12;
}

void nmhd_write(ftyp_t const& mp4_writer, memory_writer& writer)
{
  uint64_t const start = writer.tell();
  empty_full_box_write(make_fourcc("nmhd"), writer);
  TROV_END_ATOM(writer, start, nmhd_size(mp4_writer));
}

// The media header of the handler; with a null writer only its size. The
// header the handler needs must be in the model (checked when sizing).
uint64_t media_header(ftyp_t const& mp4_writer, minf_t const& minf, uint32_t handler_type,
                      memory_writer* writer)
{
  // Sizing and writing share this chain of tests, so they cannot pick different headers for a
  // handler. Each branch writes first, if there is a writer, and returns the size in both cases.
  if(handler_type == fourcc::vide)
  {
    TROV_ASSERT(minf.vmhd_);
    if(writer)
      vmhd_write(mp4_writer, *minf.vmhd_, *writer);
    return vmhd_size(mp4_writer, *minf.vmhd_);
  }
  if(handler_type == fourcc::soun)
  {
    TROV_ASSERT(minf.smhd_);
    if(writer)
      smhd_write(mp4_writer, *minf.smhd_, *writer);
    return smhd_size(mp4_writer, *minf.smhd_);
  }
  if(handler_type == fourcc::hint)
  {
    TROV_ASSERT(minf.hmhd_);
    if(writer)
      hmhd_write(mp4_writer, *minf.hmhd_, *writer);
    return hmhd_size(mp4_writer, *minf.hmhd_);
  }
  if(handler_type == fourcc::subt)
  {
    TROV_ASSERT(minf.sthd_);
    if(writer)
      sthd_write(mp4_writer, *minf.sthd_, *writer);
    return sthd_size(mp4_writer, *minf.sthd_);
  }
  // Any other handler type gets the empty nmhd, which needs nothing from the model and so has no
  // assertion.
  if(writer)
    nmhd_write(mp4_writer, *writer);
  return nmhd_size(mp4_writer);
}

uint64_t minf_size(ftyp_t const& mp4_writer, minf_t const& minf, uint32_t handler_type)
{
  // The null writer asks media_header for the size alone. A model without the header its handler
  // needs already fails here, before a byte of the box is written.
  return 8 + media_header(mp4_writer, minf, handler_type, nullptr) +
         dinf_size(mp4_writer, minf.dref_) + stbl_size(mp4_writer, minf.stbl_);
}

void minf_write(ftyp_t const& mp4_writer, minf_t const& minf, uint32_t handler_type,
                memory_writer& writer)
{
  uint64_t const start = begin_atom(make_fourcc("minf"), writer);
  media_header(mp4_writer, minf, handler_type, &writer);
  dinf_write(mp4_writer, minf.dref_, writer);
  stbl_write(mp4_writer, minf.stbl_, writer);
  TROV_END_ATOM(writer, start, minf_size(mp4_writer, minf, handler_type));
}

uint64_t mdia_size(ftyp_t const& mp4_writer, mdia_t const& mdia)
{
  // The handler type is passed down from hdlr because minf does not hold it; minf_size and
  // minf_write must get the same value, or the media header would differ between them.
  return 8 + mdhd_size(mp4_writer, mdia.mdhd_) + hdlr_size(mp4_writer, mdia.hdlr_) +
         (has_elng(mp4_writer, mdia) ? elng_size(mp4_writer, mdia.extended_language_) : 0) +
         minf_size(mp4_writer, mdia.minf_, mdia.hdlr_.handler_type_);
}

void mdia_write(ftyp_t const& mp4_writer, mdia_t const& mdia, memory_writer& writer)
{
  uint64_t const start = begin_atom(make_fourcc("mdia"), writer);
  mdhd_write(mp4_writer, mdia.mdhd_, writer);
  hdlr_write(mp4_writer, mdia.hdlr_, writer);
  // elng belongs after hdlr and before minf; mdia_size adds it under the same test.
  if(has_elng(mp4_writer, mdia))
    elng_write(mp4_writer, mdia.extended_language_, writer);
  minf_write(mp4_writer, mdia.minf_, mdia.hdlr_.handler_type_, writer);
  TROV_END_ATOM(writer, start, mdia_size(mp4_writer, mdia));
}

// ---------------------------------------------------------------------------
// User data
// ---------------------------------------------------------------------------

uint64_t cprt_size(ftyp_t const& /* mp4_writer */, cprt_t const& cprt)
{
  // 12 bytes of full box header and 2 of packed language come before the text, so the notice "abc"
  // takes 14 + 4 = 18 bytes.
  return 14 + cstr_size(cprt.notice_);
}

void cprt_write(ftyp_t const& mp4_writer, cprt_t const& cprt, memory_writer& writer)
{
  uint64_t const start = begin_full_atom(make_fourcc("cprt"), 0, 0, writer);
  writer.write_u16(pack_language(cprt.language_));
  writer.write_str(cprt.notice_);
  TROV_END_ATOM(writer, start, cprt_size(mp4_writer, cprt));
}

uint64_t kind_size(ftyp_t const& /* mp4_writer */, scheme_id_value_pair_t const& kind)
{
  // Both texts carry their own terminator, so an empty value still takes 1 byte and a reader can
  // tell where each text ends.
  return 12 + cstr_size(kind.scheme_id_uri) + cstr_size(kind.value);
}

void kind_write(ftyp_t const& mp4_writer, scheme_id_value_pair_t const& kind,
                memory_writer& writer)
{
  uint64_t const start = begin_full_atom(make_fourcc("kind"), 0, 0, writer);
  writer.write_str(kind.scheme_id_uri);
  writer.write_str(kind.value);
  TROV_END_ATOM(writer, start, kind_size(mp4_writer, kind));
}

// Flash players do not know kind boxes.
bool with_kinds(ftyp_t const& mp4_writer)
{
  return !mp4_writer.has_brand(make_fourcc("f4v "));
}

uint64_t udta_size(ftyp_t const& mp4_writer, udta_t const& udta)
{
  // Starts from the bare box header, so a result of exactly 8 means that there is nothing to write
  // inside.
  uint64_t size = 8;
  for(cprt_t const& cprt : udta.cprts_)
    size += cprt_size(mp4_writer, cprt);
  if(with_kinds(mp4_writer))
  {
    for(scheme_id_value_pair_t const& kind : udta.kinds_)
      size += kind_size(mp4_writer, kind);
  }
  return size;
}

void udta_write(ftyp_t const& mp4_writer, udta_t const& udta, memory_writer& writer)
{
  uint64_t const start = begin_atom(make_fourcc("udta"), writer);
  for(cprt_t const& cprt : udta.cprts_)
    cprt_write(mp4_writer, cprt, writer);
  // Has to repeat the brand test of udta_size; kinds written without being counted would make the
  // box longer than its stated size.
  if(with_kinds(mp4_writer))
  {
    for(scheme_id_value_pair_t const& kind : udta.kinds_)
      kind_write(mp4_writer, kind, writer);
  }
  TROV_END_ATOM(writer, start, udta_size(mp4_writer, udta));
}

uint64_t optional_udta_size(ftyp_t const& mp4_writer, udta_t const& udta)
{
  // Every child takes more than 8 bytes itself, so comparing with the header size finds an empty
  // box without repeating the brand test. A track with kinds but no notice gives 8 under brand
  // 'f4v ', and so 0 here.
  uint64_t const size = udta_size(mp4_writer, udta);
  return size > 8 ? size : 0;
}

} // namespace

uint64_t trak_size(ftyp_t const& mp4_writer, trak_t const& trak)
{
  // The leading 8 is the trak header. References, edits and user data add 0 when they are left
  // out.
  return 8 + tkhd_size(mp4_writer, trak.tkhd_) + tref_size(mp4_writer, trak.trefs_) +
         edts_size(mp4_writer, trak.edts_) + mdia_size(mp4_writer, trak.mdia_) +
         optional_udta_size(mp4_writer, trak.udta_);
}

uint64_t trak_write(ftyp_t const& mp4_writer, trak_t const& trak,
                    memory_writer& writer)
{
  uint64_t const start = begin_atom(make_fourcc("trak"), writer);
  tkhd_write(mp4_writer, trak.tkhd_, writer);
  tref_write(mp4_writer, trak.trefs_, writer);
  edts_write(mp4_writer, trak.edts_, writer);
  mdia_write(mp4_writer, trak.mdia_, writer);
  // udta_write always writes at least its header, while tref_write and edts_write return early on
  // their own. Without this test a track with no user data would get an empty udta that trak_size
  // does not count.
  if(optional_udta_size(mp4_writer, trak.udta_) != 0)
    udta_write(mp4_writer, trak.udta_, writer);
  TROV_END_ATOM(writer, start, trak_size(mp4_writer, trak));
  return atom_size;
}

} // namespace trov
