// Binding libraries by name at run time: the load and find failures with
// the loader's reason, one load per object, and the sample-rate converter
// refused whole when its library cannot be loaded or lacks a function (the
// library's fixed name found in a folder of the test's own, by running
// this test program again with that folder first on the library path).

#include "transcode/dynamic_library.h"

#include "core/mp4_exception.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"
#include "transcode/audio_samplerate_filter.h"
#include "transcode/audio_test_source.h"
#include "transcode/samplerate_api.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

using trov::dynamic_library_t;

// Set in the program run again: which library stands under the real name.
constexpr char const child_variable[] = "QUILLON_SAMPLERATE_STAND_IN";

std::string const stub_dir = QUILLON_SAMPLERATE_STUB_DIR;

TEST(dynamic_library, missing_library_gives_the_load_message)
{
  std::string const text = trov_test::failure_text(
    [] { dynamic_library_t library("libquillon-absent.so.0"); }, TROV_500);
  EXPECT_TRUE(trov_test::starts_with(
    text, "Cannot load dynamic library libquillon-absent.so.0: "))
    << text;
  // The loader's own reason follows.
  EXPECT_NE(text.find("cannot open shared object file"), std::string::npos) << text;
}

TEST(dynamic_library, missing_function_gives_the_find_message)
{
  std::string const path = stub_dir + "/libsamplerate.so.0";
  dynamic_library_t library(path);
  EXPECT_NE(library.get_function("src_new"), nullptr);
  std::string const text = trov_test::failure_text(
    [&] { library.get_function("src_is_valid_ratio"); }, TROV_500);
  EXPECT_TRUE(trov_test::starts_with(
    text, "Cannot find function src_is_valid_ratio in dynamic library " + path + ": "))
    << text;
  EXPECT_NE(text.find("undefined symbol"), std::string::npos) << text;
}

TEST(dynamic_library, each_object_holds_its_own_load)
{
  auto first = std::make_unique<trov::samplerate_api_t>();
  auto second = std::make_unique<trov::samplerate_api_t>();
  first.reset();
  // The second load stays usable after the first is released.
  EXPECT_EQ(second->src_is_valid_ratio(48000.0 / 44100), 1);
  EXPECT_EQ(second->src_is_valid_ratio(1000.0), 0);
  EXPECT_NE(std::string(second->src_strerror(0)), "");
}

// The converter under the library path of the run again.
void make_converter()
{
  trov::audio::make_samplerate_filter(
    std::make_shared<trov::audio::session_impl_t>(nullptr),
    trov_test::make_memory_audio_source(2, {}, {1}), 2, 48000, 44100);
}

std::string self_path()
{
  char path[PATH_MAX];
  ssize_t const size = readlink("/proc/self/exe", path, sizeof path - 1);
  EXPECT_GT(size, 0);
  return std::string(path, size > 0 ? std::size_t(size) : 0);
}

// Runs this one test again with `library_dir` first on the library path.
void run_again_with(std::string const& stand_in, std::string const& library_dir)
{
  std::string const test_name =
    std::string(testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
    "." + testing::UnitTest::GetInstance()->current_test_info()->name();
  std::string output;
  bool const passed = trov_test::run_capturing(
    std::string(child_variable) + "=" + stand_in + " LD_LIBRARY_PATH=" + library_dir +
      " " + self_path() + " --gtest_filter=" + test_name + " 2>&1",
    output);
  EXPECT_TRUE(passed) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(samplerate_binding, library_without_a_function_refuses_the_converter)
{
  char const* stand_in = std::getenv(child_variable);
  if(stand_in == nullptr)
    return run_again_with("missing-function", stub_dir);
  ASSERT_STREQ(stand_in, "missing-function");
  std::string const text = trov_test::failure_text(make_converter, TROV_500);
  EXPECT_TRUE(trov_test::starts_with(
    text, "Cannot find function src_is_valid_ratio in dynamic library libsamplerate.so.0: "))
    << text;
}

TEST(samplerate_binding, unloadable_library_refuses_the_converter)
{
  char const* stand_in = std::getenv(child_variable);
  if(stand_in == nullptr)
  {
    // A file of the library's name that is no library at all.
    trov_test::temp_dir_t dir("quillon-samplerate-lib");
    dir.write_file("libsamplerate.so.0", "not a shared object\n");
    return run_again_with("unloadable", dir.path());
  }
  ASSERT_STREQ(stand_in, "unloadable");
  std::string const text = trov_test::failure_text(make_converter, TROV_500);
  EXPECT_TRUE(trov_test::starts_with(text, "Cannot load dynamic library libsamplerate.so.0: "))
    << text;
}

} // namespace
