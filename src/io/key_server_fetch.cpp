/*
 * Fetches one document from a key server over libcurl. The public fetch checks the scheme, marks
 * the context's answer as unrepeatable and builds a transfer object that serves that single call.
 * The transfer makes one GET per hop on the same easy handle and follows redirects itself, so a
 * target is checked before any request goes to it. A deadline fixed at construction is shared by
 * the hops. What goes wrong in the exchange ends in TROV_502, an option or handle that libcurl
 * refuses in TROV_500.
 */
#include "io/key_server_fetch.h"

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "core/mp4_util.h"
#include "io/answer_sources.h"
#include "io/http_transport.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace trov {

namespace {

constexpr long max_timeout_seconds = 300;

struct curl_deleter_t
{
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// Adds only the server's name to the reason, so a caller must not put a path, query or redirect
// target into `reason`.
[[noreturn]] void fail(url_t const& url, std::string const& reason)
{
  throw exception(TROV_502, "Key server " + key_server_name(url) + ": " +
                              reason);
}

// The host and port that a redirect must keep: default ports written out
// or not name the same server.
std::string server_identity(url_t const& url)
{
  std::string server = to_lower_ascii(key_server_name(url));
  std::string const default_port = url.is_https() ? ":443" : ":80";
  // The strict comparison keeps a name that is nothing but the port from becoming empty. For https
  // "Host:443" ends as "host", while for http it stays "host:443".
  if(server.size() > default_port.size() &&
     server.compare(server.size() - default_port.size(), default_port.size(),
                    default_port) == 0)
    server.resize(server.size() - default_port.size());
  return server;
}

// The body of one answer, refused as soon as it outgrows the cap.
struct body_t
{
  std::vector<uint8_t> bytes_;
  uint64_t max_size_;
  bool too_large_ = false;
};

size_t on_write(char* data, size_t size, size_t count, void* user)
{
  auto& body = *static_cast<body_t*>(user);
  std::size_t const length = size * count;
  if(body.bytes_.size() + length > body.max_size_)
  {
    // Returning 0 for a non-empty chunk makes libcurl end the transfer with a write error; the
    // flag lets get() tell the cap from other write errors. A body of exactly max_size_ bytes
    // still passes.
    body.too_large_ = true;
    return 0;
  }
  body.bytes_.insert(body.bytes_.end(), data, data + length);
  return length;
}

// libcurl's account of a failed transfer. Its texts name hosts, not paths;
// one that shows the path or query anyway is replaced by the generic text.
std::string failure_detail(CURLcode code, char const* error_buffer,
                           url_t const& url)
{
  std::string detail = error_buffer;
  std::string const query = url.get_query();
  // A path of just "/" is not searched for, because it would match any text with a slash in it.
  bool const shows_location =
    (url.path_.size() > 1 && detail.find(url.path_) != std::string::npos) ||
    (!query.empty() && detail.find(query) != std::string::npos);
  if(detail.empty() || shows_location)
    detail = curl_easy_strerror(code);
  return detail;
}

// Good for one run(): the clock starts in the constructor and the body is moved out at the end. It
// keeps references to the URL and the rules, so both must outlive it.
class key_server_transfer_t
{
public:
  key_server_transfer_t(url_t const& url, key_server_rules_t const& rules)
    : url_(url),
      rules_(rules),
      curl_(curl_easy_init()),
      deadline_(std::chrono::steady_clock::now() +
                std::chrono::milliseconds(rules.timeout_ms_)),
      body_{ {}, rules.max_size_ }
  {
    if(!curl_)
      throw exception(TROV_500, "curl_easy_init failed");
    error_buffer_[0] = '\0';
  }

  // Follows redirects on the same server until an answer that is not one.
  std::vector<uint8_t> run()
  {
    std::string location = url_.to_string();
    // Counts the redirects already followed. With max_redirects_ at 5, up to six GETs are made,
    // and a redirect in the sixth answer fails.
    for(long redirects = 0;; ++redirects)
    {
      long const status = get(location);
      if(status < 300 || status > 399)
        return take_document(status);
      if(redirects == rules_.max_redirects_)
        fail(url_, "more than " + std::to_string(rules_.max_redirects_) +
                     " redirects");
      location = checked_redirect();
    }
  }

private:
  long get(std::string const& location)
  {
    CURL* const curl = curl_.get();
    http_transport_options_t transport;
    transport.ca_file_ = rules_.ca_file_.empty()
                           ? http_ca_file_from_environment()
                           : rules_.ca_file_;
    // Has to come before the set() calls below: it allows http and turns on libcurl's own
    // redirects, which they then override. As it runs again for the next hop, they must be
    // repeated too.
    set_http_transport_options(curl, transport);

    // The stricter rules over the common ones: the scheme, redirects
    // checked here, and one limit for the whole fetch.
    long const remaining_ms = remaining_time_ms();
    set(CURLOPT_PROTOCOLS_STR, rules_.allow_http_ ? "http,https" : "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_CONNECTTIMEOUT_MS, remaining_ms);
    set(CURLOPT_TIMEOUT_MS, remaining_ms);
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(rules_.max_size_));
    set(CURLOPT_URL, location.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_WRITEFUNCTION, on_write);
    set(CURLOPT_WRITEDATA, &body_);
    set(CURLOPT_ERRORBUFFER, error_buffer_);

    // A redirect's body also passes through on_write; without this it would stand in front of the
    // document.
    body_.bytes_.clear();
    error_buffer_[0] = '\0';
    CURLcode const code = curl_easy_perform(curl);
    // Tested before the other codes, since a body stopped by on_write would otherwise be reported
    // as a plain write error. CURLE_FILESIZE_EXCEEDED is libcurl's own refusal by the size limit
    // set above.
    if(body_.too_large_ || code == CURLE_FILESIZE_EXCEEDED)
      fail(url_, "document larger than " + to_decimal_u64(rules_.max_size_) +
                   " bytes");
    if(code == CURLE_OPERATION_TIMEDOUT)
      fail(url_, "no document within " + std::to_string(rules_.timeout_ms_) +
                   " ms");
    if(code != CURLE_OK)
      fail(url_, failure_detail(code, error_buffer_, url_));

    // An answer such as 404 also ends with CURLE_OK, so the status is read separately and judged
    // by run().
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  long remaining_time_ms() const
  {
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline_ - std::chrono::steady_clock::now());
    // Less than a whole millisecond left counts as nothing left. A 0 must not get through, because
    // libcurl takes a timeout of 0 as no limit. If the first hop used 9000 of 10000 ms, the next
    // gets 1000.
    if(left.count() <= 0)
      fail(url_, "no document within " + std::to_string(rules_.timeout_ms_) +
                   " ms");
    return static_cast<long>(left.count());
  }

  std::string checked_redirect()
  {
    char* target = nullptr;
    // libcurl fills this in because it does not follow redirects itself here; a relative Location
    // is already made absolute.
    curl_easy_getinfo(curl_.get(), CURLINFO_REDIRECT_URL, &target);
    if(target == nullptr || *target == '\0')
      fail(url_, "redirect without a location");
    // Copied because the text belongs to the handle and does not outlast its next use.
    std::string const location = target;
    url_t next;
    try
    {
      next.parse(location);
    }
    catch(exception const&)
    {
      // The key server's mistake, not the client's; its text would show
      // the location, which may carry the token.
      fail(url_, "redirect to a location that is not a URL");
    }
    // The scheme must match even where plain http is allowed, so https never drops to http.
    if(next.scheme_ != url_.scheme_ ||
       server_identity(next) != server_identity(url_))
      fail(url_, "redirect to another server refused");
    return location;
  }

  std::vector<uint8_t> take_document(long status)
  {
    if(status != 200)
      fail(url_, "answered HTTP " + std::to_string(status));
    return std::move(body_.bytes_);
  }

  // curl_easy_setopt is variadic: T must be the very type the option reads, hence 0L and the cast
  // to curl_off_t in get().
  template<class T>
  void set(CURLoption option, T value)
  {
    CURLcode const code = curl_easy_setopt(curl_.get(), option, value);
    if(code != CURLE_OK)
      throw exception(TROV_500, std::string("curl_easy_setopt failed: ") +
                                  curl_easy_strerror(code));
  }

  url_t const& url_;
  key_server_rules_t const& rules_;
  std::unique_ptr<CURL, curl_deleter_t> curl_;
  std::chrono::steady_clock::time_point const deadline_;
  body_t body_;
  char error_buffer_[CURL_ERROR_SIZE];
};

long timeout_ms_from_text(char const* text, long fallback)
{
  if(text == nullptr || *text == '\0')
    return fallback;
  char* end = nullptr;
  long const seconds = std::strtol(text, &end, 10);
  // "30" gives 30000, while "0", "301" and "5s" give the fallback. A number too large for long
  // comes back from strtol as LONG_MAX and fails the upper bound.
  if(*end != '\0' || seconds < 1 || seconds > max_timeout_seconds)
    return fallback;
  return seconds * 1000;
}

} // namespace

key_server_rules_t key_server_rules_from_environment()
{
  key_server_rules_t rules;
  char const* const allow_http = std::getenv("QUILLON_KEY_SERVER_HTTP");
  rules.allow_http_ = allow_http != nullptr && std::strcmp(allow_http, "1") == 0;
  rules.timeout_ms_ = timeout_ms_from_text(
    std::getenv("QUILLON_KEY_SERVER_TIMEOUT"), rules.timeout_ms_);
  rules.ca_file_ = http_ca_file_from_environment();
  return rules;
}

key_server_rules_t const& key_server_rules()
{
  static key_server_rules_t const rules = key_server_rules_from_environment();
  return rules;
}

bool is_key_server_url(url_t const& url)
{
  return url.is_http() || url.is_https();
}

std::string key_server_name(url_t const& url)
{
  // Searched from the end, since user information may itself hold an '@': "a@b@host:8443" gives
  // "host:8443".
  std::size_t const at = url.authority_.rfind('@');
  return at == std::string::npos ? url.authority_
                                 : url.authority_.substr(at + 1);
}

std::vector<uint8_t> fetch_key_server_document(mp4_process_context_t* context,
                                               url_t const& url,
                                               key_server_rules_t const& rules)
{
  TROV_ASSERT(is_key_server_url(url));
  if(log_enabled(context, log_level_debug))
    context->log_debug("key server GET " + url.scheme_ + "://" +
                       key_server_name(url));
  if(!url.is_https() && !rules.allow_http_)
    fail(url, "plain http is not allowed (https only)");
  // A key server may hand out other keys tomorrow: an answer made with its
  // document is never kept.
  if(context != nullptr)
    note_unrepeatable(*context);
  return key_server_transfer_t(url, rules).run();
}

} // namespace trov
