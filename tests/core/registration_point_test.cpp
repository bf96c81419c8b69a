/*
 * Checks a slot for one function pointer: while empty, find() gives null and get() throws with the
 * text passed at construction, and install() hands back the pointer it replaces.
 */
#include "core/registration_point.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Different results, so calling through the slot shows which function is installed.
int one() { return 1; }
int two() { return 2; }

using number_t = int (*)();

TEST(registration_point, get_fails_naming_what_nothing_installed)
{
  trov::registration_point_t<number_t> point("no number registered");
  EXPECT_EQ(point.find(), nullptr);
  try
  {
    point.get();
    FAIL() << "get() returned with nothing installed";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_NOT_IMPLEMENTED);
    EXPECT_NE(std::string(e.what()).find("no number registered"), std::string::npos) << e.what();
  }
}

TEST(registration_point, install_returns_what_it_replaces)
{
  trov::registration_point_t<number_t> point("no number registered");
  EXPECT_EQ(point.install(&one), nullptr);
  EXPECT_EQ(point.get()(), 1);
  EXPECT_EQ(point.install(&two), &one);
  EXPECT_EQ(point.get()(), 2);
  // Installing null empties the slot again, still returning the last pointer.
  EXPECT_EQ(point.install(nullptr), &two);
  EXPECT_EQ(point.find(), nullptr);
}

} // namespace
