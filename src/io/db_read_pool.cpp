#include "io/db_read_pool.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace trov {

namespace {

// Idle read connections per process: enough for every thread of a child
// answering live requests at once over a few points; each holds little
// more than its open files and a small page cache.
constexpr std::size_t process_pool_capacity = 64;

// Statements a kept connection keeps compiled: the few texts a live
// manifest or segment runs, with room to spare.
constexpr uint32_t kept_statements_per_connection = 32;

db_options_t kept_connection_options()
{
  db_options_t options;
  options.kept_statements = kept_statements_per_connection;
  return options;
}

// Whether a statement of the connection is running: its db_statement_t
// still exists (a destroyed one was reset or finalized).
bool has_running_statement(db_t const& db)
{
  sqlite3* const handle = db.handle();
  for(sqlite3_stmt* statement = sqlite3_next_stmt(handle, nullptr); statement != nullptr;
      statement = sqlite3_next_stmt(handle, statement))
  {
    if(sqlite3_stmt_busy(statement))
      return true;
  }
  return false;
}

} // namespace

bool db_file_identity(std::string const& path, db_file_identity_t& identity)
{
  struct stat status;
  if(::stat(path.c_str(), &status) != 0)
    return false;
  identity.device_ = status.st_dev;
  identity.inode_ = status.st_ino;
  return true;
}

void db_lease_return_t::operator()(db_t* db) const
{
  if(pool_ != nullptr)
    pool_->give_back(db, identity_);
  else
    delete db;
}

db_read_pool_t::db_read_pool_t(std::size_t capacity, db_options_t const& options)
  : capacity_(capacity), options_(options), owner_(::getpid())
{
}

db_read_pool_t::~db_read_pool_t() = default;

db_lease_t db_read_pool_t::borrow(url_t const& url)
{
  return borrow_file(db_file_path(url), [&url]() -> url_t const& { return url; });
}

db_lease_t db_read_pool_t::borrow_path(std::string const& path)
{
  return borrow_file(path, [&path] { return create_url_from_path(path); });
}

template<typename url_of_t>
db_lease_t db_read_pool_t::borrow_file(std::string const& path, url_of_t const& url_of)
{
  db_file_identity_t before;
  std::list<idle_t> stale;
  if(!db_file_identity(path, before))
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      drop_path(path, stale);
    }
    // Fails as opening does (a missing file is a missing point).
    return db_lease_t(new db_t(url_of(), 0, options_), db_lease_return_t());
  }
  std::unique_ptr<db_t> kept;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    kept = take(path, before, stale);
  }
  // The stale connections close here, outside the lock.
  stale.clear();
  if(kept)
    return db_lease_t(kept.release(), db_lease_return_t{this, before});

  auto db = std::make_unique<db_t>(url_of(), 0, options_);
  // SQLite has the file open now: when the path still names the file looked
  // at before, that is the file the connection reads. Otherwise it was
  // replaced in between, and the connection serves this borrower only.
  db_file_identity_t after;
  bool const same = db_file_identity(path, after) && after == before;
  return db_lease_t(db.release(),
                    same ? db_lease_return_t{this, before} : db_lease_return_t());
}

std::unique_ptr<db_t> db_read_pool_t::take(std::string const& path,
                                           db_file_identity_t const& identity,
                                           std::list<idle_t>& stale)
{
  std::unique_ptr<db_t> found;
  forget_parents_connections();
  for(auto it = idle_.begin(); it != idle_.end();)
  {
    auto const next = std::next(it);
    if(it->db_->path() == path)
    {
      if(!(it->identity_ == identity))
        stale.splice(stale.end(), idle_, it);
      else if(!found)
      {
        found = std::move(it->db_);
        idle_.erase(it);
      }
    }
    it = next;
  }
  return found;
}

void db_read_pool_t::forget_parents_connections()
{
  pid_t const process = ::getpid();
  if(process == owner_)
    return;
  // SQLite's connections must not cross a fork: the parent's are left
  // unclosed (closing would drop the parent's locks) and forgotten.
  for(idle_t& entry : idle_)
    (void)entry.db_.release();
  idle_.clear();
  owner_ = process;
}

void db_read_pool_t::drop_path(std::string const& path, std::list<idle_t>& stale)
{
  for(auto it = idle_.begin(); it != idle_.end();)
  {
    auto const next = std::next(it);
    if(it->db_->path() == path)
      stale.splice(stale.end(), idle_, it);
    it = next;
  }
}

void db_read_pool_t::give_back(db_t* db, db_file_identity_t const& identity)
{
  std::unique_ptr<db_t> owned(db);
  // A running statement or an open transaction would pin an old snapshot
  // and hold back the ingest's checkpoints while the connection sits idle:
  // such a connection is not kept. One with a statement object still alive
  // is not closed either, since that statement gives itself back to it when
  // destroyed: it is left open (the module's readers destroy their
  // statements before their lease).
  if(db->keeps_statements() && has_running_statement(*db))
  {
    (void)owned.release();
    return;
  }
  if(capacity_ == 0 || sqlite3_get_autocommit(db->handle()) == 0 || has_running_statement(*db))
    return;
  std::list<idle_t> evicted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_front(idle_t{identity, std::move(owned)});
    while(idle_.size() > capacity_)
      evicted.splice(evicted.end(), idle_, std::prev(idle_.end()));
  }
}

std::size_t db_read_pool_t::idle() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_.size();
}

void db_read_pool_t::clear()
{
  std::list<idle_t> closed;
  std::lock_guard<std::mutex> lock(mutex_);
  closed.swap(idle_);
}

void db_read_pool_t::close_idle(std::string const& path)
{
  std::list<idle_t> closed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    forget_parents_connections();
    drop_path(path, closed);
  }
  // They close here, outside the lock.
}

db_read_pool_t& db_read_pool()
{
  // Never destroyed: a request thread may still give a connection back
  // while the process exits.
  static db_read_pool_t* const pool =
    new db_read_pool_t(process_pool_capacity, kept_connection_options());
  return *pool;
}

} // namespace trov
