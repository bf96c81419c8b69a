/*
 * Fixes the result code of each kind of database failure; code and message pass unchanged through
 * the base constructors to the common exception.
 */
#include "io/db_exception.h"

namespace trov {

db_exception::db_exception(trov_result code, std::string const& message)
  : exception(code, message)
{
}

db_open_exception::db_open_exception(std::string const& message)
  : db_exception(TROV_404, message)
{
}

db_prepare_exception::db_prepare_exception(std::string const& message)
  : db_exception(TROV_500, message)
{
}

db_execute_exception::db_execute_exception(std::string const& message)
  : db_exception(TROV_500, message)
{
}

// Lets a derived failure replace the 500 and still be caught as an execute failure, so its own
// handler must come first.
db_execute_exception::db_execute_exception(trov_result code,
                                           std::string const& message)
  : db_exception(code, message)
{
}

db_busy_exception::db_busy_exception(std::string const& message)
  : db_execute_exception(TROV_503, message)
{
}

db_full_exception::db_full_exception(std::string const& message)
  : db_execute_exception(TROV_IO_NO_SPACE_LEFT_ON_DEVICE, message)
{
}

// Shares its code with db_busy_exception, so only the type tells them apart. Opening a db_t can
// throw it, and a catch of db_open_exception misses it.
db_permission_exception::db_permission_exception(std::string const& message)
  : db_execute_exception(TROV_503, message)
{
}

db_precondition_exception::db_precondition_exception(std::string const& message)
  : db_exception(TROV_412, message)
{
}

} // namespace trov
