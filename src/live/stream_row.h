#ifndef QUILLON_LIVE_STREAM_ROW_H
#define QUILLON_LIVE_STREAM_ROW_H

// The rows of a publishing point's `streams` table as ingest, the readers
// and the purge share them, and the look-ups by stream name and track.

#include "core/mp4_uri.h"
#include "io/db.h"
#include "io/db_statement.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov {

/// The in-memory copy of one `streams` row: one track of one stream name.
struct stream_row_t
{
  uint32_t id_ = 0;
  std::string name_;
  /// 0 running; 1 (or 2) stopped.
  int32_t state_ = 0;
  /// The stream time: the end of the latest fragment, in timescale_ ticks.
  uint64_t duration_ = 0;
  uint32_t system_bitrate_ = 0;
  uint32_t track_id_ = 0;
  std::string track_name_;
  uint32_t timescale_ = 0;
  /// Microseconds since 1970.
  uint64_t updated_at_ = 0;
  int64_t expires_at_ = 0;
  /// The stream's stored moov box, read on first need.
  std::vector<uint8_t> moov_;

  /// Throws TROV_404 "Stream not found name=<name> track_id=<id> msg=<text>".
  [[noreturn]] void not_found(char const* text) const;
};

/// "select" and the ten columns of a `streams` row, in the order and with
/// the widths read_stream_row reads them, "from streams": every full read
/// of a row starts with it.
extern char const* const stream_row_select;

/// The current row of a statement that starts with stream_row_select
/// (the moov bytes stay empty).
stream_row_t read_stream_row(db_statement_t& select);

/// "select id from streams where name=? and track_id=?"; no row:
/// TROV_404 "Stream not found (name=<name> track_id=<id>)".
uint32_t query_stream_id(db_t& db, std::string const& name, uint32_t track_id);

/// The row of `id`; none: TROV_404 "Stream (id=<id>) not found".
stream_row_t query_stream(db_t& db, uint32_t id);

/// The row of the stream named by the file name of `url`'s path and
/// `track_id` (uncached; the database readers' look-up).
stream_row_t query_stream_by_url(db_t& db, url_t const& url, uint32_t track_id);

/// The stored moov box of stream `name`; none: TROV_MISSING_MOOV.
std::vector<uint8_t> query_moov_box(db_t& db, std::string const& name);

} // namespace trov

#endif
