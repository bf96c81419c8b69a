#ifndef QUILLON_LIVE_ADMIN_PURGE_RANGE_H
#define QUILLON_LIVE_ADMIN_PURGE_RANGE_H

// The time arithmetic of a purge: the range a request asks for, and its
// conversion to a stream's ticks and archive segments. Pure functions, so
// that they can be tested and fuzzed without a publishing point.

#include <cstdint>
#include <functional>
#include <optional>

namespace trov {

/// A time that is not given (an open end).
constexpr uint64_t purge_time_unset = UINT64_MAX;

/// The fragments to purge: `time` at or after begin_ and, unless end_ is
/// purge_time_unset, before end_; in microseconds.
struct purge_range_t
{
  uint64_t begin_ = 0;
  uint64_t end_ = purge_time_unset;
};

/// The range of a purge request from its begin and end options
/// (microseconds, purge_time_unset when not given):
/// - neither: TROV_INVALID_TIME "Missing time spec";
/// - an end without a begin, or an end before the begin: TROV_INVALID_TIME;
/// - a begin alone, not 0: the length of archive to keep, counted back from
///   the end of the longest stream, whose length in whole seconds
///   `longest_seconds` gives (nullopt when there are no streams: TROV_404
///   "No streams available"); a begin longer than that stream: TROV_404
///   "Nothing to purge"; else [0, longest - begin);
/// - otherwise the options as they are (a begin 0 alone purges all).
/// `longest_seconds` is called only for a begin alone.
purge_range_t
purge_request_range(uint64_t begin, uint64_t end,
                    std::function<std::optional<uint64_t>()> const& longest_seconds);

/// Microseconds `us` in ticks of `timescale`, rounded half up, exactly;
/// a result beyond the largest stored time (INT64_MAX) gives INT64_MAX.
uint64_t purge_ticks(uint64_t us, uint32_t timescale);

/// The archive segment of a fragment at `ticks` in a stream of `timescale`
/// with segments of `segment_seconds` (0: one file, segment 0): the index
/// as ingest names the segment's file.
uint32_t purge_segment_of(uint64_t ticks, uint32_t timescale, uint32_t segment_seconds);

/// The end of the ingest-path purge in microseconds: the stream's length
/// in whole seconds less `keep_seconds`, rounded down to a multiple of
/// `segment_seconds`, and never after the start of `writing_segment` (the
/// segment being written keeps its rows and its file); nullopt when there
/// is nothing to purge.
std::optional<uint64_t> purge_archive_end(uint64_t length_seconds, uint32_t keep_seconds,
                                          uint32_t segment_seconds, uint32_t writing_segment);

} // namespace trov

#endif
