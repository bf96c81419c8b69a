// Pushes a fragmented-MP4 body into a publishing point in a scratch folder,
// as an encoder's POST does: the body cut into boxes, its moov or stream box
// announced as tracks, each moof/mdat pair stored with its rows. Only
// trov::exception may leave; through the web-server glue's entry no push
// may end in a 500 (a client's body is never the server's fault). What
// was stored must read back: the manifest reads, every fragment row points
// at its boxes inside the media file, and the live reader opens the tracks
// or fails with trov::exception.
//
// Input: one byte of options, then the body.
//   bits 0-2: chunks of 16 << n bytes;
//   bit 3:    the body is pushed a second time (a restarted encoder);
//   bit 4:    the stream name carries a bitrate ("video-400");
//   bit 5:    the request's query asks for archive segments of one second;
//   bit 6:    the body is first posted where no stream is named, as an HLS
//             init segment beside the point ("init.mp4"), which the
//             stream's push may then take its tracks from;
//   bit 7:    the point restarts a reconnected encoder's stream after
//             what it stored (restart_on_encoder_reconnect), so that a
//             second push is moved on in time.
#include "fuzz_folder.h"
#include "fuzz_pubpoint.h"
#include "fuzz_util.h"

#include "core/mp4_uri.h"
#include "io/post_handler.h"
#include "live/ingest/pubpoint_input_stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

using namespace trov;
using trov::fuzz::guarded;

namespace {

// A few fragments show every road; larger bodies only slow the runs.
constexpr std::size_t max_input = 256 * 1024;

// One push of `body` through the stream's own entry, in chunks.
void push(std::string const& isml, std::string const& path, url_args_t const& args,
          uint8_t const* body, std::size_t size, std::size_t chunk)
{
  fuzz::ingest_context_t request(isml, path, args);
  guarded([&] {
    std::unique_ptr<pubpoint_input_stream_t> stream =
      create_pubpoint_input_stream(request.context_);
    for(std::size_t at = 0; at < size; at += chunk)
      stream->insert(body + at, body + std::min(size, at + chunk));
    stream->insert(body + size, body + size);
  });
}

// One push through the glue's entry, which turns failures into statuses.
void push_as_glue(std::string const& isml, std::string const& path, url_args_t const& args,
                  uint8_t const* body, std::size_t size, std::size_t chunk)
{
  fuzz::ingest_context_t request(isml, path, args);
  std::unique_ptr<pubpoint_input_stream_t> stream;
  guarded([&] { stream = create_pubpoint_input_stream(request.context_); });
  if(!stream)
    return;
  char error[256];
  for(std::size_t at = 0;; at += chunk)
  {
    std::size_t const end = std::min(size, at + chunk);
    int32_t const status = post_handler_insert(stream.get(), body + std::min(at, size),
                                               body + end, error, sizeof error);
    if(status >= 500)
      std::abort();
    if(status != 200 || at >= size)
      break;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size == 0 || size > max_input)
    return 0;
  uint8_t const options = data[0];
  std::size_t const chunk = std::size_t(16) << (options & 7);
  std::string const path = (options & 16) != 0 ? "Streams(video-400)" : "Streams(cam)";
  url_args_t args;
  if((options & 32) != 0)
    args = {{"archive_segment_length", "1"}, {"archiving", "true"}};
  if((options & 128) != 0)
    args.emplace_back("restart_on_encoder_reconnect", "true");
  uint8_t const* body = data + 1;
  std::size_t const body_size = size - 1;

  fuzz::scratch_dir_t dir;
  std::string const isml = dir.file("live.isml");
  if((options & 64) != 0)
    push_as_glue(isml, "init.mp4", args, body, body_size, chunk);
  push(isml, path, args, body, body_size, chunk);
  if((options & 8) != 0)
    push_as_glue(isml, path, args, body, body_size, chunk);
  guarded([&] { fuzz::check_pubpoint(isml); });
  return 0;
}
