#include "io/db_change_mark.h"

#include "io/db_statement.h"

#include <mutex>
#include <string>
#include <unordered_map>

namespace trov {

namespace {

// The count of changes of each database the process has marked: one entry
// a database file, as few as the publishing points read.
struct change_counts_t
{
  std::mutex mutex_;
  std::unordered_map<std::string, uint64_t> by_path_;
};

change_counts_t& change_counts()
{
  static change_counts_t counts;
  return counts;
}

} // namespace

db_change_mark_t read_change_mark(db_t& db)
{
  db_statement_t pragma(db, "pragma data_version");
  int64_t version = 0;
  if(pragma.step())
    pragma >> version;

  change_counts_t& counts = change_counts();
  std::lock_guard<std::mutex> const lock(counts.mutex_);
  uint64_t& changes = counts.by_path_[db.path()];
  if(db.marked_version() != version)
  {
    ++changes;
    db.set_marked_version(version);
  }
  return db_change_mark_t{changes};
}

} // namespace trov
