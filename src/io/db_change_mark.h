#ifndef QUILLON_IO_DB_CHANGE_MARK_H
#define QUILLON_IO_DB_CHANGE_MARK_H

// What a read connection tells of the commits made to its database, so
// that an answer made from the database can later be told current or stale
// without reading it again. SQLite's data_version of one connection changes
// whenever another connection has committed since this one last looked:
// under WAL each commit rewrites the WAL index header that the next read
// transaction (the pragma's own, or any statement's) compares with the one
// it saw, and the number counts every change it finds. Read connections
// never write, so every write to the file is another connection's.
//
// The number means something on its own connection only: two marks are
// comparable when their connections are one (db_t::serial). A mark taken
// on another connection compares unequal, which costs a fresh answer, never
// a stale one.

#include "io/db.h"

#include <cstdint>

namespace trov {

struct db_change_mark_t
{
  uint64_t connection_ = 0;
  int64_t version_ = 0;

  bool operator==(db_change_mark_t const& other) const
  {
    return connection_ == other.connection_ && version_ == other.version_;
  }
  bool operator!=(db_change_mark_t const& other) const { return !(*this == other); }
};

/// The mark of `db` now. Taken before a read, it differs from every mark
/// taken on the same connection after a later commit.
db_change_mark_t read_change_mark(db_t& db);

} // namespace trov

#endif
