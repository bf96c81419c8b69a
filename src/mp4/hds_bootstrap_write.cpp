// Writing bootstraps and random-access boxes. The writer always uses the
// widest field forms (long ids and offsets in `afra`) and leaves out every
// optional table, so the sizes are plain arithmetic over the records.
#include "mp4/hds_bootstrap.h"

#include "core/mp4_read.h"
#include "mp4/mp4_writer.h"

namespace trov {

namespace {

// The reader tests the same bits: abst_read masks 0x20 for live, and in afra_read 0x20 announces
// the global table. The value is shared by chance of layout, so each constant belongs to its own
// box.
constexpr uint8_t abst_live = 0x20;
// 0x80 selects 4-byte segment and fragment numbers, 0x40 selects 8-byte offsets. afra_write must
// use those widths wherever this value goes out, or afra_read takes the entries apart at the wrong
// places.
constexpr uint8_t afra_long_ids_and_offsets = 0xC0;
constexpr uint8_t afra_global_entries = 0x20;

// The table counts of `abst` are 8-bit.
constexpr std::size_t max_run_tables = 0xFF;

} // namespace

// The 17 fixed bytes are 8 of box header, 4 of version and flags, 1 for the modifier count and 4
// for the run count. Two runs give 17 + 16 = 33.
uint64_t asrt_size(ftyp_t const&, asrt_t const& asrt)
{
  return 17 + 8 * static_cast<uint64_t>(asrt.entries_.size());
}

uint64_t asrt_write(ftyp_t const& mp4_writer, asrt_t const& asrt,
                    memory_writer& writer)
{
  // The run count is a 32-bit field, so a larger table would be cut by the cast below and the
  // count would no longer match the entries.
  TROV_ASSERT(asrt.entries_.size() <= UINT32_MAX);
  uint64_t const start = begin_full_atom(make_fourcc("asrt"), 0, 0, writer);
  writer.write_u8(0); // no quality segment URL modifiers
  writer.write_u32(static_cast<uint32_t>(asrt.entries_.size()));
  for(segment_run_entry_t const& entry : asrt.entries_)
  {
    writer.write_u32(entry.first_segment_);
    writer.write_u32(entry.fragments_per_segment_);
  }
  // The macro also declares atom_size, which is returned next. The size it is given comes from
  // asrt_size, so a field added above has to be added there as well.
  TROV_END_ATOM(writer, start, asrt_size(mp4_writer, asrt));
  return atom_size;
}

uint64_t afrt_size(ftyp_t const&, afrt_t const& afrt)
{
  // 8 of box header, 4 of version and flags, 4 of timescale, 1 modifier count and 4 entry count.
  // One run and an end marker give 21 + 16 + 17 = 54.
  uint64_t size = 21;
  for(fragment_run_entry_t const& entry : afrt.entries_)
    size += entry.fragment_duration_ == 0 ? 17 : 16;
  return size;
}

uint64_t afrt_write(ftyp_t const& mp4_writer, afrt_t const& afrt,
                    memory_writer& writer)
{
  TROV_ASSERT(afrt.entries_.size() <= UINT32_MAX);
  uint64_t const start = begin_full_atom(make_fourcc("afrt"), 0, 0, writer);
  writer.write_u32(afrt.timescale_);
  writer.write_u8(0); // no quality segment URL modifiers
  writer.write_u32(static_cast<uint32_t>(afrt.entries_.size()));
  for(fragment_run_entry_t const& entry : afrt.entries_)
  {
    writer.write_u32(entry.first_fragment_);
    writer.write_u64(entry.first_fragment_timestamp_);
    writer.write_u32(entry.fragment_duration_);
    // The extra byte exists for duration 0 alone. afrt_size and afrt_read decide by the same test;
    // if one of them differed, the entries after a marker would be read one byte off.
    if(entry.fragment_duration_ == 0)
      writer.write_u8(static_cast<uint8_t>(entry.discontinuity_indicator_));
  }
  TROV_END_ATOM(writer, start, afrt_size(mp4_writer, afrt));
  return atom_size;
}

uint64_t abst_size(ftyp_t const& mp4_writer, abst_t const& abst)
{
  // 12 bytes of header with version and flags, 4 + 1 + 4 + 8 + 8 for the fields up to the time
  // code offset, 5 zero bytes and the 2 table counts make 44.
  uint64_t size = 44;
  for(asrt_t const& asrt : abst.segment_run_tables_)
    size += asrt_size(mp4_writer, asrt);
  for(afrt_t const& afrt : abst.fragment_run_tables_)
    size += afrt_size(mp4_writer, afrt);
  return size;
}

uint64_t abst_write(ftyp_t const& mp4_writer, abst_t const& abst,
                    memory_writer& writer)
{
  // Checked before anything is written: as a byte, a count of 256 would become 0 and the tables
  // after it would be unannounced.
  TROV_ASSERT(abst.segment_run_tables_.size() <= max_run_tables);
  TROV_ASSERT(abst.fragment_run_tables_.size() <= max_run_tables);
  uint64_t const start = begin_full_atom(make_fourcc("abst"), 0, 0, writer);
  // From here the order of fields is the one abst_read takes them in.
  writer.write_u32(abst.version_);
  writer.write_u8(abst.live_ ? abst_live : 0); // profile 0, update 0
  writer.write_u32(abst.timescale_);
  writer.write_u64(abst.current_media_time_);
  writer.write_u64(abst.smpte_time_code_offset_);
  // Empty movie identifier, no server entries, no quality entries, empty
  // DRM data, empty metadata.
  writer.fill(5, 0);
  // Each count directly precedes its own tables, and the tables are complete boxes nested in this
  // one, which is why abst_size adds their full sizes.
  writer.write_u8(static_cast<uint8_t>(abst.segment_run_tables_.size()));
  for(asrt_t const& asrt : abst.segment_run_tables_)
    asrt_write(mp4_writer, asrt, writer);
  writer.write_u8(static_cast<uint8_t>(abst.fragment_run_tables_.size()));
  for(afrt_t const& afrt : abst.fragment_run_tables_)
    afrt_write(mp4_writer, afrt, writer);
  TROV_END_ATOM(writer, start, abst_size(mp4_writer, abst));
  return atom_size;
}

uint64_t afra_size(ftyp_t const&, afra_t const& afra)
{
  // The 21 are 12 of header with version and flags, 1 flag byte, 4 of timescale and 4 of local
  // count. Two local entries and one global entry give 21 + 32 + 4 + 32 = 89.
  uint64_t size = 21 + 16 * static_cast<uint64_t>(afra.local_entries_.size());
  if(!afra.global_entries_.empty())
    size += 4 + 32 * static_cast<uint64_t>(afra.global_entries_.size());
  return size;
}

uint64_t afra_write(ftyp_t const& mp4_writer, afra_t const& afra,
                    memory_writer& writer)
{
  TROV_ASSERT(afra.local_entries_.size() <= UINT32_MAX);
  TROV_ASSERT(afra.global_entries_.size() <= UINT32_MAX);
  // One value decides both the flag bit and the presence of the global table, so the two cannot
  // disagree. The local count, in contrast, is written even when it is 0.
  bool const global = !afra.global_entries_.empty();
  uint64_t const start = begin_full_atom(make_fourcc("afra"), 0, 0, writer);
  writer.write_u8(global ? afra_long_ids_and_offsets | afra_global_entries
                         : afra_long_ids_and_offsets);
  writer.write_u32(afra.timescale_);
  writer.write_u32(static_cast<uint32_t>(afra.local_entries_.size()));
  for(afra_entry_t const& entry : afra.local_entries_)
  {
    writer.write_u64(entry.time_);
    writer.write_u64(entry.offset_);
  }
  if(global)
  {
    // This count is part of the optional table: without global entries it is left out too, and
    // afra_read stops before looking for it.
    writer.write_u32(static_cast<uint32_t>(afra.global_entries_.size()));
    for(afra_global_entry_t const& entry : afra.global_entries_)
    {
      writer.write_u64(entry.time_);
      writer.write_u32(entry.segment_);
      writer.write_u32(entry.fragment_);
      writer.write_u64(entry.afra_offset_);
      writer.write_u64(entry.offset_from_afra_);
    }
  }
  TROV_END_ATOM(writer, start, afra_size(mp4_writer, afra));
  return atom_size;
}

} // namespace trov
