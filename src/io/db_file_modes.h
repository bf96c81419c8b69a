#ifndef QUILLON_IO_DB_FILE_MODES_H
#define QUILLON_IO_DB_FILE_MODES_H

// The files a connection that writes a database must be able to write,
// looked at before SQLite opens them. SQLite makes the files it keeps
// beside a database (-wal, -shm, -journal) with the database file's mode
// of that moment: one made while an operator had the database read-only
// stays read-only after the database is writable again, and SQLite then
// refuses every later writer. So a database the server may not write is
// refused by name before SQLite makes anything beside it, and a side file
// left read-only takes the database's mode again.

#include <string>

namespace trov {

/// Whether an errno value says that the server may not do with a file what
/// it tried (EACCES, EPERM, EROFS).
bool is_permission_error(int error);

/// For a connection about to write the database at `path`: when the file
/// exists and the server may not read and write it, throws
/// db_permission_exception "<path>: the server may not write the database
/// (<system error>)"; else gives each side file that the server may not
/// write the database's mode, and throws db_permission_exception naming a
/// side file whose mode cannot be set so. A missing database is left to
/// SQLite to make, with its side files after it; when the connection
/// `creates` it, a folder the server may not write throws
/// db_permission_exception "<path>: the server may not make the database
/// in its folder (<system error>)".
void prepare_db_files_for_writing(std::string const& path, bool creates);

} // namespace trov

#endif
