// Feeds texts to the playlist reader as a media playlist, as a master
// playlist (when the test says it is one), as a single key line and as an
// attribute list. Only trov::exception may leave them; a segment read from
// a media playlist always has a URI line that is not a tag.
#include "fuzz_context.h"
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "input/m3u8_attribute_list.h"
#include "input/m3u8_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using trov::fuzz::guarded;

namespace {

// Playlists are small; larger inputs only slow the fuzzer down.
constexpr std::size_t max_input = 64 * 1024;

struct ignore_t : trov::hls::on_raw_attribute_t
{
  void handle(std::string const& name, std::string const& value,
              std::string const& raw_value) override
  {
    // The unquoted value lies inside the raw one.
    if(raw_value.find(value) == std::string::npos)
      std::abort();
    if(name.find('=') != std::string::npos)
      std::abort();
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > max_input)
    return 0;
  char const* first = reinterpret_cast<char const*>(data);
  char const* last = first + size;
  trov::url_t const url("http://origin/vod/fuzz.m3u8");

  guarded([&] {
    auto const loaded = trov::hls::load_media_playlist(
      trov::fuzz::context(), url, trov::fuzz::input_buckets(data, size));
    for(auto const& segment : loaded.playlist_.extinfs_)
      if(segment.uri_.empty() || segment.uri_[0] == '#')
        std::abort();
  });

  guarded([&] {
    trov::unique_buckets_ptr buckets = trov::fuzz::input_buckets(data, size);
    if(trov::hls::is_master_playlist(buckets.get()))
      (void)trov::hls::load_master_playlist(trov::fuzz::context(), url,
                                            std::move(buckets));
  });

  guarded([&] { (void)trov::hls::parse_ext_x_key("#EXT-X-KEY", first, last); });
  guarded([&] {
    ignore_t ignore;
    trov::hls::parse_attribute_list(first, last, ignore);
  });
  return 0;
}
