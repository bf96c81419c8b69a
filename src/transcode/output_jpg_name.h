#ifndef QUILLON_TRANSCODE_OUTPUT_JPG_NAME_H
#define QUILLON_TRANSCODE_OUTPUT_JPG_NAME_H

// The name of a thumbnail request without its extension:
//   [<dir>/...]<presentation>-<track specs><rest>
// where the rest is "-t-<time>" or "-n-<number>" for a thumbnail-tile
// track and "-<time>" (hours, minutes, seconds, or an "s"/"m" value) for a
// video track. Every failure is the client's: TROV_400 with the texts
// below, TROV_415 for a tile time or number that is not decimal.

#include "core/mp4_types.h"
#include "manifest/ism.h"
#include "manifest/track_spec.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace trov {

/// Where the parts of a thumbnail name lie.
struct thumbnail_name_t
{
  char const* specs_first_;
  char const* specs_last_;
  /// The rest after the track specs, to the end of the name.
  char const* last_;

  std::string_view rest() const
  {
    return std::string_view(specs_last_, static_cast<std::size_t>(last_ - specs_last_));
  }
};

/// Skips the directories and the presentation name and finds the track
/// specs: "Expected presentation name" when nothing follows the last '/',
/// "Expected track selection" when nothing follows the presentation
/// name, "Invalid track selection" when no name=bitrate item is there
/// (TROV_400).
thumbnail_name_t read_thumbnail_name(ism_t const& ism, char const* first,
                                     char const* last);

/// The tracks the specs select, images only when named.
insert_track_t read_thumbnail_selection(thumbnail_name_t const& name);

enum thumbnail_kind_t
{
  thumbnail_by_time,
  thumbnail_by_number
};

/// A stored tile by time (in the track's timescale) or by number (from 1).
struct thumbnail_request_t
{
  thumbnail_kind_t kind_;
  uint64_t value_;
};

/// The rest of a tile name (after its specs): "-t-<decimal>" or
/// "-n-<decimal>". Fails with
/// "Expected time or number discriminator", "Expected time specifier" or
/// "Expected number specifier" (TROV_400); digits that do not read are
/// parse_uint64's TROV_415.
thumbnail_request_t read_tile_request(std::string_view rest);

/// The rest of a frame name (after its specs): "-" and a time, in
/// microseconds. Fails with
/// "Expected time specifier" when nothing follows, and with TROV_400
/// "Invalid time specifier (...)" for a time that does not read whole.
uint64_t read_frame_time(std::string_view rest);

} // namespace trov

#endif
