#include "io/streaming_poster.h"

#include "core/mp4_process_context.h"
#include "core/mp4_util.h"
#include "io/curl_multi_engine.h"
#include "io/http_redact.h"
#include "io/http_transport.h"
#include "io/mp4_handler_io_http.h"

#include <curl/curl.h>

#include <string>
#include <utility>

namespace trov {

namespace {

// Longest URL text in log lines and error texts.
constexpr std::size_t short_url_length = 240;

// Owner of a libcurl header list.
class curl_slist_holder_t
{
public:
  curl_slist_holder_t() : list_(nullptr) {}
  ~curl_slist_holder_t() { curl_slist_free_all(list_); }

  curl_slist_holder_t(curl_slist_holder_t const&) = delete;
  curl_slist_holder_t& operator=(curl_slist_holder_t const&) = delete;

  void append(char const* line)
  {
    curl_slist* const new_list = curl_slist_append(list_, line);
    TROV_ASSERT(new_list != nullptr);
    list_ = new_list;
  }

  curl_slist* get() const { return list_; }

private:
  curl_slist* list_;
};

// Owner of a libcurl easy handle.
class curl_easy_handle_t
{
public:
  curl_easy_handle_t() : easy_(curl_easy_init()) { TROV_ASSERT(easy_); }
  ~curl_easy_handle_t() { curl_easy_cleanup(easy_); }

  curl_easy_handle_t(curl_easy_handle_t const&) = delete;
  curl_easy_handle_t& operator=(curl_easy_handle_t const&) = delete;

  CURL* get() const { return easy_; }

  // Options that must take: one refused is a failed setup, never a transfer
  // with weaker settings than intended.
  template<class T>
  void set(CURLoption option, T value)
  {
    CURLcode const code = curl_easy_setopt(easy_, option, value);
    TROV_ASSERT(code == CURLE_OK);
  }

private:
  CURL* easy_;
};

// `url` as log lines and error texts may show it: credentials masked,
// shortened.
std::string shown_url(std::string const& url)
{
  return truncate_with_ellipsis_move(redact_http_text(url), short_url_length);
}

// The logging settings of a processing context, copied: a context that
// carries nothing but them, so that lines are split and delivered exactly as
// the request's own log does.
class log_settings_t
{
public:
  explicit log_settings_t(mp4_process_context_t const& context) : carrier_()
  {
    carrier_.log_level_ = context.log_level_;
    carrier_.log_error_callback_ = context.log_error_callback_;
    carrier_.log_error_data_ = context.log_error_data_;
  }

  bool enabled(int level) const { return log_enabled(&carrier_, level); }

  void log(int level, std::string const& text) const
  {
    carrier_.log(level, std::string_view(text));
  }

private:
  mp4_process_context_t carrier_;
};

std::string batches_text(uint64_t batches, uint64_t bytes, char const* what)
{
  return std::to_string(batches) + (batches == 1 ? " batch " : " batches ") +
         what + " (" + std::to_string(bytes) + " bytes)";
}

char const* what_of(std::exception_ptr const& error, std::string& storage)
{
  try
  {
    std::rethrow_exception(error);
  }
  catch(std::exception const& e)
  {
    storage = e.what();
  }
  catch(...)
  {
    storage = "unknown exception";
  }
  return storage.c_str();
}

} // namespace

// Statistics of one poster: the bytes of the open and the closed batches in
// each direction. A batch is a run of callbacks in one direction; bytes
// passing the other way close it.
struct poster_stats_t
{
  poster_stats_t(mp4_process_context_t const& context, std::string short_url)
    : log_(context), short_url_(std::move(short_url))
  {
  }

  void end_sent_batch() { end_batch(sent_, ": sent batch of size "); }

  void end_received_batch()
  {
    end_batch(received_, ": received batch of size ");
  }

  void log_completion(int level)
  {
    end_sent_batch();
    end_received_batch();
    if(!log_.enabled(level))
      return;
    log_.log(level, "streaming_poster: " + short_url_ +
                      ": request completed: " +
                      batches_text(sent_.batches_, sent_.closed_, "sent") +
                      "; " +
                      batches_text(received_.batches_, received_.closed_,
                                   "received"));
  }

  struct counters_t
  {
    uint64_t open_ = 0;
    uint64_t closed_ = 0;
    uint64_t batches_ = 0;
  };

  log_settings_t const log_;
  std::string const short_url_;
  counters_t sent_;
  counters_t received_;

private:
  void end_batch(counters_t& counters, char const* what)
  {
    if(counters.open_ == 0)
      return;
    if(log_.enabled(log_level_info))
      log_.log(log_level_info, "streaming_poster: " + short_url_ + what +
                                 std::to_string(counters.open_));
    counters.closed_ += counters.open_;
    counters.open_ = 0;
    ++counters.batches_;
  }
};

struct streaming_poster_t::impl_t
{
  // The body side: libcurl's read function.
  struct read_callback_t
  {
    read_callback_t(mp4_process_context_t* context, poster_stats_t* stats,
                    request_reader reader)
      : context_(context), stats_(stats), request_reader_(std::move(reader))
    {
      auto const& request_reader = request_reader_;
      TROV_ASSERT(request_reader);
    }

    static size_t read(char* buffer, size_t size, size_t nmemb, void* data)
    {
      auto& self = *static_cast<read_callback_t*>(data);
      std::exception_ptr error;
      try
      {
        TROV_ASSERT(size == 1);
        TROV_ASSERT(nmemb > 0);
        uint64_t const n =
          self.request_reader_(reinterpret_cast<uint8_t*>(buffer), nmemb);
        if(n == 0)
          return 0;
        // More than the buffer holds cannot be sent (and was written past
        // its end): the transfer is aborted.
        TROV_ASSERT(n <= nmemb);
        self.stats_->end_received_batch();
        self.stats_->sent_.open_ += n;
        return static_cast<size_t>(n);
      }
      catch(...)
      {
        // Nothing may leave a libcurl callback by an exception.
        error = std::current_exception();
      }
      std::string text;
      self.context_->log_error(
        std::string("streaming_poster: exception in read callback: ") +
        what_of(error, text));
      return CURL_READFUNC_ABORT;
    }

    mp4_process_context_t* context_;
    poster_stats_t* stats_;
    request_reader request_reader_;
  };

  // The reply side: libcurl's write function.
  struct write_callback_t
  {
    write_callback_t(mp4_process_context_t const& context,
                     poster_stats_t* stats, reply_writer writer)
      : log_(context), stats_(stats), reply_writer_(std::move(writer))
    {
      auto const& reply_writer = reply_writer_;
      TROV_ASSERT(reply_writer);
    }

    static size_t write(char* data, size_t size, size_t nmemb, void* user)
    {
      auto& self = *static_cast<write_callback_t*>(user);
      std::exception_ptr error;
      try
      {
        TROV_ASSERT(size == 1);
        TROV_ASSERT(nmemb > 0);
        self.stats_->end_sent_batch();
        self.stats_->received_.open_ += nmemb;
        auto const* bytes = reinterpret_cast<uint8_t const*>(data);
        std::size_t done = 0;
        while(done != nmemb)
        {
          std::size_t const left = nmemb - done;
          uint64_t const taken = self.reply_writer_(bytes + done, left);
          // A writer that takes nothing would be asked forever.
          TROV_ASSERT(taken > 0);
          TROV_ASSERT(taken <= left);
          done += static_cast<std::size_t>(taken);
        }
        return nmemb;
      }
      catch(...)
      {
        error = std::current_exception();
      }
      std::string text;
      self.log_.log(log_level_error,
                    std::string("streaming_poster: exception in write "
                                "callback: ") +
                      what_of(error, text));
      return 0;
    }

    log_settings_t const log_;
    poster_stats_t* stats_;
    reply_writer reply_writer_;
  };

  impl_t(mp4_process_context_t* context, curl_multi_engine_t& engine,
         std::string url, request_reader reader, reply_writer writer,
         done_handler on_done, streaming_poster_options_t const& options)
    : context_(checked(context)),
      engine_(&engine),
      headers_(),
      url_(std::move(url)),
      short_url_(shown_url(url_)),
      stats_(*context_, short_url_),
      read_side_(context_, &stats_, std::move(reader)),
      write_side_(*context_, &stats_, std::move(writer)),
      done_handler_(std::move(on_done)),
      transport_(),
      easy_()
  {
    auto const& done_handler = done_handler_;
    TROV_ASSERT(done_handler);
    error_[0] = '\0';

    CURL* const easy = easy_.get();
    easy_.set(CURLOPT_URL, url_.c_str());
    easy_.set(CURLOPT_POST, 1L);
    // Empty headers keep libcurl from sending its own; the body goes out in
    // chunks of unknown total length.
    headers_.append("Content-Type:");
    headers_.append("Accept:");
    headers_.append("Transfer-Encoding: chunked");
    easy_.set(CURLOPT_HTTPHEADER, headers_.get());

    http_transport_options_t transport = options;
    if(transport.ca_file_.empty())
      transport.ca_file_ = http_ca_file_from_environment();
    set_http_transport_options(easy, transport);
    // A client that has gone waits for no reply.
    stop_when_client_gone(easy, context_);
    transport_ = transport;

    easy_.set(CURLOPT_READDATA, static_cast<void*>(&read_side_));
    easy_.set(CURLOPT_READFUNCTION, &read_callback_t::read);
    easy_.set(CURLOPT_WRITEDATA, static_cast<void*>(&write_side_));
    easy_.set(CURLOPT_WRITEFUNCTION, &write_callback_t::write);
    easy_.set(CURLOPT_ERRORBUFFER, static_cast<char*>(error_));

    engine_->add_easy(easy, [this](int code) { this->on_done(code); });
  }

  ~impl_t()
  {
    // The engine lets go of the handle before it is cleaned up. The engine
    // knows the handle from construction on, so this fails only when libcurl
    // itself does; a destructor can do nothing more about it.
    try
    {
      engine_->remove_easy(easy_.get());
    }
    catch(std::exception const&)
    {
    }
  }

  impl_t(impl_t const&) = delete;
  impl_t& operator=(impl_t const&) = delete;

  static mp4_process_context_t* checked(mp4_process_context_t* context)
  {
    TROV_ASSERT(context != nullptr);
    return context;
  }

  void on_done(int code)
  {
    TROV_ASSERT(done_handler_);

    trov_result result = TROV_OK;
    std::string message;
    if(code != CURLE_OK)
    {
      result = TROV_IO_HTTP_ERROR;
      if(code == CURLE_OPERATION_TIMEDOUT)
        result = timed_out_result(easy_.get(), transport_);
      message = "libcurl error " + std::to_string(code);
      if(error_[0] != '\0')
        message += ": " + redact_http_text(error_);
      // A callback that stopped the transfer may have been the client's
      // watch: the log says so.
      if(code == CURLE_ABORTED_BY_CALLBACK &&
         context_->client_gone_callback_ != nullptr &&
         context_->client_gone_callback_(context_))
        message += " (the client went away)";
    }
    else
    {
      long status = 0;
      curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
      if(status != 200)
      {
        // Only 200 carries the reply that the caller streamed.
        result = http_status_to_result(status);
        if(result == TROV_OK)
          result = TROV_IO_HTTP_ERROR;
        message = "streaming POST request failure (HTTP response code " +
                  std::to_string(status) + ")";
      }
    }

    stats_.log_completion(result == TROV_OK ? log_level_info
                                            : log_level_error);

    // The handler may destroy the poster: nothing of it is used afterwards.
    done_handler const handler = std::exchange(done_handler_, nullptr);
    if(result == TROV_OK)
      handler(optional<exception>());
    else
      handler(exception(result, message + " on " + short_url_));
  }

  mp4_process_context_t* const context_;
  curl_multi_engine_t* const engine_;
  curl_slist_holder_t headers_;
  std::string const url_;
  std::string const short_url_;
  poster_stats_t stats_;
  read_callback_t read_side_;
  write_callback_t write_side_;
  done_handler done_handler_;
  char error_[CURL_ERROR_SIZE];
  http_transport_options_t transport_;
  curl_easy_handle_t easy_;
};

streaming_poster_t::streaming_poster_t(mp4_process_context_t* context,
                                       curl_multi_engine_t& engine,
                                       std::string url, request_reader reader,
                                       reply_writer writer,
                                       done_handler on_done)
  : streaming_poster_t(context, engine, std::move(url), std::move(reader),
                       std::move(writer), std::move(on_done),
                       streaming_poster_options_t())
{
}

streaming_poster_t::streaming_poster_t(
  mp4_process_context_t* context, curl_multi_engine_t& engine,
  std::string url, request_reader reader, reply_writer writer,
  done_handler on_done, streaming_poster_options_t const& options)
  : impl_(std::make_unique<impl_t>(context, engine, std::move(url),
                                   std::move(reader), std::move(writer),
                                   std::move(on_done), options))
{
}

streaming_poster_t::~streaming_poster_t() = default;

long streaming_poster_t::status() const
{
  long status = 0;
  if(curl_easy_getinfo(impl_->easy_.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
    return 0;
  return status;
}

} // namespace trov
