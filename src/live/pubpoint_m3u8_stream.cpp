#include "live/pubpoint_m3u8_stream.h"

#include "core/mp4_exception.h"
#include "core/mp4_options.h"
#include "core/mp4_uri.h"
#include "input/m3u8_reader.h"
#include "live/ingest_body_buffer.h"

#include <utility>

namespace trov {

pubpoint_m3u8_stream_t::pubpoint_m3u8_stream_t(mp4_process_context_t& context)
  : context_(context), buckets_(buckets_create())
{
}

pubpoint_m3u8_stream_t::~pubpoint_m3u8_stream_t() = default;

void pubpoint_m3u8_stream_t::insert(uint8_t const* first, uint8_t const* last)
{
  TROV_ASSERT(buckets_);
  if(first != last)
  {
    append_ingest_body(buckets_, first, last, context_.ingest_ts_body_limit_,
                       "HLS playlist");
    return;
  }

  unique_buckets_ptr body = std::move(buckets_);
  // A media playlist (or any other text) is accepted as it is: the
  // segments it lists are posted on their own.
  if(!hls::is_master_playlist(body.get()))
    return;
  url_t const base(context_.options_ != nullptr ? context_.options_->file
                                                : std::string());
  hls::load_master_playlist(context_, base, std::move(body));
}

} // namespace trov
