#ifndef QUILLON_LIVE_INGEST_PUBPOINT_INPUT_STREAM_H
#define QUILLON_LIVE_INGEST_PUBPOINT_INPUT_STREAM_H

// The fragmented-MP4 ingest stream of one PUT or POST: it cuts the body
// into boxes, announces the tracks of its moov (or stream box) in the
// publishing point's database and server manifest, and appends every
// moof/mdat pair to the stream's media file with one `fragments` row per
// track fragment.

#include "core/mp4_process_context.h"
#include "io/post_handler.h"
#include "live/stream_row.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trov {

class pubpoint_input_stream_t : public post_handler_t
{
public:
  ~pubpoint_input_stream_t() override;

  /// One chunk of the body, cut at any byte; the empty chunk ends the body
  /// and refuses one that stopped inside a fragment (TROV_400).
  void insert(uint8_t const* first, uint8_t const* last) override = 0;

  /// The stored row of track `track_id` of this stream (cached after the
  /// first look-up); null when the track was never announced. The MPEG-TS
  /// ingest reads its stream time to continue it.
  virtual stream_row_t const* find_stream(uint32_t track_id) = 0;

  /// The encoder ended its stream: the running tracks of this stream name
  /// stop (their playlists end); nothing when none is running.
  virtual void end_of_stream() = 0;

  /// The most fragments that one track of this stream name has stored in
  /// its encoder's session: for a restarted encoder, those after the
  /// shift that the stream keeps for it (an MPEG-TS push stores one a
  /// track for each segment).
  virtual uint64_t stored_fragment_count() = 0;

  /// An HLS init holder (an ingest path that names no stream, see
  /// live/ingest/ingest_hls_init.h): the streams that took their tracks from the
  /// init kept for its path. A stream: none.
  virtual std::vector<std::string> streams_of_hls_init() = 0;

  /// An HLS init holder: forgets its init and the streams that took it
  /// (their push has ended). A stream: nothing.
  virtual void forget_hls_init() = 0;
};

/// The stream of the request described by `context` (its file the .isml,
/// its `file` option the ingest path): the path checked, the manifest read
/// or begun, the database opened (and its tables made when it is new).
/// Failures throw.
std::unique_ptr<pubpoint_input_stream_t>
create_pubpoint_input_stream(mp4_process_context_t& context);

/// The same for `ingest_path` in place of the request's `file` option.
/// A path that names no stream but reads as an HLS init segment's
/// (is_hls_init_path) gives the holder of that init.
std::unique_ptr<pubpoint_input_stream_t>
create_pubpoint_input_stream(mp4_process_context_t& context, std::string const& ingest_path);

} // namespace trov

#endif
