#ifndef QUILLON_MP4_WRITE_MP4_WRITER_EVENT_H
#define QUILLON_MP4_WRITE_MP4_WRITER_EVENT_H

// Event messages (emsg, versions 0 and 1) and producer reference times
// (prft).

#include "mp4/mp4_records.h"
#include "mp4/mp4_writer.h"

#include <cstdint>

namespace trov {

/// 30 (version 0) or 34 (version 1) + the scheme URI, value and message
/// data lengths.
uint64_t emsg_size(emsg_t const& emsg, uint32_t version);

/// Chooses a timescale in which a version-0 delta and a known duration are
/// exact where they can be: each as a fraction of a second in lowest terms,
/// the timescale the least common multiple of their denominators, halved
/// (with the values) while the duration is 0xFFFFFFFF or more. An unknown
/// duration (UINT64_MAX) stays unknown. A timescale that halves to 0 fails
/// with "timescale" (TROV_500).
void reduce_emsg(uint64_t& delta, uint64_t& duration, uint32_t& timescale);

/// Writes emsg version 0, its presentation time as a delta from
/// `base_media_decode_time`; when the delta or the duration needs more than
/// 32 bits the times are written in the timescale of reduce_emsg. Fails
/// (TROV_500) for a presentation time before the base, or when the values
/// still do not fit their fields.
uint64_t emsg_write0(emsg_t const& emsg, memory_writer& writer,
                     uint64_t base_media_decode_time);

/// Writes emsg version 1 with the message's timescale and presentation
/// time; a known duration is converted to `timescale` and must then fit 32
/// bits ("event_duration <= UINT32_MAX", TROV_500).
uint64_t emsg_write1(emsg_t const& emsg, memory_writer& writer,
                     uint32_t timescale);

/// Always 32: prft is always version 1.
uint64_t prft_size(prft_t const& prft);
uint64_t prft_write(prft_t const& prft, memory_writer& writer);

} // namespace trov

#endif
