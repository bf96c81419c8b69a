#ifndef QUILLON_PROGRESSIVE_MOV_LAYOUT_H
#define QUILLON_PROGRESSIVE_MOV_LAYOUT_H

// Where the parts of a progressive file lie (ftyp, moov, the mdat header and
// its payload) and the writing of everything before the payload. The chunk
// offsets of the movie are payload positions until the layout moves them.

#include "core/mp4_memory_writer.h"
#include "mp4/model/mp4_movie.h"
#include "mp4/mp4_writer.h"

#include <cstdint>

namespace trov {

/// The largest box size that a 32-bit size field holds.
constexpr uint64_t mdat_max_compact_size = 0xFFFFFFFF;

/// 8 for a payload whose box fits a 32-bit size, else 16 (size field 1 and
/// a 64-bit size after the type).
uint64_t mdat_header_size(uint64_t payload_size);

struct mov_layout_t
{
  uint64_t ftyp_size_ = 0;
  uint64_t moov_size_ = 0;
  /// 0 when there is no payload (no mdat).
  uint64_t mdat_header_size_ = 0;
  uint64_t payload_size_ = 0;
  /// File position of the first payload byte.
  uint64_t payload_start_ = 0;

  /// The bytes written by mov_write_head.
  uint64_t head_size() const { return payload_start_; }
};

/// Lays the file out and moves the self-contained chunk offsets of every
/// track of `moov` by the payload start; switches the movie to 64-bit chunk
/// offsets when some offset needs them (the moov size is then computed
/// again).
mov_layout_t mov_layout(ftyp_t const& ftyp, moov_t& moov,
                        uint64_t payload_size);

/// Writes ftyp, moov and (with a payload) the mdat header: exactly
/// layout.head_size() bytes.
void mov_write_head(ftyp_t const& ftyp, moov_t const& moov,
                    mov_layout_t const& layout, memory_writer& writer);

} // namespace trov

#endif
