#ifndef QUILLON_LIVE_ADMIN_PUBPOINT_STATE_H
#define QUILLON_LIVE_ADMIN_PUBPOINT_STATE_H

// Read-only summaries of a live publishing point, taken from its `streams`
// table: one state word for the whole point, and per-stream figures.

#include "manifest/ism.h"
#include "manifest/smil_switch.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov {

/// The figures of one `streams` row.
struct stream_statistics_t
{
  /// The row's stream name (video.ismv, ...).
  std::string name_;
  /// "stopped" when the row's state is 1; else "started" when its duration
  /// is not 0; else "idle".
  std::string state_;
  /// A copy of the manifest's track record of the stream
  /// (ism_t::find_track_for_stream), or an empty record (handler type 0).
  smil_switch_t track_{0};
  /// The row's updated_at: microseconds since 1970.
  uint64_t updated_ = 0;
  /// The row's duration, in the row's timescale.
  uint64_t duration_ = 0;
};

/// One of the constant texts "idle", "starting", "started", "stopping",
/// "stopped" for the publishing point of `ism`, read on a read-only
/// connection of its own. "idle" means only that the database file does
/// not exist: any other failure (busy beyond the wait, a stream without its
/// stored moov) throws TROV_503 "Publishing point state unknown: " and the
/// failure's text, so that no caller mistakes a point it cannot read for
/// an idle one.
char const* pubpoint_get_state(ism_t const& ism);

/// True only when the system reports that the publishing point's database
/// file is not there (ENOENT, ENOTDIR): the one case in which the point is
/// idle. A file that exists but cannot be read gives false.
bool is_pubpoint_database_missing(ism_t const& ism);

/// Appends one record per `streams` row, in table order. A trov::exception
/// on the way ends the call quietly: the list keeps what was appended.
void pubpoint_get_statistics(ism_t const& ism,
                             std::vector<stream_statistics_t>& list);

} // namespace trov

#endif
