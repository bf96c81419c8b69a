#ifndef QUILLON_MP4_MP4_RECORDS_EVENT_H
#define QUILLON_MP4_MP4_RECORDS_EVENT_H

// Owning records of event messages (emsg) and producer reference times
// (prft), and the reading of their views into them. Times are in the
// record's own timescale.

#include "mp4/scheme_id.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace trov {

struct emsg_i;
struct prft_i;

/// An event message. Begins with its scheme URI and value, so that it can be
/// used wherever a scheme-id pair is expected.
struct emsg_t : scheme_id_value_pair_t
{
  /// Empty scheme and value, timescale 0, presentation time 0, unknown
  /// duration, ID 0, no data.
  emsg_t() = default;

  /// Three-way order: presentation time compared exactly across the two
  /// timescales, then the stored event duration, then scheme and value, ID
  /// and message data (byte by byte). Returns -1, 0 or 1.
  static int compare(emsg_t const& a, emsg_t const& b);

  /// Converts the presentation time and a known event duration to
  /// `timescale` (rounding down) and takes it as the record's timescale.
  void rescale(uint32_t timescale);

  /// Whether the message, its times converted to `timescale`, starts in
  /// [first, second) or ends inside it with its known duration (at the end
  /// itself too when `inclusive_end`). One that starts before the span and
  /// ends after it is not in it.
  bool is_in_timespan(std::pair<uint64_t, uint64_t> const& timespan, uint32_t timescale,
                      bool inclusive_end) const;

  /// The scheme-id pair text, then " timescale=", " presentation_time=",
  /// " event_duration=", " id=" and " size=" with their decimal values;
  /// then " data=" and the message as text for SCTE-35 XML, or in Base64
  /// for binary SCTE-35.
  std::string to_string() const;

  uint32_t timescale_ = 0;
  uint64_t presentation_time_ = 0;
  /// UINT64_MAX when unknown.
  uint64_t event_duration_ = UINT64_MAX;
  uint32_t id_ = 0;
  std::vector<uint8_t> message_data_;
};

/// emsg_t::compare(a, b) < 0.
bool operator<(emsg_t const& a, emsg_t const& b);

/// The event record of an emsg box with its times in `target_timescale`:
/// version 0 places it at `base_time` + the rescaled delta, version 1 at its
/// rescaled presentation time. A duration of 0xFFFF or 0xFFFFFFFF reads as
/// unknown (UINT64_MAX). A box with timescale 0 fails with "timescale &&
/// \"Invalid emsg timescale\"".
emsg_t emsg_read(emsg_i const& emsg, uint64_t base_time,
                 uint32_t target_timescale);

/// A producer reference time: the wall clock (NTP) of a media time.
struct prft_t
{
  prft_t() = default;

  /// From a prft view; a version-0 media time is widened to 64 bits.
  explicit prft_t(prft_i const& prft);

  /// 24 bits used.
  uint32_t flags_ = 0;
  uint32_t reference_track_id_ = 0;
  uint64_t ntp_timestamp_ = 0;
  uint64_t media_time_ = 0;
};

} // namespace trov

#endif
