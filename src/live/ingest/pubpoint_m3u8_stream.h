#ifndef QUILLON_LIVE_INGEST_PUBPOINT_M3U8_STREAM_H
#define QUILLON_LIVE_INGEST_PUBPOINT_M3U8_STREAM_H

// HLS ingest of playlists: an encoder that pushes HLS posts its playlists
// beside the segments. A master playlist is parsed so that a broken one is
// refused; nothing of a playlist is stored (the segments carry the media).
// A media playlist that ends (#EXT-X-ENDLIST) ends the stream it is
// posted into.

#include "core/mp4_process_context.h"
#include "io/output_buckets.h"
#include "io/post_handler.h"

#include <cstdint>

namespace trov {

class pubpoint_m3u8_stream_t : public post_handler_t
{
public:
  explicit pubpoint_m3u8_stream_t(mp4_process_context_t& context);
  ~pubpoint_m3u8_stream_t() override;

  /// A chunk of the body is kept; the empty chunk refuses a body that does
  /// not begin with the line #EXTM3U (415), checks a master playlist with
  /// the HLS reader (its failure passes through; one without a variant is
  /// 415) and accepts a media playlist, which ends the stream of its path
  /// when it ends. The body is capped like an MPEG-TS body (413). After the end a
  /// chunk fails with the assertion "buckets_".
  void insert(uint8_t const* first, uint8_t const* last) override;

private:
  mp4_process_context_t& context_;
  unique_buckets_ptr buckets_;
};

} // namespace trov

#endif
