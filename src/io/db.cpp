#include "io/db.h"

#include "core/mp4_platform.h"
#include "io/db_exception.h"
#include "io/db_file_modes.h"
#include "io/db_statement.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <random>

namespace trov {

namespace {

// Without SQLite's connection mutex: a connection is used by one thread at
// a time.
int db_open_flags(uint32_t mode)
{
  int flags = SQLITE_OPEN_NOMUTEX;
  flags |= (mode & db_mode_write) ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
  if((mode & db_mode_write) && (mode & db_mode_create))
    flags |= SQLITE_OPEN_CREATE;
  return flags;
}

std::string db_path_of(url_t const& url)
{
  if(!url.scheme_.empty() && !url.is_file())
    throw db_open_exception(url.to_string() + ": not a local file (sqlite3_open_v2)");
  return create_path_from_url(url);
}

// SQLite here reads a file name beginning with "file:" as a URI whose
// query may choose another file mode or VFS. Handing it "./file:..." keeps
// every relative path a plain file name.
std::string db_file_name(std::string const& path)
{
  if(!path.empty() && path[0] == '/')
    return path;
  return "./" + path;
}

char const* const db_begin_sql[3] = {"begin", "begin immediate", "begin exclusive"};

// The pause between two tries of a busy lock: short and random, so that
// waiting writers do not keep colliding in step.
std::chrono::milliseconds db_busy_pause()
{
  thread_local std::minstd_rand random(std::random_device{}());
  std::uniform_int_distribution<int> pause(50, 149);
  return std::chrono::milliseconds(pause(random));
}

} // namespace

db_t::db_t(url_t const& url, uint32_t mode, db_options_t const& options)
  : path_(db_path_of(url))
  , writes_((mode & db_mode_write) != 0)
  , busy_limit_(options.busy_limit_ms)
  , kept_limit_(options.kept_statements)
{
  if(writes_)
    prepare_db_files_for_writing(path_, (mode & db_mode_create) != 0);
  int result = sqlite3_open_v2(db_file_name(path_).c_str(), &connection_,
                               db_open_flags(mode), nullptr);
  if(connection_ == nullptr)
    throw db_open_exception(path_ + ": out of memory");
  if(result != SQLITE_OK)
  {
    std::string message = error_message() + " (sqlite3_open_v2)";
    bool const refused = writes_ && is_permission_error(sqlite3_system_errno(connection_));
    close();
    if(refused)
      throw db_permission_exception(message);
    throw db_open_exception(message);
  }
  // SQLite opens a file it may not write read-only without a word; the
  // first write would fail, after SQLite made its side files read-only.
  if(writes_ && sqlite3_db_readonly(connection_, "main") == 1)
  {
    close();
    throw db_permission_exception(path_ + ": the server may not write the database "
                                          "(sqlite3_open_v2)");
  }
  // The handler alone decides how long to wait (the time-out's own handler
  // is replaced by the second call).
  sqlite3_busy_timeout(connection_, static_cast<int>(options.busy_limit_ms));
  sqlite3_busy_handler(connection_, db_busy_handler, this);
  try
  {
    if((mode & db_mode_write) && options.wal_journal)
      use_wal_journal();
  }
  catch(...)
  {
    close();
    throw;
  }
}

db_t::~db_t()
{
  close();
}

void db_t::close() noexcept
{
  commit_.reset();
  for(auto& statement : begin_)
    statement.reset();
  for(auto& kept : kept_)
    sqlite3_finalize(kept.second);
  kept_.clear();
  // The _v2 form closes even when a caller's statement outlived the
  // connection (it then closes when that statement is finalized).
  sqlite3_close_v2(connection_);
  connection_ = nullptr;
}

void db_t::use_wal_journal()
{
  db_statement_t journal(*this, "pragma journal_mode=WAL");
  std::string mode;
  journal.execute();
  journal >> mode;
  if(mode != "wal")
    throw db_open_exception(path_ + ": write-ahead journal refused, journal mode is '"
                            + mode + "' (pragma journal_mode)");
  db_statement_t(*this, "pragma synchronous=NORMAL").execute();
}

uint32_t db_t::changes() const
{
  return static_cast<uint32_t>(sqlite3_changes(connection_));
}

sqlite3_stmt* db_t::prepare(char const* sql, std::size_t length)
{
  std::string const text(sql, length);
  if(length > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw db_prepare_exception(path_ + ": statement too long (prep)");
  auto const kept = kept_.find(text);
  if(kept != kept_.end())
  {
    sqlite3_stmt* const statement = kept->second;
    kept_.erase(kept);
    return statement;
  }
  sqlite3_stmt* statement = nullptr;
  char const* tail = nullptr;
  start_wait();
  int result;
  do
  {
    result = sqlite3_prepare_v2(connection_, sql, static_cast<int>(length), &statement, &tail);
  } while(result == SQLITE_BUSY && wait_while_busy());
  if(result != SQLITE_OK)
  {
    std::string message = error_message() + " (prep: " + text + ")";
    if(result == SQLITE_BUSY)
      throw db_busy_exception(message);
    throw db_prepare_exception(message);
  }
  // A second statement in one text would silently never run.
  bool const rest_is_blank = std::all_of(tail, sql + length, [](char c)
    { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  if(statement == nullptr || !rest_is_blank)
  {
    sqlite3_finalize(statement);
    throw db_prepare_exception(path_ + (statement == nullptr ? ": no statement" : ": more than one statement")
                               + " (prep: " + text + ")");
  }
  return statement;
}

void db_t::release(sqlite3_stmt* statement) noexcept
{
  if(statement == nullptr)
    return;
  if(kept_.size() < kept_limit_ && connection_ != nullptr)
  {
    // Reset and unbound it holds no lock, no snapshot and no copy of a
    // caller's value.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    char const* const sql = sqlite3_sql(statement);
    if(sql != nullptr && kept_.emplace(sql, statement).second)
      return;
  }
  sqlite3_finalize(statement);
}

std::string db_t::error_message() const
{
  return path_ + ": " + sqlite3_errmsg(connection_);
}

db_statement_t& db_t::cached(std::unique_ptr<db_statement_t>& slot, char const* sql)
{
  if(slot)
    slot->reset();
  else
    slot = std::make_unique<db_statement_t>(*this, sql);
  return *slot;
}

void db_t::begin(uint32_t kind)
{
  TROV_ASSERT(kind < 3);
  db_statement_t& statement = cached(begin_[kind], db_begin_sql[kind]);
  statement.execute();
  in_transaction_ = true;
  try
  {
    statement.reset();
  }
  catch(...)
  {
    // No transaction object owns this one yet: end it here.
    rollback();
    throw;
  }
}

void db_t::commit()
{
  // The commit may have to wait for other connections: it gets the retries.
  in_transaction_ = false;
  db_statement_t& statement = cached(commit_, "commit");
  statement.execute();
  statement.reset();
}

void db_t::rollback() noexcept
{
  // After some failures (a full disk, an I/O error) SQLite has already
  // rolled back; a second rollback would only fail.
  if(sqlite3_get_autocommit(connection_) == 0)
  {
    try
    {
      db_statement_t(*this, "rollback").execute();
    }
    catch(...)
    {
      // The transaction must not stay open behind the caller's back: try
      // once more with the busy retries.
      in_transaction_ = false;
      try
      {
        db_statement_t(*this, "rollback").execute();
      }
      catch(...)
      {
      }
    }
  }
  in_transaction_ = false;
}

void db_t::start_wait()
{
  wait_deadline_ = std::chrono::steady_clock::now() + busy_limit_;
}

bool db_t::wait_while_busy()
{
  auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
    wait_deadline_ - std::chrono::steady_clock::now());
  if(left.count() <= 0)
    return false;
  auto const pause = std::max(std::chrono::milliseconds(1), std::min(left, db_busy_pause()));
  sleep_ms(static_cast<uint32_t>(pause.count()));
  return true;
}

std::string db_file_path(url_t const& url)
{
  return db_path_of(url);
}

int db_busy_handler(void* db, int /* count */)
{
  return static_cast<db_t*>(db)->wait_while_busy() ? 1 : 0;
}

} // namespace trov
