/*
 * Splits log text at line feeds and hands the pieces, one call each, to the context's log
 * callback. The per-level functions only pick a level and go through log() to log_lines(), where a
 * missing callback drops the text.
 */
#include "core/mp4_process_context.h"

void mp4_process_context_t::log_lines(int level, std::string_view text) const
{
  if(log_error_callback_ == nullptr)
    return;
  std::string line;
  while(!text.empty())
  {
    std::string_view::size_type end = text.find('\n');
    // Without a line feed, end is npos and the rest is taken: "a\n\nb" gives "a", "" and "b", so
    // two calls.
    std::string_view part = text.substr(0, end);
    if(!part.empty())
    {
      // The copy adds the terminating zero the callback needs; the next line overwrites it.
      line.assign(part.data(), part.size());
      log_error_callback_(log_error_data_, level, line.c_str());
    }
    // Must precede remove_prefix: npos + 1 wraps to 0, which would repeat the last line forever.
    if(end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
}

void mp4_process_context_t::log(int level, char const* text) const
{
  // Building a string_view from null is undefined.
  if(text != nullptr)
    log_lines(level, std::string_view(text));
}

void mp4_process_context_t::log(int level, std::string_view text) const
{
  log_lines(level, text);
}

void mp4_process_context_t::log_error(char const* text) const
{
  log(trov::log_level_error, text);
}

void mp4_process_context_t::log_error(std::string_view text) const
{
  log(trov::log_level_error, text);
}

void mp4_process_context_t::log_warning(char const* text) const
{
  log(trov::log_level_warning, text);
}

void mp4_process_context_t::log_warning(std::string_view text) const
{
  log(trov::log_level_warning, text);
}

void mp4_process_context_t::log_info(char const* text) const
{
  log(trov::log_level_info, text);
}

void mp4_process_context_t::log_info(std::string_view text) const
{
  log(trov::log_level_info, text);
}

void mp4_process_context_t::log_debug(char const* text) const
{
  log(trov::log_level_debug, text);
}

void mp4_process_context_t::log_debug(std::string_view text) const
{
  log(trov::log_level_debug, text);
}

// Null is passed on; log() drops it.
void mp4_process_context_t::log_trace(char const* text) const
{
  log(trov::log_level_trace, text);
}

void mp4_process_context_t::log_trace(std::string_view text) const
{
  log(trov::log_level_trace, text);
}
