#include "request/presentation_gate.h"

#include "manifest/presentation_cache.h"

#include <condition_variable>
#include <mutex>
#include <unordered_set>

namespace trov {

namespace {

struct gates_t
{
  std::mutex mutex_;
  std::condition_variable done_;
  // The presentations being read, by URL without query.
  std::unordered_set<std::string> reading_;
};

gates_t& gates()
{
  // Never destroyed: worker threads may still answer while the process ends.
  static gates_t* const instance = new gates_t;
  return *instance;
}

// What this thread reads itself: a request that the web-server glue makes
// within another on the same thread must not wait for its own caller.
thread_local std::unordered_set<std::string> read_here;

std::string name_of(url_t url)
{
  url.args_.clear();
  return url.to_string();
}

// Waits until nobody reads `name`; true when somebody did.
bool wait_for_reader(gates_t& gates, std::unique_lock<std::mutex>& lock, std::string const& name)
{
  if(gates.reading_.count(name) == 0)
    return false;
  gates.done_.wait(lock, [&] { return gates.reading_.count(name) == 0; });
  return true;
}

} // namespace

presentation_gate_t::presentation_gate_t(mp4_process_context_t& context, url_t const& url)
  : name_(name_of(url))
{
  if(read_here.count(name_) != 0)
    return;
  gates_t& all = gates();
  {
    std::unique_lock<std::mutex> lock(all.mutex_);
    if(wait_for_reader(all, lock, name_))
      return;
  }
  if(get_presentation_keeping(context, url) != presentation_keeping_t::missing)
    return;
  std::unique_lock<std::mutex> lock(all.mutex_);
  if(wait_for_reader(all, lock, name_))
    return;
  all.reading_.insert(name_);
  read_here.insert(name_);
  reading_ = true;
}

presentation_gate_t::~presentation_gate_t()
{
  if(!reading_)
    return;
  read_here.erase(name_);
  gates_t& all = gates();
  {
    std::lock_guard<std::mutex> const lock(all.mutex_);
    all.reading_.erase(name_);
  }
  all.done_.notify_all();
}

} // namespace trov
