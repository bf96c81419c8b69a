/*
 * Checks how a missing program is reported and how commands are run, using small shell commands
 * and a program name that does not exist. The tests on missing programs set CI for one row at a
 * time and put it back afterwards. Skips and failures that are expected are caught by a gtest
 * reporter and compared as data, so they do not count against the running test.
 */
#include "support/peers.h"
#include "support/test_util.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// Sets CI for the life of the object (null: unset) and puts back what was
// there before.
class ci_variable_t
{
public:
  explicit ci_variable_t(char const* value)
  {
    char const* const old = std::getenv("CI");
    had_ = old != nullptr;
    // Copied into a string before CI is changed, because the text getenv points to may not outlive
    // the setenv or unsetenv that follows.
    if(had_)
      old_ = old;
    set(value);
  }

  // An unset variable goes back to unset, not to an empty string; `had_` keeps the two apart.
  ~ci_variable_t() { set(had_ ? old_.c_str() : nullptr); }

  // A copy would put the old value back a second time, possibly in the middle of another row.
  ci_variable_t(ci_variable_t const&) = delete;
  ci_variable_t& operator=(ci_variable_t const&) = delete;

private:
  static void set(char const* value)
  {
    if(value == nullptr)
      ::unsetenv("CI");
    else
      ::setenv("CI", value, 1);
  }

  bool had_ = false;
  std::string old_;
};

void skip_without_frobnicator()
{
  // Passed as a chain of two operands to check that the macro streams its argument on. FAIL and
  // GTEST_SKIP both return from the function they stand in, which is why this is a void function
  // of its own.
  QUILLON_SKIP_WITHOUT_PEER("frobnicator is " << "not installed");
  // Reached only if the macro did not return; the extra failure would then show up in the report
  // and spoil the comparison.
  ADD_FAILURE() << "went on after the missing peer";
}

void note_without_frobnicator()
{
  trov_test::note_missing_peer("no frobnicator");
}

// The kind and text of each result a helper reports.
using report_t =
  std::vector<std::pair<testing::TestPartResult::Type, std::string>>;

// What `f` reports (skips and failures), kept away from the running test.
report_t reported_by(void (*f)())
{
  testing::TestPartResultArray results;
  {
    // Takes over gtest's results for this thread while it lives. The inner block ends it before
    // the results are read, so later expectations reach the real test again.
    testing::ScopedFakeTestPartResultReporter const reporter(
      testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
      &results);
    f();
  }
  report_t report;
  for(int i = 0; i != results.size(); ++i)
  {
    testing::TestPartResult const& result = results.GetTestPartResult(i);
    // Copied out as plain pairs, since `results` and the references into it end with this
    // function.
    report.emplace_back(result.type(), result.message());
  }
  return report;
}

// Gives the unset case a readable name; a null pointer must not be streamed as text.
char const* shown(char const* ci) { return ci == nullptr ? "(unset)" : ci; }

} // namespace

TEST(peer_missing_is_failure, only_when_ci_is_true)
{
  struct row
  {
    char const* value; // null: CI unset
    bool failure;
  };
  // Only the exact text "true" counts: "1" and "TRUE" are rows because they are easily taken for
  // the same.
  row const rows[] = { { nullptr, false }, { "", false },     { "false", false },
                       { "1", false },     { "TRUE", false }, { "true", true } };
  for(row const& r : rows)
  {
    // Made anew in each round, so CI is back to its earlier value before the next row sets it.
    ci_variable_t const ci(r.value);
    EXPECT_EQ(trov_test::peer_missing_is_failure(), r.failure) << shown(r.value);
  }
}

TEST(missing_peer, skips_or_goes_on_outside_ci_and_fails_under_it)
{
  using part = testing::TestPartResult;
  struct row
  {
    void (*helper)();
    char const* ci; // null: CI unset
    report_t reported;
  };
  // gtest starts the text of FAIL and ADD_FAILURE with "Failed".
  row const rows[] = {
    { &skip_without_frobnicator, nullptr,
      { { part::kSkip, "frobnicator is not installed" } } },
    { &skip_without_frobnicator, "false",
      { { part::kSkip, "frobnicator is not installed" } } },
    { &skip_without_frobnicator, "true",
      { { part::kFatalFailure,
          "Failed\nmissing test peer under CI: frobnicator is not installed" } } },
    { &note_without_frobnicator, nullptr, {} },
    { &note_without_frobnicator, "true",
      { { part::kNonFatalFailure,
          "Failed\nmissing test peer under CI: no frobnicator" } } },
  };
  for(row const& r : rows)
  {
    // Must be alive while the helper runs, since the helper reads CI at that moment.
    ci_variable_t const ci(r.ci);
    EXPECT_EQ(reported_by(r.helper), r.reported)
      << (r.helper == &skip_without_frobnicator ? "skip" : "note")
      << " with CI " << shown(r.ci);
  }
}

TEST(run_command, returns_what_the_command_wrote_to_standard_output)
{
  // "hidden" goes to standard error and must be missing from the result, and no line break is
  // added after "b".
  EXPECT_EQ(trov_test::run_command("printf 'a\\nb'; echo hidden >&2"), "a\nb");
}

TEST(run_command, a_failed_command_throws_naming_it_its_status_and_output)
{
  struct row
  {
    char const* command;
    char const* text;
  };
  // Three endings: a status without output, a status with output, and a signal. In the last the
  // shell kills itself, `$$` being its own process id, so there is no exit status to report.
  row const rows[] = {
    { "exit 3", "command failed (exit status 3): exit 3" },
    { "echo partial; false",
      "command failed (exit status 1): echo partial; false\noutput:\npartial\n" },
    { "kill -9 $$", "command failed (signal 9): kill -9 $$" },
  };
  for(row const& r : rows)
    trov_test::expect_runtime_error([&] { trov_test::run_command(r.command); },
                                    r.text);
}

TEST(have_program, finds_programs_on_the_path_only)
{
  // "sh" is a fair example of a present program, as the commands here are run by that shell
  // anyway.
  EXPECT_TRUE(trov_test::have_program("sh"));
  EXPECT_FALSE(trov_test::have_program("quillon-no-such-program"));
}
