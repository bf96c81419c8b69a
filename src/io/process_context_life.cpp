#include "io/process_context_life.h"

#include "core/mp4_options.h"
#include "core/mp4_time.h"
#include "io/mp4_handler_io_cache.h"
#include "io/mp4_handler_io_open.h"
#include "io/output_buckets.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>

#include <unistd.h>

namespace {

// Writes all of `text` to the standard error descriptor. Log lines bypass
// std::cerr so that a standard-error capture never swallows them.
void write_stderr(std::string const& text)
{
  char const* first = text.data();
  std::size_t left = text.size();
  while(left != 0)
  {
    ssize_t written = ::write(STDERR_FILENO, first, left);
    if(written < 0)
    {
      if(errno == EINTR)
        continue;
      return; // nowhere left to report it
    }
    first += written;
    left -= static_cast<std::size_t>(written);
  }
}

char level_letter(int level)
{
  switch(level)
  {
  case trov::log_level_trace: return 'T';
  case trov::log_level_debug: return 'D';
  case trov::log_level_info: return 'I';
  case trov::log_level_notice: return 'N';
  case trov::log_level_warning: return 'W';
  default: return 'E';
  }
}

// std::cerr belongs to the whole process: two captures would restore each
// other's buffers out of order.
std::atomic<trov::cerr_capture_t*> active_capture{ nullptr };

} // namespace

// ---------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------

mp4_process_context_t* mp4_process_context_init(
  void* memory, mp4_global_context_t const* global_context)
{
  // Value-initialised: every field zero, every pointer null.
  auto* context = new(memory) mp4_process_context_t();
  context->global_context = global_context;

  try
  {
    context->buckets_ = buckets_new();
    if(context->buckets_ == nullptr)
      throw std::bad_alloc();
    context->options_ = new mp4_options_t();
  }
  catch(...)
  {
    // Nothing else is made yet; exit releases what is there.
    mp4_process_context_exit(context);
    throw;
  }

  context->result_ = TROV_OK;
  context->decrypt_key_callback_ = &lookup_decrypt_key;
  context->encrypt_key_callback_ = &lookup_encrypt_key;
  context->get_variable_callback_ = &trov::no_variable_callback;
  context->log_error_callback_ = &trov::stderr_log_callback;
  context->log_error_data_ = context;
  // Asked once: the answer does not change while the process runs, and a
  // server asks for every request.
  static bool const progress_shown = ::isatty(STDERR_FILENO) == 1;
  if(progress_shown)
    context->progress_callback_ = &trov::stderr_progress_callback;
  context->open_handler_callback_ = &create_handler_io;

  try
  {
    context->handler_io_cache_ = new trov::handler_io_cache_t(*context);
  }
  catch(...)
  {
    mp4_process_context_exit(context);
    throw;
  }

  context->start_time_ = trov::get_current_time_us();
  context->ingest_ts_body_limit_ = trov::default_ingest_ts_body_limit;
  context->sitemap_stylesheet_ = trov::default_sitemap_stylesheet;
  return context;
}

void mp4_process_context_exit(mp4_process_context_t* context) noexcept
{
  if(context == nullptr)
    return;

  // The handlers go first. Links of the response chain that were read hold
  // views that stay valid on their own; unread ones are only freed below.
  delete context->handler_io_cache_;
  context->handler_io_cache_ = nullptr;

  if(context->cerr_capture_ != nullptr)
  {
    try
    {
      context->cerr_capture_->flush();
    }
    catch(...)
    {
      // The request is over; a log line that cannot be written is dropped.
    }
    delete context->cerr_capture_;
    context->cerr_capture_ = nullptr;
  }

  if(context->decrypt_key_callback_ == &lookup_decrypt_key)
  {
    delete context->decrypt_keys_;
    context->decrypt_keys_ = nullptr;
  }
  if(context->encrypt_key_callback_ == &lookup_encrypt_key)
  {
    delete context->encrypt_keys_;
    context->encrypt_keys_ = nullptr;
  }

  delete context->options_;
  context->options_ = nullptr;

  buckets_free(context->buckets_);
  context->buckets_ = nullptr;
}

namespace trov {

// ---------------------------------------------------------------------------
// Standard-error writers
// ---------------------------------------------------------------------------

std::string format_stderr_log_line(int level, uint64_t elapsed_us,
                                   char const* text,
                                   char const* progress_bar)
{
  std::size_t const bar_length =
    progress_bar != nullptr ? std::strlen(progress_bar) : 0;

  std::string piece;
  if(bar_length != 0)
  {
    piece += '\r';
    piece.append(bar_length, ' ');
    piece += '\r';
  }

  piece += level_letter(level);
  piece += std::to_string(elapsed_us / 1000000);
  char millis[5];
  std::snprintf(millis, sizeof(millis), ".%03u",
                static_cast<unsigned>(elapsed_us / 1000 % 1000));
  piece += millis;
  piece += ' ';
  if(text != nullptr)
    piece += text;
  piece += '\n';

  if(bar_length != 0)
    piece.append(progress_bar, bar_length);
  return piece;
}

void stderr_log_callback(void* data, int level, char const* text)
{
  auto const* context = static_cast<mp4_process_context_t const*>(data);
  if(context == nullptr || context->log_level_ < level)
    return;

  uint64_t const now = get_current_time_us();
  // A clock set back shows 0.000 rather than a wrapped-around time.
  uint64_t const elapsed =
    now > context->start_time_ ? now - context->start_time_ : 0;
  write_stderr(
    format_stderr_log_line(level, elapsed, text, context->progress_bar_));
}

void stderr_progress_callback(mp4_process_context_t* context,
                              char const* text, bool final)
{
  TROV_ASSERT(context != nullptr);
  mp4_process_context_t& mp4_process_context = *context;

  // Counted with its terminating zero, which must fit into the bar too.
  std::size_t const progress_len = (text != nullptr ? std::strlen(text) : 0) + 1;
  TROV_ASSERT(progress_len > 1 &&
              progress_len <= sizeof(mp4_process_context.progress_bar_));

  std::string piece = "\r";
  piece += text;
  if(final)
  {
    mp4_process_context.progress_bar_[0] = '\0';
    piece += '\n';
  }
  else
  {
    std::memcpy(mp4_process_context.progress_bar_, text, progress_len);
  }
  write_stderr(piece);
}

std::size_t no_variable_callback(void* /*data*/, char const* /*name*/,
                                 char const** value)
{
  if(value != nullptr)
    *value = "";
  return 0;
}

// ---------------------------------------------------------------------------
// Standard-error capture
// ---------------------------------------------------------------------------

cerr_capture_t::cerr_capture_t(mp4_process_context_t& context)
  : context_(context), previous_(nullptr)
{
  cerr_capture_t* expected = nullptr;
  bool const installed = active_capture.compare_exchange_strong(expected, this);
  TROV_ASSERT(installed && "std::cerr is already captured");
  previous_ = std::cerr.rdbuf(stream_.rdbuf());
}

cerr_capture_t::~cerr_capture_t()
{
  std::cerr.rdbuf(previous_);
  active_capture.store(nullptr);
}

void cerr_capture_t::flush()
{
  std::string text = stream_.str();
  if(text.empty())
    return;
  stream_.str(std::string());
  context_.log(log_level_debug, "std::cerr: " + text);
}

void install_cerr_capture(mp4_process_context_t& context)
{
  if(context.cerr_capture_ != nullptr)
    return;
  context.cerr_capture_ = new cerr_capture_t(context);
}

} // namespace trov
