/*
 * Builds the texts that name a stream's locks and takes a set of append locks against one
 * deadline. The manifest URL and both lock names are plain text, so callers contend only when
 * their texts match exactly.
 */
#include "live/pubpoint_locks.h"

#include "core/mp4_exception.h"
#include "core/mp4_platform.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <unistd.h>

namespace trov {

url_t pubpoint_manifest_url(char const* filename)
{
  url_t url = create_url_from_string(filename);
  if(!url.scheme_defined_ && !url.authority_defined_ && !url.is_path_absolute())
  {
    std::unique_ptr<char, decltype(&std::free)> const cwd(::getcwd(nullptr, 0), &std::free);
    if(!cwd)
      throw_system_error("getcwd", errno);
    url = create_url_from_path(std::string(cwd.get()) + "/" + url.path_);
  }
  return url;
}

std::string stream_writer_lock_name(url_t const& database_url,
                                    std::string const& stream_name)
{
  // The prefix keeps this name distinct from the append lock's for the same stream.
  return "ingest-stream\n" + database_url.to_string() + "\n" + stream_name;
}

std::string stream_append_lock_name(url_t const& database_url,
                                     std::string const& stream_name)
{
  return "ingest-append\n" + database_url.to_string() + "\n" + stream_name;
}

std::vector<std::unique_ptr<named_mutex_t>>
lock_stream_appends(url_t const& database_url,
                    std::set<std::string> const& stream_names, uint32_t wait_ms)
{
  using clock = std::chrono::steady_clock;
  // One deadline covers the whole set: with wait_ms 10000, a first lock taking 7000 ms leaves the
  // second at most 3000.
  auto const deadline = clock::now() + std::chrono::milliseconds(wait_ms);
  std::vector<std::unique_ptr<named_mutex_t>> locks;
  // The set iterates sorted and without duplicates, so callers with overlapping sets cannot
  // deadlock each other.
  for(std::string const& name : stream_names)
  {
    auto lock = std::make_unique<named_mutex_t>(
      stream_append_lock_name(database_url, name));
    auto const now = clock::now();
    // Comparing first keeps a passed deadline from becoming a negative count cast to a huge
    // unsigned wait.
    uint32_t const left =
      now >= deadline
        ? 0
        : static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
    if(!lock->try_lock_for(left))
      throw exception(TROV_503, "Publishing point busy (stream " + name +
                                  " is being written)");
    locks.push_back(std::move(lock));
  }
  return locks;
}

} // namespace trov
