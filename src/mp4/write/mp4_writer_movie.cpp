/*
 * Writes the movie box and some smaller boxes: protection headers, bloc and pdin. moov_write runs
 * through the movie record in file order, and the brands decide whether the asset information and
 * which forms of the protection headers are included; tracks and the handler and meta boxes are
 * delegated to their own writers. Versions follow from the values, through predicates that sizing
 * and writing share. relocate_chunk_offsets writes nothing: it changes the offsets in a track
 * record, so it has to run before that track is written.
 */
#include "mp4/write/mp4_writer_movie.h"

#include "core/mp4_exception.h"
#include "mp4/write/mp4_writer_meta.h"
#include "mp4/write/mp4_writer_track.h"
#include "xml/mp4_xml_writer.h"

#include <algorithm>
#include <string>

namespace trov {

namespace {

uint64_t cstr_size(std::string const& text)
{
  return text.size() + 1;
}

// The PIFF protection-system-header extended type.
constexpr uint128_t piff_pssh_uuid(0xd08a4f1810f34a82ull, 0xb6c832d8aba183d3ull);

void write_u128(memory_writer& writer, uint128_t const& value)
{
  // The high half goes first, so the 16 bytes appear in the order in which the identifier is read.
  writer.write_u64(value.high_);
  writer.write_u64(value.low_);
}

// ---------------------------------------------------------------------------
// Movie header
// ---------------------------------------------------------------------------

bool mvhd_version_1(mvhd_t const& mvhd)
{
  // One value above UINT32_MAX is enough to widen all three fields. UINT32_MAX itself still fits
  // version 0.
  return mvhd.creation_time_ > UINT32_MAX || mvhd.modification_time_ > UINT32_MAX ||
         mvhd.duration_ > UINT32_MAX;
}

uint64_t mvhd_size(ftyp_t const& /* mp4_writer */, mvhd_t const& mvhd)
{
  // The versions differ by 12 bytes, 4 for each of the two times and the duration. The timescale
  // stays 32-bit in both.
  return mvhd_version_1(mvhd) ? 120 : 108;
}

void mvhd_write(ftyp_t const& mp4_writer, mvhd_t const& mvhd, memory_writer& writer)
{
  bool const v1 = mvhd_version_1(mvhd);
  uint64_t const start = begin_full_atom(make_fourcc("mvhd"), v1 ? 1 : 0, mvhd.flags_, writer);
  if(v1)
  {
    writer.write_u64(mvhd.creation_time_);
    writer.write_u64(mvhd.modification_time_);
    writer.write_u32(mvhd.timescale_);
    writer.write_u64(mvhd.duration_);
  }
  else
  {
    writer.write_u32(static_cast<uint32_t>(mvhd.creation_time_));
    writer.write_u32(static_cast<uint32_t>(mvhd.modification_time_));
    writer.write_u32(mvhd.timescale_);
    writer.write_u32(static_cast<uint32_t>(mvhd.duration_));
  }
  writer.write_u32(mvhd.rate_);
  writer.write_u16(mvhd.volume_);
  writer.write_u16(0);
  writer.fill(8, 0);
  // The cast keeps the two's complement bits, so negative matrix values survive the unsigned
  // write.
  for(int32_t value : mvhd.matrix_)
    writer.write_u32(static_cast<uint32_t>(value));
  writer.fill(24, 0);
  writer.write_u32(mvhd.next_track_id_);
  TROV_END_ATOM(writer, start, mvhd_size(mp4_writer, mvhd));
}

// ---------------------------------------------------------------------------
// Asset information and its meta box (brand ccff)
// ---------------------------------------------------------------------------

uint64_t ainf_size(ftyp_t const& /* mp4_writer */, ainf_t const& ainf)
{
  return 16 + cstr_size(ainf.apid_);
}

void ainf_write(ftyp_t const& mp4_writer, ainf_t const& ainf, memory_writer& writer)
{
  uint64_t const start = begin_full_atom(make_fourcc("ainf"), 0, 0, writer);
  writer.write_u32(ainf.profile_version_);
  writer.write_str(ainf.apid_);
  TROV_END_ATOM(writer, start, ainf_size(mp4_writer, ainf));
}

meta_t make_cfmd_meta()
{
  // Built anew for sizing and again for writing, so both calls must produce the same handler and
  // XML text, or the length of the moov would not match its bytes.
  meta_t meta(make_fourcc("cfmd"));
  meta.xml_ = get_xml_declaration();
  return meta;
}

// ---------------------------------------------------------------------------
// Protection system headers
// ---------------------------------------------------------------------------

// The body shared by both forms, after version and flags.
uint64_t pssh_body_size(pssh_t const& pssh)
{
  // System id, data size and data, plus a count and 16 bytes per key id if there are any. With 2
  // key ids and 10 data bytes the body is 30 + 36 = 66; dash_pssh_size makes that 78 and
  // piff_pssh_size 94.
  uint64_t size = 16 + 4 + pssh.data_.size();
  if(!pssh.kids_.empty())
    size += 4 + 16 * static_cast<uint64_t>(pssh.kids_.size());
  return size;
}

void pssh_body_write(pssh_t const& pssh, memory_writer& writer)
{
  // The box, PIFF header included, must fit its 32-bit size; a data size or
  // key-id count cut to 32 bits would describe other bytes.
  TROV_ASSERT(pssh_body_size(pssh) <= UINT32_MAX - 32);
  write_u128(writer, pssh.system_id_);
  // Version 0 has no count field, so an empty list is left out completely instead of being written
  // as a count of 0. This test has to match the one in pssh_version, or a reader would take the
  // count for the data size.
  if(!pssh.kids_.empty())
  {
    writer.write_u32(static_cast<uint32_t>(pssh.kids_.size()));
    for(uint128_t const& kid : pssh.kids_)
      write_u128(writer, kid);
  }
  writer.write_u32(static_cast<uint32_t>(pssh.data_.size()));
  writer.write_vector(pssh.data_);
}

uint8_t pssh_version(pssh_t const& pssh)
{
  return pssh.kids_.empty() ? 0 : 1;
}

uint64_t piff_pssh_size(ftyp_t const& /* mp4_writer */, pssh_t const& pssh)
{
  return 8 + 16 + 4 + pssh_body_size(pssh);
}

void piff_pssh_write(ftyp_t const& mp4_writer, pssh_t const& pssh, memory_writer& writer)
{
  // In a 'uuid' box the extended type comes directly after the size and type, ahead of version and
  // flags. That is why the box is opened with begin_atom and the version and flags are written by
  // hand.
  uint64_t const start = begin_atom(make_fourcc("uuid"), writer);
  write_u128(writer, piff_pssh_uuid);
  writer.write_u8(pssh_version(pssh));
  writer.write_u24(0);
  pssh_body_write(pssh, writer);
  TROV_END_ATOM(writer, start, piff_pssh_size(mp4_writer, pssh));
}

// ---------------------------------------------------------------------------
// Movie extends
// ---------------------------------------------------------------------------

bool has_mehd(mvex_t const& mvex)
{
  // UINT64_MAX stands for no duration and suppresses the mehd. A duration of 0 is still written.
  return mvex.fragment_duration_ != UINT64_MAX;
}

uint64_t mehd_size(ftyp_t const& /* mp4_writer */, mvex_t const& /* mehd */)
{
  return 20;
}

// Always version 1: a 64-bit fragment duration.
void mehd_write(ftyp_t const& mp4_writer, mvex_t const& mehd, memory_writer& writer)
{
  uint64_t const start = begin_full_atom(make_fourcc("mehd"), 1, 0, writer);
  writer.write_u64(mehd.fragment_duration_);
  TROV_END_ATOM(writer, start, mehd_size(mp4_writer, mehd));
}

uint64_t trex_size(ftyp_t const& /* mp4_writer */, trex_t const& /* trex */)
{
  return 32;
}

void trex_write(ftyp_t const& mp4_writer, trex_t const& trex, memory_writer& writer)
{
  uint64_t const start = begin_full_atom(make_fourcc("trex"), 0, 0, writer);
  writer.write_u32(trex.track_id_);
  writer.write_u32(trex.default_sample_description_index_);
  writer.write_u32(trex.default_sample_duration_);
  writer.write_u32(trex.default_sample_size_);
  writer.write_u32(trex.default_sample_flags_);
  TROV_END_ATOM(writer, start, trex_size(mp4_writer, trex));
}

bool fits_int32(int64_t value)
{
  return value >= INT32_MIN && value <= INT32_MAX;
}

// Version 1 only when a value needs it.
bool cslg_version_1(cslg_t const& cslg)
{
  // A single value outside the signed 32-bit range turns all five fields into 64-bit ones: 12 + 5
  // * 4 = 32 bytes become 12 + 5 * 8 = 52.
  return !fits_int32(cslg.composition_to_dts_shift_) ||
         !fits_int32(cslg.least_decode_to_display_delta_) ||
         !fits_int32(cslg.greatest_decode_to_display_delta_) ||
         !fits_int32(cslg.composition_start_time_) ||
         !fits_int32(cslg.composition_end_time_);
}

uint64_t cslg_size(ftyp_t const& /* mp4_writer */, cslg_t const& cslg)
{
  return cslg_version_1(cslg) ? 52 : 32;
}

void cslg_write(ftyp_t const& mp4_writer, cslg_t const& cslg, memory_writer& writer)
{
  bool const v1 = cslg_version_1(cslg);
  uint64_t const start = begin_full_atom(make_fourcc("cslg"), v1 ? 1 : 0, 0, writer);
  // The list gives the order of the fields in the box, so it must not be rearranged.
  for(int64_t value : {cslg.composition_to_dts_shift_, cslg.least_decode_to_display_delta_,
                       cslg.greatest_decode_to_display_delta_, cslg.composition_start_time_,
                       cslg.composition_end_time_})
  {
    // Both forms keep the sign: -2 is written as FFFFFFFE in version 0 and as FFFFFFFFFFFFFFFE in
    // version 1.
    if(v1)
      writer.write_u64(static_cast<uint64_t>(value));
    else
      writer.write_u32(static_cast<uint32_t>(static_cast<int32_t>(value)));
  }
  TROV_END_ATOM(writer, start, cslg_size(mp4_writer, cslg));
}

uint64_t trep_size(ftyp_t const& mp4_writer, trep_t const& trep)
{
  // The 16 bytes are the full box header and the track id; the cslg is an optional child.
  return 16 + (trep.cslg_ ? cslg_size(mp4_writer, *trep.cslg_) : 0);
}

void trep_write(ftyp_t const& mp4_writer, trep_t const& trep, memory_writer& writer)
{
  uint64_t const start = begin_full_atom(make_fourcc("trep"), 0, 0, writer);
  writer.write_u32(trep.track_id_);
  if(trep.cslg_)
    cslg_write(mp4_writer, *trep.cslg_, writer);
  TROV_END_ATOM(writer, start, trep_size(mp4_writer, trep));
}

uint64_t mvex_size(ftyp_t const& mp4_writer, mvex_t const& mvex)
{
  // Without a trex there is no mvex at all, even if a fragment duration or trep entries are set.
  // mvex_write returns early on the same test, so 0 bytes are counted and 0 written. One trex with
  // a mehd gives 8 + 20 + 32 = 60.
  if(mvex.trexs_.empty())
    return 0;
  uint64_t size = 8 + (has_mehd(mvex) ? mehd_size(mp4_writer, mvex) : 0);
  for(trex_t const& trex : mvex.trexs_)
    size += trex_size(mp4_writer, trex);
  for(trep_t const& trep : mvex.treps_)
    size += trep_size(mp4_writer, trep);
  return size;
}

void mvex_write(ftyp_t const& mp4_writer, mvex_t const& mvex, memory_writer& writer)
{
  if(mvex.trexs_.empty())
    return;
  uint64_t const start = begin_atom(make_fourcc("mvex"), writer);
  if(has_mehd(mvex))
    mehd_write(mp4_writer, mvex, writer);
  for(trex_t const& trex : mvex.trexs_)
    trex_write(mp4_writer, trex, writer);
  for(trep_t const& trep : mvex.treps_)
    trep_write(mp4_writer, trep, writer);
  TROV_END_ATOM(writer, start, mvex_size(mp4_writer, mvex));
}

bool is_ccff(ftyp_t const& mp4_writer)
{
  return mp4_writer.has_brand(make_fourcc("ccff"));
}

bool is_piff(ftyp_t const& mp4_writer)
{
  return mp4_writer.has_brand(make_fourcc("piff"));
}

bool is_iso6(ftyp_t const& mp4_writer)
{
  return mp4_writer.has_brand(make_fourcc("iso6"));
}

std::size_t fixed_text_write(std::string const& text, memory_writer& writer)
{
  // The field is 256 bytes whatever the text length, padded with zeros. A text of exactly 256
  // bytes is accepted and then has no terminating zero; a longer one would make the padding length
  // underflow, hence the assert before it.
  std::size_t const size = text.size();
  TROV_ASSERT(size <= 256);
  writer.write_chars(text.data(), text.data() + size);
  writer.fill(256 - size, 0);
  return 256;
}

} // namespace

uint64_t moov_size(ftyp_t const& mp4_writer, moov_t const& moov)
{
  uint64_t size = 8 + mvhd_size(mp4_writer, moov.mvhd_);
  if(is_ccff(mp4_writer))
    size += ainf_size(mp4_writer, moov.ainf_) + meta_size(mp4_writer, make_cfmd_meta());
  // The brands do not exclude each other: with both 'piff' and 'iso6' each header counts twice,
  // with neither it is left out. moov_write groups the headers by form instead of alternating
  // them, which leaves the sum the same.
  for(pssh_t const& pssh : moov.psshs_)
  {
    if(is_piff(mp4_writer))
      size += piff_pssh_size(mp4_writer, pssh);
    if(is_iso6(mp4_writer))
      size += dash_pssh_size(pssh);
  }
  for(trak_t const& trak : moov.traks_)
    size += trak_size(mp4_writer, trak);
  size += mvex_size(mp4_writer, moov.mvex_);
  // The limit is checked as part of sizing, so a caller that sizes its buffer with this function
  // gets the exception before it writes anything. A size equal to max_moov_size passes.
  if(size > max_moov_size)
    throw exception(TROV_415, "Movie box too large: " + std::to_string(size) + " bytes, at most " +
                                std::to_string(max_moov_size));
  return size;
}

uint64_t moov_write(ftyp_t const& mp4_writer, moov_t const& moov,
                    memory_writer& writer)
{
  uint64_t const start = begin_atom(make_fourcc("moov"), writer);
  mvhd_write(mp4_writer, moov.mvhd_, writer);
  // The brand tests here and below mirror those in moov_size; a box added to one function must be
  // added to the other under the same condition.
  if(is_ccff(mp4_writer))
  {
    ainf_write(mp4_writer, moov.ainf_, writer);
    meta_write(mp4_writer, make_cfmd_meta(), writer);
  }
  // All PIFF headers, then all Common Encryption ones.
  if(is_piff(mp4_writer))
  {
    for(pssh_t const& pssh : moov.psshs_)
      piff_pssh_write(mp4_writer, pssh, writer);
  }
  if(is_iso6(mp4_writer))
  {
    for(pssh_t const& pssh : moov.psshs_)
      dash_pssh_write(pssh, writer);
  }
  for(trak_t const& trak : moov.traks_)
    trak_write(mp4_writer, trak, writer);
  mvex_write(mp4_writer, moov.mvex_, writer);
  TROV_END_ATOM(writer, start, moov_size(mp4_writer, moov));
  return atom_size;
}

uint64_t dash_pssh_size(pssh_t const& pssh)
{
  return 12 + pssh_body_size(pssh);
}

uint64_t dash_pssh_write(pssh_t const& pssh, memory_writer& writer)
{
  // Key ids decide the version: 1 if there are any, otherwise 0. pssh_body_write then writes the
  // matching layout.
  uint64_t const start = begin_full_atom(make_fourcc("pssh"), pssh_version(pssh), 0, writer);
  pssh_body_write(pssh, writer);
  TROV_END_ATOM(writer, start, dash_pssh_size(pssh));
  return atom_size;
}

uint64_t bloc_size(bloc_t const& /* bloc */)
{
  // The header of 12 and two text fields of 256 leave 512 bytes for the reserved part, which is
  // why bloc_write insists on its length.
  return 1036;
}

uint64_t bloc_write(bloc_t const& bloc, memory_writer& writer)
{
  // The reserved part is as long as the record says; a shorter or longer
  // one would not be a bloc box.
  TROV_ASSERT(bloc.reserved_.size() == bloc_t::reserved_size);
  uint64_t const start = begin_full_atom(make_fourcc("bloc"), 0, 0, writer);
  fixed_text_write(bloc.base_location_, writer);
  fixed_text_write(bloc.purchase_location_, writer);
  writer.write_vector(bloc.reserved_);
  TROV_END_ATOM(writer, start, bloc_size(bloc));
  return atom_size;
}

uint64_t pdin_size(pdin_t const& pdin)
{
  // Each entry is a rate and an initial delay of 4 bytes each, so two entries give 12 + 16 = 28.
  return 12 + 8 * static_cast<uint64_t>(pdin.entries_.size());
}

uint64_t pdin_write(pdin_t const& pdin, memory_writer& writer)
{
  uint64_t const start = begin_full_atom(make_fourcc("pdin"), 0, 0, writer);
  for(pdin_t::entry_t const& entry : pdin.entries_)
  {
    writer.write_u32(entry.rate_);
    writer.write_u32(entry.initial_delay_);
  }
  TROV_END_ATOM(writer, start, pdin_size(pdin));
  return atom_size;
}

void relocate_chunk_offsets(trak_t& trak, int32_t delta)
{
  // A run applies from its first chunk up to the first chunk of the next run, and the last one to
  // the end of the table. first_chunk_ is used directly as an index, so it counts from 0 here.
  // Chunks ahead of the first run are not touched, and without runs nothing changes.
  std::vector<stsc_t::entry_t> const& runs = trak.mdia_.minf_.stbl_.stsc_.entries_;
  std::vector<uint64_t>& offsets = trak.mdia_.minf_.stbl_.stco_.offsets_;
  for(std::size_t i = 0; i != runs.size(); ++i)
  {
    // Chunks of other sample descriptions have their data in another file, whose layout does not
    // move with this one.
    if(!trak.is_self_contained(runs[i].sample_description_index_))
      continue;
    // Clamping to the table size keeps a run that starts beyond the last offset from indexing past
    // the end; its range is then empty. With 5 offsets and runs starting at 0 and 3, the ranges
    // are 0 to 2 and 3 to 4.
    std::size_t const first = std::min<std::size_t>(runs[i].first_chunk_, offsets.size());
    std::size_t const last =
      i + 1 != runs.size() ? std::min<std::size_t>(runs[i + 1].first_chunk_, offsets.size())
                           : offsets.size();
    // A negative delta is sign-extended to 64 bits, and the unsigned addition then wraps to the
    // right result: 1000 with delta -24 becomes 976. The offset must be at least as large as the
    // amount taken off. The shift adds up, so a second call moves the offsets again.
    for(std::size_t chunk = first; chunk < last; ++chunk)
      offsets[chunk] += static_cast<uint64_t>(static_cast<int64_t>(delta));
  }
}

} // namespace trov
