/*
 * Gives each distinct printed URL of a request one I/O handler, opened on first use and kept until
 * the cache is destroyed. A lookup first compares the URL with a short list of noted ones; failing
 * that, it prints the URL, interns the text and searches the map by the interned address. The
 * statistics text walks the same map and asks each handler for its counters.
 */
#include "io/mp4_handler_io_cache.h"

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "core/mp4_util.h"
#include "io/http_redact.h"
#include "io/mp4_handler_io.h"

namespace {

// Longer URLs (data URLs, signed URLs) are cut in the statistics.
constexpr std::size_t max_stat_url_length = 1024;

// A request reads a few files; the URLs past these are printed each time.
constexpr std::size_t max_recent_urls = 8;

// ", <label>=<count>, size=<bytes>" for a handler that counted any
// operation of the kind; nothing otherwise.
std::string stat_counts(trov_handler_io_t& handler, char const* count_name,
                        char const* bytes_name, char const* label)
{
  std::string count;
  std::string bytes;
  handler.stat(count_name, count);
  handler.stat(bytes_name, bytes);
  if(trov::parse_uint64(count) == 0)
    return std::string();
  return std::string(", ") + label + "=" + count + ", size=" +
         trov::format_byte_size(trov::parse_uint64(bytes));
}

} // namespace

namespace trov {

handler_io_cache_t::handler_io_cache_t(mp4_process_context_t& context)
  : context_(context)
{
}

handler_io_cache_t::~handler_io_cache_t()
{
  handlers_.clear();
}

char const* handler_io_cache_t::intern(std::string_view text)
{
  // The transparent comparator searches by view without building a string. Set nodes never move,
  // so the returned address survives later insertions.
  auto iter = texts_.find(text);
  if(iter == texts_.end())
    iter = texts_.emplace(text).first;
  return iter->c_str();
}

trov_handler_io_t& handler_io_cache_t::get_handler_io(url_t const& url)
{
  bool const logged = log_enabled(&context_, log_level_debug);
  // With debug logging on, the shortcut is skipped so that every call reaches the log line below.
  if(!logged)
  {
    for(auto const& [known, handler] : recent_)
    {
      if(known.compare(url) == 0)
        return *handler;
    }
  }

  char const* const key = intern(url.to_string());
  // The map orders keys by address, not by characters, so only an interned pointer can find its
  // entry.
  auto const iter = handlers_.find(key);
  bool const cached = iter != handlers_.end();

  if(logged)
    context_.log_debug(std::string("get_handler_io: ") + key +
                       (cached ? " [cached]" : " [not cached]"));

  if(cached)
  {
    note_recent(url, *iter->second);
    return *iter->second;
  }

  TROV_ASSERT(context_.open_handler_callback_ != nullptr);
  std::unique_ptr<trov_handler_io_t> handler(
    context_.open_handler_callback_(&context_, key, io_mode_read));
  TROV_ASSERT(handler != nullptr);
  trov_handler_io_t& result = *handler;
  handlers_.emplace(key, std::move(handler));
  note_recent(url, result);
  return result;
}

void handler_io_cache_t::note_recent(url_t const& url, trov_handler_io_t& handler)
{
  // Nothing is evicted: once eight entries are in, later URLs go through the map. The raw pointers
  // stay valid because handlers leave the map only in the destructor.
  if(recent_.size() < max_recent_urls)
    recent_.emplace_back(url, &handler);
}

std::string handler_io_cache_t::get_statistics() const
{
  std::string text;
  for(auto const& [key, handler] : handlers_)
  {
    // Signed URLs carry credentials: they are masked before they are shown.
    std::string_view const key_text(key);
    std::string const url = redact_http_text(std::string(key_text));
    // The unmasked length decides the label: a 1500-character key masked down to 900 is still
    // marked truncated, and append copies all 900.
    if(key_text.size() >= max_stat_url_length)
    {
      text += "stat: truncated url=";
      text.append(url, 0, max_stat_url_length);
    }
    else
    {
      text += "stat: url=";
      text.append(url);
    }
    text += stat_counts(*handler, "total_reads", "total_read", "reads");
    text += stat_counts(*handler, "total_writes", "total_written", "writes");
    text += '\n';
  }
  return text;
}

} // namespace trov
