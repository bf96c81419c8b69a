// Feeds arbitrary bytes to the packed-audio reader of HLS inputs, as track
// discovery and segment loading see a segment: ID3 tags with timestamps and
// ADTS frames. Only trov::exception may leave it; the samples read must be
// the frames' payloads, lying in the input, in decode order within a tag.
#include "fuzz_context.h"
#include "fuzz_util.h"

#include "input/packed_audio_reader.h"

#include <cstddef>
#include <cstdint>

using trov::fuzz::guarded;

namespace {

// Segments are a few hundred kilobytes; the walk is linear, so a bigger
// input only slows the run down.
constexpr std::size_t max_input = 1 << 18;

void check_samples(trov::sample_table_t const& table, std::size_t size)
{
  trov::fragment_samples_t const& samples = table.fragment_samples_;
  uint64_t payload = 0;
  for(trov::sample_t const& sample : samples)
  {
    if(sample.pos_ != payload)
      __builtin_trap();
    payload += sample.size_;
  }
  // Every frame has at least its 7-byte header outside the payload.
  if(payload != ::buckets_size(samples.data_.get()) || payload + 7 * samples.size() > size)
    __builtin_trap();
  if(!samples.empty() && table.trak_.mdia_.mdhd_.timescale_ == 0)
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > max_input)
    return 0;
  guarded([&] {
    trov::unique_buckets_ptr buckets = trov::fuzz::input_buckets(data, size);
    trov::optional<trov::trak_t> const trak = trov::read_aac(buckets.get());
    if(trak && trak->mdia_.mdhd_.timescale_ == 0)
      __builtin_trap();
  });
  guarded([&] {
    check_samples(trov::load_packed_audio(trov::fuzz::input_buckets(data, size)), size);
  });
  return 0;
}
