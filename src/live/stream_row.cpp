/*
 * Looks up stream rows and stored moov boxes through statements whose values are bound, not pasted
 * into the SQL. A look-up by URL takes two queries: the path's base name and the track id give an
 * id, and the id gives the full row. Each query function steps its statement once and turns a
 * missing row into an exception before any column is extracted.
 */
#include "live/stream_row.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"
#include "io/db_statement.h"

namespace trov {

namespace {

// The four characters of a box type as SQLite stores the type column.
constexpr int32_t moov_box_type = 0x6d6f6f76;

} // namespace

// Columns are extracted by position, so a column added or moved here needs the same change in
// read_stream_row.
char const* const stream_row_select =
  "select id,  name, state, duration, system_bitrate, track_id, track_name, "
  "timescale, updated_at, expires_at from streams";

void stream_row_t::not_found(char const* text) const
{
  throw exception(TROV_404, "Stream not found name=" + name_ +
                              " track_id=" + std::to_string(track_id_) +
                              " msg=" + text);
}

uint32_t query_stream_id(db_t& db, std::string const& name, uint32_t track_id)
{
  db_statement_t select(db, "select id from streams where name=? and track_id=?");
  select << name << track_id;
  if(!select.step())
    throw exception(TROV_404, "Stream not found (name=" + name +
                                " track_id=" + std::to_string(track_id) + ")");
  int32_t id = 0;
  select >> id;
  return static_cast<uint32_t>(id);
}

// Does not step: the caller must already have a current row, as query_stream does.
stream_row_t read_stream_row(db_statement_t& select)
{
  stream_row_t row;
  int32_t row_id = 0;
  int32_t bitrate = 0;
  int32_t track_id = 0;
  int32_t timescale = 0;
  select >> row_id >> row.name_ >> row.state_ >> row.duration_ >> bitrate >>
    track_id >> row.track_name_ >> timescale >> row.updated_at_ >> row.expires_at_;
  // The signed locals are cast back to unsigned, so a stored -1 becomes 4294967295.
  row.id_ = static_cast<uint32_t>(row_id);
  row.system_bitrate_ = static_cast<uint32_t>(bitrate);
  row.track_id_ = static_cast<uint32_t>(track_id);
  row.timescale_ = static_cast<uint32_t>(timescale);
  return row;
}

stream_row_t query_stream(db_t& db, uint32_t id)
{
  db_statement_t select(db, std::string(stream_row_select) + " where id=?");
  select << id;
  if(!select.step())
    throw exception(TROV_404, "Stream (id=" + std::to_string(id) + ") not found");
  return read_stream_row(select);
}

stream_row_t query_stream_by_url(db_t& db, url_t const& url, uint32_t track_id)
{
  // A row that goes away between the two queries is reported by id, not by name.
  return query_stream(db, query_stream_id(db, basename(url.path_), track_id));
}

std::vector<uint8_t> query_moov_box(db_t& db, std::string const& name)
{
  db_statement_t select(db, "select data from boxes where name=? and type=?");
  select << name << moov_box_type;
  if(!select.step())
    throw exception(TROV_MISSING_MOOV, "TROV_MISSING_MOOV");
  // Copied by the string's length, so zero bytes inside the box survive.
  std::string data;
  select >> data;
  return std::vector<uint8_t>(data.begin(), data.end());
}

} // namespace trov
