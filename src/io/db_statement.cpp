#include "io/db_statement.h"

#include "io/db.h"
#include "io/db_exception.h"
#include "io/db_file_modes.h"

#include <sqlite3.h>

#include <cstring>

namespace trov {

namespace {

bool db_result_is_busy(int result)
{
  return (result & 0xff) == SQLITE_BUSY;
}

// A file of the database that the server may not write (a database moved
// away under its connection is none of these).
bool db_result_is_permission(int result, sqlite3* connection)
{
  int const primary = result & 0xff;
  if(primary == SQLITE_READONLY)
    return sqlite3_extended_errcode(connection) != SQLITE_READONLY_DBMOVED;
  if(primary == SQLITE_PERM)
    return true;
  return primary == SQLITE_CANTOPEN && is_permission_error(sqlite3_system_errno(connection));
}

} // namespace

db_statement_t::db_statement_t(db_t& db, std::string const& sql)
  : db_statement_t(db, sql.c_str(), sql.size())
{
}

db_statement_t::db_statement_t(db_t& db, char const* sql, std::size_t length)
  : db_(db)
  , statement_(db.prepare(sql, length))
  , parameter_count_(static_cast<uint32_t>(sqlite3_bind_parameter_count(statement_)))
  , column_count_(static_cast<uint32_t>(sqlite3_column_count(statement_)))
  , kept_(db.keeps_statements())
{
}

db_statement_t::~db_statement_t()
{
  // Only a connection that keeps statements is reached here: the others'
  // statements finalize without it, as SQLite allows after its close.
  if(kept_)
    db_.release(statement_);
  else
    sqlite3_finalize(statement_);
}

std::string db_statement_t::sql() const
{
  char const* text = sqlite3_sql(statement_);
  return text != nullptr ? text : "";
}

std::string db_statement_t::usage_text(char const* what, uint32_t index,
                                       uint32_t count) const
{
  return std::string(what) + ": " + std::to_string(index) + "/"
         + std::to_string(count) + " (" + sql() + ")";
}

void db_statement_t::start_bind()
{
  // SQLite refuses binds to a statement that has run until it is reset;
  // without this a re-bound insert would run again with its old values.
  if(bind_index_ == 0 && stepped_)
    reset();
  if(bind_index_ >= parameter_count_)
    throw db_precondition_exception(
      usage_text("bind operator out of range", bind_index_, parameter_count_));
}

void db_statement_t::check_result() const
{
  if(!has_row_)
    throw db_precondition_exception(
      usage_text("result operator without a row", result_index_, column_count_));
  if(result_index_ >= column_count_)
    throw db_precondition_exception(
      usage_text("result operator out of range", result_index_, column_count_));
}

// The text of a refused bind names the parameter, never its value.
db_statement_t& db_statement_t::bind(bind_call_t const& call)
{
  start_bind();
  int const result = call(statement_, static_cast<int>(bind_index_ + 1));
  if(result != SQLITE_OK)
    throw db_execute_exception(db_.path() + ": " + sqlite3_errstr(result) + " (bind ?"
                               + std::to_string(bind_index_ + 1) + ": " + sql() + ")");
  ++bind_index_;
  return *this;
}

db_statement_t& db_statement_t::operator<<(int32_t value)
{
  return bind([value](sqlite3_stmt* statement, int number)
              { return sqlite3_bind_int(statement, number, value); });
}

db_statement_t& db_statement_t::operator<<(uint32_t value)
{
  return *this << static_cast<int64_t>(value);
}

db_statement_t& db_statement_t::operator<<(int64_t value)
{
  return bind([value](sqlite3_stmt* statement, int number)
              { return sqlite3_bind_int64(statement, number, value); });
}

db_statement_t& db_statement_t::operator<<(uint64_t value)
{
  return *this << static_cast<int64_t>(value);
}

db_statement_t& db_statement_t::operator<<(std::string const& text)
{
  return bind([&text](sqlite3_stmt* statement, int number)
              { return sqlite3_bind_text64(statement, number, text.data(), text.size(),
                                           SQLITE_TRANSIENT, SQLITE_UTF8); });
}

db_statement_t& db_statement_t::operator<<(char const* text)
{
  if(text == nullptr)
    return *this << db_null;
  return bind([text](sqlite3_stmt* statement, int number)
              { return sqlite3_bind_text64(statement, number, text, std::strlen(text),
                                           SQLITE_TRANSIENT, SQLITE_UTF8); });
}

db_statement_t& db_statement_t::operator<<(db_bytes_t bytes)
{
  // SQLite binds NULL for a null pointer, whatever the length: an empty
  // range still binds an empty blob.
  static uint8_t const no_bytes = 0;
  uint8_t const* first = bytes.first_ != nullptr ? bytes.first_ : &no_bytes;
  auto const size = static_cast<sqlite3_uint64>(bytes.last_ - bytes.first_);
  return bind([first, size](sqlite3_stmt* statement, int number)
              { return sqlite3_bind_blob64(statement, number, first, size, SQLITE_TRANSIENT); });
}

db_statement_t& db_statement_t::operator<<(db_null_t)
{
  return bind([](sqlite3_stmt* statement, int number)
              { return sqlite3_bind_null(statement, number); });
}

db_statement_t& db_statement_t::operator>>(int32_t& value)
{
  check_result();
  value = sqlite3_column_int(statement_, static_cast<int>(result_index_++));
  return *this;
}

db_statement_t& db_statement_t::operator>>(int64_t& value)
{
  check_result();
  value = sqlite3_column_int64(statement_, static_cast<int>(result_index_++));
  return *this;
}

db_statement_t& db_statement_t::operator>>(uint64_t& value)
{
  int64_t stored = 0;
  *this >> stored;
  value = static_cast<uint64_t>(stored);
  return *this;
}

db_statement_t& db_statement_t::operator>>(std::string& value)
{
  check_result();
  int const column = static_cast<int>(result_index_++);
  // The pointer first, then the length: the conversion to text may change
  // the length.
  void const* bytes = sqlite3_column_type(statement_, column) == SQLITE_TEXT
                        ? static_cast<void const*>(sqlite3_column_text(statement_, column))
                        : sqlite3_column_blob(statement_, column);
  int const size = sqlite3_column_bytes(statement_, column);
  if(bytes != nullptr && size > 0)
    value.assign(static_cast<char const*>(bytes), static_cast<std::size_t>(size));
  return *this;
}

void db_statement_t::execute()
{
  if(bind_index_ != parameter_count_)
    throw db_precondition_exception(
      usage_text("not all variables are bound", bind_index_, parameter_count_));
  step();
}

bool db_statement_t::step()
{
  bind_index_ = 0;
  result_index_ = 0;
  has_row_ = false;
  stepped_ = true;
  db_.start_wait();
  for(;;)
  {
    int const result = sqlite3_step(statement_);
    if(result == SQLITE_ROW)
    {
      has_row_ = true;
      return true;
    }
    if(result == SQLITE_DONE)
      return false;
    // Inside a transaction a busy step fails at once: the transaction rolls
    // back and frees its locks rather than two writers waiting on each
    // other.
    if(!db_result_is_busy(result) || db_.in_transaction() || !db_.wait_while_busy())
      fail("step", result);
  }
}

void db_statement_t::reset()
{
  bind_index_ = 0;
  result_index_ = 0;
  has_row_ = false;
  stepped_ = false;
  int const result = sqlite3_reset(statement_);
  if(result != SQLITE_OK)
    fail("reset", result);
}

void db_statement_t::fail(char const* operation, int result)
{
  std::string message = db_.error_message() + " (" + operation + ": " + sql() + ")";
  bool const refused = db_.writes() && db_result_is_permission(result, db_.handle());
  has_row_ = false;
  stepped_ = false;
  // A failed step leaves its error in the statement until a reset, which
  // would then report it again: clear it now so that a kept statement can
  // be reset and run again.
  sqlite3_reset(statement_);
  if(db_result_is_busy(result))
    throw db_busy_exception(message);
  // A database that cannot grow is the server's full disk, like a full
  // media file.
  if((result & 0xff) == SQLITE_FULL)
    throw db_full_exception(message);
  // So is a database the server may not write, when it was opened to be
  // written: the operator's to mend.
  if(refused)
    throw db_permission_exception(message);
  throw db_execute_exception(message);
}

} // namespace trov
