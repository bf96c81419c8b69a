/*
 * Makes S3 signature headers for a request that the web server sends itself, and passes them on
 * through a C callback. Signing is finished inside a try block before the first header is handed
 * out, so a signing failure leaves the request untouched and comes back as a status with a text.
 */
#include "io/s3_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_s3_sign.h"
#include "core/mp4_uri.h"

#include <ctime>
#include <exception>
#include <stdexcept>
#include <string>

namespace {

trov::s3_headers_t make_headers(char const* url, char const* secret_key,
                                char const* access_key, char const* region,
                                mp4_set_header_callback_t set_header)
{
  // The pointers are checked before anything is built from them; a failed check is caught by the
  // entry point below.
  TROV_ASSERT_WHERE(TROV_500, url != nullptr, "mp4_add_s3_headers");
  TROV_ASSERT_WHERE(TROV_500, secret_key != nullptr && access_key != nullptr,
                    "mp4_add_s3_headers");
  TROV_ASSERT_WHERE(TROV_500, set_header != nullptr, "mp4_add_s3_headers");

  trov::url_t signed_url(url);
  uint64_t const now = static_cast<uint64_t>(std::time(nullptr));
  // Null alone selects version 2; an empty region still goes to version 4.
  if(region != nullptr)
    return trov::get_s3_v4_headers(signed_url, secret_key, access_key, region,
                                   now);
  return trov::get_s3_v2_headers(signed_url, secret_key, access_key, now);
}

} // namespace

extern "C" int mp4_add_s3_headers(void* request, char const* url,
                                  char const* secret_key,
                                  char const* access_key, char const* region,
                                  mp4_set_header_callback_t set_header,
                                  char* error_text, uint32_t error_text_size)
{
  if(error_text != nullptr && error_text_size != 0)
    error_text[0] = '\0';
  std::size_t const size = error_text != nullptr ? error_text_size : 0;

  // Declared outside the try because the loop after it still needs the headers.
  trov::s3_headers_t headers;
  try
  {
    headers = make_headers(url, secret_key, access_key, region, set_header);
  }
  catch(trov::exception const& e)
  {
    return static_cast<int>(trov::describe_exception(e, error_text, size));
  }
  catch(std::exception const& e)
  {
    return static_cast<int>(trov::describe_std_exception(e, error_text, size));
  }
  catch(...)
  {
    // Nothing may unwind into the web server's C code.
    return static_cast<int>(trov::describe_std_exception(
      std::runtime_error("mp4_add_s3_headers: unknown exception"), error_text,
      size));
  }

  // The strings belong to the local list and end with this call, so the callback must copy what it
  // keeps.
  for(auto const& header : headers)
    set_header(request, header.first.c_str(), header.second.c_str());
  return 200;
}
