#include "core/mp4_alarm_list.h"

#include "core/mp4_exception.h"

#include <time.h>

#include <utility>

namespace trov {

alarm_clock_t::time_point alarm_clock_t::now() noexcept
{
  timespec ts{};
  // CLOCK_MONOTONIC cannot fail with a valid address.
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return time_point(duration(static_cast<rep>(ts.tv_sec) * 10000000 +
                             static_cast<rep>(ts.tv_nsec) / 100));
}

alarm_list_t::alarm_list_t() : alarms_(), first_inactive_(alarms_.end()) {}

alarm_list_t::~alarm_list_t()
{
  // One entry at a time, so that a handler whose destructor removes another
  // alarm still finds a consistent list.
  while(!alarms_.empty())
    alarm_list_t::remove_alarm(alarms_.begin());
}

alarm_handle_t alarm_list_t::new_alarm()
{
  first_inactive_ = alarms_.insert(first_inactive_, alarm_entry_t());
  return first_inactive_;
}

void alarm_list_t::set_alarm(alarm_handle_t alarm, alarm_handler_t handler,
                             alarm_time_t time)
{
  TROV_ASSERT(handler);

  // Now the alarm stands at first_inactive_.
  cancel_alarm(alarm);

  alarm->time_ = time;
  alarm->handler_ = std::move(handler);

  // The scan stops at the alarm itself at the latest: it has that very time.
  alarm_handle_t pos = alarms_.begin();
  while(pos->time_ < time)
    ++pos;

  ++first_inactive_;
  if(pos != alarm)
    alarms_.splice(pos, alarms_, alarm);
}

void alarm_list_t::cancel_alarm(alarm_handle_t alarm)
{
  alarm_handler_t const dropped = std::exchange(alarm->handler_, nullptr);

  if(alarm != first_inactive_)
  {
    alarms_.splice(first_inactive_, alarms_, alarm);
    first_inactive_ = alarm;
  }
  // `dropped` is destroyed here, with the list consistent.
}

void alarm_list_t::remove_alarm(alarm_handle_t alarm)
{
  alarm_handler_t const dropped = std::exchange(alarm->handler_, nullptr);

  if(alarm == first_inactive_)
    ++first_inactive_;
  alarms_.erase(alarm);
}

optional<alarm_time_t> alarm_list_t::next_alarm_time() const
{
  if(alarms_.begin() == first_inactive_)
    return {};
  return alarms_.front().time_;
}

void alarm_list_t::fire()
{
  alarm_handle_t const first = alarms_.begin();
  TROV_ASSERT(first != first_inactive_);

  alarm_handler_t handler = std::exchange(first->handler_, nullptr);
  // Inactive before the handler runs, so that it may re-arm or remove it.
  cancel_alarm(first);
  handler();
}

scoped_alarm_t::scoped_alarm_t(alarm_manager_t& manager)
  : manager_(manager), alarm_(manager.new_alarm())
{
}

scoped_alarm_t::~scoped_alarm_t() { manager_.remove_alarm(alarm_); }

void scoped_alarm_t::set(alarm_handler_t handler, alarm_time_t time)
{
  manager_.set_alarm(alarm_, std::move(handler), time);
}

void scoped_alarm_t::cancel() { manager_.cancel_alarm(alarm_); }

} // namespace trov
