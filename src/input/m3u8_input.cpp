#include "input/m3u8_input.h"

#include "core/mp4_exception.h"
#include "core/path_scope.h"
#include "input/m3u8_reader.h"
#include "io/output_buckets_file.h"

#include <string_view>

namespace trov {

namespace {

bool is_remote(url_t const& url) { return url.is_http() || url.is_https(); }

[[noreturn]] void refuse_reference(url_t const& resolved)
{
  throw exception(TROV_415,
                  "Reference outside the playlist's location: " + resolved.to_string());
}

} // namespace

hls::loaded_media_playlist_t load_media_playlist_at(mp4_process_context_t& context,
                                                    url_t const& url)
{
  return hls::load_media_playlist(context, url,
                                  buckets_file_create(&context, url, 0, UINT64_MAX));
}

void check_m3u8_reference(url_t const& resolved, url_t const& playlist_url)
{
  if(is_remote(playlist_url))
  {
    if(!is_remote(resolved))
      refuse_reference(resolved);
    return;
  }
  std::string_view const directory(playlist_url.path_.data(),
                                   playlist_url.path_.rfind('/') + 1);
  if(resolved.scheme_ != playlist_url.scheme_ ||
     resolved.authority_ != playlist_url.authority_ ||
     resolved.is_path_absolute() != playlist_url.is_path_absolute() ||
     !is_path_within(resolved.path_, directory))
    refuse_reference(resolved);
}

url_t resolve_m3u8_reference(std::string const& reference, url_t const& playlist_url)
{
  url_t resolved(reference);
  resolved.resolve(playlist_url);
  check_m3u8_reference(resolved, playlist_url);
  return resolved;
}

unique_buckets_ptr read_m3u8_range(mp4_process_context_t& context, url_t const& url,
                                   uint64_t offset, uint64_t size)
{
  return buckets_file_create(&context, url, offset, size == 0 ? UINT64_MAX : size);
}

} // namespace trov
