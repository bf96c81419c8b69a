// The change mark of a read connection over real SQLite files in WAL mode,
// as ingest writes them: every kind of commit another connection makes
// changes it, also when the WAL file ends up the same size (a restart after
// a checkpoint) and when the reader read the new rows in between; reads
// alone never change it, and the connections of a process share it.

#include "io/db_change_mark.h"
#include "io/db_read_pool.h"
#include "io/db_statement.h"
#include "io/db_test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using trov_test::db_folder_t;
using trov_test::db_run;
using trov_test::db_text;

trov::db_options_t wal()
{
  trov::db_options_t options;
  options.wal_journal = true;
  return options;
}

TEST(db_change_mark, every_commit_of_another_connection_changes_it)
{
  struct case_t
  {
    char const* name;
    char const* write; // one or more statements, each committed
  };
  case_t const cases[] = {
    {"an insert", "insert into t values('b')"},
    {"an update to a value of the same size", "update t set v='z'"},
    {"a delete", "delete from t"},
    // The WAL starts again at its beginning: the file keeps its size.
    {"a write after a truncating checkpoint", "pragma wal_checkpoint(TRUNCATE);"
                                              "insert into t values('c')"},
    {"a write after a passive checkpoint", "pragma wal_checkpoint(PASSIVE);"
                                           "update t set v='y'"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    db_folder_t folder;
    trov::db_t writer = folder.open(trov::db_mode_write | trov::db_mode_create, wal());
    db_run(writer, "create table t(v text)");
    db_run(writer, "insert into t values('a')");
    trov::db_t reader(folder.url(), 0);

    trov::db_change_mark_t const before = trov::read_change_mark(reader);
    // Reading does not move it.
    EXPECT_EQ(db_text(reader, "select count(*) from t"), "1");
    EXPECT_EQ(trov::read_change_mark(reader), before);

    std::string statements = c.write;
    for(std::size_t at = 0; at <= statements.size();)
    {
      std::size_t const end = std::min(statements.find(';', at), statements.size());
      if(end > at)
        trov::db_statement_t(writer, statements.substr(at, end - at)).step();
      at = end + 1;
    }
    // The reader sees the new rows first, then takes the mark again: it has
    // moved all the same.
    (void)db_text(reader, "select count(*) from t");
    trov::db_change_mark_t const after = trov::read_change_mark(reader);
    EXPECT_NE(after, before);
    EXPECT_EQ(trov::read_change_mark(reader), after);
  }
}

TEST(db_change_mark, a_transaction_rolled_back_leaves_it)
{
  db_folder_t folder;
  trov::db_t writer = folder.open(trov::db_mode_write | trov::db_mode_create, wal());
  db_run(writer, "create table t(v text)");
  trov::db_t reader(folder.url(), 0);
  trov::db_change_mark_t const before = trov::read_change_mark(reader);
  db_run(writer, "begin immediate");
  db_run(writer, "insert into t values('never')");
  db_run(writer, "rollback");
  EXPECT_EQ(trov::read_change_mark(reader), before);
}

// The connections of a process share one count a database: once each has
// looked, a mark taken on one holds on the others; a commit moves it on
// whichever connection looks next, even one that has not looked since an
// older mark; a connection that looks for the first time moves it too
// (it cannot tell what it missed).
TEST(db_change_mark, the_connections_of_a_process_share_the_mark)
{
  db_folder_t folder;
  trov::db_t writer = folder.open(trov::db_mode_write | trov::db_mode_create, wal());
  db_run(writer, "create table t(v text)");
  trov::db_t first(folder.url(), 0);
  trov::db_t second(folder.url(), 0);
  trov::db_change_mark_t const first_look = trov::read_change_mark(first);
  EXPECT_NE(trov::read_change_mark(second), first_look);
  trov::db_change_mark_t const settled = trov::read_change_mark(first);
  EXPECT_EQ(trov::read_change_mark(second), settled);
  EXPECT_EQ(trov::read_change_mark(first), settled);

  // A commit: the connection that did not look since moves it.
  db_run(writer, "insert into t values('a')");
  trov::db_change_mark_t const after = trov::read_change_mark(second);
  EXPECT_NE(after, settled);
  // The other one finds the same commit and moves it once more.
  trov::db_change_mark_t const again = trov::read_change_mark(first);
  EXPECT_NE(again, after);
  EXPECT_EQ(trov::read_change_mark(second), again);

  // A connection opened later moves it at its first look.
  trov::db_t later(folder.url(), 0);
  EXPECT_NE(trov::read_change_mark(later), again);

  // Another database counts on its own.
  db_folder_t other_folder;
  trov::db_t other_writer =
    other_folder.open(trov::db_mode_write | trov::db_mode_create, wal());
  db_run(other_writer, "create table t(v text)");
  trov::db_t other(other_folder.url(), 0);
  trov::db_change_mark_t const other_mark = trov::read_change_mark(other);
  db_run(other_writer, "insert into t values('b')");
  trov::db_change_mark_t const settled_again = trov::read_change_mark(first);
  EXPECT_EQ(trov::read_change_mark(second), settled_again);
  EXPECT_EQ(trov::read_change_mark(later), settled_again);
  EXPECT_NE(trov::read_change_mark(other), other_mark);
}

} // namespace
