#include "io/db_change_mark.h"

#include "io/db_statement.h"

namespace trov {

db_change_mark_t read_change_mark(db_t& db)
{
  db_statement_t pragma(db, "pragma data_version");
  db_change_mark_t mark;
  mark.connection_ = db.serial();
  if(pragma.step())
    pragma >> mark.version_;
  return mark;
}

} // namespace trov
