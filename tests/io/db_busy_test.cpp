// Waiting out other writers: another connection of this process or another
// process (the sqlite3 command-line tool) holds the write lock. A write
// waits at most the connection's busy limit, then fails with the busy
// exception (TROV_503); inside a transaction it does not retry its step.

#include "io/db.h"
#include "io/db_exception.h"
#include "io/db_statement.h"
#include "io/db_transaction.h"
#include "io/db_test_util.h"
#include "support/child_process.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace trov_test;
using clock_type = std::chrono::steady_clock;

constexpr uint32_t write_create = trov::db_mode_write | trov::db_mode_create;

long elapsed_ms(clock_type::time_point since)
{
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                             clock_type::now() - since).count());
}

trov::db_options_t busy_limit(uint32_t ms)
{
  trov::db_options_t options;
  options.busy_limit_ms = ms;
  return options;
}

struct locked_folder_t : db_folder_t
{
  locked_folder_t()
  {
    trov::db_t db = open();
    db_run(db, "create table t(i int)");
  }
};

// The write lock of another connection, held until release().
struct write_lock_t
{
  explicit write_lock_t(db_folder_t const& folder)
    : db_(folder.open())
    , transaction_(std::make_unique<trov::db_transaction_t>(db_, trov::db_transaction_t::immediate))
  {
    db_run(db_, "insert into t values(1)");
  }

  void release()
  {
    transaction_->commit();
    transaction_.reset();
  }

  trov::db_t db_;
  std::unique_ptr<trov::db_transaction_t> transaction_;
};

struct busy_case_t
{
  char const* name;
  uint32_t limit_ms;
  bool in_transaction;
};

TEST(db_busy, a_write_waits_at_most_the_busy_limit_then_answers_503)
{
  busy_case_t const cases[] = {
    {"no wait", 0, false},
    {"outside a transaction", 400, false},
    {"inside a deferred transaction", 400, true},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    locked_folder_t folder;
    write_lock_t lock(folder);
    trov::db_t db = folder.open(write_create, busy_limit(c.limit_ms));
    std::unique_ptr<trov::db_transaction_t> transaction;
    if(c.in_transaction)
      transaction = std::make_unique<trov::db_transaction_t>(db, trov::db_transaction_t::deferred);
    auto const start = clock_type::now();
    std::string const sql = "insert into t values(2)";
    std::string const text = db_failure<trov::db_busy_exception>([&] { db_run(db, sql); }, TROV_503);
    long const waited = elapsed_ms(start);
    EXPECT_EQ(text, folder.path_ + ": database is locked (step: " + sql + ")");
    EXPECT_GE(waited + 20, static_cast<long>(c.limit_ms));
    EXPECT_LT(waited, static_cast<long>(c.limit_ms) + 1500);
    EXPECT_EQ(trov_result_to_http_status(TROV_503), 503u);

    // Once the lock is gone the same connection writes.
    transaction.reset();
    lock.release();
    db_run(db, sql);
    EXPECT_EQ(db_text(db, "select group_concat(i) from t"), "1,2");
  }
}

// The write that waits outside a transaction succeeds once the other writer
// commits within the limit.
TEST(db_busy, a_write_outside_a_transaction_goes_through_when_the_lock_ends)
{
  locked_folder_t folder;
  write_lock_t lock(folder);
  trov::db_t db = folder.open(write_create, busy_limit(5000));
  auto const start = clock_type::now();
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    lock.release();
  });
  EXPECT_NO_THROW(db_run(db, "insert into t values(2)"));
  releaser.join();
  long const waited = elapsed_ms(start);
  EXPECT_GE(waited, 250);
  EXPECT_LT(waited, 3000);
  EXPECT_EQ(db_text(db, "select group_concat(i) from t"), "1,2");
}

// A transaction that has read holds a snapshot: waiting for the other
// writer could never let it write (or two such writers would wait on each
// other), so its busy step fails at once whatever the limit.
TEST(db_busy, a_transaction_that_has_read_fails_at_once_and_can_be_run_again)
{
  locked_folder_t folder;
  trov::db_t db = folder.open(write_create, busy_limit(5000));
  auto const start = clock_type::now();
  {
    trov::db_transaction_t transaction(db, trov::db_transaction_t::deferred);
    EXPECT_EQ(db_text(db, "select count(*) from t"), "0");
    write_lock_t lock(folder);
    db_failure<trov::db_busy_exception>([&] { db_run(db, "insert into t values(2)"); }, TROV_503);
    EXPECT_LT(elapsed_ms(start), 1000);
    lock.release();
  }
  trov::db_transaction_t again(db, trov::db_transaction_t::deferred);
  db_run(db, "insert into t values(2)");
  again.commit();
  EXPECT_EQ(db_text(db, "select group_concat(i) from t"), "1,2");
}

TEST(db_busy, begin_immediate_waits_the_limit_and_commit_is_not_blocked_by_readers)
{
  locked_folder_t folder;
  trov::db_t db = folder.open(write_create, busy_limit(300));
  db_run(db, "insert into t values(1)");
  {
    write_lock_t lock(folder);
    db_failure<trov::db_busy_exception>(
      [&] { trov::db_transaction_t t(db, trov::db_transaction_t::immediate); }, TROV_503);
    EXPECT_FALSE(db.in_transaction());
  }
  // A reader in the middle of a query does not stop a commit (WAL).
  trov::db_t reader = folder.open(0);
  trov::db_statement_t query(reader, "select i from t");
  ASSERT_TRUE(query.step());
  trov::db_transaction_t transaction(db, trov::db_transaction_t::immediate);
  db_run(db, "insert into t values(3)");
  EXPECT_NO_THROW(transaction.commit());
}

// Another process: the sqlite3 tool holds "begin exclusive" for a while.
TEST(db_busy, another_process_holding_begin_exclusive_makes_writes_wait_then_fail)
{
  if(!trov_test::have_program("sqlite3"))
    QUILLON_SKIP_WITHOUT_PEER("no sqlite3 command-line tool");
  locked_folder_t folder;
  std::string const command = "{ echo '.timeout 5000'; echo 'begin exclusive;'; echo 'insert into t values(7);';"
                              " sleep 3; echo 'commit;'; } | sqlite3 -bail '"
                              + folder.path_ + "'";
  pid_t const holder = trov_test::start_child([&] { return std::system(command.c_str()) == 0 ? 0 : 1; });
  ASSERT_GT(holder, 0);

  // Wait until the tool holds the lock: a try without waiting is busy.
  trov::db_t probe = folder.open(write_create, busy_limit(0));
  auto const start = clock_type::now();
  bool locked = false;
  while(!locked && elapsed_ms(start) < 2500)
  {
    // Held only for the try, so that the tool is not starved of the lock.
    try
    {
      trov::db_transaction_t t(probe, trov::db_transaction_t::immediate);
    }
    catch(trov::db_busy_exception const&)
    {
      locked = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(locked) << "the sqlite3 tool never took the lock";

  trov::db_t db = folder.open(write_create, busy_limit(500));
  auto const before = clock_type::now();
  db_failure<trov::db_busy_exception>([&] { db_run(db, "insert into t values(8)"); }, TROV_503);
  long const waited = elapsed_ms(before);
  EXPECT_GE(waited, 480);
  EXPECT_LT(waited, 2000);
  // Readers are not held up by the writer.
  trov::db_t reader = folder.open(0);
  EXPECT_EQ(db_text(reader, "select count(*) from t"), "0");

  EXPECT_EQ(trov_test::wait_child(holder, 10000), 0);
  db_run(db, "insert into t values(8)");
  EXPECT_EQ(db_text(reader, "select group_concat(i) from t"), "7,8");
}

} // namespace
