// The glue's entry to the MPEG-TS and HLS ingest streams.

#include "core/mp4_exception.h"
#include "live/ingest/pubpoint_ingest.h"
#include "live/ingest/pubpoint_m3u8_stream.h"
#include "live/ingest/pubpoint_mpegts_stream.h"

#include <exception>
#include <memory>
#include <utility>

namespace trov {

// Builds the handler that one request's body is fed to: a nonzero `playlist` picks the HLS stream,
// zero the MPEG-TS stream around a fragmented-MP4 stream. The caller owns the returned pointer.
post_handler_t* pubpoint_mpegts_stream_init(mp4_process_context_t* context,
                                            int playlist)
{
  if(context == nullptr)
    return nullptr;
  try
  {
    if(playlist != 0)
      return new pubpoint_m3u8_stream_t(*context);
    std::unique_ptr<pubpoint_input_stream_t> inner =
      create_pubpoint_input_stream(*context);
    if(!inner)
      throw exception(TROV_500, "Error creating mp4 pubpoint");
    return new pubpoint_mpegts_stream_t(*context, std::move(inner));
  }
  catch(std::exception const&)
  {
    // The failure is left in the context, since the caller sees only null.
    store_exception_result(*context);
    return nullptr;
  }
}

} // namespace trov
