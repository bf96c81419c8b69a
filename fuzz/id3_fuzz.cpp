// Feeds arbitrary bytes to the ID3v2.4 read views as the transport-stream
// muxer and the metadata readers use them: the tag, its frames one by one,
// each PRIV frame's owner and data, and every frame copied into a new tag.
// Only trov::exception may leave them; every frame must lie in the tag and
// the tag in the input, and the copy must hold the frames unchanged.
#include "fuzz_util.h"

#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "metadata/id3_reader.h"
#include "metadata/id3_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using trov::fuzz::guarded;

namespace {

// Tags that events and samples carry are small; a bigger input only slows
// the walk down.
constexpr std::size_t max_input = 65536;

void walk(uint8_t const* data, std::size_t size)
{
  trov::id3::tag_i const tag(data, size);
  trov::unique_buckets_ptr copy = trov::buckets_create();
  uint64_t frames = 0;
  {
    trov::bucket_writer writer(copy.get(), 0);
    for(auto frame = tag.begin(); frame != tag.end(); ++frame)
    {
      if(frame.data() + frame.size() > data + tag.size() || tag.size() > size)
        __builtin_trap();
      if(*frame == trov::id3::FOURCC_PRIV)
      {
        trov::id3::priv_i const priv(frame);
        if(priv.get_private_data() + priv.get_private_size() !=
           frame.body() + frame.body_size())
          __builtin_trap();
      }
      trov::id3::write_frame_copy(writer, frame);
      frames += frame.size();
    }
  }
  // The frames come first in the frame area, one after another, and the
  // copy holds them as they are (an extended header is left behind).
  std::vector<uint8_t> bytes(::buckets_size(copy.get()));
  if(bytes.size() != frames)
    __builtin_trap();
  if(!bytes.empty())
  {
    trov::buckets_flatten_to_buffer(copy.get(), bytes.data());
    uint8_t const* const first = tag.begin().data();
    if(std::memcmp(bytes.data(), first, bytes.size()) != 0)
      __builtin_trap();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > max_input)
    return 0;
  guarded([&] { walk(data, size); });
  return 0;
}
