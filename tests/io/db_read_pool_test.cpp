// The kept read-only connections over real SQLite files: a kept connection
// is lent again only for the file it was opened on, sees what a writer
// commits after it was kept, and the pool keeps no more than its bound nor
// a connection left inside a transaction.

#include "io/db_read_pool.h"
#include "io/db_exception.h"
#include "io/db_statement.h"
#include "io/db_test_util.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace trov_test;

// A point's database as ingest leaves it: WAL, one table with a value.
void make_database(db_folder_t const& folder, std::string const& value)
{
  trov::db_t writer = folder.open();
  db_run(writer, "create table t(v text)");
  db_run(writer, "insert into t values('" + value + "')");
}

TEST(db_read_pool, lends_a_kept_connection_again_for_the_same_file)
{
  db_folder_t folder;
  make_database(folder, "a");
  trov::db_read_pool_t pool(4);
  trov::db_t const* first = nullptr;
  {
    trov::db_lease_t lease = pool.borrow(folder.url());
    first = lease.get();
    EXPECT_EQ(db_text(*lease, "select v from t"), "a");
    EXPECT_EQ(pool.idle(), 0u);
  }
  EXPECT_EQ(pool.idle(), 1u);
  trov::db_lease_t again = pool.borrow(folder.url());
  EXPECT_EQ(again.get(), first);
  EXPECT_EQ(pool.idle(), 0u);
  // Read-only: a kept connection never writes the point.
  EXPECT_FALSE(db_failure<trov::db_exception>(
                 [&] { db_run(*again, "insert into t values('x')"); }, TROV_500)
                 .empty());
}

// While a connection is kept, ingest goes on writing: the next borrower
// reads the new rows.
TEST(db_read_pool, a_kept_connection_sees_later_commits)
{
  db_folder_t folder;
  make_database(folder, "a");
  trov::db_read_pool_t pool(4);
  {
    trov::db_lease_t lease = pool.borrow(folder.url());
    EXPECT_EQ(db_text(*lease, "select count(*) from t"), "1");
  }
  trov::db_t writer = folder.open();
  db_run(writer, "insert into t values('b')");
  trov::db_lease_t lease = pool.borrow(folder.url());
  EXPECT_EQ(db_text(*lease, "select count(*) from t"), "2");
}

// A point deleted and made again under the same name is a new file: the
// kept connection of the old one is closed, never lent.
TEST(db_read_pool, a_file_made_again_under_the_same_name_is_read_afresh)
{
  db_folder_t folder;
  make_database(folder, "old");
  trov::db_read_pool_t pool(4);
  {
    trov::db_lease_t lease = pool.borrow(folder.url());
    EXPECT_EQ(db_text(*lease, "select v from t"), "old");
  }
  ASSERT_EQ(pool.idle(), 1u);
  for(char const* suffix : {"", "-wal", "-shm"})
    std::remove((folder.path_ + suffix).c_str());
  make_database(folder, "new");

  trov::db_lease_t lease = pool.borrow(folder.url());
  EXPECT_EQ(db_text(*lease, "select v from t"), "new");
  EXPECT_EQ(pool.idle(), 0u) << "the stale connection is still kept";
}

TEST(db_read_pool, a_missing_file_fails_as_opening_does_and_drops_its_connections)
{
  db_folder_t folder;
  make_database(folder, "a");
  trov::db_read_pool_t pool(4);
  pool.borrow(folder.url());
  ASSERT_EQ(pool.idle(), 1u);
  for(char const* suffix : {"", "-wal", "-shm"})
    std::remove((folder.path_ + suffix).c_str());
  std::string const message = db_failure<trov::db_open_exception>(
    [&] { pool.borrow(folder.url()); }, TROV_404);
  EXPECT_NE(message.find(folder.path_), std::string::npos) << message;
  EXPECT_EQ(pool.idle(), 0u);
}

TEST(db_read_pool, keeps_at_most_its_capacity_least_recent_closed_first)
{
  db_folder_t one;
  db_folder_t two;
  make_database(one, "1");
  make_database(two, "2");
  trov::db_read_pool_t pool(2);
  {
    std::vector<trov::db_lease_t> leases;
    for(int i = 0; i != 3; ++i)
      leases.push_back(pool.borrow(one.url()));
    leases.push_back(pool.borrow(two.url()));
    // Given back in order: the three of `one`, then that of `two`.
  }
  EXPECT_EQ(pool.idle(), 2u);
  // The most recent two are kept: `two`'s and one of `one`'s.
  trov::db_lease_t a = pool.borrow(two.url());
  trov::db_lease_t b = pool.borrow(one.url());
  EXPECT_EQ(pool.idle(), 0u);
  EXPECT_EQ(db_text(*a, "select v from t"), "2");
  EXPECT_EQ(db_text(*b, "select v from t"), "1");

  trov::db_read_pool_t none(0);
  none.borrow(one.url());
  EXPECT_EQ(none.idle(), 0u);
}

// The idle connections of one file are closed on demand; the others stay.
TEST(db_read_pool, closes_the_idle_connections_of_one_file)
{
  db_folder_t one;
  db_folder_t two;
  make_database(one, "1");
  make_database(two, "2");
  trov::db_read_pool_t pool(4);
  trov::db_t const* kept = nullptr;
  {
    std::vector<trov::db_lease_t> leases;
    leases.push_back(pool.borrow(one.url()));
    leases.push_back(pool.borrow(one.url()));
    leases.push_back(pool.borrow(two.url()));
    kept = leases.back().get();
  }
  ASSERT_EQ(pool.idle(), 3u);
  pool.close_idle(one.path_);
  EXPECT_EQ(pool.idle(), 1u);
  trov::db_lease_t again = pool.borrow(two.url());
  EXPECT_EQ(again.get(), kept);
  EXPECT_EQ(pool.idle(), 0u);
}

// A connection given back inside a read transaction would pin its snapshot
// (and hold back the writer's checkpoints) while idle: it is closed.
TEST(db_read_pool, a_connection_left_in_a_transaction_is_not_kept)
{
  db_folder_t folder;
  make_database(folder, "a");
  trov::db_read_pool_t pool(4);
  {
    trov::db_lease_t lease = pool.borrow(folder.url());
    db_run(*lease, "begin");
    EXPECT_EQ(db_text(*lease, "select v from t"), "a");
  }
  EXPECT_EQ(pool.idle(), 0u);
}

// Many request threads borrow and give back at once; each reads its own
// connection.
TEST(db_read_pool, threads_borrow_at_once)
{
  db_folder_t folder;
  make_database(folder, "a");
  trov::db_read_pool_t pool(4);
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for(std::size_t t = 0; t != failures.size(); ++t)
    threads.emplace_back([&, t] {
      for(int i = 0; i != 50; ++i)
      {
        trov::db_lease_t lease = pool.borrow(folder.url());
        if(db_text(*lease, "select v from t") != "a")
          ++failures[t];
      }
    });
  for(std::thread& thread : threads)
    thread.join();
  for(int failed : failures)
    EXPECT_EQ(failed, 0);
  EXPECT_LE(pool.idle(), 4u);
}

// The statements open on a connection, kept ones included.
int statements_of(trov::db_t const& db)
{
  int count = 0;
  for(sqlite3_stmt* s = sqlite3_next_stmt(db.handle(), nullptr); s != nullptr;
      s = sqlite3_next_stmt(db.handle(), s))
    ++count;
  return count;
}

// A kept statement is compiled once, comes back unbound, answers for its
// new parameters, and survives a schema change by another connection.
TEST(db_read_pool, kept_statements_are_rebound_not_compiled_again)
{
  db_folder_t folder;
  make_database(folder, "a");
  {
    trov::db_t writer = folder.open();
    db_run(writer, "insert into t values('b')");
  }
  trov::db_options_t options;
  options.kept_statements = 1;
  trov::db_t reader(folder.url(), 0, options);
  for(char const* value : {"a", "b", "c"})
  {
    SCOPED_TRACE(value);
    trov::db_statement_t select(reader, "select count(*) from t where v=?");
    select << value;
    ASSERT_TRUE(select.step());
    int64_t count = -1;
    select >> count;
    EXPECT_EQ(count, value[0] == 'c' ? 0 : 1);
    EXPECT_EQ(statements_of(reader), 1);
  }
  // Only one is kept: a second text is finalized after use.
  EXPECT_EQ(db_text(reader, "select max(v) from t"), "b");
  EXPECT_EQ(statements_of(reader), 1);
  // Kept unbound: run without its parameter it matches nothing (NULL).
  {
    trov::db_statement_t select(reader, "select count(*) from t where v=?");
    EXPECT_EQ(statements_of(reader), 1);
  }
  {
    trov::db_t writer = folder.open();
    db_run(writer, "alter table t add column w int");
    db_run(writer, "insert into t values('c', 1)");
  }
  trov::db_statement_t select(reader, "select count(*) from t where v=?");
  select << "c";
  ASSERT_TRUE(select.step());
  int64_t count = -1;
  select >> count;
  EXPECT_EQ(count, 1);
}

} // namespace
