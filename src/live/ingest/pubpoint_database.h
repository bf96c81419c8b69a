#ifndef QUILLON_LIVE_INGEST_PUBPOINT_DATABASE_H
#define QUILLON_LIVE_INGEST_PUBPOINT_DATABASE_H

// A publishing point's database as ingest opens it: read-write, created
// when missing, write-ahead logged with synchronous=NORMAL (the access
// layer's default), and its tables and indexes made once, by whichever
// first request gets the write lock.

#include "core/mp4_uri.h"
#include "io/db.h"

#include <functional>
#include <memory>

namespace trov {

/// The statements that make a publishing point's tables and indexes, in
/// the order they run.
extern char const* const pubpoint_schema_statements[7];

/// Opens the database at `url` for ingest (write, create) with 4096-byte
/// pages for a new file, and makes sure that it takes writes: a database
/// or a file beside it that the server may not write throws
/// db_permission_exception (TROV_503) naming the file. When this process's
/// view of the log index was made read-only (by readers while the database
/// was read-only), its idle readers are closed and the database opened
/// afresh.
std::unique_ptr<db_t> open_pubpoint_database(url_t const& url);

/// In one immediate transaction: when the database has no `streams` table,
/// calls `before_create` and runs pubpoint_schema_statements, then commits;
/// otherwise changes nothing. Returns whether the tables were made.
bool create_pubpoint_schema(db_t& db, std::function<void()> const& before_create);

} // namespace trov

#endif
