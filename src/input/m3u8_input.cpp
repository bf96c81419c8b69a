/*
 * Reads a playlist and the resources it names into buckets. A reference goes through
 * resolve_m3u8_reference first, because read_m3u8_range opens the URL as it is given.
 */
#include "input/m3u8_input.h"

#include "core/mp4_exception.h"
#include "input/input_reference.h"
#include "input/m3u8_reader.h"
#include "io/output_buckets_file.h"

namespace trov {

hls::loaded_media_playlist_t load_media_playlist_at(mp4_process_context_t& context,
                                                    url_t const& url)
{
  return hls::load_media_playlist(context, url,
                                  buckets_file_create(&context, url, 0, UINT64_MAX));
}

void check_m3u8_reference(mp4_process_context_t const& context, url_t const& resolved,
                          url_t const& playlist_url)
{
  check_input_reference(context, resolved, playlist_url, "playlist");
}

url_t resolve_m3u8_reference(mp4_process_context_t const& context,
                             std::string const& reference, url_t const& playlist_url)
{
  url_t resolved(reference);
  resolved.resolve(playlist_url);
  // The check needs the resolved form: a relative reference shows where it leads only together
  // with the playlist's URL.
  check_m3u8_reference(context, resolved, playlist_url);
  return resolved;
}

unique_buckets_ptr read_m3u8_range(mp4_process_context_t& context, url_t const& url,
                                   uint64_t offset, uint64_t size)
{
  // UINT64_MAX asks for everything from `offset` on, as the read of a whole playlist does.
  return buckets_file_create(&context, url, offset, size == 0 ? UINT64_MAX : size);
}

} // namespace trov
