#ifndef QUILLON_IO_MP4_HANDLER_IO_CACHE_H
#define QUILLON_IO_MP4_HANDLER_IO_CACHE_H

// The per-request map from URL text to I/O handler: every open through it
// within one request shares one handler per printed URL, and with it the
// handler's cached ranges and statistics.

#include "core/mp4_uri.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct mp4_process_context_t;
class trov_handler_io_t;

namespace trov {

/// Owned by the processing context, which creates it at init and destroys
/// it first at exit. Used by the request's thread only.
struct handler_io_cache_t
{
  /// An empty cache bound to `context` (not owned).
  explicit handler_io_cache_t(mp4_process_context_t& context);

  /// Destroys every cached handler, then the interned texts.
  ~handler_io_cache_t();

  handler_io_cache_t(handler_io_cache_t const&) = delete;
  handler_io_cache_t& operator=(handler_io_cache_t const&) = delete;

  /// The one handler of this request for the printed form of `url`, opened
  /// for reading through the context's open callback on first use; the
  /// cache keeps it. A failed open propagates and enters nothing, so a later
  /// call tries again. Logs "get_handler_io: <url> [cached]" or
  /// " [not cached]" at debug level when the log level is above 3.
  trov_handler_io_t& get_handler_io(url_t const& url);

  /// A stable copy of `text`: equal texts give the same address, valid
  /// until the cache is destroyed.
  char const* intern(std::string_view text);

  /// One line per cached handler, in the order of the keys' addresses:
  /// "stat: url=<url>" (or "stat: truncated url=" and the first 1024
  /// characters of a URL of 1024 or more), then ", reads=<n>, size=<bytes>"
  /// when it was read and ", writes=<n>, size=<bytes>" when it was written,
  /// and a line feed. Empty without handlers.
  std::string get_statistics() const;

private:
  void note_recent(url_t const& url, trov_handler_io_t& handler);

  mp4_process_context_t& context_;
  // Owns the characters that the keys of handlers_ point to; declared first
  // so that it is destroyed after the map.
  std::set<std::string, std::less<>> texts_;
  std::map<char const*, std::unique_ptr<trov_handler_io_t>> handlers_;
  // The URLs asked for last, beside their handlers: equal URLs print the
  // same text, and comparing them costs less than printing one, which a
  // request asks for a few times per file it reads.
  std::vector<std::pair<url_t, trov_handler_io_t*>> recent_;
};

} // namespace trov

#endif
