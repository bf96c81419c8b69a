// The database access layer over a real SQLite file: opening, preparing,
// typed binds and reads, misuse, constraint failures and transactions.

#include "io/db.h"
#include "io/db_exception.h"
#include "io/db_statement.h"
#include "io/db_transaction.h"
#include "io/db_test_util.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using namespace trov_test;

// Drives the database wrappers against real SQLite files in temporary folders, so the results and
// error texts come from SQLite itself. Expected failures go through db_failure, which takes the
// exception type and result code and hands back the message; many tests then compare that text
// whole, with its path, reason and SQL. A statement is bound with <<, run with step() or execute()
// and read with >>. A transaction is a scope: commit() keeps its writes, and leaving without it
// undoes them. Where visibility matters, a second connection does the looking.
constexpr uint32_t write_create = trov::db_mode_write | trov::db_mode_create;

// ---------------------------------------------------------------- opening

struct open_case_t
{
  char const* name;
  char const* relative; // below the temporary folder
  // Zero opens read-only. The create bit counts only together with the write bit, as the fourth
  // row below shows.
  uint32_t mode;
};

TEST(db_open, refuses_what_cannot_be_opened_with_404)
{
  // Creating makes the file but not its parent folder, so the first row fails although both bits
  // are set.
  open_case_t const cases[] = {
    {"missing folder, create", "no-such-folder/p.db3", write_create},
    {"missing file, read-only", "missing.db3", 0},
    {"missing file, write without create", "missing.db3", trov::db_mode_write},
    {"create asked without write", "missing.db3", trov::db_mode_create},
    {"a folder", "sub", write_create},
  };
  trov_test::temp_dir_t dir("quillon-db");
  // The last row needs sub to exist as a folder, so that the open meets a directory where a
  // database file should be.
  dir.write_file("sub/file", "");
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::string const path = dir.file(c.relative);
    // Opening happens in the constructor, so building the object is the whole attempt.
    std::string const text = db_failure<trov::db_open_exception>(
      [&] { trov::db_t db(trov::create_url_from_path(path), c.mode); }, TROV_404);
    // Only the two ends are compared: the path in front and the failing call behind. The reason
    // between them differs from row to row.
    EXPECT_TRUE(trov_test::starts_with(text, path + ": ")) << text;
    EXPECT_TRUE(trov_test::ends_with(text, " (sqlite3_open_v2)")) << text;
    struct stat info;
    // A nonzero stat means nothing exists at the path. The sub row is exempt because its folder
    // was there before the attempt.
    EXPECT_TRUE(std::string(c.relative) == "sub" || ::stat(path.c_str(), &info) != 0)
      << "a failed open left a file behind";
  }
}

TEST(db_open, refuses_urls_that_are_not_local_files)
{
  // Both mode bits are given, so the refusal can only come from the kind of URL.
  std::string const text = db_failure<trov::db_open_exception>(
    [] { trov::db_t db(trov::url_t("http://example.com/p.db3"), write_create); },
    TROV_404);
  EXPECT_TRUE(trov_test::ends_with(text, "not a local file (sqlite3_open_v2)")) << text;
}

TEST(db_open, creates_the_file_in_wal_mode_and_readers_see_it)
{
  db_folder_t folder;
  {
    // The inner scope closes the writer before the reader opens, so the reader depends on what is
    // in the file and not on a live connection.
    trov::db_t db = folder.open();
    EXPECT_EQ(db.path(), folder.path_);
    EXPECT_EQ(db_text(db, "pragma journal_mode"), "wal");
    // NORMAL: synced at checkpoints, which with WAL keeps the file whole.
    EXPECT_EQ(db_text(db, "pragma synchronous"), "1");
    db_run(db, "create table t(i int)");
  }
  trov::db_t reader = folder.open(0);
  // WAL mode is recorded in the database file, so a read-only connection reports it without having
  // set it.
  EXPECT_EQ(db_text(reader, "pragma journal_mode"), "wal");
  EXPECT_EQ(db_text(reader, "select count(*) from t"), "0");
  // Preparing an insert needs no write access. SQLite refuses it when it runs, hence the execute
  // exception and not the prepare one.
  std::string const text = db_failure<trov::db_execute_exception>(
    [&] { db_run(reader, "insert into t values(1)"); }, TROV_500);
  EXPECT_NE(text.find("readonly"), std::string::npos) << text;
}

TEST(db_open, keeps_the_file_journal_when_asked)
{
  db_folder_t folder;
  trov::db_options_t options;
  // This needs a new file: one already switched to WAL would stay in it. The answer "delete" below
  // is SQLite's ordinary rollback journal.
  options.wal_journal = false;
  trov::db_t db = folder.open(write_create, options);
  EXPECT_EQ(db_text(db, "pragma journal_mode"), "delete");
}

// Runs in another working folder and comes back, whatever happens.
struct working_folder_t
{
  explicit working_folder_t(std::string const& folder)
  {
    char* current = ::get_current_dir_name();
    // The string is copied before the buffer is freed; the caller owns what get_current_dir_name
    // allocates. On null the way back is the root folder.
    old_ = current != nullptr ? current : "/";
    std::free(current);
    // A constructor cannot use the ASSERT macros, which return from the function, so the result is
    // kept for the test to check.
    entered_ = ::chdir(folder.c_str()) == 0;
  }
  // The working folder belongs to the whole process. Restoring it here also covers an early return
  // by a failed ASSERT, so later tests do not run in the wrong place.
  ~working_folder_t() { EXPECT_EQ(::chdir(old_.c_str()), 0); }

  std::string old_;
  bool entered_;
};

// SQLite here reads names beginning "file:" as URIs whose query chooses the
// file mode or VFS; a path must stay a plain file name.
TEST(db_open, never_reads_a_path_as_an_sqlite_uri)
{
  trov_test::temp_dir_t dir("quillon-db");
  // Read as a URI, this would name an in-memory database and leave no file behind.
  char const name[] = "file:p.db3?mode=memory";
  {
    working_folder_t in(dir.path());
    ASSERT_TRUE(in.entered_);
    trov::url_t url;
    // The path is set directly and stays relative. An absolute one would begin with a slash, not
    // with "file:", and would miss the case; that is why the test changes its working folder.
    url.path_ = name;
    trov::db_t db(url, write_create);
    // SQLite may put off creating the file until it is first used, so a table is written before
    // looking for it.
    db_run(db, "create table t(i int)");
  }
  struct stat info;
  // The check looks for the full name, question mark and query included, under the temporary
  // folder.
  EXPECT_EQ(::stat(dir.file(name).c_str(), &info), 0) << "the database is not the named file";
}

// ---------------------------------------------------------------- preparing

struct prepare_case_t
{
  char const* sql;
  char const* message; // after "<path>: "
};

TEST(db_prepare, refuses_texts_that_are_not_one_statement)
{
  // SQLite itself reports only the first two rows as errors. For an empty text or a lone comment
  // it returns success with no statement, and for two statements it compiles the first and points
  // at the rest, so the wrapper has to detect these cases.
  prepare_case_t const cases[] = {
    {"selec 1", "near \"selec\": syntax error (prep: selec 1)"},
    {"select x from nowhere", "no such table: nowhere (prep: select x from nowhere)"},
    {"", "no statement (prep: )"},
    {"  -- a comment only", "no statement (prep:   -- a comment only)"},
    {"select 1; select 2", "more than one statement (prep: select 1; select 2)"},
  };
  db_folder_t folder;
  trov::db_t db = folder.open();
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.sql);
    std::string const text = db_failure<trov::db_prepare_exception>(
      [&] { trov::db_statement_t statement(db, c.sql); }, TROV_500);
    EXPECT_EQ(text, folder.path_ + ": " + c.message);
  }
  // A trailing semicolon and blanks are one statement; a text given with a
  // length is read only that far (no terminating zero needed).
  EXPECT_EQ(db_text(db, "select 3;\n "), "3");
  // The first eight characters of "select 12345" are "select 1", and sql() gives back only the
  // part that was used.
  trov::db_statement_t cut(db, "select 12345", 8);
  EXPECT_EQ(cut.sql(), "select 1");
}

// ---------------------------------------------------------------- misuse

TEST(db_statement, refuses_misuse_before_calling_sqlite)
{
  db_folder_t folder;
  trov::db_t db = folder.open();
  db_run(db, "create table t(a int, b int)");
  std::string const insert = "insert into t values(?, ?)";

  trov::db_statement_t two(db, insert);
  two << 1;
  // The counts read bound/expected: one value for two placeholders. Without this check SQLite
  // would run the insert with NULL for b.
  EXPECT_EQ(db_failure<trov::db_precondition_exception>([&] { two.execute(); }, TROV_412),
            "not all variables are bound: 1/2 (" + insert + ")");
  EXPECT_EQ(db_text(db, "select count(*) from t"), "0");

  trov::db_statement_t three(db, insert);
  three << 1 << 2;
  // Both placeholders are already filled, so the third value has no place, and the refusal leaves
  // the first two bound.
  EXPECT_EQ(db_failure<trov::db_precondition_exception>([&] { three << 3; }, TROV_412),
            "bind operator out of range: 2/2 (" + insert + ")");
  three.execute(); // the two valid binds still stand
  three.reset();

  std::string const select = "select a from t";
  trov::db_statement_t query(db, select);
  int32_t a = 0;
  std::string text = "kept";
  // The counts here are the next column and the number of columns. No step has been made, so there
  // is no row to read.
  EXPECT_EQ(db_failure<trov::db_precondition_exception>([&] { query >> a; }, TROV_412),
            "result operator without a row: 0/1 (" + select + ")");
  ASSERT_TRUE(query.step());
  query >> a;
  EXPECT_EQ(a, 1);
  // Each >> moves on one column, so a second read of a one-column row is past its end. The next
  // check repeats this for a string target, which must keep its old value.
  EXPECT_EQ(db_failure<trov::db_precondition_exception>([&] { query >> a; }, TROV_412),
            "result operator out of range: 1/1 (" + select + ")");
  EXPECT_EQ(db_failure<trov::db_precondition_exception>([&] { query >> text; }, TROV_412),
            "result operator out of range: 1/1 (" + select + ")");
  EXPECT_EQ(text, "kept");
  // The table holds the single row inserted by three, so this step ends the result, and reading
  // fails as it did before the first step.
  EXPECT_FALSE(query.step());
  EXPECT_EQ(db_failure<trov::db_precondition_exception>([&] { query >> a; }, TROV_412),
            "result operator without a row: 0/1 (" + select + ")");
}

// ---------------------------------------------------------------- values

TEST(db_statement, round_trips_typed_values)
{
  db_folder_t folder;
  trov::db_t db = folder.open();
  db_run(db, "create table v(k int primary key, i int, t text, b blob)");
  // The length of 5 is needed: a, the zero byte, b and the two bytes of é. Built from the bare
  // literal, the string would stop after a.
  std::string const text_with_nul("a\0b\xc3\xa9", 5);
  uint8_t const blob[] = {0, 1, 0, 0xff, 0};

  trov::db_statement_t insert(db, "insert into v values(?, ?, ?, ?)");
  // Binds the key and returns the statement, so the caller chains the other three values. No
  // reset() stands between the rows: the test relies on a bind after execute() starting again at
  // the first parameter.
  auto const row = [&](int32_t key) -> trov::db_statement_t& { return insert << key; };
  row(1) << std::numeric_limits<int32_t>::min() << std::string("plain") << trov::db_bytes_t{blob, blob + sizeof blob};
  insert.execute();
  row(2) << std::numeric_limits<uint64_t>::max() << "zero-terminated" << trov::db_null;
  insert.execute();
  row(3) << std::numeric_limits<int64_t>::min() << text_with_nul << trov::db_bytes_t{nullptr, nullptr};
  insert.execute();
  // 4000000000 is above the signed 32-bit maximum of 2147483647, so it must be widened, not
  // wrapped to a negative number. The null pointer is stored as NULL.
  row(4) << uint32_t(4000000000u) << static_cast<char const*>(nullptr) << trov::db_bytes_t{blob, blob};
  insert.execute();
  // Counts the rows of the last insert, not all four.
  EXPECT_EQ(db.changes(), 1u);

  struct expected_t
  {
    int64_t i;
    std::string t;
    std::string b;
    // Needed because a NULL and an empty blob both read back as an empty string; only typeof tells
    // row 2 from rows 3 and 4.
    char const* b_type;
  } const expected[] = {
    {std::numeric_limits<int32_t>::min(), "plain", std::string(reinterpret_cast<char const*>(blob), sizeof blob), "blob"},
    {-1, "zero-terminated", "", "null"},
    {std::numeric_limits<int64_t>::min(), text_with_nul, "", "blob"},
    {4000000000, "", "", "blob"},
  };
  // The integer is selected twice so that the same stored value is read once as signed and once as
  // unsigned.
  trov::db_statement_t query(db, "select i, i, t, b, typeof(b), typeof(t) from v order by k");
  for(auto const& e : expected)
  {
    SCOPED_TRACE(e.t);
    ASSERT_TRUE(query.step());
    int64_t i = 0;
    uint64_t u = 0;
    // Declared anew for each row: a NULL or empty column leaves its target alone, so a reused
    // string would still show the previous row's value.
    std::string t, b, b_type, t_type;
    query >> i >> u >> t >> b >> b_type >> t_type;
    EXPECT_EQ(i, e.i);
    EXPECT_EQ(u, static_cast<uint64_t>(e.i));
    EXPECT_EQ(t, e.t);
    EXPECT_EQ(b, e.b);
    EXPECT_EQ(b_type, e.b_type); // an empty range is an empty blob, not NULL
    // Only row 4 expects an empty text, and that one was bound from a null pointer.
    EXPECT_EQ(t_type, e.t.empty() ? "null" : "text");
  }
  EXPECT_FALSE(query.step());
  // The unsigned maximum is stored as its signed pattern, as SQL sees it.
  EXPECT_EQ(db_text(db, "select i from v where k = 2"), "-1");
}

TEST(db_statement, null_and_empty_columns_leave_the_target_unchanged)
{
  db_folder_t folder;
  trov::db_t db = folder.open();
  trov::db_statement_t query(db, "select null, '', x'', null");
  ASSERT_TRUE(query.step());
  std::string a = "one", b = "two", c = "three";
  // Starts nonzero so that the 0 expected below must come from the read.
  int32_t n = 7;
  query >> a >> b >> c >> n;
  EXPECT_EQ(a, "one");
  EXPECT_EQ(b, "two");
  EXPECT_EQ(c, "three");
  EXPECT_EQ(n, 0); // integers read NULL as 0
}

TEST(db_statement, reports_constraint_failures_without_bound_values_and_stays_usable)
{
  db_folder_t folder;
  trov::db_t db = folder.open();
  db_run(db, "create table s(name text, track int, secret text)");
  // The index covers name and track but not secret, so the same camera with another track is a new
  // row.
  db_run(db, "create unique index s_name_track on s(name, track)");
  std::string const sql = "insert into s values(?, ?, ?)";
  trov::db_statement_t insert(db, sql);
  insert << "cam-800" << 1 << "key-4f1c9a";
  insert.execute();
  insert.reset();
  insert << "cam-800" << 1 << "key-4f1c9a";
  std::string const text = db_failure<trov::db_execute_exception>([&] { insert.execute(); }, TROV_500);
  EXPECT_EQ(text, folder.path_ + ": UNIQUE constraint failed: s.name, s.track (step: " + sql + ")");
  EXPECT_EQ(text.find("key-4f1c9a"), std::string::npos);
  EXPECT_EQ(text.find("cam-800"), std::string::npos);

  // The kept statement resets cleanly after its failure and runs again.
  insert.reset();
  insert << "cam-800" << 2 << "key-4f1c9a";
  insert.execute();
  EXPECT_EQ(db_text(db, "select count(*) from s"), "2");

  trov::db_statement_t ignore(db, "insert or ignore into s values(?, ?, ?)");
  ignore << "cam-800" << 2 << "";
  ignore.execute();
  // The pair cam-800 and 2 already exists, so the insert is skipped without an exception;
  // changes() is what tells the caller that nothing was written. Track 3 below is new and counts
  // 1.
  EXPECT_EQ(db.changes(), 0u);
  ignore.reset();
  ignore << "cam-800" << 3 << "";
  ignore.execute();
  EXPECT_EQ(db.changes(), 1u);
}

// A value SQLite refuses fails at its bind, naming the parameter and not
// the value; without the check the statement would run with NULL there.
TEST(db_statement, a_database_that_cannot_grow_is_the_servers_full_storage)
{
  // SQLite's own page limit stands in for a full disk: the insert fails with
  // SQLITE_FULL, as it would on a disk without space.
  db_folder_t folder;
  trov::db_t db = folder.open();
  db_run(db, "create table f(data blob)");
  // The limit is set to the present size, so the file cannot gain a single page, and the blob of a
  // million bytes does not fit in the pages it has.
  db_run(db, "pragma max_page_count = " + db_text(db, "pragma page_count"));
  trov::db_statement_t insert(db, "insert into f values(zeroblob(1000000))");
  std::string const text = db_failure<trov::db_full_exception>(
    [&] { insert.execute(); }, TROV_IO_NO_SPACE_LEFT_ON_DEVICE);
  EXPECT_NE(text.find("full"), std::string::npos) << text;
  EXPECT_EQ(trov_result_to_http_status(TROV_IO_NO_SPACE_LEFT_ON_DEVICE), 507u);
  // What the table held before is still there.
  EXPECT_EQ(db_text(db, "select count(*) from f"), "0");
}

TEST(db_statement, refuses_a_value_sqlite_does_not_take)
{
  db_folder_t folder;
  trov::db_t db = folder.open();
  db_run(db, "create table t(a text not null, b blob)");
  // Lowers this connection's limit for one string or blob to 16 bytes. The text below has 25 and
  // the blob 17, just one too many.
  sqlite3_limit(db.handle(), SQLITE_LIMIT_LENGTH, 16);
  std::string const sql = "insert into t values(?, ?)";
  std::string const long_text = "0123456789abcdef-too-long";
  trov::db_statement_t insert(db, sql);
  std::string const text = db_failure<trov::db_execute_exception>([&] { insert << long_text; }, TROV_500);
  EXPECT_EQ(text, folder.path_ + ": string or blob too big (bind ?1: " + sql + ")");
  std::vector<uint8_t> const bytes(17, 'x');
  // Goes to the first parameter, since the refused text did not use up its place. The refused blob
  // does not count either, which gives the 1/2 below.
  insert << "short";
  trov::db_bytes_t const too_big{bytes.data(), bytes.data() + bytes.size()};
  EXPECT_THROW(insert << too_big, trov::db_execute_exception);
  EXPECT_EQ(db_failure<trov::db_precondition_exception>([&] { insert.execute(); }, TROV_412),
            "not all variables are bound: 1/2 (" + sql + ")");
  EXPECT_EQ(db_text(db, "select count(*) from t"), "0");
}

// ---------------------------------------------------------------- transactions

TEST(db_transaction, commits_or_rolls_back_and_the_connection_goes_on)
{
  db_folder_t folder;
  trov::db_t db = folder.open();
  trov::db_t other = folder.open(0);
  db_run(db, "create table t(i int unique)");
  // Counts through the second connection, which sees only committed rows.
  auto const count = [&] { return db_text(other, "select count(*) from t"); };
  using kind = trov::db_transaction_t;

  // The kind doubles as the round number: the checks need the three values to be 0, 1 and 2 in
  // this order. Round k starts with k committed rows and adds the value 10 + k.
  for(auto k : {kind::deferred, kind::immediate, kind::exclusive})
  {
    SCOPED_TRACE(k);
    {
      trov::db_transaction_t transaction(db, k);
      EXPECT_TRUE(db.in_transaction());
      db_run(db, "insert into t values(" + std::to_string(10 + k) + ")");
      EXPECT_EQ(count(), std::to_string(k)); // not visible before commit
      transaction.commit();
      EXPECT_FALSE(db.in_transaction());
    }
    EXPECT_EQ(count(), std::to_string(k + 1));
    {
      trov::db_transaction_t abandoned(db, k);
      // The column is unique, so if one round's 100 were not rolled back, the next round's insert
      // would also fail.
      db_run(db, "insert into t values(100)");
    }
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(count(), std::to_string(k + 1));
  }

  // A failure inside the scope undoes the writes before it.
  EXPECT_THROW(
    {
      trov::db_transaction_t transaction(db, kind::immediate);
      db_run(db, "insert into t values(200)");
      db_run(db, "insert into t values(10)"); // duplicate
      transaction.commit();
    },
    trov::db_execute_exception);
  // Rows 10, 11 and 12 remain; 200 went with the failed transaction.
  EXPECT_EQ(count(), "3");

  // One transaction per connection: a second begin fails, the first goes on.
  trov::db_transaction_t outer(db, kind::deferred);
  // A constructor that throws never runs its own destructor, so inner cannot roll back the
  // transaction that outer holds.
  std::string const text = db_failure<trov::db_execute_exception>(
    [&] { trov::db_transaction_t inner(db, kind::deferred); }, TROV_500);
  EXPECT_NE(text.find("within a transaction (step: begin)"), std::string::npos) << text;
  db_run(db, "insert into t values(300)");
  outer.commit();
  EXPECT_EQ(count(), "4");
}

// After some failures SQLite has rolled back by itself; the destructor must
// notice rather than fail or leave the flag set.
TEST(db_transaction, survives_a_transaction_that_sqlite_already_ended)
{
  db_folder_t folder;
  trov::db_t db = folder.open();
  db_run(db, "create table t(i int)");
  {
    trov::db_transaction_t transaction(db, trov::db_transaction_t::deferred);
    db_run(db, "insert into t values(1)");
    // Ends the transaction with plain SQL, without the object being told, just as a rollback by
    // SQLite would.
    db_run(db, "rollback");
  }
  EXPECT_FALSE(db.in_transaction());
  // A begin succeeds only if no transaction is open, so this also shows that the connection was
  // left usable.
  trov::db_transaction_t next(db, trov::db_transaction_t::immediate);
  db_run(db, "insert into t values(2)");
  next.commit();
  EXPECT_EQ(db_text(db, "select group_concat(i) from t"), "2");
}

} // namespace
