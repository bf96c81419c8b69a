#ifndef QUILLON_IO_DB_TRANSACTION_H
#define QUILLON_IO_DB_TRANSACTION_H

// A scoped transaction: begun by the constructor, committed by commit(),
// rolled back by the destructor when not committed (an exception leaving
// the scope undoes every write of it).

#include <cstdint>

namespace trov {

class db_t;

class db_transaction_t
{
public:
  /// Transaction kinds and the statement that begins them.
  enum kind_t : uint32_t
  {
    deferred = 0,  ///< "begin": locks taken at the first read and write
    immediate = 1, ///< "begin immediate": the write lock at once
    exclusive = 2  ///< "begin exclusive"
  };

  /// Begins; at most one transaction is open per connection.
  db_transaction_t(db_t& db, kind_t kind);

  /// Rolls back when not committed; never throws.
  ~db_transaction_t();

  db_transaction_t(db_transaction_t const&) = delete;
  db_transaction_t& operator=(db_transaction_t const&) = delete;

  /// Commits. A failure throws (the destructor then rolls back).
  void commit();

private:
  db_t& db_;
  bool committed_ = false;
};

} // namespace trov

#endif
