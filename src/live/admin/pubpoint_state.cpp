#include "live/admin/pubpoint_state.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "io/db.h"
#include "io/db_read_pool.h"
#include "io/db_statement.h"
#include "live/read/pubpoint.h"
#include "live/stream_row.h"

#include <cerrno>
#include <string>

#include <sys/stat.h>

namespace trov {

namespace {

char const* const state_idle = "idle";
char const* const state_starting = "starting";
char const* const state_started = "started";
char const* const state_stopping = "stopping";
char const* const state_stopped = "stopped";

// The file the database layer would open: a file URL or a path without
// scheme (a remote database is never missing, only unreadable).
bool is_missing_file(url_t const& url)
{
  if(!url.scheme_.empty() && !url.is_file())
    return false;
  struct stat status;
  if(::stat(create_path_from_url(url).c_str(), &status) == 0)
    return false;
  return errno == ENOENT || errno == ENOTDIR;
}

// Every stream row with its stored moov, on a read-only connection
// borrowed from the process's pool, as the other readers of the point do:
// a status poll costs no opening of the file. The first ingest request
// creates the database and then its tables: in between the point has no
// rows yet, as it is starting, not in a state that cannot be read.
std::vector<stream_row_t> read_stream_rows(ism_t const& ism)
{
  db_lease_t const db = db_read_pool().borrow(ism.get_database_url());
  db_statement_t tables(
    *db, "select name from sqlite_master where type='table' and name='streams'");
  if(!tables.step())
    return {};
  return load_streams(*db);
}

// The state word of a publishing point's rows: metadata rows count neither
// as running nor as stopped.
char const* state_of_rows(std::vector<stream_row_t> const& rows)
{
  if(rows.empty())
    return state_starting;
  bool any_running = false;
  bool any_stopped = false;
  for(stream_row_t const& row : rows)
  {
    if(is_meta_stream(row))
      continue;
    if(row.state_ == 0)
      any_running = true;
    else
      any_stopped = true;
  }
  if(!any_stopped)
    return state_started;
  return any_running ? state_stopping : state_stopped;
}

char const* stream_state_of(stream_row_t const& row)
{
  if(row.state_ == 1)
    return state_stopped;
  return row.duration_ != 0 ? state_started : state_idle;
}

stream_statistics_t statistics_of(ism_t const& ism, stream_row_t const& row)
{
  stream_statistics_t statistics;
  statistics.name_ = row.name_;
  statistics.state_ = stream_state_of(row);
  smil_switch_t const* const track =
    ism.find_track_for_stream(row.track_id_, row.name_);
  if(track != nullptr)
    statistics.track_ = *track;
  statistics.updated_ = row.updated_at_;
  statistics.duration_ = row.duration_;
  return statistics;
}

} // namespace

bool is_pubpoint_database_missing(ism_t const& ism)
{
  return is_missing_file(ism.get_database_url());
}

char const* pubpoint_get_state(ism_t const& ism)
{
  try
  {
    return state_of_rows(read_stream_rows(ism));
  }
  catch(exception const& e)
  {
    // Checked after the failure, so that a point removed while it was
    // being read is idle and not unknown.
    if(is_pubpoint_database_missing(ism))
      return state_idle;
    throw exception(TROV_503, std::string("Publishing point state unknown: ") + e.what());
  }
}

void pubpoint_get_statistics(ism_t const& ism,
                             std::vector<stream_statistics_t>& list)
{
  try
  {
    for(stream_row_t const& row : read_stream_rows(ism))
      list.push_back(statistics_of(ism, row));
  }
  catch(exception const&)
  {
    // The caller prints the entries appended so far.
  }
}

} // namespace trov
