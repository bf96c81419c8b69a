/*
 * Runs remote reads and uploads as blocking libcurl transfers and turns their outcome into cached
 * ranges or exceptions. create_io_cached_ranges and flush set the range and body options, perform
 * arms the reply parser, and perform_request sets the rest and runs the transfer, during which
 * on_header and on_write feed that parser. Back in perform, failures are told in a fixed order:
 * the parser's own error, then the transfer's, then the HTTP status. One easy handle serves the
 * handler's whole life, so an option set for one request stays until it is set again or cleared.
 */
#include "io/mp4_handler_io_http.h"

#include "core/answer_log_level.h"
#include "core/mp4_process_context.h"
#include "core/mp4_util.h"
#include "io/http_reply_parser.h"
#include "io/http_transfer_failure.h"
#include "io/http_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace trov {

trov_result http_status_to_result(long status)
{
  if(status >= 200 && status <= 299)
    return TROV_OK;
  switch(status)
  {
  case 400: return TROV_400;
  case 403: return TROV_403;
  case 404: return TROV_404;
  case 409: return TROV_409;
  case 410: return TROV_410;
  case 412: return TROV_412;
  case 415: return TROV_415;
  case 416: return TROV_416;
  case 503: return TROV_503;
  default: return TROV_IO_HTTP_ERROR;
  }
}

} // namespace trov

namespace {

enum class method_t
{
  get,
  post
};

struct curl_deleter_t
{
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct slist_deleter_t
{
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using unique_slist_ptr = std::unique_ptr<curl_slist, slist_deleter_t>;

// The body source of a POST.
struct read_function
{
  uint8_t const* data_;
  uint32_t pos_;
  uint32_t size_;
};

// Each call continues at pos_, which carries the upload across calls: a 100000-byte source read
// through a 64000-byte buffer gives 64000 bytes, then 36000, and 0 from then on, which libcurl
// takes as the end of the body.
size_t on_read(char* buffer, size_t size, size_t count, void* user)
{
  auto& source = *static_cast<read_function*>(user);
  std::size_t const wanted = size * count;
  std::size_t const remaining = source.size_ - source.pos_;
  std::size_t const n = std::min(wanted, remaining);
  std::memcpy(buffer, source.data_ + source.pos_, n);
  source.pos_ += static_cast<uint32_t>(n);
  return n;
}

// libcurl's callbacks must not be left by an exception: a failure aborts
// the transfer instead (the parser keeps what it raised itself).
size_t on_header(char* data, size_t size, size_t count, void* user)
{
  auto& parser = *static_cast<trov::http_reply_parser_t*>(user);
  std::size_t const length = size * count;
  try
  {
    parser.on_response_header_line(data, length);
  }
  catch(...)
  {
    // Any count other than length makes libcurl stop with an error; perform then looks at
    // parser_.error() before it looks at that code.
    return 0;
  }
  return length;
}

// The parser's count goes straight back to libcurl, so taking fewer bytes than were offered is how
// it ends a transfer early; perform_request tells a satisfied parser from a failed one.
size_t on_write(char* data, size_t size, size_t count, void* user)
{
  auto& parser = *static_cast<trov::http_reply_parser_t*>(user);
  return parser.on_body(data, size * count);
}

// Each line of `text` that is not empty, after `prefix`, as one trace text.
void log_trace_lines(mp4_process_context_t const& context, char const* prefix,
                     std::string const& text);

// libcurl's verbose trace, redacted, into the context's trace log.
int on_debug(CURL* /*curl*/, curl_infotype type, char* data, size_t size,
             void* user)
{
  char const* prefix = nullptr;
  switch(type)
  {
  case CURLINFO_TEXT: prefix = "* "; break;
  case CURLINFO_HEADER_IN: prefix = "< "; break;
  case CURLINFO_HEADER_OUT: prefix = "> "; break;
  default: return 0; // body and TLS bytes stay out of the log
  }
  auto const* context = static_cast<mp4_process_context_t const*>(user);
  try
  {
    log_trace_lines(*context, prefix,
                    trov::redact_http_text(std::string(data, size)));
  }
  catch(...)
  {
    // A trace line that cannot be written is dropped.
  }
  return 0;
}

// The pieces are joined so that one libcurl callback makes at most one log call: with prefix "< ",
// the text "a\r\n\r\nb" is logged as "< a\n< b", the blank line between them dropped.
void log_trace_lines(mp4_process_context_t const& context, char const* prefix,
                     std::string const& text)
{
  std::string lines;
  std::size_t begin = 0;
  while(begin < text.size())
  {
    std::size_t end = text.find('\n', begin);
    if(end == std::string::npos)
      end = text.size();
    std::size_t stop = end;
    // The test against begin keeps text[stop - 1] inside the current line; for an empty first line
    // it would otherwise index before the string.
    if(stop != begin && text[stop - 1] == '\r')
      --stop;
    if(stop != begin)
    {
      if(!lines.empty())
        lines += '\n';
      lines += prefix;
      lines.append(text, begin, stop - begin);
    }
    begin = end + 1;
  }
  if(!lines.empty())
    context.log_trace(lines);
}

long parse_seconds(char const* value)
{
  if(value == nullptr)
    return 0;
  return static_cast<long>(trov::parse_uint32(value, value + std::strlen(value)));
}

// Shares one easy handle, one parser and one error buffer among all its requests, so requests on a
// handler must run one after another. Reusing the handle also lets libcurl keep its connections
// and cookies from one request to the next.
class http_handler_t : public trov_handler_io_t
{
public:
  http_handler_t(mp4_process_context_t* context, trov::url_t const& url,
                 trov::http_headers_t headers, uint32_t flags)
    : trov_handler_io_t(context, url, flags),
      headers_(std::move(headers)),
      curl_(curl_easy_init()),
      max_ranges_(1),
      transport_(),
      parser_(size_)
  {
    if(!curl_)
      throw trov::exception(TROV_500, "curl_easy_init failed");
    transport_.ca_file_ = trov::http_ca_file_from_environment();
    set_remote_bounds();
    error_buffer_[0] = '\0';
  }

  // The cookie options go to the handle at once; the others are kept in fields and take effect
  // from the next request on. A null or unknown name changes nothing and still gives TROV_OK.
  trov_result set_option(char const* name, char const* value) override
  {
    std::string const key = name != nullptr ? name : "";
    if(key == "cookie")
      curl_easy_setopt(curl_.get(), CURLOPT_COOKIE, value);
    else if(key == "cookielist")
      curl_easy_setopt(curl_.get(), CURLOPT_COOKIELIST, value);
    else if(key == "cookiefile")
      curl_easy_setopt(curl_.get(), CURLOPT_COOKIEFILE, value);
    else if(key == "max_ranges")
      max_ranges_ = value != nullptr
                      ? trov::parse_uint32(value, value + std::strlen(value))
                      : 0;
    else if(key == "ca_file")
      transport_.ca_file_ = value != nullptr ? value : "";
    else if(key == "connect_timeout")
      transport_.connect_timeout_ = parse_seconds(value);
    else if(key == "low_speed_time")
      transport_.low_speed_time_ = parse_seconds(value);
    else if(key == "low_speed_limit")
      transport_.low_speed_limit_ = parse_seconds(value);
    else if(key == "timeout")
      transport_.timeout_ = parse_seconds(value);
    return TROV_OK;
  }

  trov_result stat(char const* name, std::string& value) override
  {
    std::string const key = name != nullptr ? name : "";
    if(key == "effective_url")
    {
      char* effective = nullptr;
      // libcurl owns this string, so it is copied into value. Before the first transfer there may
      // be none, and the handler's own URL is the answer.
      curl_easy_getinfo(curl_.get(), CURLINFO_EFFECTIVE_URL, &effective);
      value = effective != nullptr && *effective != '\0' ? effective
                                                         : url_.to_string();
      return TROV_OK;
    }
    if(key == "last_modified")
    {
      // Comes from the parser after perform has already reset it, so http_reply_parser_t::reset
      // must leave this field and caching_ alone for the last answer to be told.
      value = trov::to_decimal_u64(parser_.last_modified_);
      return TROV_OK;
    }
    if(key == "etag" || key == "cache_control" || key == "expires" || key == "date" ||
       key == "age")
    {
      trov::http_reply_parser_t::caching_headers_t const& caching = parser_.caching_;
      value = key == "etag"            ? caching.etag_
              : key == "cache_control" ? caching.cache_control_
              : key == "expires"       ? caching.expires_
              : key == "date"          ? caching.date_
                                       : caching.age_;
      return TROV_OK;
    }
    if(key == "cookielist")
    {
      curl_slist* cookies = nullptr;
      curl_easy_getinfo(curl_.get(), CURLINFO_COOKIELIST, &cookies);
      // The list from CURLINFO_COOKIELIST belongs to the caller; the owner frees it even if
      // appending to value throws.
      unique_slist_ptr const owner(cookies);
      for(curl_slist* entry = cookies; entry != nullptr; entry = entry->next)
      {
        value += entry->data;
        value += '\n';
      }
      return TROV_OK;
    }
    return trov_handler_io_t::stat(name, value);
  }

  // On success buf is replaced by the reply body, or left null when the reply made no range. If
  // perform throws, buf still holds the caller's bytes, because it is reset only afterwards.
  void flush(trov::io_buf_ptr& buf) override
  {
    TROV_ASSERT(buf.get() != nullptr);
    read_function source{ buf->data(), 0, buf->size() };
    curl_easy_setopt(curl_.get(), CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(curl_.get(), CURLOPT_READDATA, &source);
    curl_easy_setopt(curl_.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(source.size_));
    curl_easy_setopt(curl_.get(), CURLOPT_RANGE, nullptr);

    // source lives on this stack frame while the handle lives on, so the pointer is dropped on
    // every way out, an exception included.
    struct forget_source_t
    {
      CURL* curl;
      ~forget_source_t() { curl_easy_setopt(curl, CURLOPT_READDATA, nullptr); }
    } const forget_source{ curl_.get() };
    trov::io_cached_ranges_t const io_cached_ranges_ =
      perform(method_t::post, std::string(), trov::io_ranges_t());
    TROV_ASSERT(io_cached_ranges_.size() <= 1);

    buf.reset();
    if(!io_cached_ranges_.empty())
    {
      trov::io_cached_range_ptr range = io_cached_ranges_.front();
      // The reply body stands on its own, whatever range a server named.
      range->offset_ = 0;
      ++total_reads_;
      total_read_ += range->size_;
      uint32_t const size = range->size_;
      buf = std::make_shared<trov::io_buf>(std::move(range), 0, size);
    }
  }

  trov::io_cached_ranges_t create_io_cached_ranges(
    trov::io_ranges_t const& io_ranges) override
  {
    if(is_write_only())
    {
      // prefetch also asks when nothing is missing.
      if(io_ranges.empty())
        return trov::io_cached_ranges_t();
      TROV_ASSERT(io_ranges.size() == 1);
      std::pair<uint64_t, uint32_t> const io_range(io_ranges.front().offset,
                                                   io_ranges.front().size);
      TROV_ASSERT(io_range.first == 0);
      TROV_ASSERT(io_range.second != UINT32_MAX);
      return trov::io_cached_ranges_t{
        trov::io_cached_range_http::make_zero_filled(0, io_range.second)
      };
    }

    trov::io_cached_ranges_t result;
    // With max_ranges_ 2, five ranges go out as requests of 2, 2 and 1. A limit of 0 puts them all
    // in one; batch can then be 0 only for an empty list, for which the loop below never runs.
    std::size_t const batch =
      max_ranges_ == 0 ? io_ranges.size() : std::size_t(max_ranges_);
    for(std::size_t first = 0; first < io_ranges.size(); first += batch)
    {
      std::size_t const last = std::min(io_ranges.size(), first + batch);
      std::string range_text;
      trov::io_ranges_t asked;
      for(std::size_t i = first; i != last; ++i)
      {
        if(i != first)
          range_text += ',';
        range_text += format_range(io_ranges[i]);
        asked.push_back(io_ranges[i]);
      }
      // Only a lone range from 0 to the end formats to this text. It is the whole resource, so it
      // is asked for by a plain GET, and the parser must then be told of no ranges either.
      if(range_text == "0-")
      {
        range_text.clear();
        asked.clear();
      }

      // libcurl keeps its own copy of the text; null removes the range that the previous request
      // left.
      curl_easy_setopt(curl_.get(), CURLOPT_RANGE,
                       range_text.empty() ? nullptr : range_text.c_str());
      trov::io_cached_ranges_t ranges =
        perform(method_t::get, range_text, asked);
      result.insert(result.end(), ranges.begin(), ranges.end());
    }
    return result;
  }

private:
  // The last byte of an HTTP range is inclusive, hence the - 1: offset 1000 with size 500 gives
  // "1000-1499". The same offset with size UINT32_MAX gives "1000-", and OFFSET_END with size 500
  // gives "-500", the last 500 bytes. A closed range needs a size of at least 1.
  static std::string format_range(trov::io_range_t const& range)
  {
    if(range.offset == OFFSET_END)
      return "-" + trov::to_decimal_u32(range.size);
    if(range.size == UINT32_MAX)
      return trov::to_decimal_u64(range.offset) + "-";
    return trov::to_decimal_u64(range.offset) + "-" +
           trov::to_decimal_u64(range.offset + range.size - 1);
  }

  // The bounds of the request's configuration, else the defaults of remote
  // reads.
  void set_remote_bounds()
  {
    // Zero and negative settings count as not configured, so a configuration can change a bound
    // but not turn it off: a remote_timeout_ of 15 is used as it is, while 0 gives a read 60
    // seconds.
    auto const chosen = [](int32_t configured, long fallback) {
      return configured > 0 ? static_cast<long>(configured) : fallback;
    };
    int32_t timeout = 0;
    int32_t limit = 0;
    int32_t time = 0;
    if(context_ != nullptr)
    {
      timeout = context_->remote_timeout_;
      limit = context_->remote_low_speed_limit_;
      time = context_->remote_low_speed_time_;
    }
    // An upload is one whole output file: its time grows with its size, and
    // only the low-speed bound (or a configured one) tells it has stalled.
    transport_.timeout_ =
      chosen(timeout, is_write_only() ? 0 : trov::remote_timeout_default);
    transport_.low_speed_limit_ =
      chosen(limit, trov::remote_low_speed_limit_default);
    transport_.low_speed_time_ =
      chosen(time, trov::remote_low_speed_time_default);
  }

  // The failure of a transfer that libcurl did not complete.
  void check_transfer(CURLcode code) const
  {
    std::string const shown_url = trov::redact_http_text(url_.to_string());
    // libcurl uses this one code both for the whole-transfer limit and for the low-speed limit;
    // timed_out_result tells them apart, and the wording follows its answer.
    if(code == CURLE_OPERATION_TIMEDOUT)
    {
      trov_result const result = trov::timed_out_result(curl_.get(), transport_);
      throw trov::exception(result, std::string(result == TROV_504
                                                  ? "Timed out"
                                                  : "Too slow") +
                                      " reading " + shown_url + " (" +
                                      result_detail(code) + ")");
    }
    if(code == CURLE_ABORTED_BY_CALLBACK)
      throw trov::exception(TROV_502, "The client went away while reading " +
                                        shown_url);
    // The origin's fault, or no origin at all: the server's, said in words.
    if(code != CURLE_OK)
      throw trov::exception(TROV_IO_HTTP_ERROR,
                            trov::http_transfer_failure_text(
                              code, shown_url, result_detail(code),
                              { parser_.failed(), parser_.status() != 0 }));
  }

  // An answer that ended before all its bytes came is told with the origin
  // it came from.
  void finish_reply(std::string const& shown_url)
  {
    try
    {
      parser_.finish();
    }
    catch(trov::exception const& e)
    {
      throw trov::exception(e.get_result(), std::string(e.what()) + " from " + shown_url);
    }
  }

  // One request and its reply; the ranges made of the reply body.
  trov::io_cached_ranges_t perform(method_t method,
                                   std::string const& range_text,
                                   trov::io_ranges_t const& asked)
  {
    parser_.reset();
    parser_.expect(asked);
    // Runs on every exit. The ranges returned and the error rethrown are both taken out before it
    // resets the parser.
    struct clear_reply_t
    {
      trov::http_reply_parser_t& parser;
      ~clear_reply_t() { parser.reset(); }
    } const clear_reply{ parser_ };

    curl_easy_setopt(curl_.get(), CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl_.get(), CURLOPT_HEADERDATA, &parser_);
    curl_easy_setopt(curl_.get(), CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(curl_.get(), CURLOPT_WRITEDATA, &parser_);

    CURLcode code = CURLE_OK;
    long const status = perform_request(method, range_text, code);
    // Comes first because libcurl would only report that a callback stopped the transfer, while
    // the parser knows why.
    if(parser_.error())
      std::rethrow_exception(parser_.error());
    // Must come before the status is used: a failed transfer leaves status at 0, which would
    // otherwise be told as a missing HTTP status.
    check_transfer(code);
    trov_result const result = trov::http_status_to_result(status);
    // An answer of the origin says what it refused.
    std::string const shown_url = trov::redact_http_text(url_.to_string());
    if(result != TROV_OK && status != 0)
      throw trov::exception(result, "HTTP " + std::to_string(status) + " for " + shown_url);
    if(result != TROV_OK)
      throw trov::exception(result, "No HTTP status from the origin " + shown_url);
    // Reached only after a 2xx status, so the parser's check for a complete reply is never applied
    // to an error page.
    finish_reply(shown_url);
    return parser_.take_ranges();
  }

  // The HTTP status of the answer; 0 without one.
  long perform_request(method_t method, std::string const& range_text,
                       CURLcode& code)
  {
    CURL* const curl = curl_.get();
    std::string const url = url_.to_string();

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if(method == method_t::get)
    {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    }
    else
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
    trov::set_http_transport_options(curl, transport_);
    trov::stop_when_client_gone(curl, context_);
    // libcurl writes here only on a failure, so text from an earlier request would otherwise pass
    // for this one's.
    error_buffer_[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer_);

    // libcurl does not copy the list, so it has to stay alive until the transfer below is over.
    unique_slist_ptr header_list;
    for(auto const& header : headers_)
    {
      std::string const line = header.first + ": " + header.second;
      if(trov::log_enabled(context_, trov::log_level_debug))
        context_->log_debug("adding header=" + trov::redact_http_text(line));
      curl_slist* const list = curl_slist_append(header_list.get(), line.c_str());
      if(list == nullptr)
        throw trov::exception(TROV_500, "curl_slist_append failed");
      // Appending to a list that is not empty returns the same head. Without the release, reset
      // would free the very list it is about to keep.
      header_list.release();
      header_list.reset(list);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());

    bool const verbose = trov::log_enabled(context_, trov::log_level_trace);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, verbose ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, verbose ? on_debug : nullptr);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, verbose ? context_ : nullptr);

    std::string const shown_url = trov::redact_http_text(url);
    if(trov::log_enabled(context_, trov::log_level_debug))
    {
      std::string line = method == method_t::get ? "GET " : "POST ";
      line += shown_url;
      if(!range_text.empty())
        line += " " + range_text;
      context_->log_debug(line);
    }

    code = curl_easy_perform(curl);
    // A reply stopped once it had brought all that was asked is complete.
    if(code == CURLE_WRITE_ERROR && parser_.satisfied())
      code = CURLE_OK;
    // Stays 0 for a failed transfer, even if a status line had already arrived.
    long status = 0;
    if(code == CURLE_OK)
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

    // The header list must outlive the transfer only.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    // Only libcurl's pointer is dropped; the text stays in the buffer for result_detail, which
    // check_transfer calls later.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

    if(context_ != nullptr)
    {
      std::string line = std::to_string(status) + " " + shown_url + " (" +
                         result_detail(code) + ")";
      if(status >= 200 && status <= 299)
      {
        if(trov::log_enabled(context_, trov::log_level_debug))
          context_->log_debug(line);
      }
      else
      {
        // An origin's miss is the client's; its fault, or no answer at
        // all, the server's.
        context_->log(trov::answer_log_level(static_cast<uint32_t>(status)), line);
      }
    }

    return status;
  }

  // Goes from the most telling source to the least: libcurl's own message, the system error, then
  // the name of the code. code is tested first because a reply that was stopped once satisfied
  // counts as CURLE_OK even though the error buffer may hold text.
  std::string result_detail(CURLcode code) const
  {
    if(code == CURLE_OK)
    {
      curl_off_t received = 0;
      curl_easy_getinfo(curl_.get(), CURLINFO_SIZE_DOWNLOAD_T, &received);
      return std::to_string(received);
    }
    if(error_buffer_[0] != '\0')
      return trov::redact_http_text(error_buffer_);
    long os_error = 0;
    if(curl_easy_getinfo(curl_.get(), CURLINFO_OS_ERRNO, &os_error) !=
       CURLE_OK)
      return "CURLcode " + std::to_string(static_cast<int>(code));
    // A failure with no system error behind it (a URL libcurl refuses).
    if(os_error == 0)
      return curl_easy_strerror(code);
    return std::strerror(static_cast<int>(os_error));
  }

  trov::http_headers_t headers_;
  std::unique_ptr<CURL, curl_deleter_t> curl_;
  uint32_t max_ranges_;
  trov::http_transport_options_t transport_;
  char error_buffer_[CURL_ERROR_SIZE];
  trov::http_reply_parser_t parser_;
};

} // namespace

std::unique_ptr<trov_handler_io_t> create_handler_io_http(
  mp4_process_context_t* context, trov::url_t const& url,
  trov::http_headers_t headers, uint32_t flags)
{
  return std::make_unique<http_handler_t>(context, url, std::move(headers),
                                          flags);
}
