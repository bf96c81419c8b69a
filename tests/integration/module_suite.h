#ifndef QUILLON_TESTS_INTEGRATION_MODULE_SUITE_H
#define QUILLON_TESTS_INTEGRATION_MODULE_SUITE_H

// A test suite that shares one private httpd with the module, and the media
// it serves, between all of its tests: the suite makes both once in its own
// SetUpTestSuite; this base frees them, skips (or, under CI, fails) each
// test whose peers or media are missing, and checks after each test that
// no httpd child crashed.
//
//   class my_suite : public trov::test::module_suite_t<my_suite>
//   {
//   protected:
//     static void SetUpTestSuite();   // sets media_, made_, httpd_, started_, error_
//     std::vector<std::string> missing_peers() const override
//     {
//       return {trov::test::missing_program("ffprobe -version", "no ffprobe")};
//     }
//   };

#include "module_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trov {
namespace test {

/// `reason` when `probe` (a command such as "ffprobe -version") does not
/// run, else the empty text.
inline std::string missing_program(char const* probe, char const* reason)
{
  return run_quietly(probe) ? std::string() : std::string(reason);
}

// `Suite`, the deriving suite, gives each suite its own shared members.
template<typename Suite>
class module_suite_t : public ::testing::Test
{
protected:
  static void TearDownTestSuite()
  {
    delete httpd_;
    httpd_ = nullptr;
    delete media_;
    media_ = nullptr;
  }

  void SetUp() override
  {
    QUILLON_REQUIRE_HTTPD();
    for(std::string const& missing : missing_peers())
    {
      if(!missing.empty())
        QUILLON_SKIP_WITHOUT_PEER(missing);
    }
    if(!made_)
      QUILLON_SKIP_WITHOUT_PEER(error_);
    ASSERT_TRUE(started_) << error_;
  }

  void TearDown() override
  {
    if(running())
      expect_no_crash(*httpd_);
  }

  /// What the suite needs besides httpd and curl, each entry the reason it
  /// is missing or empty.
  virtual std::vector<std::string> missing_peers() const { return {}; }

  static bool running() { return httpd_ != nullptr && started_; }

  static inline temp_folder_t* media_ = nullptr;
  static inline httpd_fixture_t* httpd_ = nullptr;
  /// Whether the suite's media were made; error_ says why not.
  static inline bool made_ = false;
  static inline bool started_ = false;
  static inline std::string error_;
};

} // namespace test
} // namespace trov

#endif
