/*
 * Turns the engine one run_once() step at a time and checks what a step waits for, which alarm it
 * fires and which completion it delivers. The engine gets its clock, poll and sleep through a
 * system_t, so some tests run on a clock that only waits can move, and others on the real poll
 * with its calls recorded. Transfers talk to loopback servers whose sessions hold back, stall or
 * delay their replies, and a transfer_t counts the completions it gets. Added handles are taken
 * out of the engine before their transfer_t cleans them up, the order libcurl asks for.
 */
#include "io/curl_multi_engine.h"

#include "core/mp4_platform.h"

#include "support/httpd_fixture.h"
#include "support/loopback_server.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using trov::alarm_clock_t;
using trov::alarm_time_t;
using trov::curl_multi_engine_t;
using namespace trov_test;

// The clock counts ticks of 100 ns, 10000 to the millisecond: ms(20) is 200000 ticks.
alarm_clock_t::duration ms(int64_t milliseconds)
{
  return alarm_clock_t::duration(milliseconds * 10000);
}

// A clock that moves only when the engine waits: every wait is recorded and
// passes in full (no socket ever becomes ready).
struct fake_system_t
{
  alarm_time_t now = alarm_time_t(ms(1000000));
  std::vector<int64_t> sleeps;
  std::vector<int64_t> polls;

  // The functions point back at this object, so it must stay in place and outlive the engine. The
  // tests declare it before the engine for that reason.
  curl_multi_engine_t::system_t get()
  {
    curl_multi_engine_t::system_t system;
    system.now_ = [this] { return now; };
    system.poll_ = [this](pollfd*, nfds_t, int timeout_ms) {
      polls.push_back(timeout_ms);
      now += ms(timeout_ms);
      // Zero is what poll returns when its time runs out with no descriptor ready.
      return 0;
    };
    system.sleep_ = [this](uint32_t milliseconds) {
      sleeps.push_back(milliseconds);
      now += ms(milliseconds);
    };
    return system;
  }

  // Counts both kinds, since the engine may wait with either one.
  std::size_t waits() const { return sleeps.size() + polls.size(); }
};

// The real system, with every poll recorded: the descriptors it watched and
// what came back.
struct watching_system_t
{
  std::vector<int> timeouts;
  int max_fd = -1;
  std::size_t max_count = 0;
  std::size_t waits = 0;
  // Called after each poll with its descriptors.
  std::function<void(pollfd const*, nfds_t)> after_poll;

  curl_multi_engine_t::system_t get()
  {
    // now_ stays as system_t sets it up; only the two waiting functions are replaced.
    curl_multi_engine_t::system_t system;
    system.poll_ = [this](pollfd* fds, nfds_t count, int timeout_ms) {
      ++waits;
      timeouts.push_back(timeout_ms);
      max_count = std::max<std::size_t>(max_count, count);
      for(nfds_t i = 0; i != count; ++i)
        max_fd = std::max(max_fd, fds[i].fd);
      int const rc = ::poll(fds, count, timeout_ms);
      // The engine reads errno after a failed poll, and after_poll may run code that changes it,
      // so the value is put back before returning.
      int const saved = errno;
      if(after_poll)
        after_poll(fds, count);
      errno = saved;
      return rc;
    };
    system.sleep_ = [this](uint32_t milliseconds) {
      ++waits;
      trov::sleep_ms(milliseconds);
    };
    return system;
  }
};

// An easy handle for a GET whose body is collected.
struct transfer_t
{
  explicit transfer_t(std::string const& url) : easy(curl_easy_init())
  {
    // libcurl copies the URL, so the caller's string may be a temporary.
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // These limits end a stuck transfer with an error result instead of leaving it open forever.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
  }

  ~transfer_t() { curl_easy_cleanup(easy); }

  // The easy handle and the completion handler both hold the address of this object, so it must
  // not be copied.
  transfer_t(transfer_t const&) = delete;
  transfer_t& operator=(transfer_t const&) = delete;

  // libcurl may deliver a body in several pieces, hence the append. Returning anything but the
  // number of bytes given would make it fail the transfer.
  static size_t on_body(char* data, size_t size, size_t count, void* user)
  {
    static_cast<transfer_t*>(user)->body.append(data, size * count);
    return size * count;
  }

  curl_multi_engine_t::completion_handler_t handler()
  {
    // Counts the calls as well as keeping the code, so a test can tell a handler that ran twice or
    // not at all.
    return [this](int code) {
      ++calls;
      result = code;
    };
  }

  long status() const
  {
    // Must be a long, because libcurl writes through the pointer as one. It stays 0 when no
    // response has arrived.
    long value = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &value);
    return value;
  }

  CURL* easy;
  std::string body;
  // No CURLcode of libcurl is negative, so -1 means that the handler has not run.
  int result = -1;
  int calls = 0;
};

// Turns the engine until `done` holds or the engine has nothing left to do;
// gives up after `seconds` of real time. Returns `done()`.
bool run_until(curl_multi_engine_t& engine, std::function<bool()> const& done,
               int seconds = 20)
{
  auto const deadline =
    std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while(!done())
  {
    // The time is looked at only between steps, so a step that waits long can overrun the deadline
    // by the length of that wait.
    if(std::chrono::steady_clock::now() > deadline || !engine.run_once())
      break;
  }
  return done();
}

// Turns the engine until it has nothing left to do (true) or `seconds` of
// real time have passed.
bool goes_idle(curl_multi_engine_t& engine, int seconds = 5)
{
  auto const deadline =
    std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while(std::chrono::steady_clock::now() < deadline)
  {
    if(!engine.run_once())
      return true;
  }
  return false;
}

// Answers every GET with "reply <target>" once `together` clients are
// connected (or after 5 s): the replies prove that the requests were in
// flight at the same time.
loopback_server_t::session_t barrier_session(loopback_server_t*& self,
                                             int together, bool& all_met)
{
  // `self` is taken by reference because the session is handed to the server's constructor, before
  // the caller has a server to point at. The caller must set it before any request arrives.
  return [&self, together, &all_met](loopback_connection_t& connection) {
    recorded_request_t request;
    if(!connection.read_head(request))
      return;
    // After a timeout the reply is sent all the same, so the test fails on `all_met` and does not
    // hang.
    if(!self->wait_for_accepted(together, 5000))
      all_met = false;
    connection.send(
      trov_test::http_reply("200 OK", "reply " + request.target));
  };
}

TEST(curl_multi_engine, new_engine_runs_libcurl_timeouts_once_then_is_idle)
{
  curl_multi_engine_t engine;
  // A new engine comes with one alarm already due. The first step fires it, and later steps find
  // nothing to do.
  EXPECT_TRUE(engine.run_once());
  EXPECT_FALSE(engine.run_once());
  EXPECT_FALSE(engine.run_once());
}

TEST(curl_multi_engine, first_step_does_not_wait)
{
  fake_system_t system;
  curl_multi_engine_t engine(system.get());
  EXPECT_TRUE(engine.run_once());
  EXPECT_FALSE(engine.run_once());
  EXPECT_EQ(system.waits(), 0u);
}

TEST(curl_multi_engine, wait_until_an_alarm_never_ends_before_it)
{
  struct row_t
  {
    int64_t ticks;
    int64_t wait_ms;
  };
  // The wait is the whole milliseconds plus one, capped at 60000. 14995000 ticks are 1499 whole
  // milliseconds, so 1500; 15000000 are exactly 1500, so 1501. The extra one keeps a wait that was
  // rounded down from ending before the alarm. The last row is far more milliseconds than an int
  // holds, so the cap has to come before any narrowing.
  row_t const rows[] = {
    { 14995000, 1500 },         // 1499.5 ms
    { 15000000, 1501 },         // exactly 1500 ms
    { 1, 1 },                   // 100 ns
    { 9999, 1 },                // just under 1 ms
    { 10000, 2 },               // 1 ms
    { 599990000, 60000 },       // 59999 ms
    { 600000000, 60000 },       // 60000 ms: capped
    { 900000000, 60000 },       // 90 s
    { INT64_MAX / 2, 60000 },
  };
  for(row_t const& row : rows)
    EXPECT_EQ(trov::network_wait_ms(alarm_clock_t::duration(row.ticks)),
              row.wait_ms)
      << row.ticks;
}

TEST(curl_multi_engine, steps_wait_for_the_next_alarm)
{
  for(int64_t ticks : { int64_t(14995000), int64_t(15000000) })
  {
    fake_system_t system;
    curl_multi_engine_t engine(system.get());
    ASSERT_TRUE(engine.run_once()); // the construction alarm

    int fired = 0;
    trov::alarm_handle_t const alarm = engine.new_alarm();
    alarm_time_t const due = system.now + alarm_clock_t::duration(ticks);
    engine.set_alarm(alarm, [&] { ++fired; }, due);

    // This step only waits, and the alarm fires in the next one, which must not sleep again.
    EXPECT_TRUE(engine.run_once());
    ASSERT_EQ(system.sleeps.size(), 1u);
    EXPECT_EQ(system.sleeps[0], ticks == 14995000 ? 1500 : 1501);
    EXPECT_EQ(fired, 0);
    // For 14995000 ticks the clock has moved 1500 ms, half a millisecond past the due time.
    EXPECT_GE(system.now, due);

    EXPECT_TRUE(engine.run_once());
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(system.sleeps.size(), 1u);
    // An alarm that has fired leaves the engine idle, though its handle stays valid until
    // remove_alarm.
    EXPECT_FALSE(engine.run_once());
    engine.remove_alarm(alarm);
  }
}

TEST(curl_multi_engine, alarm_90_seconds_ahead_waits_twice_then_fires)
{
  fake_system_t system;
  curl_multi_engine_t engine(system.get());
  ASSERT_TRUE(engine.run_once());

  int fired = 0;
  trov::scoped_alarm_t alarm(engine);
  alarm_time_t const due = system.now + ms(90000);
  alarm.set([&] { ++fired; }, due);

  // The first wait is capped at 60000 ms, which leaves 30000 and so a second wait of 30001.
  // Neither step fires the alarm; the third does.
  EXPECT_TRUE(engine.run_once());
  EXPECT_EQ(system.sleeps, (std::vector<int64_t>{ 60000 }));
  EXPECT_TRUE(engine.run_once());
  EXPECT_EQ(system.sleeps, (std::vector<int64_t>{ 60000, 30001 }));
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(engine.run_once());
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(engine.run_once());
}

TEST(curl_multi_engine, user_alarms_share_the_loop_in_time_order)
{
  curl_multi_engine_t engine;
  std::string trace;
  alarm_time_t const start = alarm_clock_t::now();
  trov::scoped_alarm_t late(engine);
  trov::scoped_alarm_t early(engine);
  // The later alarm is set first, so firing in the order of setting would give "LE".
  late.set([&] { trace += "L"; }, start + ms(60));
  early.set([&] { trace += "E"; }, start + ms(20));
  while(engine.run_once())
  {
  }
  EXPECT_EQ(trace, "EL");
  // Never early: the loop fired the last alarm at or after its time.
  EXPECT_GE(alarm_clock_t::now(), start + ms(60));
}

TEST(curl_multi_engine, libcurl_timer_of_zero_fires_without_waiting)
{
  closed_loopback_port_t closed;
  fake_system_t system;
  curl_multi_engine_t engine(system.get());
  ASSERT_TRUE(engine.run_once());

  transfer_t transfer(closed.url("/"));
  engine.add_easy(transfer.easy, transfer.handler()); // libcurl: timer 0
  // The timer that libcurl sets while the handle is added is already due, so this step must fire
  // it without a poll or a sleep. The transfer need not finish here.
  EXPECT_TRUE(engine.run_once());
  EXPECT_EQ(system.waits(), 0u);
  engine.remove_easy(transfer.easy);
}

TEST(curl_multi_engine, drives_50_transfers_at_once_on_one_thread)
{
  constexpr int count = 50;
  bool all_met = true;
  loopback_server_t* self = nullptr;
  loopback_server_t server(barrier_session(self, count, all_met));
  // Set before the engine first turns: no request has been sent yet, so no session can find the
  // pointer null.
  self = &server;

  watching_system_t watch;
  curl_multi_engine_t engine(watch.get());
  // Held by pointer so that each transfer keeps its address while the vector grows; libcurl and
  // the handler refer to it.
  std::vector<std::unique_ptr<transfer_t>> transfers;
  for(int i = 0; i != count; ++i)
  {
    transfers.push_back(
      std::make_unique<transfer_t>(server.url("/t" + std::to_string(i))));
    engine.add_easy(transfers.back()->easy, transfers.back()->handler());
  }

  auto const all_done = [&] {
    return std::all_of(transfers.begin(), transfers.end(),
                       [](auto const& t) { return t->calls != 0; });
  };
  ASSERT_TRUE(run_until(engine, all_done));
  // A reply is held back until all 50 clients have connected. An engine that ran the transfers one
  // after another would leave the first one waiting until its 5 s were over.
  EXPECT_TRUE(all_met) << "the requests were not in flight together";
  EXPECT_GE(watch.max_count, 2u);
  for(int i = 0; i != count; ++i)
  {
    transfer_t const& t = *transfers[i];
    EXPECT_EQ(t.calls, 1);
    EXPECT_EQ(t.result, CURLE_OK) << i;
    EXPECT_EQ(t.status(), 200) << i;
    EXPECT_EQ(t.body, "reply /t" + std::to_string(i));
  }
  for(auto const& t : transfers)
    engine.remove_easy(t->easy);
  EXPECT_TRUE(goes_idle(engine));
}

// More than 64 sockets, with descriptors above 1023 (where select cannot
// go): every one is watched and served.
TEST(curl_multi_engine, watches_any_number_of_sockets_of_any_descriptor)
{
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Raises only the soft limit, and only where the hard limit allows it. 1400 covers the
  // descriptors up to 1100 and both ends of 80 connections, 160 more, with some to spare.
  if(limit.rlim_cur < 1400 && limit.rlim_max >= 1400)
  {
    rlimit raised = limit;
    raised.rlim_cur = 1400;
    ::setrlimit(RLIMIT_NOFILE, &raised);
  }
  // Read back, since raising the limit may have failed.
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  if(now.rlim_cur < 1400)
    GTEST_SKIP() << "cannot open 1400 descriptors";

  // Fill the descriptors below 1100 so that the sockets get higher ones.
  std::vector<int> fillers;
  // open returns the lowest free descriptor, so once it returns 1100 or more, all the lower ones
  // are taken.
  for(;;)
  {
    int const fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fillers.push_back(fd);
    if(fd >= 1100)
      break;
  }

  constexpr int count = 80;
  bool all_met = true;
  loopback_server_t* self = nullptr;
  loopback_server_t server(barrier_session(self, count, all_met), 30);
  self = &server;

  watching_system_t watch;
  {
    // The engine lives in a block of its own, so it has gone before the fillers are closed and the
    // limit is put back.
    curl_multi_engine_t engine(watch.get());
    std::vector<std::unique_ptr<transfer_t>> transfers;
    for(int i = 0; i != count; ++i)
    {
      transfers.push_back(
        std::make_unique<transfer_t>(server.url("/" + std::to_string(i))));
      engine.add_easy(transfers.back()->easy, transfers.back()->handler());
    }
    ASSERT_TRUE(run_until(engine, [&] {
      return std::all_of(transfers.begin(), transfers.end(),
                         [](auto const& t) { return t->calls != 0; });
    }));
    for(auto const& t : transfers)
    {
      EXPECT_EQ(t->result, CURLE_OK);
      engine.remove_easy(t->easy);
    }
  }
  EXPECT_TRUE(all_met);
  EXPECT_GT(watch.max_count, 64u);
  EXPECT_GE(watch.max_fd, 1024);

  for(int fd : fillers)
    ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(curl_multi_engine, delivers_one_completion_per_step)
{
  // Two transfers that fail in the same libcurl call (their URLs are
  // malformed): both completions are queued at once.
  curl_multi_engine_t engine;
  // The bracket is never closed, so libcurl rejects the URL without touching the network.
  transfer_t a("http://[::1");
  transfer_t b("http://[::2");
  engine.add_easy(a.easy, a.handler());
  engine.add_easy(b.easy, b.handler());

  // Holds the total number of completions after each step, for example 0, 1, 2. A jump from 0 to 2
  // would mean that one step delivered both.
  std::vector<int> delivered;
  for(int step = 0; step != 20 && engine.run_once(); ++step)
    delivered.push_back(a.calls + b.calls);
  // The counts go up by one per step at most, and both arrive.
  ASSERT_FALSE(delivered.empty());
  EXPECT_EQ(delivered.back(), 2);
  for(std::size_t i = 1; i < delivered.size(); ++i)
    EXPECT_LE(delivered[i] - delivered[i - 1], 1) << i;
  // Looks for the step that delivered the first completion. The two checks that follow make it
  // valid to read the entry after it.
  auto const first = std::find(delivered.begin(), delivered.end(), 1);
  ASSERT_NE(first, delivered.end());
  ASSERT_NE(first + 1, delivered.end());
  EXPECT_EQ(*(first + 1), 2); // the second one in the very next step
  EXPECT_EQ(a.result, CURLE_URL_MALFORMAT);
  EXPECT_EQ(b.result, CURLE_URL_MALFORMAT);
  engine.remove_easy(a.easy);
  engine.remove_easy(b.easy);
}

TEST(curl_multi_engine, completion_of_one_while_another_runs)
{
  closed_loopback_port_t closed;
  loopback_server_t server([](loopback_connection_t& connection) {
    recorded_request_t request;
    if(connection.read_head(request))
      connection.wait_for_close(); // never answers
  });

  curl_multi_engine_t engine;
  transfer_t refused(closed.url("/"));
  transfer_t stalled(server.url("/stall"));
  // The transfer that never gets an answer goes in first, so the other one has to finish past it.
  engine.add_easy(stalled.easy, stalled.handler());
  engine.add_easy(refused.easy, refused.handler());

  ASSERT_TRUE(run_until(engine, [&] { return refused.calls != 0; }));
  EXPECT_EQ(refused.result, CURLE_COULDNT_CONNECT);
  EXPECT_EQ(stalled.calls, 0);
  engine.remove_easy(refused.easy);

  // Removing the running transfer abandons it: its handler never runs.
  ASSERT_TRUE(server.wait_for_accepted(1, 5000));
  engine.remove_easy(stalled.easy);
  EXPECT_TRUE(goes_idle(engine));
  EXPECT_EQ(stalled.calls, 0);
  EXPECT_TRUE(server.wait_for_finished(1, 5000)); // the client hung up
}

TEST(curl_multi_engine, removed_socket_drops_its_queued_action)
{
  // The server starts a reply and stalls: the client's socket becomes
  // readable, the engine queues its read action, and the transfer is
  // removed before that action runs.
  loopback_server_t server([](loopback_connection_t& connection) {
    recorded_request_t request;
    if(connection.read_head(request) &&
       connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"))
      connection.wait_for_close();
  });

  bool queued = false;
  watching_system_t watch;
  // Runs inside the poll of a step, as soon as a socket is readable. run_until then stops after
  // that same step, while the read action is still queued.
  watch.after_poll = [&](pollfd const* fds, nfds_t count) {
    for(nfds_t i = 0; i != count; ++i)
      queued = queued || (fds[i].revents & POLLIN) != 0;
  };
  fake_system_t never; // counts what happens after the removal
  bool removed = false;
  auto system = watch.get();
  // Copies of the recording functions, which the wrappers below call on to. They still refer to
  // `watch`, so it must outlive the engine.
  auto const real_poll = system.poll_;
  auto const real_sleep = system.sleep_;
  system.poll_ = [&](pollfd* fds, nfds_t count, int timeout_ms) {
    if(removed)
      never.polls.push_back(timeout_ms);
    return real_poll(fds, count, timeout_ms);
  };
  system.sleep_ = [&](uint32_t milliseconds) {
    if(removed)
      never.sleeps.push_back(milliseconds);
    real_sleep(milliseconds);
  };

  curl_multi_engine_t engine(system);
  transfer_t transfer(server.url("/partial"));
  engine.add_easy(transfer.easy, transfer.handler());
  ASSERT_TRUE(run_until(engine, [&] { return queued; }));

  engine.remove_easy(transfer.easy); // libcurl: CURL_POLL_REMOVE
  // From here on the wrappers count waits, so those made before the removal do not matter.
  removed = true;
  // With the action gone nothing is left: no step fires it.
  EXPECT_FALSE(engine.run_once());
  EXPECT_EQ(never.waits(), 0u);
  EXPECT_EQ(transfer.calls, 0);
}

TEST(curl_multi_engine, checks_its_preconditions)
{
  curl_multi_engine_t engine;
  transfer_t transfer("http://127.0.0.1:1/");
  trov_test::expect_check([&] { engine.add_easy(transfer.easy, nullptr); },
                           TROV_500, "on_done",
                           "trov::curl_multi_engine_t::add_easy");
  // The refused add must leave no entry behind, so the handle is still unknown to the engine here.
  trov_test::expect_check([&] { engine.remove_easy(transfer.easy); },
                           TROV_500, "pos != easies_.end()",
                           "trov::curl_multi_engine_t::remove_easy");
  engine.add_easy(transfer.easy, transfer.handler());
  trov_test::expect_check(
    [&] { engine.add_easy(transfer.easy, transfer.handler()); }, TROV_500,
    "inserted", "trov::curl_multi_engine_t::add_easy");
  // The refused second add must not disturb the first entry, or this removal would fail its own
  // check.
  engine.remove_easy(transfer.easy);
}

TEST(curl_multi_engine, refused_handle_fails_with_the_curlm_text)
{
  curl_multi_engine_t first;
  curl_multi_engine_t second;
  transfer_t transfer("http://127.0.0.1:1/");
  // libcurl lets an easy handle belong to one multi handle at a time, so the second engine's add
  // is refused.
  first.add_easy(transfer.easy, transfer.handler());

  std::string const text = trov_test::failure_text(
    [&] { second.add_easy(transfer.easy, transfer.handler()); }, TROV_500);
  // Number and message come from libcurl itself, so the test does not depend on their wording. The
  // line number after the file name is left unchecked.
  std::string const expected_start =
    "unexpected CURLMcode " + std::to_string(int(CURLM_ADDED_ALREADY)) + " (" +
    curl_multi_strerror(CURLM_ADDED_ALREADY) + ") at ";
  EXPECT_TRUE(trov_test::starts_with(text, expected_start)) << text;
  EXPECT_NE(text.find("curl_multi_engine.cpp:"), std::string::npos) << text;
  EXPECT_TRUE(
    trov_test::ends_with(text, " (trov::curl_multi_engine_t::add_easy)"))
    << text;

  // The second engine kept nothing of it.
  trov_test::expect_check([&] { second.remove_easy(transfer.easy); },
                           TROV_500, "pos != easies_.end()",
                           "trov::curl_multi_engine_t::remove_easy");
  // The failed add must leave the handle with the first engine, which can still remove it.
  first.remove_easy(transfer.easy);
}

TEST(curl_multi_engine, handler_exceptions_pass_out_of_the_step)
{
  curl_multi_engine_t engine;
  transfer_t transfer("http://[bad");
  engine.add_easy(transfer.easy, [](int) {
    throw trov::exception(TROV_409, "completion failed");
  });
  // The step that finishes the transfer throws what its handler threw.
  trov_test::expect_failure([&] { goes_idle(engine); }, TROV_409, "completion failed");
  // The handler threw, yet the handle is still registered and has to be removed as usual.
  engine.remove_easy(transfer.easy);

  trov::scoped_alarm_t alarm(engine);
  // A default alarm_time_t is the clock's epoch, long past, so the very next step fires the alarm.
  alarm.set([] { throw trov::exception(TROV_410, "alarm failed"); },
            alarm_time_t());
  trov_test::expect_failure([&] { engine.run_once(); }, TROV_410,
                             "alarm failed");
  EXPECT_TRUE(goes_idle(engine)); // the engine goes on
}

TEST(curl_multi_engine, interrupted_wait_goes_on_for_the_rest)
{
  loopback_server_t server([](loopback_connection_t& connection) {
    recorded_request_t request;
    if(connection.read_head(request))
    {
      // Keeps the reply back for 100 ms, so the engine has something to wait for after the request
      // is sent.
      connection.pause(100);
      connection.send(trov_test::http_reply("200 OK", "late"));
    }
  });

  int interruptions = 0;
  std::vector<int> timeouts;
  curl_multi_engine_t::system_t system;
  system.poll_ = [&](pollfd* fds, nfds_t count, int timeout_ms) {
    timeouts.push_back(timeout_ms);
    // The first three polls behave as if a signal had come after 5 ms; later ones are real.
    if(interruptions < 3)
    {
      ++interruptions;
      trov::sleep_ms(5);
      // Set after the sleep, which could itself change errno.
      errno = EINTR;
      return -1;
    }
    return ::poll(fds, count, timeout_ms);
  };
  curl_multi_engine_t engine(system);
  transfer_t transfer(server.url("/late"));
  engine.add_easy(transfer.easy, transfer.handler());
  ASSERT_TRUE(run_until(engine, [&] { return transfer.calls != 0; }));
  EXPECT_EQ(transfer.result, CURLE_OK);
  EXPECT_EQ(transfer.body, "late");
  EXPECT_EQ(interruptions, 3);
  // Each retry waits for no more than what was left.
  ASSERT_GE(timeouts.size(), 2u);
  // The 5 ms already spent are taken off: a wait of 200 ms would go on with about 195, and
  // starting again with the full time would let signals stretch it without end.
  EXPECT_LE(timeouts[1], timeouts[0]);
  engine.remove_easy(transfer.easy);
}

TEST(curl_multi_engine, failing_wait_is_an_internal_error)
{
  loopback_server_t server([](loopback_connection_t& connection) {
    recorded_request_t request;
    if(connection.read_head(request))
      connection.wait_for_close();
  });
  curl_multi_engine_t::system_t system;
  system.poll_ = [](pollfd*, nfds_t, int) {
    // Unlike EINTR this is no reason to try again, so the step must throw.
    errno = ENOMEM;
    return -1;
  };
  curl_multi_engine_t engine(system);
  transfer_t transfer(server.url("/"));
  engine.add_easy(transfer.easy, transfer.handler());
  trov_test::expect_failure_containing([&] { goes_idle(engine); }, TROV_500,
                                       "failed 'rc >= 0'");
  // The failed step leaves the transfer registered, so it is still removed before its handle is
  // cleaned up.
  engine.remove_easy(transfer.easy);
}

TEST(curl_multi_engine, fetches_from_a_real_httpd)
{
  if(!trov_test::httpd_available())
    QUILLON_SKIP_WITHOUT_PEER("no httpd");
  trov_test::httpd_fixture_t httpd;
  std::string document;
  // 20000 bytes of the repeating alphabet, so a lost or misplaced piece shows up in the comparison
  // unless it is a multiple of 26 long.
  for(int i = 0; i != 20000; ++i)
    document += static_cast<char>('a' + i % 26);
  httpd.write_document("doc.txt", document);
  ASSERT_TRUE(httpd.start()) << httpd.last_error();

  curl_multi_engine_t engine;
  std::vector<std::unique_ptr<transfer_t>> transfers;
  // All eight fetch the same document, each into a body of its own, so bytes delivered to the
  // wrong transfer would spoil a comparison.
  for(int i = 0; i != 8; ++i)
  {
    transfers.push_back(std::make_unique<transfer_t>(httpd.url("/doc.txt")));
    engine.add_easy(transfers.back()->easy, transfers.back()->handler());
  }
  ASSERT_TRUE(run_until(engine, [&] {
    return std::all_of(transfers.begin(), transfers.end(),
                       [](auto const& t) { return t->calls != 0; });
  }));
  for(auto const& t : transfers)
  {
    EXPECT_EQ(t->result, CURLE_OK);
    EXPECT_EQ(t->status(), 200);
    EXPECT_EQ(t->body, document);
    engine.remove_easy(t->easy);
  }
}

} // namespace
