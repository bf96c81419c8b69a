#ifndef QUILLON_CORE_MP4_ALARM_LIST_H
#define QUILLON_CORE_MP4_ALARM_LIST_H

// Timers of the single-threaded event loops: a user creates alarms, arms each
// with a time and a handler, disarms or deletes them, and the loop runs the
// earliest due handler. The list has no clock and no thread of its own: the
// owner of the loop asks for the next alarm time, waits, and tells it to
// fire.

#include "core/mp4_types.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <ratio>

namespace trov {

/// The clock of alarm times: the system's monotonic clock
/// (clock_gettime(CLOCK_MONOTONIC)) in 100-nanosecond ticks. A monotonic
/// clock keeps timers right when the wall clock is set back or forward.
/// Its time points count from an unspecified start before the process began,
/// so the time point 0 is earlier than every time that now() returns: an
/// alarm set to it is due at once.
struct alarm_clock_t
{
  using rep = int64_t;
  using period = std::ratio<1, 10000000>;
  using duration = std::chrono::duration<rep, period>;
  using time_point = std::chrono::time_point<alarm_clock_t>;
  static constexpr bool is_steady = true;

  /// The current time of CLOCK_MONOTONIC.
  static time_point now() noexcept;
};

/// A time of an alarm.
using alarm_time_t = alarm_clock_t::time_point;

/// The work of an alarm: a callable without arguments and result.
using alarm_handler_t = std::function<void()>;

/// One alarm of an alarm_list_t: its time and its handler (empty while the
/// alarm is inactive).
struct alarm_entry_t
{
  alarm_time_t time_;
  alarm_handler_t handler_;
};

/// Names one alarm for its whole life, from new_alarm to remove_alarm. Treat
/// it as opaque: only the manager that made it may use it.
using alarm_handle_t = std::list<alarm_entry_t>::iterator;

/// The timer interface of an event loop.
class alarm_manager_t
{
public:
  /// A new alarm: inactive, without handler.
  virtual alarm_handle_t new_alarm() = 0;

  /// Arms (or re-arms) `alarm` to run `handler` at `time`. The handler must
  /// not be empty.
  virtual void set_alarm(alarm_handle_t alarm, alarm_handler_t handler,
                         alarm_time_t time) = 0;

  /// Disarms `alarm`; its handler is destroyed without being called.
  virtual void cancel_alarm(alarm_handle_t alarm) = 0;

  /// Deletes `alarm` (its handler is not called); the handle is invalid
  /// afterwards.
  virtual void remove_alarm(alarm_handle_t alarm) = 0;

  virtual ~alarm_manager_t() = default;
};

/// The alarm manager of a loop: an ordered list of alarms.
///
/// The active alarms stand at the front in non-decreasing order of time;
/// among equal times the alarm armed last comes first. Inactive alarms follow
/// them in no particular order. Handles are list positions, valid across
/// every reordering until the alarm is removed.
///
/// Every operation may be used inside a handler, on the fired alarm too.
/// Handlers that an operation drops are destroyed after the list is
/// consistent again, so a handler's destructor may use the list as well.
class alarm_list_t : public alarm_manager_t
{
public:
  /// An empty list.
  alarm_list_t();

  /// Destroys every alarm and handler without calling any.
  ~alarm_list_t() override;

  alarm_list_t(alarm_list_t const&) = delete;
  alarm_list_t& operator=(alarm_list_t const&) = delete;

  alarm_handle_t new_alarm() override;

  /// Arming costs a scan over the active alarms. Throws TROV_500 (condition
  /// "handler") for an empty handler.
  void set_alarm(alarm_handle_t alarm, alarm_handler_t handler,
                 alarm_time_t time) override;

  /// Cancelling an inactive alarm leaves it inactive.
  void cancel_alarm(alarm_handle_t alarm) override;

  void remove_alarm(alarm_handle_t alarm) override;

  /// The time of the earliest active alarm; no value when none is active.
  optional<alarm_time_t> next_alarm_time() const;

  /// Runs the earliest active alarm, whatever the clock says: the alarm is
  /// made inactive first, then its handler is called and destroyed. A
  /// handler's exception passes out. Throws TROV_500 (condition
  /// "first != first_inactive_") when no alarm is active.
  void fire();

private:
  std::list<alarm_entry_t> alarms_;
  // The first inactive entry; end() when all are active.
  alarm_handle_t first_inactive_;
};

/// An alarm of a manager for the life of this object: made with new_alarm
/// at construction and deleted with remove_alarm at destruction.
class scoped_alarm_t
{
public:
  explicit scoped_alarm_t(alarm_manager_t& manager);
  ~scoped_alarm_t();

  scoped_alarm_t(scoped_alarm_t const&) = delete;
  scoped_alarm_t& operator=(scoped_alarm_t const&) = delete;

  /// Arms the alarm (see alarm_manager_t::set_alarm).
  void set(alarm_handler_t handler, alarm_time_t time);

  /// Disarms the alarm.
  void cancel();

  alarm_handle_t handle() const { return alarm_; }

private:
  alarm_manager_t& manager_;
  alarm_handle_t alarm_;
};

} // namespace trov

#endif
