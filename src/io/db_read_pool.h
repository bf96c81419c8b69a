#ifndef QUILLON_IO_DB_READ_POOL_H
#define QUILLON_IO_DB_READ_POOL_H

// Read-only database connections kept open between requests of one
// process. Opening a connection costs more than most reads of a live
// answer (the file opened and locked, the schema read and parsed on its
// first statement), so a request borrows a kept one and gives it back.
//
// A kept connection is lent again only for the very file it was opened on:
// each is keyed by its path and by the file's identity (device and inode)
// when it was opened, and a borrower's path is looked up afresh each time.
// A database removed and made again under the same name (a point deleted
// and pushed anew) has another inode, since a kept connection still holds
// the old file open, so it never reads through a stale handle: the stale
// connections of the path are closed instead.
//
// A connection belongs to one borrower, hence to one thread, at a time (the
// event MPM runs many threads per child); only the idle list is shared,
// under a mutex. At most `capacity` idle connections are kept; the least
// recently given back is closed first.

#include "core/mp4_uri.h"
#include "io/db.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace trov {

class db_read_pool_t;

/// Which file a path named when it was looked at.
struct db_file_identity_t
{
  dev_t device_ = 0;
  ino_t inode_ = 0;

  bool operator==(db_file_identity_t const& other) const
  {
    return device_ == other.device_ && inode_ == other.inode_;
  }
};

/// Gives a borrowed connection back to its pool, or closes it when it has
/// none (a connection that may not be kept).
struct db_lease_return_t
{
  db_read_pool_t* pool_ = nullptr;
  db_file_identity_t identity_;
  void operator()(db_t* db) const;
};

/// A borrowed read-only connection; its destruction gives it back.
using db_lease_t = std::unique_ptr<db_t, db_lease_return_t>;

class db_read_pool_t
{
public:
  /// Keeps at most `capacity` idle connections (0 keeps none).
  explicit db_read_pool_t(std::size_t capacity, db_options_t const& options = db_options_t());
  ~db_read_pool_t();

  db_read_pool_t(db_read_pool_t const&) = delete;
  db_read_pool_t& operator=(db_read_pool_t const&) = delete;

  /// A read-only connection to the database of `url`: a kept one of the
  /// same path and file identity, else a new one. A missing file throws
  /// what db_t's constructor throws (db_open_exception, TROV_404).
  db_lease_t borrow(url_t const& url);

  /// The same for the database at `path`, as db_t names it (db_t::path()):
  /// a kept connection is found without making the file's URL again.
  db_lease_t borrow_path(std::string const& path);

  /// The connections kept idle now.
  std::size_t idle() const;

  /// Closes every idle connection.
  void clear();

  /// Closes the idle connections to the database at `path` (as db_t names
  /// it). SQLite keeps one view of a file's write-ahead log index per
  /// process, shared by all its connections to the file, until the last of
  /// them closes: one made read-only (while an operator had the index file
  /// read-only) stays so while kept connections hold it.
  void close_idle(std::string const& path);

  /// Called by db_lease_return_t.
  void give_back(db_t* db, db_file_identity_t const& identity);

private:
  template<typename url_of_t>
  db_lease_t borrow_file(std::string const& path, url_of_t const& url_of);

  struct idle_t
  {
    db_file_identity_t identity_;
    std::unique_ptr<db_t> db_;
  };

  std::unique_ptr<db_t> take(std::string const& path, db_file_identity_t const& identity,
                             std::list<idle_t>& stale);
  void drop_path(std::string const& path, std::list<idle_t>& stale);
  /// Under the mutex.
  void forget_parents_connections();

  std::size_t const capacity_;
  db_options_t const options_;
  /// The process the idle connections were opened in: a forked child never
  /// uses its parent's.
  pid_t owner_;
  mutable std::mutex mutex_;
  /// Most recently given back first.
  std::list<idle_t> idle_;
};

/// The identity of the file at `path`; false when it cannot be looked at.
bool db_file_identity(std::string const& path, db_file_identity_t& identity);

/// The process's pool of publishing-point read connections.
db_read_pool_t& db_read_pool();

} // namespace trov

#endif
