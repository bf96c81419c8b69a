#ifndef QUILLON_METADATA_SCTE35_DATERANGE_H
#define QUILLON_METADATA_SCTE35_DATERANGE_H

// The date-range record of HLS playlists (EXT-X-DATERANGE), which the
// SCTE-35 mapping fills and the playlist model, readers and writers above
// carry.

#include "core/mp4_types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov {
namespace hls {

/// A list of bytes (SCTE-35 sections, message data, a decoded header).
using bytes_t = std::vector<uint8_t>;

/// Kinds of a date range (ext_x_daterange_t::type_); any other value is a
/// range that starts at time_ and lasts its actual duration_.
enum : uint32_t
{
  /// Starts at time_; duration_ is planned.
  daterange_planned = 0,
  /// Ends at time_ (its END-DATE) and began duration_ earlier.
  daterange_end = 1,
  /// Starts at time_; duration_ is its actual duration.
  daterange_actual = 2
};

/// One EXT-X-DATERANGE.
struct ext_x_daterange_t
{
  /// ID.
  std::string id_;
  /// CLASS; empty = none.
  std::string class_;
  /// The kind of range (daterange_planned, daterange_end, other values:
  /// actual duration).
  uint32_t type_ = daterange_planned;
  /// Microseconds since 1970 UTC.
  uint64_t time_ = 0;
  /// Microseconds; -1 = none.
  int64_t duration_ = -1;
  /// The SCTE-35 sections of SCTE35-CMD, SCTE35-OUT and SCTE35-IN.
  optional<bytes_t> scte35_cmd_;
  optional<bytes_t> scte35_out_;
  optional<bytes_t> scte35_in_;
  /// X-MESSAGE-DATA.
  optional<bytes_t> message_data_;
  /// When non-empty, written as a comment line before the tag.
  std::string comment_;
  /// When non-empty, written as a comment line and the tag itself is
  /// written as a comment.
  std::string warning_;
};

/// Orders date ranges by time_.
bool operator<(ext_x_daterange_t const& lhs, ext_x_daterange_t const& rhs);

} // namespace hls
} // namespace trov

#endif
