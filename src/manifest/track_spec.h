#ifndef QUILLON_MANIFEST_TRACK_SPEC_H
#define QUILLON_MANIFEST_TRACK_SPEC_H

// Track specs: the name=bitrate items of a request name
// (movie-audio=128000-video=400000.ts) that select tracks by name and
// bitrate.

#include <cstdint>
#include <string>
#include <vector>

namespace trov {

struct smil_switch_t;

struct track_spec_t
{
  std::string name;
  uint32_t bitrate = 0;
};

/// Where the specs that start at `first` end: at a '(', at `last`, or at
/// the '-' (or '(') after the last bitrate when no further '=' follows.
char const* find_track_spec_end(char const* first, char const* last);

/// The items of [first, last). A name runs to the next '=' (it may hold '-'
/// and ','); a bitrate runs to the next '-' or ','. Throws TROV_400
/// "Invalid track_spec" for a repeated name, no item or more than three,
/// and parse_request_uint32's TROV_400 for a bitrate that is not a 32-bit
/// decimal.
std::vector<track_spec_t> parse_track_spec(char const* first,
                                           char const* last);

/// Selects the records that a request names by track specs.
struct insert_track_t
{
  insert_track_t(std::vector<track_spec_t> track_specs, bool images);

  /// Image tracks (with `images`) and meta tracks always; else a record
  /// whose name equals a spec's and whose bitrate does too (a record of
  /// bitrate 0 takes any spec bitrate, and with `zero_takes_any` a spec of
  /// bitrate 0 takes any record bitrate).
  bool matches(smil_switch_t const& record) const;

  std::vector<track_spec_t> track_specs_;
  bool images;
  /// A Smooth fragment request of QualityLevels(0) names its track by name
  /// alone.
  bool zero_takes_any = false;
};

} // namespace trov

#endif
