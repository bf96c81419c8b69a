/*
 * Chooses the I/O handler for a URL from its scheme, the open flags and the context, and tells the
 * answer sources how the opening went. create_handler_io parses the text; open_handler_io rejects
 * what it cannot serve and sends http and https on to open_remote, which signs the request where
 * that is wanted. The handler travels as a raw pointer from the point where each factory's
 * unique_ptr is released, and the caller of create_handler_io ends up owning it.
 */
#include "io/mp4_handler_io_open.h"

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "core/mp4_s3_sign.h"
#include "core/mp4_uri.h"
#include "io/answer_sources.h"
#include "io/mp4_handler_io.h"
#include "io/mp4_handler_io_data.h"
#include "io/mp4_handler_io_file.h"
#include "io/mp4_handler_io_http.h"
#include "io/mp4_handler_io_subreq.h"

#include <ctime>
#include <memory>
#include <string>
#include <utility>

namespace {

// Announces a step at debug level: "<step>(<url>)". `shown_url` is the URL
// before signing, with any secret it already carried masked.
void log_step(mp4_process_context_t* context, char const* step,
              std::string const& shown_url)
{
  if(trov::log_enabled(context, trov::log_level_debug))
    context->log_debug(std::string(step) + "(" + shown_url + ")");
}

// Standard input and output count as local: they too are served by the file handlers.
bool is_local_scheme(trov::url_t const& url)
{
  return url.scheme_.empty() || url.is_file() || url.is_stdin() ||
         url.is_stdout();
}

// Takes url by value because the branches that add a signature rewrite it, while the caller's own
// URL has to stay as it was.
trov_handler_io_t* open_remote(mp4_process_context_t* context,
                               trov::url_t url, uint32_t flags,
                               std::string const& shown_url)
{
  trov::http_headers_t headers;
  bool const has_download = context != nullptr &&
                            context->download_callback_ != nullptr;
  bool const read_mode = (flags & trov::io_mode_mask) == trov::io_mode_read;

  // Signing needs both keys; without them the request goes out unsigned. s3_use_headers_ decides
  // where the signature goes, in headers or in the URL, and a region selects version 4 over
  // version 2.
  if(!has_download && context != nullptr &&
     context->s3_secret_key_ != nullptr && context->s3_access_key_ != nullptr)
  {
    std::string const secret_key = context->s3_secret_key_;
    std::string const access_key = context->s3_access_key_;
    uint64_t const now = static_cast<uint64_t>(std::time(nullptr));
    char const* const region = context->s3_region_;
    if(context->s3_use_headers_)
    {
      if(region != nullptr)
      {
        log_step(context, "get_s3_v4_headers", shown_url);
        headers = trov::get_s3_v4_headers(url, secret_key, access_key, region,
                                          now);
      }
      else
      {
        log_step(context, "get_s3_v2_headers", shown_url);
        headers = trov::get_s3_v2_headers(url, secret_key, access_key, now);
      }
    }
    else if(region != nullptr)
    {
      log_step(context, "add_s3_v4_signature", shown_url);
      trov::add_s3_v4_signature(url, secret_key, access_key, region, now);
    }
    else
    {
      log_step(context, "add_s3_v2_signature", shown_url);
      trov::add_s3_v2_signature(url, secret_key, access_key, now);
    }
  }

  // Sub-requests are only used to read; a handler that may write takes the direct HTTP way even
  // when the download callback is set.
  if(!has_download || !read_mode)
  {
    log_step(context, "create_handler_io_http", shown_url);
    return create_handler_io_http(context, url, std::move(headers), flags)
      .release();
  }

  // The web-server glue signs sub-requests itself.
  log_step(context, "create_handler_io_subreq", shown_url);
  // headers is empty here: it is filled only when there is no download callback.
  return create_handler_io_subreq(context, url, std::move(headers), flags)
    .release();
}

trov_handler_io_t* open_handler_io(mp4_process_context_t* context,
                                   trov::url_t const& url, uint32_t flags)
{
  // Data URLs and the standard streams have no path to check. Everything else, http included, must
  // name an absolute one.
  if(!url.is_data() && !url.is_stdin() && !url.is_stdout() &&
     !url.is_path_absolute())
    throw trov::exception(TROV_400, trov::redact_http_text(url.to_string()) +
                                      " must be absolute");

  // Printed only when a line is logged: a data URL may be long.
  std::string const shown_url =
    trov::log_enabled(context, trov::log_level_debug) ? trov::redact_http_text(url.to_string())
                           : std::string();

  if(url.is_http() || url.is_https())
    return open_remote(context, url, flags, shown_url);

  if(url.is_data())
  {
    log_step(context, "create_handler_io_data", shown_url);
    return create_handler_io_data(context, url, flags).release();
  }

  // Only local names reach the file handlers: another scheme (ftp:, say)
  // must not be read as a path on this machine.
  if(!is_local_scheme(url))
    throw trov::exception(TROV_400, "unsupported URL scheme '" + url.scheme_ +
                                      "' in " +
                                      trov::redact_http_text(url.to_string()));

  // The mapped handler is left for read-write opens without io_flag_no_mmap. A plain read or a
  // write-only open goes to the read-based one whatever the flag says.
  if((flags & trov::io_flag_no_mmap) != 0 ||
     (flags & trov::io_mode_mask) != trov::io_mode_read_write)
  {
    log_step(context, "create_handler_io_file_posix", shown_url);
    return create_handler_io_file_posix(context, url, flags).release();
  }

  log_step(context, "create_handler_io_file", shown_url);
  return create_handler_io_file(context, url, flags).release();
}

} // namespace

trov_handler_io_t* create_handler_io(mp4_process_context_t* context,
                                     char const* url_text, uint32_t flags)
{
  TROV_ASSERT(url_text != nullptr);
  trov::url_t const url(url_text);
  // Owns the handler until the end, so that it is freed if note_opened_resource throws.
  std::unique_ptr<trov_handler_io_t> handler;
  try
  {
    handler.reset(open_handler_io(context, url, flags));
  }
  catch(trov::exception const& failure)
  {
    // An HTTP handler sends nothing when it is made, so an origin's 404 does not show up here.
    if(failure.get_result() == TROV_IO_NO_SUCH_FILE_OR_DIRECTORY)
      trov::note_missing_resource(context, url);
    else if(context != nullptr)
      trov::note_unrepeatable(*context);
    throw;
  }
  trov::note_opened_resource(context, url, *handler,
                             (flags & trov::io_mode_mask) == trov::io_mode_read);
  return handler.release();
}

// The added flag changes the choice of handler only for a local file opened read-write.
trov_handler_io_t* create_handler_io_no_mmap(mp4_process_context_t* context,
                                             char const* url, uint32_t flags)
{
  return create_handler_io(context, url, flags | trov::io_flag_no_mmap);
}

namespace trov {

// Appends, so bytes keeps what it already holds.
void read_url_to_vector(mp4_process_context_t* context, url_t const& url,
                        std::vector<uint8_t>& bytes)
{
  std::unique_ptr<trov_handler_io_t> handler(
    create_handler_io(context, url.to_string().c_str(), io_mode_read));

  // An empty resource has no range to map, and nothing to append.
  if(handler->size_ == 0)
    return;

  // UINT32_MAX asks for everything up to the end instead of a byte count.
  io_buf_ptr const buf = handler->get_io_buf(0, UINT32_MAX);
  bytes.insert(bytes.end(), buf->data(), buf->data() + buf->size());
}

} // namespace trov
