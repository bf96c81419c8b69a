#ifndef QUILLON_IO_DB_EXCEPTION_H
#define QUILLON_IO_DB_EXCEPTION_H

// The failures of the database access layer (io/db.h). Every SQLite failure
// becomes one of these, with a fixed result code and a message that names
// the database file, the statement's SQL text and the operation that failed.
// Messages never carry bound values: those may be secrets or outside input.

#include "core/mp4_exception.h"

#include <string>

namespace trov {

/// Base of the family; never raised by itself.
struct db_exception : public exception
{
protected:
  db_exception(trov_result code, std::string const& message);
};

/// The file cannot be opened, or no connection could be allocated
/// (TROV_404).
struct db_open_exception : public db_exception
{
  explicit db_open_exception(std::string const& message);
};

/// An SQL text does not compile (TROV_500).
struct db_prepare_exception : public db_exception
{
  explicit db_prepare_exception(std::string const& message);
};

/// Binding, stepping or resetting a statement fails (TROV_500).
struct db_execute_exception : public db_exception
{
  explicit db_execute_exception(std::string const& message);

protected:
  db_execute_exception(trov_result code, std::string const& message);
};

/// Another connection held the lock longer than this connection's busy
/// limit (TROV_503: the client may try again later). An execute failure, so
/// that callers that catch those see it too.
struct db_busy_exception : public db_execute_exception
{
  explicit db_busy_exception(std::string const& message);
};

/// The database could not grow: its disk is full
/// (TROV_IO_NO_SPACE_LEFT_ON_DEVICE, the server's condition). An execute
/// failure, so that callers that catch those see it too.
struct db_full_exception : public db_execute_exception
{
  explicit db_full_exception(std::string const& message);
};

/// The server may not write a file of the database: the database itself,
/// a file SQLite keeps beside it (-wal, -shm, -journal) or their folder
/// (TROV_503: the operator's condition, not the client's; the client may
/// try again once it is mended). The message names the file. An execute
/// failure, so that callers that catch those see it too.
struct db_permission_exception : public db_execute_exception
{
  explicit db_permission_exception(std::string const& message);
};

/// Misuse of a statement: unbound parameters, a bind or a read beyond the
/// statement's parameter or column count, a read without a row (TROV_412).
struct db_precondition_exception : public db_exception
{
  explicit db_precondition_exception(std::string const& message);
};

} // namespace trov

#endif
