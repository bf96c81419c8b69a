/*
 * Puts the boxes in front of the payload and writes them. mov_layout measures ftyp, moov and the
 * mdat header, then adds the payload start to the movie's chunk offsets, so it may run just once
 * per movie. mov_write_head must then get that same, already relocated movie with the returned
 * layout.
 */
#include "progressive/mov_layout.h"

#include "core/mp4_exception.h"
#include "mp4/write/mp4_writer_movie.h"

#include <limits>

namespace trov {

uint64_t mdat_header_size(uint64_t payload_size)
{
  // A payload of 0xFFFFFFF7 bytes still gets the short header, as its box is 0xFFFFFFFF bytes
  // long; one byte more needs 16.
  return payload_size + 8 > mdat_max_compact_size ? 16 : 8;
}

mov_layout_t mov_layout(ftyp_t const& ftyp, moov_t& moov, uint64_t payload_size)
{
  mov_layout_t layout;
  layout.ftyp_size_ = ftyp_size(ftyp, false);
  layout.moov_size_ = moov_size(ftyp, moov);
  layout.payload_size_ = payload_size;
  layout.mdat_header_size_ = payload_size == 0 ? 0 : mdat_header_size(payload_size);
  layout.payload_start_ = layout.ftyp_size_ + layout.moov_size_ + layout.mdat_header_size_;
  if(moov.use_co64_if_needed(layout.payload_start_))
  {
    // Wider offsets make the movie box longer and move the payload on.
    layout.moov_size_ = moov_size(ftyp, moov);
    layout.payload_start_ = layout.ftyp_size_ + layout.moov_size_ + layout.mdat_header_size_;
  }
  // The shift is passed as a signed 32-bit number, so a larger head must stop here before the
  // cast.
  TROV_ASSERT(layout.payload_start_ <=
              static_cast<uint64_t>(std::numeric_limits<int32_t>::max()));
  for(trak_t& trak : moov.traks_)
    relocate_chunk_offsets(trak, static_cast<int32_t>(layout.payload_start_));
  return layout;
}

void mov_write_head(ftyp_t const& ftyp, moov_t const& moov,
                    mov_layout_t const& layout, memory_writer& writer)
{
  uint64_t const start = writer.tell();
  ftyp_write(ftyp, writer, false);
  moov_write(ftyp, moov, writer);
  uint32_t const mdat = make_fourcc("mdat");
  if(layout.mdat_header_size_ == 8)
  {
    writer.write_u32(static_cast<uint32_t>(layout.payload_size_ + 8));
    writer.write_u32(mdat);
  }
  else if(layout.mdat_header_size_ == 16)
  {
    writer.write_u32(1);
    writer.write_u32(mdat);
    writer.write_u64(layout.payload_size_ + 16);
  }
  // The chunk offsets in moov already count on this size; any difference would make them all miss
  // their data.
  TROV_ASSERT(writer.tell() - start == layout.head_size());
}

} // namespace trov
