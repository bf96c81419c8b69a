#ifndef QUILLON_MP4_SCALED_TIME_STRING_H
#define QUILLON_MP4_SCALED_TIME_STRING_H

// The text of a media time for log lines and messages: readable as a clock
// or a date, with the exact ticks beside it.

#include <cstdint>
#include <string>

namespace trov {

/// The time in microseconds as a duration (HH:MM:SS.mmmuuu) below
/// 1393677381000000 (2014-03-01T12:36:21Z), as an ISO 8601 date-time from
/// there on, followed by "(" value "/" timescale ")". A zero timescale
/// fails with "from != 0" (TROV_500).
std::string scaled_time_to_string(uint64_t value, uint32_t timescale);

} // namespace trov

#endif
