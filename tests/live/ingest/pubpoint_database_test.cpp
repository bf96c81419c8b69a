// A publishing point's database after its writer is killed (SIGKILL) at
// any moment while it makes the file and its schema: the next writer
// opens it, finds all of the tables or none of them, makes them when there
// are none, and leaves a whole database that a read-only reader (as the
// module's readers open it) reads. The kills fall on the states that a
// read-only shell cannot read as a store: a file with a hot rollback
// journal (the switch to the write-ahead log), and one in the write-ahead
// log whose schema was never committed.
#include "live/ingest/pubpoint_database.h"

#include "core/mp4_uri.h"
#include "io/db.h"
#include "io/db_statement.h"
#include "io/db_transaction.h"

#include "io/db_test_util.h"
#include "support/child_process.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using trov_test::db_text;

// In a child: says it started on `ready`, makes the database at `url` as
// ingest does, says on `made` when the schema is committed, then commits
// a stream row and a fragment row of it at a time until it is killed.
int make_and_fill(trov::url_t const& url, int ready, int made)
{
  char const byte = 'x';
  if(::write(ready, &byte, 1) != 1)
    return 1;
  auto db = trov::open_pubpoint_database(url);
  trov::create_pubpoint_schema(*db, [] {});
  if(::write(made, &byte, 1) != 1)
    return 2;
  for(uint64_t time = 0;; ++time)
  {
    trov::db_transaction_t transaction(*db, trov::db_transaction_t::immediate);
    (trov::db_statement_t(*db, "insert into streams(name, track_id) values('s', ?)") << time)
      .execute();
    trov::db_statement_t insert(*db, "insert into fragments(stream_id, time, offset, "
                                     "moof_size, mdat_size) values(last_insert_rowid(), "
                                     "?, 0, 8, 8)");
    (insert << time).execute();
    transaction.commit();
  }
}

// The child making the database at `path`, and the ends of its pipes.
struct maker_t
{
  explicit maker_t(std::string const& path)
  {
    if(::pipe(ready_) != 0 || ::pipe(made_) != 0)
      return;
    trov::url_t const url = trov::create_url_from_path(path);
    int const ready = ready_[1];
    int const made = made_[1];
    pid_ = trov_test::start_child([url, ready, made] { return make_and_fill(url, ready, made); });
    ::close(ready_[1]);
    ::close(made_[1]);
  }

  ~maker_t()
  {
    if(pid_ > 0)
    {
      ::kill(pid_, SIGKILL);
      trov_test::wait_child(pid_, 10000);
    }
    ::close(ready_[0]);
    ::close(made_[0]);
  }

  maker_t(maker_t const&) = delete;
  maker_t& operator=(maker_t const&) = delete;

  // Until the child says on `fd` (false when it ended first).
  static bool wait_for(int fd)
  {
    char byte = 0;
    return ::read(fd, &byte, 1) == 1;
  }

  void kill()
  {
    ::kill(pid_, SIGKILL);
    trov_test::wait_child(pid_, 10000);
    pid_ = 0;
  }

  pid_t pid_ = 0;
  int ready_[2] = { -1, -1 };
  int made_[2] = { -1, -1 };
};

TEST(pubpoint_database, a_writer_killed_while_making_it_leaves_one_the_next_writer_opens)
{
  // How long a child takes from its start to the commit of the schema:
  // the kills are spread over twice that.
  std::chrono::microseconds making(0);
  {
    trov_test::temp_dir_t dir("quillon-pubpoint-db");
    maker_t maker(dir.file("p.db3"));
    ASSERT_GT(maker.pid_, 0);
    ASSERT_TRUE(maker_t::wait_for(maker.ready_[0]));
    auto const start = std::chrono::steady_clock::now();
    ASSERT_TRUE(maker_t::wait_for(maker.made_[0]));
    making = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  }

  int const kills = 200;
  int without_tables = 0;
  int with_tables = 0;
  for(int kill = 0; kill != kills; ++kill)
  {
    auto const after = making * 2 * kill / kills;
    SCOPED_TRACE("kill " + std::to_string(kill) + " after " + std::to_string(after.count()) +
                 " us");
    trov_test::temp_dir_t dir("quillon-pubpoint-db");
    std::string const path = dir.file("p.db3");
    {
      maker_t maker(path);
      ASSERT_GT(maker.pid_, 0);
      ASSERT_TRUE(maker_t::wait_for(maker.ready_[0]));
      std::this_thread::sleep_for(after);
      maker.kill();
    }
    if(::access(path.c_str(), F_OK) != 0)
      continue; // killed before the file was made

    trov::url_t const url = trov::create_url_from_path(path);
    {
      // The next writer, as ingest opens it.
      std::unique_ptr<trov::db_t> db = trov::open_pubpoint_database(url);
      std::string const tables =
        db_text(*db, "select count(*) from sqlite_master where type = 'table' and "
                     "name in ('streams', 'boxes', 'fragments')");
      ASSERT_TRUE(tables == "0" || tables == "3") << tables << " of the 3 tables";
      (tables == "0" ? without_tables : with_tables) += 1;
      EXPECT_EQ(trov::create_pubpoint_schema(*db, [] {}), tables == "0");
      EXPECT_EQ(db_text(*db, "select count(*) from sqlite_master"), "8"); // and sqlite_sequence
      EXPECT_EQ(db_text(*db, "pragma integrity_check"), "ok");
      // Each stream row was committed with its fragment row.
      EXPECT_EQ(db_text(*db, "select count(*) from fragments f left join streams s on "
                             "s.id = f.stream_id where s.id is null"),
                "0");
      EXPECT_EQ(db_text(*db, "select (select count(*) from streams) - "
                             "(select count(*) from fragments)"),
                "0");
      trov::db_statement_t(*db, "insert into streams(name, track_id) values('next', 1)")
        .execute();
    }
    // A reader, read-only as the module's readers are.
    trov::db_t reader(url, 0);
    EXPECT_EQ(db_text(reader, "select count(*) from streams where name = 'next'"), "1");
  }
  // The kills fell inside the making of the schema and after it.
  EXPECT_GT(without_tables, 0) << "of " << kills << " kills over " << making.count() * 2
                               << " us";
  EXPECT_GT(with_tables, 0) << "of " << kills << " kills over " << making.count() * 2 << " us";
}

} // namespace
