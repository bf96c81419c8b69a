/*
 * Ties a transaction's begin and rollback to an object's lifetime.
 */
#include "io/db_transaction.h"

#include "io/db.h"

namespace trov {

db_transaction_t::db_transaction_t(db_t& db, kind_t kind)
  : db_(db)
{
  // If this throws, the destructor never runs, so no rollback follows.
  db_.begin(kind);
}

db_transaction_t::~db_transaction_t()
{
  if(!committed_)
    db_.rollback();
}

void db_transaction_t::commit()
{
  db_.commit();
  committed_ = true;
}

} // namespace trov
