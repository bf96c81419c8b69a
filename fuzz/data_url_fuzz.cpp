// Feeds arbitrary texts to the data: URL parser and to the data-URL I/O
// handler. Only trov::exception may leave them; a payload that parses must
// read back the same through the handler, through its fingerprint's size and
// through a URL made around it.
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "io/corebuf.h"
#include "io/mp4_data_url.h"
#include "io/mp4_handler_io.h"
#include "io/mp4_handler_io_data.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using trov::fuzz::guarded;

namespace {

std::string payload_of(trov::url_t const& url)
{
  trov::corebuf buffer;
  trov::data_url_extract(url, &buffer);
  return std::string(buffer.data(), buffer.size());
}

void check(trov::url_t const& url)
{
  std::string payload;
  try
  {
    payload = payload_of(url);
  }
  catch(trov::exception const&)
  {
    // Validating alone must find a fault as well.
    try
    {
      trov::data_url_extract(url, nullptr);
    }
    catch(trov::exception const&)
    {
      return;
    }
    std::abort();
  }
  trov::data_url_extract(url, nullptr);

  // The short form names the payload's size.
  std::string const short_form = trov::data_url_fingerprint(url).to_string();
  std::string const size_text = ",size:" + std::to_string(payload.size()) + ",";
  if(short_form.compare(5, size_text.size(), size_text) != 0)
    std::abort();

  // A URL made around the payload carries it through its printed form.
  uint8_t const* const bytes = reinterpret_cast<uint8_t const*>(payload.data());
  trov::url_t const made =
    trov::create_data_url(bytes, bytes + payload.size());
  if(payload_of(trov::url_t(made.to_string())) != payload)
    std::abort();

  // The handler serves the same bytes, whole and in part.
  std::unique_ptr<trov_handler_io_t> handler =
    create_handler_io_data(nullptr, url, trov::io_mode_read);
  if(handler->size() != payload.size())
    std::abort();
  if(payload.empty())
    return;
  trov::io_buf_ptr const whole = handler->get_io_buf(0, UINT64_MAX);
  if(whole->size() != payload.size() ||
     std::memcmp(whole->data(), payload.data(), payload.size()) != 0)
    std::abort();
  uint64_t const offset = payload.size() / 3;
  uint64_t const size = payload.size() - offset;
  trov::io_buf_ptr const part = handler->get_io_buf(offset, size);
  if(std::memcmp(part->data(), payload.data() + offset, size) != 0)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  std::string const text(reinterpret_cast<char const*>(data), size);

  // As URL text, through the URL parser.
  guarded([&] { check(trov::url_t("data:" + text)); });

  // As a decoded path, which may hold any byte.
  guarded([&] {
    trov::url_t url;
    url.scheme_ = "data";
    url.scheme_defined_ = true;
    url.path_ = text;
    check(url);
  });

  // Opening for writing always fails, never half-builds a handler.
  guarded([&] {
    trov::url_t url("data:" + text);
    create_handler_io_data(nullptr, url, trov::io_mode_write);
    std::abort();
  });

  return 0;
}
