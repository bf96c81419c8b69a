/*
 * Looks a length up under the mutex, computes a missing list outside it so that other lookups need
 * not wait, then locks again to keep the result.
 */
#include "input/kept_fragment_times.h"

namespace trov {

namespace {

constexpr std::size_t max_kept_lengths = 8;

} // namespace

std::shared_ptr<kept_fragment_times_t::periods_t const>
kept_fragment_times_t::get(frac32_t length, std::function<periods_t()> const& compute) const
{
  auto const key = std::make_pair(length.x_, length.y_);
  {
    std::lock_guard<std::mutex> const lock(mutex_);
    auto const found = periods_.find(key);
    if(found != periods_.end())
      return found->second;
  }
  auto periods = std::make_shared<periods_t const>(compute());
  std::lock_guard<std::mutex> const lock(mutex_);
  // Two threads may compute one length at once; emplace leaves the entry stored first.
  if(periods_.size() < max_kept_lengths)
    periods_.emplace(key, periods);
  return periods;
}

} // namespace trov
