/*
 * Turns the sample table of a track into bytes, and computes beforehand how many bytes that takes.
 * Each box has a size function and a write function that must agree, since the writer closes its
 * box by handing the size function's result to TROV_END_ATOM. Optional tables are left out by the
 * same test on both sides, so a changed condition has to change in both. Control runs from
 * stbl_write through one writer per table, and the long tables go through a shared block-filling
 * helper. Nothing is kept between calls, and the model is only read.
 */
#include "mp4/write/mp4_writer_stbl.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "mp4/entry/mp4_writer_protection.h"

#include <algorithm>

namespace trov {

namespace {

// The tables of a long track hold hundreds of thousands of entries: they
// are laid out in a small block and handed to the writer a block at a time
// rather than one bounds-checked field at a time. `put` writes one entry of
// `entry_size` bytes at its pointer.
template <typename Entries, typename Put>
void write_table(memory_writer& writer, Entries const& entries, std::size_t entry_size,
                 Put const& put)
{
  // entry_size has to lie between 1 and 4096: zero would divide by zero, and a larger value would
  // make per_block 0 and let `put` run past the block. With the 12-byte entries of stsc, 341 fit
  // and 4092 bytes are used.
  uint8_t block[4096];
  std::size_t const per_block = sizeof block / entry_size;
  std::size_t used = 0;
  for(auto const& entry : entries)
  {
    put(block + used * entry_size, entry);
    // A full block goes out at once and filling restarts at its first byte, so the next `put`
    // stays inside the block.
    if(++used == per_block)
    {
      writer.write(block, block + used * entry_size);
      used = 0;
    }
  }
  // Writes what is left: 1000 entries of 8 bytes go out as a block of 512 and this remainder of
  // 488. The range is empty when the table is empty or its last block was filled exactly.
  writer.write(block, block + used * entry_size);
}

// Opens a full box whose body is a count and the table it counts: stts,
// ctts, stsc, stss and stco/co64 alike. Returns where the box starts.
template <typename Entries, typename Put>
uint64_t write_counted_table(memory_writer& writer, uint32_t type, uint8_t version,
                             Entries const& entries, std::size_t entry_size,
                             Put const& put)
{
  // The box is still open on return: the caller has to close it from the returned start, after the
  // table is in place.
  uint64_t const start = begin_full_atom(type, version, 0, writer);
  writer.write_u32(static_cast<uint32_t>(entries.size()));
  write_table(writer, entries, entry_size, put);
  return start;
}

// The high word goes first because MP4 integers are big-endian: 0x100000002 becomes the words 1
// and 2.
void put_64(uint8_t* p, uint64_t value)
{
  write_32(p, static_cast<uint32_t>(value >> 32));
  write_32(p + 4, static_cast<uint32_t>(value));
}

// A sample entry followed by its protection boxes and the child boxes that
// reading kept as bytes; the entry's size field covers all of them.
uint64_t stsd_entry_size(ftyp_t const& mp4_writer, sample_entry_t const& entry)
{
  uint64_t size = entry.size(mp4_writer);
  for(sinf_t const& sinf : entry.sinfs_)
    size += sinf_size(mp4_writer, sinf);
  return size + entry.other_boxes_.size();
}

void stsd_entry_write(ftyp_t const& mp4_writer, sample_entry_t const& entry,
                      memory_writer& writer)
{
  // The start is noted before entry.write because the entry begins its box there. Closing the box
  // only after the protection and kept boxes makes them children of the entry; otherwise a reader
  // would take them for further entries.
  uint64_t const start = writer.tell();
  entry.write(mp4_writer, writer);
  for(sinf_t const& sinf : entry.sinfs_)
    sinf_write(mp4_writer, sinf, writer);
  writer.write_vector(entry.other_boxes_);
  TROV_END_ATOM(writer, start, stsd_entry_size(mp4_writer, entry));
}

uint64_t stsd_size(ftyp_t const& mp4_writer, stsd_t const& stsd)
{
  // 8 bytes of box header, 4 of version and flags, 4 of entry count. The other counted tables
  // start with the same 16.
  uint64_t size = 16;
  for(auto const& entry : stsd.sample_entries_)
    size += stsd_entry_size(mp4_writer, *entry);
  return size;
}

uint64_t stsd_write(ftyp_t const& mp4_writer, stsd_t const& stsd,
                    memory_writer& writer)
{
  uint64_t const start = begin_full_atom(make_fourcc("stsd"), 0, 0, writer);
  writer.write_u32(static_cast<uint32_t>(stsd.sample_entries_.size()));
  for(auto const& entry : stsd.sample_entries_)
    stsd_entry_write(mp4_writer, *entry, writer);
  TROV_END_ATOM(writer, start, stsd_size(mp4_writer, stsd));
  return atom_size;
}

uint64_t stts_size(ftyp_t const& /* mp4_writer */, stts_t const& stts)
{
  // The count is widened before it is multiplied, so the product cannot wrap where size_t has 32
  // bits.
  return 16 + 8 * static_cast<uint64_t>(stts.entries_.size());
}

uint64_t stts_write(ftyp_t const& mp4_writer, stts_t const& stts,
                    memory_writer& writer)
{
  uint64_t const start = write_counted_table(
    writer, make_fourcc("stts"), 0, stts.entries_, 8,
    [](uint8_t* p, stts_t::entry_t const& entry) {
      write_32(p, entry.sample_count_);
      write_32(p + 4, entry.sample_delta_);
    });
  TROV_END_ATOM(writer, start, stts_size(mp4_writer, stts));
  return atom_size;
}

uint64_t ctts_size(ftyp_t const& /* mp4_writer */, ctts_t const& ctts)
{
  return ctts.entries_.empty() ? 0 : 16 + 8 * static_cast<uint64_t>(ctts.entries_.size());
}

uint64_t ctts_write(ftyp_t const& mp4_writer, ctts_t const& ctts,
                    memory_writer& writer)
{
  // Without runs nothing is written, in step with the 0 from ctts_size. Readers then take
  // composition times as equal to decoding times.
  if(ctts.entries_.empty())
    return 0;
  uint64_t const start = write_counted_table(
    writer, make_fourcc("ctts"), static_cast<uint8_t>(ctts.version_), ctts.entries_, 8,
    [](uint8_t* p, ctts_t::entry_t const& entry) {
      write_32(p, entry.sample_count_);
      // The cast keeps the two's complement bits: in version 1, where the field is signed, an
      // offset of -512 goes out as 0xFFFFFE00.
      write_32(p + 4, static_cast<uint32_t>(entry.sample_offset_));
    });
  TROV_END_ATOM(writer, start, ctts_size(mp4_writer, ctts));
  return atom_size;
}

uint64_t stsc_size(ftyp_t const& /* mp4_writer */, stsc_t const& stsc)
{
  return 16 + 12 * static_cast<uint64_t>(stsc.entries_.size());
}

uint64_t stsc_write(ftyp_t const& mp4_writer, stsc_t const& stsc,
                    memory_writer& writer)
{
  uint64_t const start = write_counted_table(
    writer, make_fourcc("stsc"), 0, stsc.entries_, 12,
    [](uint8_t* p, stsc_t::entry_t const& entry) {
      // The model counts chunks from 0 and the file from 1, so chunk 0 is written as 1. The sample
      // description index is written unchanged.
      write_32(p, entry.first_chunk_ + 1);
      write_32(p + 4, entry.samples_per_chunk_);
      write_32(p + 8, entry.sample_description_index_);
    });
  TROV_END_ATOM(writer, start, stsc_size(mp4_writer, stsc));
  return atom_size;
}

uint64_t stsz_size(ftyp_t const& /* mp4_writer */, stsz_t const& stsz)
{
  // The fixed part is 20 bytes: the full box header, the common sample size and the sample count.
  // A non-zero common size stands for every sample, so no list follows; three samples of differing
  // sizes take 20 + 12 = 32 bytes.
  return stsz.sample_size_ != 0 ? 20 : 20 + 4 * static_cast<uint64_t>(stsz.entries_.size());
}

uint64_t stsz_write(ftyp_t const& mp4_writer, stsz_t const& stsz,
                    memory_writer& writer)
{
  uint64_t const start = begin_full_atom(make_fourcc("stsz"), 0, 0, writer);
  writer.write_u32(stsz.sample_size_);
  writer.write_u32(stsz.sample_count_);
  if(stsz.sample_size_ == 0)
  {
    // A list that disagrees with its count would be read wrongly.
    TROV_ASSERT(stsz.entries_.size() == stsz.sample_count_);
    write_table(writer, stsz.entries_, 4, [](uint8_t* p, uint32_t size) { write_32(p, size); });
  }
  TROV_END_ATOM(writer, start, stsz_size(mp4_writer, stsz));
  return atom_size;
}

bool is_co64(stco_t const& stco)
{
  // The type alone picks the entry width, not the offsets. Switching it to co64 adds 4 bytes per
  // chunk, so it has to be settled before any enclosing box is sized.
  return stco.type_ == make_fourcc("co64");
}

uint64_t stco_size(ftyp_t const& /* mp4_writer */, stco_t const& stco)
{
  return 16 + (is_co64(stco) ? 8 : 4) * static_cast<uint64_t>(stco.offsets_.size());
}

uint64_t stco_write(ftyp_t const& mp4_writer, stco_t const& stco,
                    memory_writer& writer)
{
  bool const co64 = is_co64(stco);
  // The test for an empty table also protects the dereference below, as max_element returns the
  // end iterator when there are no offsets.
  if(!co64 && !stco.offsets_.empty())
  {
    // Cutting an offset would point players at the wrong bytes; callers
    // switch to co64 first.
    uint64_t const largest = *std::max_element(stco.offsets_.begin(), stco.offsets_.end());
    // 4294967295 still passes; one more needs co64.
    TROV_ASSERT(largest <= UINT32_MAX);
  }
  uint64_t const start =
    co64 ? write_counted_table(writer, make_fourcc("co64"), 0, stco.offsets_, 8, put_64)
         : write_counted_table(writer, make_fourcc("stco"), 0, stco.offsets_, 4,
                               [](uint8_t* p, uint64_t offset) {
                                 write_32(p, static_cast<uint32_t>(offset));
                               });
  TROV_END_ATOM(writer, start, stco_size(mp4_writer, stco));
  return atom_size;
}

// An all-sync table with no list needs no box: every sample is a sync
// sample. An empty list without the flag says that none is.
bool has_stss(stss_t const& stss)
{
  return !stss.entries_.empty() || !stss.all_sync_;
}

uint64_t stss_size(ftyp_t const& /* mp4_writer */, stss_t const& stss)
{
  return has_stss(stss) ? 16 + 4 * static_cast<uint64_t>(stss.entries_.size()) : 0;
}

uint64_t stss_write(ftyp_t const& mp4_writer, stss_t const& stss,
                    memory_writer& writer)
{
  if(!has_stss(stss))
    return 0;
  // Sample numbers are 0-based in the model and 1-based in the file: samples 0 and 30 are written
  // as 1 and 31. An empty list that gets here makes a 16-byte box with a count of 0.
  uint64_t const start =
    write_counted_table(writer, make_fourcc("stss"), 0, stss.entries_, 4,
                        [](uint8_t* p, uint32_t sample) { write_32(p, sample + 1); });
  TROV_END_ATOM(writer, start, stss_size(mp4_writer, stss));
  return atom_size;
}

uint64_t optional_subs_size(ftyp_t const& mp4_writer, subs_t const& subs)
{
  // subs_size gives 16 for a table without entries, so leaving the box out is decided here, and by
  // the same test in stbl_write.
  return subs.entries_.empty() ? 0 : subs_size(mp4_writer, subs);
}

bool has_aux_info(stbl_t const& stbl)
{
  return !stbl.aux_info_.samples_.empty();
}

// The sample table always carries the Common Encryption senc, whatever the
// output's brands, so saio must count to that form's first entry.
ftyp_t with_cenc_senc(ftyp_t const& mp4_writer)
{
  // Works on a copy, so the brands used for the other boxes stay as the caller gave them.
  ftyp_t brands = mp4_writer;
  brands.add_compatible_brand(make_fourcc("iso6"));
  return brands;
}

uint64_t aux_info_size(ftyp_t const& mp4_writer, stbl_t const& stbl)
{
  if(!has_aux_info(stbl))
    return 0;
  ftyp_t const brands = with_cenc_senc(mp4_writer);
  return saiz_size(brands, stbl.aux_info_) + saio_size(brands, stbl.aux_info_) +
         dash_senc_size(brands, stbl.aux_info_);
}

void aux_info_write(ftyp_t const& mp4_writer, stbl_t const& stbl,
                    memory_writer& writer)
{
  if(!has_aux_info(stbl))
    return;
  // The brands must be the same adapted ones that aux_info_size uses, or the sizes would describe
  // another form than the one written.
  ftyp_t const brands = with_cenc_senc(mp4_writer);
  saiz_write(brands, stbl.aux_info_, writer);
  saio_write(brands, stbl.aux_info_, writer);
  dash_senc_write(brands, stbl.aux_info_, writer);
}

} // namespace

uint64_t subs_size(ftyp_t const& /* mp4_writer */, subs_t const& subs)
{
  // Each entry costs 6 bytes (sample delta and sub-sample count) and each sub-sample 8, or 10 in
  // version 1 with its 32-bit size. One version 0 entry with two sub-samples gives 16 + 6 + 16 =
  // 38.
  uint64_t subsamples = 0;
  for(subs_t::entry_t const& entry : subs.entries_)
    subsamples += entry.subsamples_.size();
  return 16 + 6 * static_cast<uint64_t>(subs.entries_.size()) +
         (subs.version_ == 1 ? 10 : 8) * subsamples;
}

uint64_t subs_write(ftyp_t const& mp4_writer, subs_t const& subs,
                    memory_writer& writer)
{
  uint64_t const start = begin_full_atom(make_fourcc("subs"),
                                         static_cast<uint8_t>(subs.version_), 0, writer);
  writer.write_u32(static_cast<uint32_t>(subs.entries_.size()));
  // Indices are stored as differences from the previous entry: 1, 5, 9 become 1, 4, 4. Starting
  // from 0 means that the first index must be at least 1; a repeated or falling index fails the
  // assertion instead of wrapping around.
  uint32_t previous = 0;
  for(subs_t::entry_t const& entry : subs.entries_)
  {
    TROV_ASSERT(entry.sample_index_ > previous);
    TROV_ASSERT(entry.subsamples_.size() <= UINT16_MAX);
    writer.write_u32(entry.sample_index_ - previous);
    previous = entry.sample_index_;
    writer.write_u16(static_cast<uint16_t>(entry.subsamples_.size()));
    for(subs_t::subsample_t const& subsample : entry.subsamples_)
    {
      if(subs.version_ == 1)
      {
        writer.write_u32(subsample.size_);
      }
      else
      {
        // Only version 1 has room for sizes above 65535; in other versions a larger one fails here
        // rather than being cut.
        TROV_ASSERT(subsample.size_ <= UINT16_MAX);
        writer.write_u16(static_cast<uint16_t>(subsample.size_));
      }
      writer.write_u8(subsample.priority_);
      writer.write_u8(subsample.discardable_);
      writer.write_u32(subsample.codec_specific_parameters_);
    }
  }
  TROV_END_ATOM(writer, start, subs_size(mp4_writer, subs));
  return atom_size;
}

uint64_t stbl_size(ftyp_t const& mp4_writer, stbl_t const& stbl)
{
  // The leading 8 is the stbl header. Tables that are left out add 0, so the sum needs no
  // conditions of its own.
  return 8 + stsd_size(mp4_writer, stbl.stsd_) + stts_size(mp4_writer, stbl.stts_) +
         ctts_size(mp4_writer, stbl.ctts_) + stsc_size(mp4_writer, stbl.stsc_) +
         stsz_size(mp4_writer, stbl.stsz_) + stco_size(mp4_writer, stbl.stco_) +
         stss_size(mp4_writer, stbl.stss_) + optional_subs_size(mp4_writer, stbl.subs_) +
         aux_info_size(mp4_writer, stbl);
}

uint64_t stbl_write(ftyp_t const& mp4_writer, stbl_t const& stbl,
                    memory_writer& writer)
{
  uint64_t const start = begin_atom(make_fourcc("stbl"), writer);
  stsd_write(mp4_writer, stbl.stsd_, writer);
  stts_write(mp4_writer, stbl.stts_, writer);
  ctts_write(mp4_writer, stbl.ctts_, writer);
  stsc_write(mp4_writer, stbl.stsc_, writer);
  stsz_write(mp4_writer, stbl.stsz_, writer);
  stco_write(mp4_writer, stbl.stco_, writer);
  stss_write(mp4_writer, stbl.stss_, writer);
  // subs_write has no test for an empty table, unlike the ctts and stss writers, so the test is
  // made here.
  if(!stbl.subs_.entries_.empty())
    subs_write(mp4_writer, stbl.subs_, writer);
  aux_info_write(mp4_writer, stbl, writer);
  TROV_END_ATOM(writer, start, stbl_size(mp4_writer, stbl));
  return atom_size;
}

} // namespace trov
