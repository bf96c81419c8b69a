#ifndef QUILLON_IO_CURL_MULTI_ENGINE_H
#define QUILLON_IO_CURL_MULTI_ENGINE_H

// Runs any number of libcurl transfers at once on the calling thread, without
// threads of its own: a libcurl multi handle driven through its socket and
// timer callbacks. The owner calls run_once in a loop; each call does one
// bounded step of work (one completion, one alarm or one wait) and says
// whether anything can still happen. The engine is also an alarm manager, so
// its users can put their own timers into the same loop.
//
// Waiting uses poll(2): any number of sockets, descriptors of any value, and
// a wait that a signal interrupts goes on for the time that is left. Times
// are those of the monotonic alarm clock (trov::alarm_clock_t).

#include "core/mp4_alarm_list.h"

#include <curl/curl.h>
#include <poll.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace trov {

/// The engine of event-driven libcurl transfers.
///
/// Single-threaded: the engine, libcurl's callbacks, completion handlers and
/// alarm handlers all run on the thread that calls run_once (or adds and
/// removes handles). An engine must not be shared between threads.
class curl_multi_engine_t : public alarm_manager_t
{
public:
  /// Called once when a transfer has finished, with libcurl's result code
  /// (CURLcode) of the transfer.
  using completion_handler_t = std::function<void(int)>;

  /// What the engine asks of the system: the clock, waiting on sockets and
  /// sleeping. The defaults are trov::alarm_clock_t::now, ::poll and
  /// trov::sleep_ms; tests put a clock of their own in place.
  struct system_t
  {
    std::function<alarm_time_t()> now_;
    std::function<int(pollfd* fds, nfds_t count, int timeout_ms)> poll_;
    std::function<void(uint32_t milliseconds)> sleep_;
  };

  /// The longest wait of one step, in milliseconds.
  static constexpr int64_t max_wait_ms = 60000;

  /// Creates the multi handle and installs the callbacks; the first step
  /// lets libcurl run its timeouts once. Throws TROV_500 when the multi
  /// handle cannot be made or set up.
  curl_multi_engine_t();

  /// The same with the given system functions (an empty one takes the
  /// default).
  explicit curl_multi_engine_t(system_t system);

  /// Destroys the completion handlers uncalled (easy handles that are still
  /// added are not removed here) and all alarms, then cleans up the multi
  /// handle.
  ~curl_multi_engine_t() override;

  curl_multi_engine_t(curl_multi_engine_t const&) = delete;
  curl_multi_engine_t& operator=(curl_multi_engine_t const&) = delete;

  /// Adds a transfer whose easy handle the caller has set up completely.
  /// `on_done` must not be empty (condition "on_done"), the handle must not
  /// be added already (condition "inserted"). When libcurl refuses the
  /// handle, nothing is kept and the "unexpected CURLMcode" failure is
  /// thrown.
  void add_easy(CURL* easy, completion_handler_t on_done);

  /// Removes a transfer, finished or not (condition
  /// "pos != easies_.end()"); a handler not yet called is destroyed
  /// uncalled. The easy handle stays the caller's.
  void remove_easy(CURL* easy);

  /// One step: delivers one finished transfer, or fires one due alarm, or
  /// waits for network events until the next alarm (at most max_wait_ms).
  /// False when nothing can happen any more: no finished transfer to report,
  /// no alarm armed, no socket to watch. Exceptions of completion and alarm
  /// handlers pass out.
  bool run_once();

  alarm_handle_t new_alarm() override;
  void set_alarm(alarm_handle_t alarm, alarm_handler_t handler,
                 alarm_time_t time) override;
  void cancel_alarm(alarm_handle_t alarm) override;
  void remove_alarm(alarm_handle_t alarm) override;

  struct impl_t;

private:
  std::unique_ptr<impl_t> impl_;
};

/// The wait in milliseconds of a step whose next alarm is `remaining` ahead:
/// the whole milliseconds (the remainder dropped) plus one, so that the wait
/// never ends before the alarm's time, and at most `max_wait_ms`.
int64_t network_wait_ms(alarm_clock_t::duration remaining);

} // namespace trov

#endif
