#ifndef QUILLON_MP4_WRITE_MP4_WRITER_INDEX_H
#define QUILLON_MP4_WRITE_MP4_WRITER_INDEX_H

// The indexes of fragmented output: the movie fragment random access box
// (mfra, one tfra per track and the closing mfro) and the segment index
// (sidx). Versions follow the values: 64-bit fields only when a value needs
// them.

#include "mp4/mp4_records.h"
#include "mp4/mp4_writer.h"

#include <cstdint>

namespace trov {

/// 8 + the tfra boxes + 16 (mfro).
uint64_t mfra_size(mfra_t const& mfra);

/// Writes mfra; its mfro carries the size of the whole mfra. A traf, trun
/// or sample number that does not fit its byte size fails (TROV_500 naming
/// the field).
uint64_t mfra_write(mfra_t const& mfra, memory_writer& writer);

/// 32 (version 0) or 40 (version 1) + 12 per reference.
uint64_t sidx_size(sidx_t const& sidx);

/// Writes sidx. More than 65535 references, or a reference field that does
/// not fit its bits (referenced size of 2^31 or more, SAP delta time of
/// 2^28 or more, ...), fails with TROV_500 naming the field.
uint64_t sidx_write(sidx_t const& sidx, memory_writer& writer);

} // namespace trov

#endif
