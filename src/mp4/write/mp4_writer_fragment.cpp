/*
 * Computes the size of a movie fragment header (moof) and writes it, from the moof down through
 * each traf to its runs and side boxes. The brands in the ftyp decide what a traf contains: iso6
 * adds tfdt and the saiz, saio and senc group, piff adds its own senc form and governs the trun
 * version, ccff allows trik, and isml allows tfxd and tfrf. Every size function repeats the
 * conditions of its write function, and the result is handed to TROV_END_ATOM when the box is
 * closed, so the two must be edited as a pair. moof_write needs a writer still at position 0.
 */
#include "mp4/write/mp4_writer_fragment.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "mp4/entry/mp4_writer_protection.h"
#include "mp4/mp4_views_fragment.h"
#include "mp4/write/mp4_writer_meta.h"
#include "mp4/write/mp4_writer_stbl.h"

#include <algorithm>
#include <bitset>

namespace trov {

namespace {

bool has_iso6(ftyp_t const& mp4_writer)
{
  return mp4_writer.has_brand(make_fourcc("iso6"));
}

bool has_piff(ftyp_t const& mp4_writer)
{
  return mp4_writer.has_brand(make_fourcc("piff"));
}

bool has_isml(ftyp_t const& mp4_writer)
{
  return mp4_writer.has_brand(make_fourcc("isml"));
}

bool has_ccff(ftyp_t const& mp4_writer)
{
  return mp4_writer.has_brand(make_fourcc("ccff"));
}

// A 24-bit flags field of the model must fit its field, or the box would
// say something else than the model.
void check_flags_fit(uint32_t flags)
{
  TROV_ASSERT(flags <= 0xFFFFFF);
}

void write_uuid(memory_writer& writer, uint128_t const& user_type)
{
  // High half first, which puts the 16 bytes in the order in which the UUID is read.
  writer.write_u64(user_type.high_);
  writer.write_u64(user_type.low_);
}

// ---------------------------------------------------------------------------
// mfhd
// ---------------------------------------------------------------------------

uint64_t mfhd_size(ftyp_t const& /* mp4_writer */, uint32_t /* mfhd */)
{
  // Box header 8, version and flags 4, sequence number 4.
  return 16;
}

uint64_t mfhd_write(ftyp_t const& mp4_writer, uint32_t mfhd,
                    memory_writer& writer)
{
  uint64_t const start = begin_full_atom(make_fourcc("mfhd"), 0, 0, writer);
  writer.write_u32(mfhd);
  TROV_END_ATOM(writer, start, mfhd_size(mp4_writer, mfhd));
  return atom_size;
}

// ---------------------------------------------------------------------------
// tfhd
// ---------------------------------------------------------------------------

uint64_t tfhd_size(ftyp_t const& /* mp4_writer */, tfhd_t const& tfhd)
{
  // Box header 8, version and flags 4, and the track id, which is there whatever the flags say.
  // The optional fields below add to this, so a tfhd with just a default duration takes 20 bytes.
  uint64_t size = 16;
  if(tfhd.flags_ & tfhd_base_data_offset_present)
    size += 8;
  if(tfhd.flags_ & tfhd_sample_description_index_present)
    size += 4;
  if(tfhd.flags_ & tfhd_default_sample_duration_present)
    size += 4;
  if(tfhd.flags_ & tfhd_default_sample_size_present)
    size += 4;
  if(tfhd.flags_ & tfhd_default_sample_flags_present)
    size += 4;
  return size;
}

// `extra_flags` adds flags that take no field (default-base-is-moof).
uint64_t tfhd_write(ftyp_t const& mp4_writer, tfhd_t const& tfhd,
                    uint32_t extra_flags, memory_writer& writer)
{
  check_flags_fit(tfhd.flags_);
  // Only the model's own flags decide which fields follow. An extra flag that did need a field
  // would make the box announce something that neither this function nor tfhd_size provides.
  uint64_t const start = begin_full_atom(make_fourcc("tfhd"), 0,
                                         tfhd.flags_ | extra_flags, writer);
  writer.write_u32(tfhd.track_id_);
  // A reader finds these fields by walking the flags in this same order, so the tests cannot be
  // rearranged.
  if(tfhd.flags_ & tfhd_base_data_offset_present)
    writer.write_u64(tfhd.base_data_offset_);
  if(tfhd.flags_ & tfhd_sample_description_index_present)
    writer.write_u32(tfhd.sample_description_index_);
  if(tfhd.flags_ & tfhd_default_sample_duration_present)
    writer.write_u32(tfhd.default_sample_duration_);
  if(tfhd.flags_ & tfhd_default_sample_size_present)
    writer.write_u32(tfhd.default_sample_size_);
  if(tfhd.flags_ & tfhd_default_sample_flags_present)
    writer.write_u32(tfhd.default_sample_flags_);
  TROV_END_ATOM(writer, start, tfhd_size(mp4_writer, tfhd));
  return atom_size;
}

// ---------------------------------------------------------------------------
// tfdt (or a free box of the same size when the decode time is unknown)
// ---------------------------------------------------------------------------

uint64_t tfdt_size(ftyp_t const& /* mp4_writer */, tfdt_t const& /* tfdt */)
{
  // Box header 8, version and flags 4, and a 64-bit time, used even for small values so that the
  // size never depends on the time.
  return 20;
}

uint64_t tfdt_write(ftyp_t const& mp4_writer, tfdt_t const& tfdt,
                    memory_writer& writer)
{
  // An unknown decode time keeps its place as 'free', so that the sizes
  // worked out before the time was known still hold.
  bool const known = tfdt.base_media_decode_time_ != UINT64_MAX;
  // Both forms are opened the same way, so the free box also carries the version word and eight
  // bytes of content, and comes to the same 20 bytes. Readers skip the content of a free box.
  uint64_t const start = begin_full_atom(
    make_fourcc(known ? "tfdt" : "free"), 1, 0, writer);
  writer.write_u64(tfdt.base_media_decode_time_);
  TROV_END_ATOM(writer, start, tfdt_size(mp4_writer, tfdt));
  return atom_size;
}

// ---------------------------------------------------------------------------
// trik
// ---------------------------------------------------------------------------

uint64_t trik_size(ftyp_t const& /* mp4_writer */,
                   std::vector<uint8_t> const& trik)
{
  // Twelve bytes of box header, version and flags, then the stored bytes as they are.
  return 12 + static_cast<uint64_t>(trik.size());
}

uint64_t trik_write(ftyp_t const& mp4_writer, std::vector<uint8_t> const& trik,
                    memory_writer& writer)
{
  uint64_t const start = begin_full_atom(make_fourcc("trik"), 0, 0, writer);
  writer.write_vector(trik);
  TROV_END_ATOM(writer, start, trik_size(mp4_writer, trik));
  return atom_size;
}

// ---------------------------------------------------------------------------
// trun
// ---------------------------------------------------------------------------

constexpr uint32_t trun_defined_flags =
  trun_data_offset_present | trun_first_sample_flags_present |
  trun_sample_duration_present | trun_sample_size_present |
  trun_sample_flags_present | trun_sample_composition_time_offsets_present;

uint64_t trun_size(ftyp_t const& /* mp4_writer */, trun_t const& trun)
{
  // Bits 0 to 7 of the flags stand for fields written once, and bits 8 to 15 for fields repeated
  // per sample; each is four bytes wide, so counting bits gives the size. With flags 0xB01 and 50
  // samples that is one header field and three sample fields: 16 + 4 + 4 × 3 × 50 = 620 bytes.
  uint64_t const header_fields = std::bitset<8>(trun.flags_ & 0xFF).count();
  uint64_t const sample_fields =
    std::bitset<8>((trun.flags_ >> 8) & 0xFF).count();
  return 16 + 4 * header_fields +
         4 * sample_fields * static_cast<uint64_t>(trun.samples_.size());
}

// Whether a run writes an offset that only version 1 can hold: version 0
// offsets are unsigned, so a negative one reads as some 429 s late.
bool has_negative_offset(trun_t const& trun)
{
  // The flag is tested first because offsets that are not written cannot be misread, whatever the
  // samples hold.
  return (trun.flags_ & trun_sample_composition_time_offsets_present) &&
         std::any_of(trun.samples_.begin(), trun.samples_.end(),
                     [](trun_t::sample_t const& s) { return s.composition_offset_ < 0; });
}

// Old PIFF readers know only version 0, so under 'piff' a run is version 0
// unless an offset is negative (reordered video timed from its first
// picture): the Smooth readers of today read version 1 as signed, and a
// version 0 would present those pictures minutes late.
uint8_t trun_version(ftyp_t const& mp4_writer, trun_t const& trun)
{
  if(has_piff(mp4_writer))
    return has_negative_offset(trun) ? 1 : 0;
  // Without piff the model's version is used as it stands, so whoever fills the run has to pick
  // version 1 for negative offsets.
  TROV_ASSERT(trun.version_ <= 1);
  return static_cast<uint8_t>(trun.version_);
}

uint64_t trun_write(ftyp_t const& mp4_writer, trun_t const& trun,
                    memory_writer& writer)
{
  // Any other bit would count in the size without a field behind it.
  TROV_ASSERT((trun.flags_ & ~trun_defined_flags) == 0);
  // The sample count is a 32-bit field, and a larger count would be cut short by the cast below.
  TROV_ASSERT(trun.samples_.size() <= UINT32_MAX);
  uint64_t const start = begin_full_atom(
    make_fourcc("trun"), trun_version(mp4_writer, trun), trun.flags_, writer);
  writer.write_u32(static_cast<uint32_t>(trun.samples_.size()));
  // The two fields written once come before the sample table, in the order of their flag bits.
  if(trun.flags_ & trun_data_offset_present)
    writer.write_u32(static_cast<uint32_t>(trun.data_offset_));
  if(trun.flags_ & trun_first_sample_flags_present)
    writer.write_u32(trun.first_sample_flags_);
  // Samples are interleaved: all fields of one sample, then those of the next. The order within a
  // sample is duration, size, flags, offset, and a field whose flag is clear is left out for the
  // whole run.
  for(trun_t::sample_t const& sample : trun.samples_)
  {
    if(trun.flags_ & trun_sample_duration_present)
      writer.write_u32(sample.duration_);
    if(trun.flags_ & trun_sample_size_present)
      writer.write_u32(sample.size_);
    if(trun.flags_ & trun_sample_flags_present)
      writer.write_u32(sample.flags_);
    // The cast keeps the bit pattern, so an offset of -1 goes out as 0xFFFFFFFF, which a version 1
    // reader takes as -1 again.
    if(trun.flags_ & trun_sample_composition_time_offsets_present)
      writer.write_u32(static_cast<uint32_t>(sample.composition_offset_));
  }
  TROV_END_ATOM(writer, start, trun_size(mp4_writer, trun));
  return atom_size;
}

// ---------------------------------------------------------------------------
// tfrf
// ---------------------------------------------------------------------------

uint64_t tfrf_size(ftyp_t const& /* mp4_writer */, tfrf_t const& tfrf)
{
  // Box header 8, UUID 16, version and flags 4, entry count 1, then two 64-bit values per entry:
  // two entries make 29 + 32 = 61 bytes.
  return 29 + 16 * static_cast<uint64_t>(tfrf.entries_.size());
}

uint64_t tfrf_write(ftyp_t const& mp4_writer, tfrf_t const& tfrf,
                    memory_writer& writer)
{
  // The count is one byte.
  TROV_ASSERT(tfrf.entries_.size() <= 255);
  uint64_t const start = begin_atom(make_fourcc("uuid"), writer);
  write_uuid(writer, mp4_uuid_tfrf);
  // In a uuid box the version and flags come after the 16-byte UUID, so they are written by hand
  // here instead of by begin_full_atom. Version 1 goes with the 64-bit times below.
  writer.write_u8(1);
  writer.write_u24(0);
  writer.write_u8(static_cast<uint8_t>(tfrf.entries_.size()));
  for(tfrf_t::entry_t const& entry : tfrf.entries_)
  {
    writer.write_u64(entry.time_);
    writer.write_u64(entry.duration_);
  }
  TROV_END_ATOM(writer, start, tfrf_size(mp4_writer, tfrf));
  return atom_size;
}

// ---------------------------------------------------------------------------
// Boxes of other writers
// ---------------------------------------------------------------------------

bool has_aux_info(traf_t const& traf)
{
  // An empty sample list means that no protection boxes are written, under any brand.
  return !traf.aux_info_.samples_.empty();
}

// saiz, saio and senc go back to back: the saio offset is worked out as the
// senc that follows it. The PIFF form follows them, so both forms can be
// there for readers of either.
uint64_t protection_size(ftyp_t const& mp4_writer, traf_t const& traf)
{
  if(!has_aux_info(traf))
    return 0;
  // With both brands the sample encryption data is counted twice, once in each form, because
  // protection_write emits both.
  uint64_t size = 0;
  if(has_iso6(mp4_writer))
    size += saiz_size(mp4_writer, traf.aux_info_) +
            saio_size(mp4_writer, traf.aux_info_) +
            dash_senc_size(mp4_writer, traf.aux_info_);
  if(has_piff(mp4_writer))
    size += piff_senc_size(mp4_writer, traf.aux_info_);
  return size;
}

void protection_write(ftyp_t const& mp4_writer, traf_t const& traf,
                      memory_writer& writer)
{
  if(!has_aux_info(traf))
    return;
  if(has_iso6(mp4_writer))
  {
    // The order of these three calls is part of the result: saio_write works out its offset from
    // the writer's position, so a box put between saio and senc would leave that offset pointing
    // at the wrong bytes.
    saiz_write(mp4_writer, traf.aux_info_, writer);
    saio_write(mp4_writer, traf.aux_info_, writer);
    dash_senc_write(mp4_writer, traf.aux_info_, writer);
  }
  if(has_piff(mp4_writer))
    piff_senc_write(mp4_writer, traf.aux_info_, writer);
}

// ---------------------------------------------------------------------------
// traf
// ---------------------------------------------------------------------------

bool writes_trik(ftyp_t const& mp4_writer, traf_t const& traf)
{
  // Used by both traf_size and traf_write, so that they agree on whether the box is there.
  return has_ccff(mp4_writer) && !traf.trik_.empty();
}

uint64_t traf_size(ftyp_t const& mp4_writer, traf_t const& traf)
{
  // Under iso6 alone, a traf with a 20-byte tfhd, a tfdt and one run of 620 bytes, and nothing
  // optional, takes 8 + 20 + 20 + 620 = 668 bytes.
  uint64_t size = 8 + tfhd_size(mp4_writer, traf.tfhd_);
  if(has_iso6(mp4_writer))
    size += tfdt_size(mp4_writer, traf.tfdt_);
  if(writes_trik(mp4_writer, traf))
    size += trik_size(mp4_writer, traf.trik_);
  for(trun_t const& trun : traf.truns_)
    size += trun_size(mp4_writer, trun);
  if(!traf.subs_.entries_.empty())
    size += subs_size(mp4_writer, traf.subs_);
  size += protection_size(mp4_writer, traf);
  // These two need both the brand and a value in the model; either one missing leaves the box out,
  // here and in traf_write.
  if(has_isml(mp4_writer))
  {
    if(traf.opt_tfxd_)
      size += tfxd_size();
    if(traf.opt_tfrf_)
      size += tfrf_size(mp4_writer, *traf.opt_tfrf_);
  }
  if(traf.opt_meta_)
    size += meta_size(mp4_writer, *traf.opt_meta_);
  return size;
}

uint64_t traf_write(ftyp_t const& mp4_writer, traf_t const& traf,
                    uint32_t extra_tfhd_flags, memory_writer& writer)
{
  uint64_t const start = begin_atom(make_fourcc("traf"), writer);
  // The tfhd goes first because it names the track and holds the defaults that the runs after it
  // rely on.
  tfhd_write(mp4_writer, traf.tfhd_, extra_tfhd_flags, writer);
  if(has_iso6(mp4_writer))
    tfdt_write(mp4_writer, traf.tfdt_, writer);
  if(writes_trik(mp4_writer, traf))
    trik_write(mp4_writer, traf.trik_, writer);
  // Runs are written in the order of the model, which is also their order in decode time.
  for(trun_t const& trun : traf.truns_)
    trun_write(mp4_writer, trun, writer);
  if(!traf.subs_.entries_.empty())
    subs_write(mp4_writer, traf.subs_, writer);
  protection_write(mp4_writer, traf, writer);
  if(has_isml(mp4_writer))
  {
    if(traf.opt_tfxd_)
      tfxd_write(*traf.opt_tfxd_, writer);
    if(traf.opt_tfrf_)
      tfrf_write(mp4_writer, *traf.opt_tfrf_, writer);
  }
  // The meta box depends on no brand, just on being set.
  if(traf.opt_meta_)
    meta_write(mp4_writer, *traf.opt_meta_, writer);
  TROV_END_ATOM(writer, start, traf_size(mp4_writer, traf));
  return atom_size;
}

} // namespace

uint64_t tfxd_size()
{
  // Box header 8, UUID 16, version and flags 4, and two 64-bit times.
  return 44;
}

uint64_t tfxd_write(tfxd_t const& tfxd, memory_writer& writer)
{
  uint64_t const start = begin_atom(make_fourcc("uuid"), writer);
  write_uuid(writer, mp4_uuid_tfxd);
  // Version 1 and zero flags follow the UUID, as in tfrf_write; the version tells readers that
  // both times are 64 bits wide.
  writer.write_u8(1);
  writer.write_u24(0);
  writer.write_u64(tfxd.fragment_absolute_time_);
  writer.write_u64(tfxd.fragment_duration_);
  TROV_END_ATOM(writer, start, tfxd_size());
  return atom_size;
}

uint64_t moof_size(ftyp_t const& mp4_writer, moof_t const& moof)
{
  // The 8 is the moof's own box header. With the single 668-byte traf worked out in traf_size the
  // total is 8 + 16 + 668 = 692 bytes. The entries are pointers that are dereferenced here and in
  // moof_write, so each must be set.
  uint64_t size = 8 + mfhd_size(mp4_writer, moof.sequence_number_);
  for(auto const& traf : moof.trafs_)
    size += traf_size(mp4_writer, *traf);
  return size;
}

uint64_t moof_write(ftyp_t const& mp4_writer, moof_t const& moof,
                    memory_writer& writer)
{
  // Offsets inside the moof (saio) are positions of the writer.
  TROV_ASSERT(writer.tell() == 0);
  // Without this flag or an explicit base offset, the data offsets of a second traf count from the
  // end of the previous traf's data. The flag makes every traf count from the start of the moof. A
  // lone traf counts from there anyway, so its flags stay as the model has them.
  uint32_t const extra_tfhd_flags =
    moof.trafs_.size() > 1 ? tfhd_default_base_is_moof : 0;
  uint64_t const start = begin_atom(make_fourcc("moof"), writer);
  // The sequence number box comes ahead of the trafs, as the format asks.
  mfhd_write(mp4_writer, moof.sequence_number_, writer);
  for(auto const& traf : moof.trafs_)
    traf_write(mp4_writer, *traf, extra_tfhd_flags, writer);
  TROV_END_ATOM(writer, start, moof_size(mp4_writer, moof));
  return atom_size;
}

} // namespace trov
