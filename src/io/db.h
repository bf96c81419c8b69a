#ifndef QUILLON_IO_DB_H
#define QUILLON_IO_DB_H

// One connection to a publishing-point database over the SQLite 3 C
// interface: the only way to such a database (with io/db_statement.h and
// io/db_transaction.h). Every failure raises the db_exception family of
// io/db_exception.h.
//
// SQL texts are literals of this program. Outside input (request paths,
// query arguments, stream names, box bytes) reaches a statement only as a
// bound parameter (db_statement_t::operator<<), never as part of an SQL
// text: never build an SQL text by concatenation.
//
// Durability: a connection opened for writing puts the file into write-ahead
// logging with synchronous=NORMAL (db_options_t::wal_journal). A writer
// killed inside a commit then leaves a whole database; at worst its last
// transactions are lost. Callers must not switch the journal back to memory
// or turn synchronous writes off: either can corrupt the file when a worker
// dies in a commit.
//
// Contention: other connections' locks are waited out for a bounded time
// per statement (db_options_t::busy_limit_ms), by SQLite's busy handler and
// by retries of the step outside transactions together; then the statement
// fails with db_busy_exception (TROV_503).

#include "core/mp4_uri.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace trov {

class db_statement_t;

/// Open mode bit: read-write (else read-only).
constexpr uint32_t db_mode_write = 1;
/// Open mode bit: create the file when it is missing.
constexpr uint32_t db_mode_create = 2;

/// How a connection waits and journals.
struct db_options_t
{
  /// The longest time one prepare or one step waits for other connections'
  /// locks, in milliseconds, SQLite's busy handler and the step's own
  /// retries together. 0 fails at once.
  uint32_t busy_limit_ms = 5000;
  /// For a connection opened with db_mode_write: switch the file to
  /// write-ahead logging ("pragma journal_mode=WAL", checked) and set
  /// "pragma synchronous=NORMAL". The journal mode stays with the file, so
  /// readers open it in the same mode.
  bool wal_journal = true;
  /// How many prepared statements the connection keeps, each by its SQL
  /// text, after its db_statement_t is destroyed: the next statement of the
  /// same text is then only rebound, not compiled again. 0 keeps none.
  uint32_t kept_statements = 0;
};

/// One open database file. A connection and its statements belong to one
/// thread at a time (opened without SQLite's connection mutex); statements
/// must be destroyed before their connection.
class db_t
{
public:
  /// Opens the file of `url` (a file URL or a path without scheme; any other
  /// scheme is refused) with `mode` (db_mode_write, db_mode_create). A
  /// failure throws db_open_exception (TROV_404) "<path>: <message>
  /// (sqlite3_open_v2)"; setting up the journal may throw the execute
  /// family. The path is always opened as a file name, never read as an
  /// SQLite URI. With db_mode_write, a database or a file beside it that
  /// the server may not write (with db_mode_create, a missing database's
  /// folder too) throws db_permission_exception (TROV_503) naming the
  /// file, before SQLite makes anything beside the database
  /// (see io/db_file_modes.h); so do writes SQLite refuses for want of
  /// permission later.
  db_t(url_t const& url, uint32_t mode, db_options_t const& options = db_options_t());

  /// Finalizes the cached statements and closes the connection.
  ~db_t();

  db_t(db_t const&) = delete;
  db_t& operator=(db_t const&) = delete;

  /// The rows changed by the last insert, update or delete.
  uint32_t changes() const;

  /// Compiles exactly one SQL statement of `length` bytes (no terminating
  /// zero needed). A text that does not compile, holds no statement or more
  /// than one throws db_prepare_exception "<path>: <message> (prep: <sql>)";
  /// db_busy_exception when the schema stayed locked past the busy limit.
  sqlite3_stmt* prepare(char const* sql, std::size_t length);

  /// Takes back a statement of prepare: keeps it for the next prepare of
  /// the same text (see db_options_t::kept_statements), else finalizes it.
  /// Used only by db_statement_t.
  void release(sqlite3_stmt* statement) noexcept;

  /// Whether statements are kept (db_options_t::kept_statements): their
  /// db_statement_t must then be destroyed before the connection.
  bool keeps_statements() const { return kept_limit_ != 0; }

  /// "<path>: " and SQLite's message for the connection's last failure.
  std::string error_message() const;

  /// Begins a transaction of kind 0 ("begin"), 1 ("begin immediate") or 2
  /// ("begin exclusive") with the cached statement of the kind. Used only by
  /// db_transaction_t.
  void begin(uint32_t kind);

  /// Commits with the cached "commit" statement (which gets the busy
  /// retries). Used only by db_transaction_t.
  void commit();

  /// Rolls the open transaction back; never throws. When SQLite has already
  /// rolled it back (after some failures it does so by itself) nothing is
  /// run. Used only by db_transaction_t.
  void rollback() noexcept;

  /// Whether the connection was opened for writing (db_mode_write). A write
  /// refused on such a connection is the server's permission fault; on a
  /// read-only one, a misuse.
  bool writes() const { return writes_; }

  /// The file-system path of the database: it starts every error message.
  std::string const& path() const { return path_; }

  /// The SQLite connection handle.
  sqlite3* handle() const { return connection_; }

  /// The data version this connection read when a change mark was last
  /// taken on it (db_change_mark.h); empty before the first.
  std::optional<int64_t> const& marked_version() const { return marked_version_; }
  void set_marked_version(int64_t version) { marked_version_ = version; }

  /// True between a successful begin and the start of commit or the end of
  /// rollback: a busy step inside a transaction fails at once (two writers
  /// must never wait for each other's locks).
  bool in_transaction() const { return in_transaction_; }

  /// Starts the busy limit of one prepare or step.
  void start_wait();

  /// For a busy result: sleeps a short random time when the busy limit
  /// has time left and returns true (try again); false once it has run out.
  bool wait_while_busy();

private:
  void close() noexcept;
  void use_wal_journal();

  db_statement_t& cached(std::unique_ptr<db_statement_t>& slot, char const* sql);

  std::string path_;
  bool writes_ = false;
  sqlite3* connection_ = nullptr;
  std::chrono::milliseconds busy_limit_;
  std::chrono::steady_clock::time_point wait_deadline_;
  bool in_transaction_ = false;
  std::optional<int64_t> marked_version_;
  std::unique_ptr<db_statement_t> begin_[3];
  std::unique_ptr<db_statement_t> commit_;
  uint32_t kept_limit_ = 0;
  /// Idle prepared statements by SQL text.
  std::unordered_map<std::string, sqlite3_stmt*> kept_;
};

/// The file-system path that db_t opens for `url`: a file URL or a path
/// without scheme; any other scheme throws db_open_exception as db_t does.
std::string db_file_path(url_t const& url);

/// The connection's busy handler: `db` is the db_t, `count` the number of
/// times it has already been called for this lock wait (unused: the wait is
/// bounded by time). Returns 1 to try again, 0 to give up.
int db_busy_handler(void* db, int count);

} // namespace trov

#endif
