#include "io/http_transport.h"

#include "core/mp4_exception.h"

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

} // namespace trov
