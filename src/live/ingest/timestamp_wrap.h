#ifndef QUILLON_LIVE_INGEST_TIMESTAMP_WRAP_H
#define QUILLON_LIVE_INGEST_TIMESTAMP_WRAP_H

// MPEG-TS timestamps run on a 33-bit 90 kHz clock that wraps about every
// 26.5 hours, while a stored live stream counts on in 64 bits. A pushed
// segment's times are moved by whole wraps so that it continues the stored
// stream.

#include "live/stream_row.h"

#include <cstdint>
#include <ostream>

namespace trov {

/// 2^33: the period of the MPEG-2 system clock in 90 kHz ticks.
constexpr uint64_t ts_clock_wrap = uint64_t(1) << 33;

/// The offset (in the stream's timescale) to add to the times of a
/// fragment whose first decode time is `fragment_time` (from a 33-bit
/// 90 kHz timestamp, in the stream's timescale) so that it follows
/// `stream` (its duration_ the stored end, its timescale_ the ticks per
/// second). A fragment in the first quarter of the 33-bit range after a
/// stream end in its last quarter counts as wrapped; one in the last
/// quarter after a stream end just past a wrap counts as not yet wrapped.
/// Appends what it decided to `diagnostics` when given. A timescale of 0
/// fails with TROV_415, an offset beyond 64 bits with TROV_400.
uint64_t get_timestamp_wrap_offset(uint64_t fragment_time,
                                   stream_row_t const& stream,
                                   std::ostream* diagnostics);

} // namespace trov

#endif
