#ifndef QUILLON_LIVE_INGEST_PUBPOINT_MPEGTS_STREAM_H
#define QUILLON_LIVE_INGEST_PUBPOINT_MPEGTS_STREAM_H

// MPEG-TS ingest: an encoder posts one transport-stream segment per
// request. The body is collected whole (up to the context's
// ingest_ts_body_limit_), demultiplexed once when it ends, rewritten as
// fragmented MP4 that continues the stored streams, and handed to a
// fragmented-MP4 ingest stream, which announces the tracks and stores the
// fragments. A body is one segment: several segments concatenated in one
// body are read as one segment whose times must run on.

#include "core/mp4_process_context.h"
#include "io/output_buckets.h"
#include "io/post_handler.h"
#include "live/ingest/pubpoint_input_stream.h"

#include <cstdint>
#include <memory>

namespace trov {

class pubpoint_mpegts_stream_t : public post_handler_t
{
public:
  /// Feeds the converted segment to `inner` (not null).
  pubpoint_mpegts_stream_t(mp4_process_context_t& context,
                           std::unique_ptr<pubpoint_input_stream_t> inner);
  ~pubpoint_mpegts_stream_t() override;

  /// A chunk of the body is kept; the empty chunk converts and forwards
  /// the body (ingest_buffer). A body that passes the limit fails at the
  /// first byte beyond it with TROV_API_REQUEST_ENTITY_TOO_LARGE (413) and
  /// is dropped; an empty body fails with TROV_400 "Empty MPEG-TS body".
  /// After the end, or after a failure, a chunk fails with the assertion
  /// "buckets_".
  void insert(uint8_t const* first, uint8_t const* last) override;

private:
  void ingest_buffer();

  mp4_process_context_t& context_;
  std::unique_ptr<pubpoint_input_stream_t> inner_;
  /// The body so far; null once it has been handed over or dropped.
  unique_buckets_ptr buckets_;
};

} // namespace trov

#endif
