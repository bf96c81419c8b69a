#include "live/ingest/pubpoint_database.h"

#include "io/db_exception.h"
#include "io/db_read_pool.h"
#include "io/db_statement.h"
#include "io/db_transaction.h"
#include "live/pubpoint_media_path.h"

#include <string>

namespace trov {

namespace {

// The fragments that begin an encoder's push (user_index 1), found by
// readers however far back they lie.
char const* const fragments_session_index =
  "create index if not exists fragments_session on fragments(stream_id, time) "
  "where user_index=1";

} // namespace

char const* const pubpoint_schema_statements[7] = {
  "create table streams(  id integer primary key autoincrement, name text, "
  "state int, duration unsigned big int, system_bitrate int4, track_id int4, "
  "track_name text, timescale int4, updated_at unsigned big int, expires_at "
  "unsigned big int)",
  "create table boxes(  id integer primary key autoincrement, name text, type "
  "int4, data blob)",
  "create unique index boxes_name_type on boxes(name, type)",
  "create table fragments(  id integer primary key autoincrement, stream_id "
  "int, time unsigned big int, duration unsigned big int, offset unsigned big "
  "int, moof_size int, mdat_size int, user_index int, created_at unsigned big "
  "int, src text, foreign key (stream_id) references streams(id))",
  "create unique index streams_name_track_id on streams(name, track_id)",
  "create unique index fragments_time on fragments(time asc, stream_id)",
  fragments_session_index,
};

namespace {

std::unique_ptr<db_t> open_writer(url_t const& url)
{
  // The access layer puts the file into WAL with synchronous=NORMAL: a
  // worker killed inside a commit leaves a whole database behind.
  auto db = std::make_unique<db_t>(url, db_mode_write | db_mode_create);
  db_statement_t(*db, "pragma page_size=4096").execute();
  return db;
}

// Whether the connection may take the write lock. It may not when this
// process's view of the log index is read-only: made so by a reader that
// opened the index file while it was read-only, it stays so (shared by
// every connection of the process to the file) after the file is mended.
bool takes_writes(db_t& db)
{
  try
  {
    db_transaction_t probe(db, db_transaction_t::immediate);
    return true;
  }
  catch(db_permission_exception const&)
  {
    return false;
  }
}

// Databases made before pushes were marked get the index of the marks
// with their first marked fragment; a database without its tables yet gets
// it with them.
std::unique_ptr<db_t> with_session_index(std::unique_ptr<db_t> db)
{
  db_statement_t exists(
    *db, "select name from sqlite_master where type='table' AND name='fragments'");
  if(exists.step())
    db_statement_t(*db, fragments_session_index).execute();
  return db;
}

} // namespace

std::unique_ptr<db_t> open_pubpoint_database(url_t const& url)
{
  auto db = open_writer(url);
  if(takes_writes(*db))
    return with_session_index(std::move(db));
  // The process's idle readers hold the read-only view: without them the
  // next connection makes a fresh one.
  std::string const path = db->path();
  db.reset();
  db_read_pool().close_idle(path);
  db = open_writer(url);
  if(!takes_writes(*db))
    throw db_permission_exception(path + "-shm: opened read-only by readers of this "
                                         "server process that still read it");
  return with_session_index(std::move(db));
}

bool create_pubpoint_schema(db_t& db, std::function<void()> const& before_create)
{
  db_transaction_t transaction(db, db_transaction_t::immediate);
  db_statement_t exists(
    db, "select name from sqlite_master where type IN ('table','view') AND name=?");
  exists << "streams";
  if(exists.step())
    return false; // rolled back: nothing was changed
  before_create();
  for(char const* statement : pubpoint_schema_statements)
    db_statement_t(db, statement).execute();
  // A new point keeps its media in its own folder; the version says so to
  // every later reader, while older databases go on where they were.
  db_statement_t(db, "pragma user_version=" +
                       std::to_string(pubpoint_own_folder_version)).execute();
  transaction.commit();
  return true;
}

} // namespace trov
