/*
 * Tests the order in which an alarm list runs its handlers and the moment it destroys them. A test
 * makes handles, arms them with a handler and a time, drains the list through fire_all and
 * compares the trace the handlers left with the expected order. Times are mostly small tick
 * counts, since fire() runs the first active alarm without waiting for its time. Where a handler's
 * lifetime matters, it captures a shared_ptr whose use count tells how many copies still exist.
 * Handlers refer to locals of their test, so those must outlive the firing.
 */
#include "core/mp4_alarm_list.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <time.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using trov::alarm_handle_t;
using trov::alarm_list_t;
using trov::alarm_time_t;

// Takes raw clock ticks of 100 ns, so at(10) is one microsecond after the clock's zero. Negative
// counts are valid and sort before zero.
alarm_time_t at(int64_t ticks)
{
  return alarm_time_t(trov::alarm_clock_t::duration(ticks));
}

// Fires every active alarm in turn, as a loop whose clock is always late.
void fire_all(alarm_list_t& list)
{
  // The guard ends the loop after 1000 firings, so an alarm that keeps rearming itself gives a
  // wrong trace instead of a hang. The time is asked for first because fire() asserts when no
  // alarm is active.
  for(int guard = 0; list.next_alarm_time() && guard != 1000; ++guard)
    list.fire();
}

// A handler that appends its name to a trace.
trov::alarm_handler_t note(std::string& trace, char const* name)
{
  // Keeps a reference and a bare pointer, so both the trace and the characters of the name must
  // live until the alarm has fired.
  return [&trace, name] { trace += name; };
}

TEST(alarm_list, fires_in_time_order_last_armed_first_among_equals)
{
  alarm_list_t list;
  std::string trace;
  alarm_handle_t const a = list.new_alarm();
  alarm_handle_t const b = list.new_alarm();
  alarm_handle_t const c = list.new_alarm();
  list.set_alarm(a, note(trace, "A"), at(10));
  list.set_alarm(b, note(trace, "B"), at(5));
  // Same time as A but armed later, so C goes ahead of A: B at 5, then C, then A.
  list.set_alarm(c, note(trace, "C"), at(10));

  ASSERT_TRUE(list.next_alarm_time());
  EXPECT_EQ(*list.next_alarm_time(), at(5));
  fire_all(list);
  EXPECT_EQ(trace, "BCA");
  EXPECT_FALSE(list.next_alarm_time());
}

TEST(alarm_list, orders_a_table_of_armings)
{
  struct row_t
  {
    std::vector<int64_t> times; // alarm i armed at times[i], in this order
    std::string order;          // firing order, alarms named 'a' + i
  };
  // In the fourth row b (-3) and c (0) come first, then d before a, as both are at 5 and d was
  // armed later. The last row spans the whole int64_t range, where comparing times by subtraction
  // would overflow.
  std::vector<row_t> const rows = {
    { { 1, 2, 3 }, "abc" },
    { { 3, 2, 1 }, "cba" },
    { { 7, 7, 7, 7 }, "dcba" },
    { { 5, -3, 0, 5 }, "bcda" },
    { { INT64_MAX, INT64_MIN, 0 }, "bca" },
  };
  for(row_t const& row : rows)
  {
    alarm_list_t list;
    std::string trace;
    std::vector<alarm_handle_t> handles;
    std::vector<std::string> names;
    // All names are stored before the first arming, because the handlers keep c_str() pointers and
    // a growing vector could move the strings.
    for(std::size_t i = 0; i != row.times.size(); ++i)
    {
      handles.push_back(list.new_alarm());
      names.push_back(std::string(1, static_cast<char>('a' + i)));
    }
    for(std::size_t i = 0; i != row.times.size(); ++i)
      list.set_alarm(handles[i], note(trace, names[i].c_str()),
                     at(row.times[i]));
    fire_all(list);
    EXPECT_EQ(trace, row.order) << row.order;
  }
}

TEST(alarm_list, rearming_an_active_alarm_moves_it)
{
  alarm_list_t list;
  std::string trace;
  alarm_handle_t const a = list.new_alarm();
  alarm_handle_t const b = list.new_alarm();
  list.set_alarm(a, note(trace, "A1"), at(1));
  list.set_alarm(b, note(trace, "B"), at(2));
  // Moves a from before b to behind it. There is still one alarm with one handler, so "A1" must
  // not show up in the trace.
  list.set_alarm(a, note(trace, "A2"), at(3)); // replaces the first handler
  fire_all(list);
  EXPECT_EQ(trace, "BA2");
}

TEST(alarm_list, alarm_rearmed_in_its_own_handler_fires_again)
{
  alarm_list_t list;
  std::vector<int64_t> fired;
  alarm_handle_t const a = list.new_alarm();
  alarm_handle_t const other = list.new_alarm();
  list.set_alarm(other, [&] { fired.push_back(-15); }, at(15));

  int64_t time = 10;
  // The lambda passes itself to set_alarm, which needs a declared std::function type; with auto
  // the name could not be used in its own initializer.
  std::function<void()> handler = [&] {
    fired.push_back(time);
    if(time < 30)
    {
      time += 10;
      list.set_alarm(a, handler, at(time));
    }
  };
  list.set_alarm(a, handler, at(time));
  fire_all(list);
  // The first call rearms a at 20, behind the other alarm at 15, which therefore runs in between.
  // The call at 30 does not rearm, and the list runs empty.
  EXPECT_EQ(fired, (std::vector<int64_t>{ 10, -15, 20, 30 }));
}

TEST(alarm_list, alarm_removed_in_its_own_handler_is_gone_and_handler_completes)
{
  alarm_list_t list;
  std::string trace;
  alarm_handle_t const a = list.new_alarm();
  alarm_handle_t const b = list.new_alarm();
  auto const alive = std::make_shared<int>(0);
  list.set_alarm(a,
                 [&list, &trace, a, alive] {
                   // The list must not destroy the running handler here, or the next line would
                   // use dead captures. The count is 2, the test's own pointer and the handler's,
                   // hence "A2".
                   list.remove_alarm(a);
                   // The handler's own captures live on until it returns.
                   trace += "A" + std::to_string(alive.use_count());
                 },
                 at(1));
  list.set_alarm(b, note(trace, "B"), at(2));
  fire_all(list);
  EXPECT_EQ(trace, "A2B");
  EXPECT_EQ(alive.use_count(), 1); // the handler was destroyed after its call
}

TEST(alarm_list, next_alarm_time_ignores_inactive_alarms)
{
  alarm_list_t list;
  EXPECT_FALSE(list.next_alarm_time());
  alarm_handle_t const a = list.new_alarm();
  list.new_alarm();
  EXPECT_FALSE(list.next_alarm_time()); // only inactive alarms

  list.set_alarm(a, [] {}, at(42));
  // ASSERT rather than EXPECT, since the next line dereferences the result and may not do so when
  // it is empty.
  ASSERT_TRUE(list.next_alarm_time());
  EXPECT_EQ(*list.next_alarm_time(), at(42));

  list.cancel_alarm(a); // the only active one
  EXPECT_FALSE(list.next_alarm_time());
}

TEST(alarm_list, cancelling_twice_or_unarmed_changes_nothing)
{
  alarm_list_t list;
  std::string trace;
  alarm_handle_t const a = list.new_alarm();
  alarm_handle_t const b = list.new_alarm();
  alarm_handle_t const never = list.new_alarm();
  list.set_alarm(a, note(trace, "A"), at(1));
  list.set_alarm(b, note(trace, "B"), at(2));

  list.cancel_alarm(never);
  list.cancel_alarm(never);
  EXPECT_EQ(*list.next_alarm_time(), at(1));

  list.cancel_alarm(a);
  list.cancel_alarm(a);
  EXPECT_EQ(*list.next_alarm_time(), at(2));
  fire_all(list);
  EXPECT_EQ(trace, "B");

  // Cancelled alarms can be armed again.
  list.set_alarm(a, note(trace, "a"), at(0));
  // Armed after a but for an earlier time, -1 against 0, so "n" precedes "a" behind the "B"
  // already in the trace.
  list.set_alarm(never, note(trace, "n"), at(-1));
  fire_all(list);
  EXPECT_EQ(trace, "Bna");
}

TEST(alarm_list, time_zero_is_next_except_for_later_armed_time_zero_alarms)
{
  alarm_list_t list;
  std::string trace;
  alarm_handle_t const x = list.new_alarm();
  alarm_handle_t const z1 = list.new_alarm();
  alarm_handle_t const z2 = list.new_alarm();
  alarm_handle_t const y = list.new_alarm();
  // The current time is far beyond tick 1, so X runs last although it is armed first. Among the
  // two alarms at zero the later one leads, which gives "21YX".
  list.set_alarm(x, note(trace, "X"), trov::alarm_clock_t::now());
  list.set_alarm(z1, note(trace, "1"), alarm_time_t());
  EXPECT_EQ(*list.next_alarm_time(), alarm_time_t());
  list.set_alarm(z2, note(trace, "2"), alarm_time_t());
  list.set_alarm(y, note(trace, "Y"), at(1));
  fire_all(list);
  EXPECT_EQ(trace, "21YX");
}

TEST(alarm_list, empty_handler_and_firing_without_alarm_are_assertions)
{
  alarm_list_t list;
  alarm_handle_t const a = list.new_alarm();
  // The rejected call must leave the alarm inactive, as the check after it shows.
  trov_test::expect_check([&] { list.set_alarm(a, nullptr, at(1)); },
                           TROV_500, "handler", "trov::alarm_list_t::set_alarm");
  EXPECT_FALSE(list.next_alarm_time());
  // The list does hold an alarm, but an inactive one does not count for fire(). The expected
  // condition is source text of the list, so rewording that assertion means changing this string
  // too.
  trov_test::expect_check([&] { list.fire(); }, TROV_500,
                           "first != first_inactive_",
                           "trov::alarm_list_t::fire");
}

TEST(alarm_list, handler_exception_passes_out_with_the_alarm_inactive)
{
  alarm_list_t list;
  alarm_handle_t const a = list.new_alarm();
  auto const alive = std::make_shared<int>(0);
  list.set_alarm(a,
                 [alive] { throw trov::exception(TROV_404, "from handler"); },
                 at(1));
  trov_test::expect_failure([&] { list.fire(); }, TROV_404, "from handler");
  EXPECT_FALSE(list.next_alarm_time());
  // Only the test's pointer is left: the handler was destroyed although its call ended in an
  // exception.
  EXPECT_EQ(alive.use_count(), 1);

  // The loop goes on with the same alarm.
  bool ran = false;
  list.set_alarm(a, [&] { ran = true; }, at(2));
  list.fire();
  EXPECT_TRUE(ran);
}

TEST(alarm_list, dropped_handlers_are_destroyed_uncalled)
{
  auto const alive = std::make_shared<int>(0);
  int calls = 0;
  auto const handler = [&calls, alive] { ++calls; };
  // The base is 2. Each arming below copies the named lambda and adds one, so three armed alarms
  // make 5.
  long const base = alive.use_count(); // the test's own and handler's copy
  {
    alarm_list_t list;
    alarm_handle_t const a = list.new_alarm();
    alarm_handle_t const b = list.new_alarm();
    alarm_handle_t const c = list.new_alarm();
    list.set_alarm(a, handler, at(1));
    list.set_alarm(b, handler, at(2));
    list.set_alarm(c, handler, at(3));
    EXPECT_EQ(alive.use_count(), base + 3);
    // Cancelling must release the handler at once, not merely deactivate the alarm; the count
    // drops before the list goes away.
    list.cancel_alarm(a);
    EXPECT_EQ(alive.use_count(), base + 2);
    list.remove_alarm(b);
    EXPECT_EQ(alive.use_count(), base + 1);
    EXPECT_EQ(*list.next_alarm_time(), at(3));
  } // c is destroyed with the list
  EXPECT_EQ(alive.use_count(), base);
  EXPECT_EQ(calls, 0);
}

TEST(alarm_list, handles_stay_valid_while_others_come_and_go)
{
  alarm_list_t list;
  std::string trace;
  std::vector<alarm_handle_t> handles;
  for(int i = 0; i != 6; ++i)
    handles.push_back(list.new_alarm());
  // Alarm i is due at 10 - i, so the untouched order would be 5 down to 0. After the changes
  // below, 4 is at 0, 5 at 5, x and 3 both at 7 with x armed later, and 1 at 9: "45x31".
  for(int i = 0; i != 6; ++i)
    list.set_alarm(handles[i], [&trace, i] { trace += char('0' + i); },
                   at(10 - i));
  list.remove_alarm(handles[2]);
  list.cancel_alarm(handles[4]);
  alarm_handle_t const extra = list.new_alarm();
  list.set_alarm(extra, note(trace, "x"), at(7));
  list.remove_alarm(handles[0]);
  list.set_alarm(handles[4], note(trace, "4"), at(0));
  fire_all(list);
  EXPECT_EQ(trace, "45x31");
}

TEST(alarm_list, a_handler_destructor_may_use_the_list)
{
  // A handler that owns a scoped alarm of the same list: dropping the
  // handler removes that alarm from inside the list's own operation.
  for(int how = 0; how != 3; ++how)
  {
    alarm_list_t list;
    alarm_handle_t const a = list.new_alarm();
    auto owned = std::make_shared<trov::scoped_alarm_t>(list);
    owned->set([] {}, at(5));
    list.set_alarm(a, [owned] {}, at(1));
    // Leaves the handler's capture as the last owner, so destroying the handler also destroys the
    // scoped alarm.
    owned.reset();
    EXPECT_EQ(*list.next_alarm_time(), at(1));
    if(how == 0)
      list.cancel_alarm(a);
    else if(how == 1)
      list.remove_alarm(a);
    else
      list.fire();
    // Were the scoped alarm still in the list, its time 5 would be reported here.
    EXPECT_FALSE(list.next_alarm_time()) << how;
  }
  {
    alarm_list_t list; // destruction with such a handler armed
    alarm_handle_t const a = list.new_alarm();
    auto owned = std::make_shared<trov::scoped_alarm_t>(list);
    // The local pointer is released before the list, being declared after it. The handler is then
    // the last owner, and the scoped alarm calls into the list while that is being destroyed; the
    // test passes if this ends normally.
    list.set_alarm(a, [owned] {}, at(1));
  }
}

TEST(alarm_list, scoped_alarm_removes_its_alarm)
{
  alarm_list_t list;
  int calls = 0;
  {
    trov::scoped_alarm_t scoped(list);
    scoped.set([&] { ++calls; }, at(3));
    EXPECT_EQ(*list.next_alarm_time(), at(3));
    // Cancelling keeps the alarm itself, so the same object can be set again. It then goes out of
    // scope while armed.
    scoped.cancel();
    EXPECT_FALSE(list.next_alarm_time());
    scoped.set([&] { ++calls; }, at(4));
  }
  EXPECT_FALSE(list.next_alarm_time());
  EXPECT_EQ(calls, 0);
}

TEST(alarm_clock, is_clock_monotonic_in_100ns_ticks)
{
  timespec before{};
  ::clock_gettime(CLOCK_MONOTONIC, &before);
  alarm_time_t const now = trov::alarm_clock_t::now();
  timespec after{};
  ::clock_gettime(CLOCK_MONOTONIC, &after);
  // Converts to 100 ns ticks, rounding down: 2 s and 350 ns become 20000003.
  auto const ticks = [](timespec const& ts) {
    return int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
  };
  // The clock's reading must lie between two direct readings of CLOCK_MONOTONIC. Equality is
  // allowed, as all three may fall into the same tick.
  EXPECT_LE(ticks(before), now.time_since_epoch().count());
  EXPECT_GE(ticks(after), now.time_since_epoch().count());
  EXPECT_GT(now, alarm_time_t()); // time 0 is earlier than every real time
  EXPECT_LE(now, trov::alarm_clock_t::now());
}

} // namespace
