// Feeds arbitrary bytes, as a remote transcoder's reply, to the reading of
// fragmented MP4 into samples that the remote transcode uses: the reply
// arrives as a pull stream, here in batches whose size the first input byte
// picks (0: all at once), so that boxes split at every position; the
// samples of track 1 are then pulled to the end. Only trov::exception may
// leave; every sample's bytes come from the reply (together no more than
// it holds) and are read through, so that a range past them shows under
// ASan.
#include "fuzz_context.h"
#include "fuzz_util.h"

#include "input/mp4_full_sample.h"
#include "input/mp4_sample_source.h"
#include "io/output_bucket.h"
#include "io/output_buckets.h"
#include "io/output_buckets_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

/// Replies are a few fragments; larger inputs only slow the fuzzer down.
constexpr std::size_t max_input = 256 * 1024;

/// The reply handed out in batches of at most `batch` bytes.
class batch_reader_t : public bucket_stream_reader_t
{
public:
  batch_reader_t(uint8_t const* data, std::size_t size, std::size_t batch)
    : bytes_(data, data + size), batch_(batch)
  {
  }

  uint32_t read(uint8_t* buffer, uint32_t size) override
  {
    std::size_t const n = std::min({ static_cast<std::size_t>(size), batch_,
                                     bytes_.size() - at_ });
    if(n != 0)
      std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return static_cast<uint32_t>(n);
  }

private:
  std::vector<uint8_t> bytes_;
  std::size_t batch_;
  std::size_t at_ = 0;
};

/// Every byte of the chain, summed so that the reads are not left out.
unsigned touch(buckets_t* buckets)
{
  std::vector<uint8_t> bytes(buckets_size(buckets));
  if(!bytes.empty())
    trov::buckets_flatten_to_buffer(buckets, bytes.data());
  unsigned sum = 0;
  for(uint8_t byte : bytes)
    sum += byte;
  return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size == 0 || size > max_input)
    return 0;
  std::size_t const batch = data[0] == 0 ? max_input : data[0];
  uint8_t const* const reply = data + 1;
  std::size_t const reply_size = size - 1;

  trov::fuzz::guarded([&] {
    trov::unique_buckets_ptr stream = trov::buckets_stream_create(
      std::make_unique<batch_reader_t>(reply, reply_size, batch));
    trov::unique_sample_source_ptr source =
      trov::create_streaming_buckets_source(trov::fuzz::context(), std::move(stream), 1);
    (void)source->trak().mdia_.mdhd_.timescale_;
    uint64_t taken = 0;
    unsigned sum = 0;
    while(trov::optional_full_sample_t sample = source->next_sample())
    {
      taken += buckets_size(sample->data());
      if(taken > reply_size)
        std::abort();
      sum += touch(sample->data()) + touch(sample->aux_data());
    }
    (void)sum;
    (void)source->base_media_decode_time();
  });
  return 0;
}
