#include "io/http_transport.h"

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"

#include <cstdlib>

namespace trov {

namespace {

constexpr long max_redirects = 5;

template<class T>
void set_option(CURL* curl, CURLoption option, char const* name, T value)
{
  CURLcode const code = curl_easy_setopt(curl, option, value);
  if(code != CURLE_OK)
    throw exception(TROV_500, std::string("curl_easy_setopt(") + name +
                                ") failed: " + curl_easy_strerror(code));
}

#define TROV_SET_CURL_OPTION(curl, option, value)                             \
  set_option((curl), (option), #option, (value))

int on_transfer_info(void* data, curl_off_t /*dltotal*/, curl_off_t /*dlnow*/,
                     curl_off_t /*ultotal*/, curl_off_t /*ulnow*/)
{
  auto* context = static_cast<mp4_process_context_t*>(data);
  // Nothing may leave a libcurl callback by an exception; a client that
  // cannot be asked is taken as still there.
  try
  {
    return context->client_gone_callback_(context) ? 1 : 0;
  }
  catch(...)
  {
    return 0;
  }
}

} // namespace

char const* http_user_agent()
{
  return "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR "
         "1.1.4322)";
}

std::string http_ca_file_from_environment()
{
  char const* const ca_file = std::getenv("QUILLON_CA_FILE");
  return ca_file != nullptr ? ca_file : "";
}

void set_http_transport_options(CURL* curl,
                                http_transport_options_t const& options)
{
  TROV_ASSERT(curl != nullptr);

  TROV_SET_CURL_OPTION(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  TROV_SET_CURL_OPTION(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // A handle used again after its CA file was emptied goes back to the
  // built-in trust store.
  char const* ca_file = options.ca_file_.c_str();
  if(options.ca_file_.empty())
  {
    char* built_in = nullptr;
    if(curl_easy_getinfo(curl, CURLINFO_CAINFO, &built_in) != CURLE_OK ||
       (built_in != nullptr && *built_in == '\0'))
      built_in = nullptr;
    ca_file = built_in;
  }
  TROV_SET_CURL_OPTION(curl, CURLOPT_CAINFO, ca_file);

  TROV_SET_CURL_OPTION(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  TROV_SET_CURL_OPTION(curl, CURLOPT_FOLLOWLOCATION, 1L);
  TROV_SET_CURL_OPTION(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  TROV_SET_CURL_OPTION(curl, CURLOPT_MAXREDIRS, max_redirects);
  TROV_SET_CURL_OPTION(curl, CURLOPT_USERAGENT, http_user_agent());
  TROV_SET_CURL_OPTION(curl, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_);
  TROV_SET_CURL_OPTION(curl, CURLOPT_LOW_SPEED_TIME, options.low_speed_time_);
  TROV_SET_CURL_OPTION(curl, CURLOPT_LOW_SPEED_LIMIT,
                       options.low_speed_limit_);
  TROV_SET_CURL_OPTION(curl, CURLOPT_TIMEOUT, options.timeout_);
  // Worker threads of a web server must not get signals from name lookups.
  TROV_SET_CURL_OPTION(curl, CURLOPT_NOSIGNAL, 1L);
}

void stop_when_client_gone(CURL* curl, mp4_process_context_t* context)
{
  TROV_ASSERT(curl != nullptr);
  if(context == nullptr || context->client_gone_callback_ == nullptr)
    return;
  curl_xferinfo_callback const callback = &on_transfer_info;
  TROV_SET_CURL_OPTION(curl, CURLOPT_XFERINFOFUNCTION, callback);
  TROV_SET_CURL_OPTION(curl, CURLOPT_XFERINFODATA, static_cast<void*>(context));
  TROV_SET_CURL_OPTION(curl, CURLOPT_NOPROGRESS, 0L);
}

trov_result timed_out_result(CURL* curl, http_transport_options_t const& options)
{
  curl_off_t connected_us = 0;
  curl_off_t total_us = 0;
  curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected_us);
  curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &total_us);
  // libcurl's clock of the time bound and the total time it reports differ
  // by a little: half a second is far less than any bound of whole seconds
  // apart.
  constexpr curl_off_t slack_us = 500000;
  bool const whole_time =
    options.timeout_ != 0 &&
    total_us + slack_us >= static_cast<curl_off_t>(options.timeout_) * 1000000;
  return connected_us == 0 || whole_time ? TROV_504 : TROV_502;
}

} // namespace trov
