#include "io/mp4_handler_io_open.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "io/mp4_handler_io.h"
#include "io/mp4_handler_io_file.h"
#include "request/mp4_process_context.h"

#include <string>

namespace {

// Announces a creator call at debug level: "<step>(<url>)".
void log_step(mp4_process_context_t* context, char const* step,
              trov::url_t const& url)
{
  if(context != nullptr && context->log_level_ > trov::log_level_info)
    context->log_debug(std::string(step) + "(" + url.to_string() + ")");
}

} // namespace

trov_handler_io_t* create_handler_io(mp4_process_context_t* context,
                                     char const* url_text, uint32_t flags)
{
  TROV_ASSERT(url_text != nullptr);
  trov::url_t const url(url_text);

  if(!url.is_data() && !url.is_stdin() && !url.is_stdout() &&
     !url.is_path_absolute())
    throw trov::exception(TROV_400, url.to_string() + " must be absolute");

  // Local files only for now; the remote, sub-request, data and standard
  // stream handlers come with their own creators.
  if(!url.scheme_.empty() && !url.is_file())
    TROV_NOT_YET("create_handler_io for scheme " + url.scheme_);

  if((flags & trov::io_flag_no_mmap) != 0 ||
     (flags & trov::io_mode_mask) == trov::io_mode_write)
  {
    log_step(context, "create_handler_io_file_posix", url);
    return create_handler_io_file_posix(context, url, flags).release();
  }

  log_step(context, "create_handler_io_file", url);
  return create_handler_io_file(context, url, flags).release();
}

trov_handler_io_t* create_handler_io_no_mmap(mp4_process_context_t* context,
                                             char const* url, uint32_t flags)
{
  return create_handler_io(context, url, flags | trov::io_flag_no_mmap);
}
