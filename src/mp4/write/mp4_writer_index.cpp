/*
 * Serializes the two indexes of fragmented output, mfra with its tfra tables and sidx. The size
 * functions compute a box's length from the record; the matching writer opens the atom, emits the
 * fields and hands that length to TROV_END_ATOM on closing. Sizing and writing share one 64-bit
 * test per box type, so version and length agree. Asserts on field widths run before the values
 * they guard are packed.
 */
#include "mp4/write/mp4_writer_index.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"

namespace trov {

namespace {

// ---------------------------------------------------------------------------
// tfra
// ---------------------------------------------------------------------------

bool tfra_is_64_bit(tfra_t const& tfra)
{
  // The version covers the whole table, so one large time or offset also widens the entries that
  // would fit 32 bits. An empty table stays at version 0.
  for(tfra_t::entry_t const& entry : tfra.entries_)
    if(entry.time_ > UINT32_MAX || entry.moof_offset_ > UINT32_MAX)
      return true;
  return false;
}

uint64_t tfra_entry_size(tfra_t const& tfra)
{
  // Time and offset take 4 or 8 bytes each, the three numbers 1 to 4 each. With 32-bit fields and
  // one-byte numbers an entry is 8 + 3 = 11 bytes, so three entries make a tfra of 24 + 33 = 57.
  return (tfra_is_64_bit(tfra) ? 16 : 8) + uint64_t(tfra.traf_number_size_) +
         tfra.trun_number_size_ + tfra.sample_number_size_;
}

uint64_t tfra_size(tfra_t const& tfra)
{
  return 24 + tfra_entry_size(tfra) * tfra.entries_.size();
}

// Whether a 0-based number, stored plus one, fits `size` bytes.
bool number_fits(uint32_t number, uint32_t size)
{
  // Needs a size from 1 to 4, which tfra_write asserts first. One byte holds numbers up to 254,
  // stored as 255. At four bytes UINT32_MAX is refused, so the + 1u in tfra_write cannot wrap to
  // 0.
  return uint64_t(number) + 1 <= (uint64_t(1) << (8 * size)) - 1;
}

uint64_t tfra_write(tfra_t const& tfra, memory_writer& writer)
{
  TROV_ASSERT(tfra.traf_number_size_ >= 1 && tfra.traf_number_size_ <= 4);
  TROV_ASSERT(tfra.trun_number_size_ >= 1 && tfra.trun_number_size_ <= 4);
  TROV_ASSERT(tfra.sample_number_size_ >= 1 && tfra.sample_number_size_ <= 4);
  TROV_ASSERT(tfra.entries_.size() <= UINT32_MAX);
  bool const is_64_bit = tfra_is_64_bit(tfra);
  uint64_t const start =
    begin_full_atom(make_fourcc("tfra"), is_64_bit ? 1 : 0, 0, writer);
  writer.write_u32(tfra.track_id_);
  // Each size is stored minus one in two bits: sizes 4, 1 and 2 give 3 << 4 | 0 << 2 | 1 = 0x31.
  writer.write_u32(((tfra.traf_number_size_ - 1) << 4) |
                   ((tfra.trun_number_size_ - 1) << 2) |
                   (tfra.sample_number_size_ - 1));
  writer.write_u32(static_cast<uint32_t>(tfra.entries_.size()));
  for(tfra_t::entry_t const& entry : tfra.entries_)
  {
    TROV_ASSERT(number_fits(entry.traf_number_, tfra.traf_number_size_));
    TROV_ASSERT(number_fits(entry.trun_number_, tfra.trun_number_size_));
    TROV_ASSERT(number_fits(entry.sample_number_, tfra.sample_number_size_));
    write_uint_bytes(writer, is_64_bit ? 8 : 4, entry.time_);
    write_uint_bytes(writer, is_64_bit ? 8 : 4, entry.moof_offset_);
    write_uint_bytes(writer, tfra.traf_number_size_, entry.traf_number_ + 1u);
    write_uint_bytes(writer, tfra.trun_number_size_, entry.trun_number_ + 1u);
    write_uint_bytes(writer, tfra.sample_number_size_,
                     entry.sample_number_ + 1u);
  }
  TROV_END_ATOM(writer, start, tfra_size(tfra));
  return atom_size;
}

uint64_t mfro_size()
{
  return 16;
}

// mfro closes the mfra with the size of the whole mfra, so that a reader
// finds the index from the end of the file.
uint64_t mfro_write(uint64_t mfra_bytes, memory_writer& writer)
{
  TROV_ASSERT(mfra_bytes <= UINT32_MAX);
  uint64_t const start = begin_full_atom(make_fourcc("mfro"), 0, 0, writer);
  writer.write_u32(static_cast<uint32_t>(mfra_bytes));
  TROV_END_ATOM(writer, start, mfro_size());
  return atom_size;
}

// ---------------------------------------------------------------------------
// sidx
// ---------------------------------------------------------------------------

bool sidx_is_64_bit(sidx_t const& sidx)
{
  return sidx.earliest_presentation_time_ > UINT32_MAX ||
         sidx.first_offset_ > UINT32_MAX;
}

void sidx_reference_write(sidx_t::reference_t const& reference,
                          memory_writer& writer)
{
  // These fields share words, so a value too wide for its bits would spill into its neighbour: SAP
  // type 8 shifted by 28 would set the starts-with-SAP bit. Starts-with-SAP 1, type 1 and delta 0
  // pack to 0x90000000.
  TROV_ASSERT(reference.reference_type_ <= 1);
  TROV_ASSERT(reference.referenced_size_ <= 0x7FFFFFFF);
  TROV_ASSERT(reference.starts_with_sap_ <= 1);
  TROV_ASSERT(reference.sap_type_ <= 7);
  TROV_ASSERT(reference.sap_delta_time_ <= 0x0FFFFFFF);
  writer.write_u32(uint32_t(reference.reference_type_) << 31 |
                   reference.referenced_size_);
  writer.write_u32(reference.subsegment_duration_);
  writer.write_u32(uint32_t(reference.starts_with_sap_) << 31 |
                   uint32_t(reference.sap_type_) << 28 |
                   reference.sap_delta_time_);
}

} // namespace

uint64_t mfra_size(mfra_t const& mfra)
{
  uint64_t size = 8 + mfro_size();
  for(tfra_t const& tfra : mfra.tfras_)
    size += tfra_size(tfra);
  return size;
}

uint64_t mfra_write(mfra_t const& mfra, memory_writer& writer)
{
  uint64_t const start = begin_atom(make_fourcc("mfra"), writer);
  for(tfra_t const& tfra : mfra.tfras_)
    tfra_write(tfra, writer);
  // Must stay the last child, because a reader takes the size from the final four bytes and steps
  // back that far. The size includes the mfro itself: without tfra boxes it is 8 + 16 = 24.
  mfro_write(mfra_size(mfra), writer);
  TROV_END_ATOM(writer, start, mfra_size(mfra));
  return atom_size;
}

uint64_t sidx_size(sidx_t const& sidx)
{
  // Version 1 adds 4 bytes to each of the two fields that sidx_is_64_bit tests. Two references in
  // version 0 make 32 + 24 = 56 bytes.
  return (sidx_is_64_bit(sidx) ? 40 : 32) +
         12 * static_cast<uint64_t>(sidx.references_.size());
}

uint64_t sidx_write(sidx_t const& sidx, memory_writer& writer)
{
  // The reference count is 16-bit.
  TROV_ASSERT(sidx.references_.size() <= UINT16_MAX);
  bool const is_64_bit = sidx_is_64_bit(sidx);
  uint64_t const start =
    begin_full_atom(make_fourcc("sidx"), is_64_bit ? 1 : 0, 0, writer);
  writer.write_u32(sidx.reference_id_);
  writer.write_u32(sidx.timescale_);
  write_uint_bytes(writer, is_64_bit ? 8 : 4, sidx.earliest_presentation_time_);
  write_uint_bytes(writer, is_64_bit ? 8 : 4, sidx.first_offset_);
  writer.write_u16(0);
  writer.write_u16(static_cast<uint16_t>(sidx.references_.size()));
  for(sidx_t::reference_t const& reference : sidx.references_)
    sidx_reference_write(reference, writer);
  TROV_END_ATOM(writer, start, sidx_size(sidx));
  return atom_size;
}

} // namespace trov
