#ifndef QUILLON_IO_DB_STATEMENT_H
#define QUILLON_IO_DB_STATEMENT_H

// A prepared statement of a db_t: parameters bound in order with <<,
// columns of the current row read in order with >>.
//
//   db_statement_t select(db, "select name, data from boxes where type = ?");
//   select << type;
//   while(select.step())
//     select >> name >> data;
//
// The SQL text is a literal of this program; values from outside reach the
// statement only through the bind operators (see io/db.h).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct sqlite3_stmt;

namespace trov {

class db_t;

/// Binds SQL NULL.
struct db_null_t
{
};
inline constexpr db_null_t db_null{};

/// A byte range [first_, last_) bound as a blob.
struct db_bytes_t
{
  uint8_t const* first_;
  uint8_t const* last_;
};

class db_statement_t
{
public:
  /// Prepares `sql` on `db` (see db_t::prepare for the failures).
  db_statement_t(db_t& db, std::string const& sql);
  db_statement_t(db_t& db, char const* sql, std::size_t length);

  /// Finalizes the statement.
  ~db_statement_t();

  db_statement_t(db_statement_t const&) = delete;
  db_statement_t& operator=(db_statement_t const&) = delete;

  /// Bind operators: each binds the next parameter (a copy of the value is
  /// kept, so temporaries may be bound). The first bind after an execute or
  /// a step resets the statement, so that it can be bound again at once. Beyond the parameter count:
  /// db_precondition_exception "bind operator out of range: <index>/<count>
  /// (<sql>)". A value SQLite refuses (too long): db_execute_exception
  /// naming "bind ?<number>"; the value itself is never part of a message.
  db_statement_t& operator<<(int32_t value);
  db_statement_t& operator<<(uint32_t value);
  db_statement_t& operator<<(int64_t value);
  /// Stored as its signed 64-bit pattern; read back with >> uint64_t&.
  db_statement_t& operator<<(uint64_t value);
  db_statement_t& operator<<(std::string const& text);
  /// A null pointer binds NULL.
  db_statement_t& operator<<(char const* text);
  /// A blob; an empty range binds an empty blob, not NULL.
  db_statement_t& operator<<(db_bytes_t bytes);
  db_statement_t& operator<<(db_null_t);

  /// Result operators: each reads the next column of the current row.
  /// Without a row or beyond the column count: db_precondition_exception
  /// "result operator out of range: <index>/<count> (<sql>)" (or "... without
  /// a row: ..."). NULL reads as 0.
  db_statement_t& operator>>(int32_t& value);
  db_statement_t& operator>>(int64_t& value);
  db_statement_t& operator>>(uint64_t& value);
  /// Text, or the bytes of a blob. A NULL or empty column leaves `value` as
  /// it was (callers preset a default).
  db_statement_t& operator>>(std::string& value);

  /// Runs a statement that is not read row by row (schema, pragma, insert,
  /// update, delete): every parameter must be bound (else
  /// db_precondition_exception "not all variables are bound: <index>/<count>
  /// (<sql>)"). Steps once with the busy policy; a row it yields can be read.
  void execute();

  /// Steps with the busy policy: true when a row is available, false when
  /// done. Failures throw db_execute_exception "<path>: <message> (step:
  /// <sql>)", db_busy_exception when another connection held the lock past
  /// the busy limit; the statement is then reset and can be used again.
  bool step();

  /// Rewinds the statement for another run; the bindings stay until
  /// overwritten. Throws db_execute_exception naming "reset".
  void reset();

  /// The statement's SQL text as prepared.
  std::string sql() const;

private:
  void start_bind();
  void check_result() const;
  using bind_call_t = std::function<int(sqlite3_stmt*, int)>;
  db_statement_t& bind(bind_call_t const& call);
  [[noreturn]] void fail(char const* operation, int result);
  std::string usage_text(char const* what, uint32_t index, uint32_t count) const;

  db_t& db_;
  sqlite3_stmt* statement_;
  uint32_t parameter_count_;
  uint32_t column_count_;
  uint32_t bind_index_ = 0;
  uint32_t result_index_ = 0;
  bool has_row_ = false;
  bool stepped_ = false; // stepped since the last reset
  bool kept_ = false; // given back to the connection, not finalized
};

} // namespace trov

#endif
