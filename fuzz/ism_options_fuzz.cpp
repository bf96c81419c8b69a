// Feeds option texts to the server manifest's option parser in both forms
// (a head's meta element and a request's option pair), then writes the
// options back and reads them again: only trov::exception may leave the
// parser, and whatever was taken must read back as the same options. The
// same text also goes to the track-spec parser and the file-reference check.
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "manifest/ism.h"
#include "manifest/ism_options.h"
#include "manifest/manifest_file_ref.h"
#include "manifest/track_spec.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using trov::fuzz::guarded;

namespace {

// Option texts are short; longer inputs only slow the fuzzer down.
constexpr std::size_t max_input = 4096;

void check_reads_back(trov::ism_t const& ism)
{
  trov::url_args_t const pairs = trov::get_option_pairs(ism);
  trov::ism_t again(ism.url_);
  try
  {
    for(auto const& pair : pairs)
      if(again.set_value(pair.first.c_str(), pair.second.c_str()) != TROV_OK)
        std::abort();
  }
  catch(trov::exception const&)
  {
    std::abort();
  }
  if(trov::get_option_pairs(again) != pairs)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > max_input)
    return 0;
  std::string const text(reinterpret_cast<char const*>(data), size);
  // "name=value" pairs separated by line feeds; a name alone has no value.
  static trov::url_t const manifest_url("http://origin/live/channel1.isml");
  trov::ism_t head(manifest_url);
  trov::ism_t request(manifest_url);
  std::size_t start = 0;
  while(start <= text.size())
  {
    std::size_t end = text.find('\n', start);
    if(end == std::string::npos)
      end = text.size();
    std::string const line = text.substr(start, end - start);
    std::size_t const equals = line.find('=');
    std::string const name = line.substr(0, equals);
    std::string const value =
      equals == std::string::npos ? std::string() : line.substr(equals + 1);
    char const* value_ptr = equals == std::string::npos ? nullptr : value.c_str();

    guarded([&] { head.set_value(name.c_str(), value_ptr); });
    guarded([&] {
      bool const taken =
        request.set_option_pair(name.c_str(), value_ptr) == TROV_OK;
      if(taken && trov::is_head_only_option(name.c_str()))
        std::abort();
    });
    start = end + 1;
  }
  check_reads_back(head);
  check_reads_back(request);
  guarded([&] { (void)request.get_database_url(); });

  guarded([&] {
    char const* first = text.data();
    char const* last = first + text.size();
    char const* end = trov::find_track_spec_end(first, last);
    if(end < first || end > last)
      std::abort();
    (void)trov::parse_track_spec(first, end);
  });

  guarded([&] {
    trov::url_t const url =
      trov::resolve_option_file_url(manifest_url, "content_key", text);
    if(url.scheme_ != "http" || url.authority_ != "origin" ||
       url.path_.rfind("/live/", 0) != 0)
      std::abort();
  });
  return 0;
}
