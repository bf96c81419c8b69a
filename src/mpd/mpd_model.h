#ifndef QUILLON_MPD_MPD_MODEL_H
#define QUILLON_MPD_MPD_MODEL_H

// The in-memory form of an MPEG-DASH Media Presentation Description: plain
// records filled by the MPD builder, the segmenter, the event-stream
// builder and the DRM signalling, and written by the MPD XML writer. The
// model holds values only; what is written, and how, is the writer's.
//
// Units: durations and offsets of the MPD and its Periods are microseconds;
// instants are microseconds since 1970; times inside segment information
// and event streams are ticks of the record's own timescale_. A zero
// number, an empty text or list or a null pointer means absent.

#include <cstdint>
#include <string>
#include <vector>

namespace trov {
namespace mpd {

/// One Event of an EventStream.
struct event_t
{
  uint64_t presentation_time_ = 0;
  /// All bits set: no duration is given (and none is written).
  uint64_t duration_ = UINT64_MAX;
  uint32_t id_ = 0;
  /// The payload: an SCTE-35 section, XML text or other bytes.
  std::vector<uint8_t> message_data_;
};

/// An EventStream of a Period: the events of one scheme and value in one
/// timescale.
struct event_stream_t
{
  std::string scheme_id_uri_;
  std::string value_;
  uint32_t timescale_ = 1;
  uint64_t presentation_time_offset_ = 0;
  std::vector<event_t> events_;
};

} // namespace mpd
} // namespace trov

#endif
