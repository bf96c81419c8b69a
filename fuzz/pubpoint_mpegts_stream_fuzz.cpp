// Pushes MPEG-TS segments into a publishing point in a scratch folder, one
// per request, as an HLS or TS encoder does: each body demultiplexed,
// rewritten as fragmented MP4 whose times continue the stored streams
// (across wraps of the 33-bit clock) and stored. Through the web-server
// glue's entry no push may end in a 500, and what was stored must read
// back (see fuzz_pubpoint.h).
//
// Input: one byte of options, then the segments' bytes.
//   bit 0:    the bytes cut into packets with their sync byte forced, so
//             that the fuzzer spends its time past the packet header;
//   bits 1-7: n; when not 0 the bytes are two segments, the first the
//             first n/128 of them (whole packets when cut).
#include "fuzz_folder.h"
#include "fuzz_pubpoint.h"
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "io/post_handler.h"
#include "live/ingest/pubpoint_ingest.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace trov;

namespace {

// A few seconds of tiny video; larger segments only slow the runs.
constexpr std::size_t max_input = 256 * 1024;
constexpr std::size_t packet_size = 188;
constexpr std::size_t chunk = 8192;

// One segment through the glue's entry: the stream made as the glue makes
// it, fed in chunks and the empty chunk that ends it.
void push_segment(std::string const& isml, std::string const& path,
                  uint8_t const* body, std::size_t size)
{
  fuzz::ingest_context_t request(isml, path);
  fuzz::push_mpegts_stream(request.context_, 0, body, size, chunk);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size == 0 || size > max_input)
    return 0;
  uint8_t const options = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  std::size_t split = bytes.size() * (options >> 1) / 128;
  if((options & 1) != 0)
  {
    bytes.resize((bytes.size() + packet_size - 1) / packet_size * packet_size, 0xff);
    for(std::size_t i = 0; i < bytes.size(); i += packet_size)
      bytes[i] = 0x47;
    split = split / packet_size * packet_size;
  }

  fuzz::scratch_dir_t dir;
  std::string const isml = dir.file("live.isml");
  if(split == 0)
    push_segment(isml, "Streams(cam)/0.ts", bytes.data(), bytes.size());
  else
  {
    push_segment(isml, "Streams(cam)/0.ts", bytes.data(), split);
    push_segment(isml, "Streams(cam)/1.ts", bytes.data() + split, bytes.size() - split);
  }
  fuzz::guarded([&] { fuzz::check_pubpoint(isml); });
  return 0;
}
