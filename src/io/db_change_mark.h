#ifndef QUILLON_IO_DB_CHANGE_MARK_H
#define QUILLON_IO_DB_CHANGE_MARK_H

// What the read connections of a process tell of the commits made to a
// database, so that an answer made from the database can later be told
// current or stale without reading it again. SQLite's data_version of one
// connection changes whenever another connection has committed since this
// one last looked: under WAL each commit rewrites the WAL index header that
// the next read transaction (the pragma's own, or any statement's) compares
// with the one it saw, and the number counts every change it finds. Read
// connections never write, so every write to the file is another
// connection's.
//
// That number means something on its own connection only, while a kept
// answer is checked on whichever connection the pool lends. So the process
// keeps one count of changes a database (by its path), which a connection
// moves on whenever it finds its own data_version other than at its last
// mark, or takes its first: a commit made after a mark was taken is found
// by every connection at its first look after it, so the count has moved
// by the time any of them is asked again. Each connection moves it once
// for the same commit, which costs fresh answers, never a stale one.

#include "io/db.h"

#include <cstdint>

namespace trov {

struct db_change_mark_t
{
  uint64_t changes_ = 0;

  bool operator==(db_change_mark_t const& other) const { return changes_ == other.changes_; }
  bool operator!=(db_change_mark_t const& other) const { return !(*this == other); }
};

/// The mark of `db`'s database now. Taken before a read, it differs from
/// every mark taken on any connection of the process after a later commit.
db_change_mark_t read_change_mark(db_t& db);

} // namespace trov

#endif
