#ifndef QUILLON_TESTS_IO_DB_TEST_UTIL_H
#define QUILLON_TESTS_IO_DB_TEST_UTIL_H

// Shared by the database tests: a fresh database file in a temporary
// folder, and catching a failure of one class of the db_exception family.

#include "core/mp4_uri.h"
#include "io/db.h"
#include "io/db_exception.h"
#include "io/db_statement.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace trov_test {

/// Runs `f`, which must throw exception class `E` with `code`; returns its
/// text (empty after a failed check).
template<class E>
std::string db_failure(std::function<void()> const& f, trov_result code)
{
  try
  {
    f();
  }
  catch(E const& e)
  {
    EXPECT_EQ(e.get_result(), code) << e.what();
    return e.what();
  }
  catch(std::exception const& e)
  {
    ADD_FAILURE() << "another exception: " << e.what();
    return std::string();
  }
  ADD_FAILURE() << "nothing thrown";
  return std::string();
}

/// A folder with one database file "p.db3" (not created until opened).
struct db_folder_t
{
  temp_dir_t dir_{"quillon-db"};
  std::string path_ = dir_.file("p.db3");

  trov::url_t url() const { return trov::create_url_from_path(path_); }

  /// Opens the file (by default for writing, created when missing).
  trov::db_t open(uint32_t mode = trov::db_mode_write | trov::db_mode_create,
                  trov::db_options_t const& options = trov::db_options_t()) const
  {
    return trov::db_t(url(), mode, options);
  }
};

/// Runs one SQL text without parameters.
inline void db_run(trov::db_t& db, std::string const& sql)
{
  trov::db_statement_t(db, sql).execute();
}

/// The first column of the first row of `sql`, as text.
inline std::string db_text(trov::db_t& db, std::string const& sql)
{
  trov::db_statement_t query(db, sql);
  std::string value;
  if(query.step())
    query >> value;
  return value;
}

} // namespace trov_test

#endif
