// Moves the samples of a pushed MPEG-TS segment to continue a stored
// stream, for any stored end and timescale and any segment times: only
// trov::exception may leave (a shift beyond 64 bits is refused, never
// wrapped). Moved samples keep their order and spacing and are shifted
// forward; on the 90 kHz clock itself the shift is a whole number of wraps
// of the 33-bit clock, plus the one tick that closes a one-tick gap.
//
// Input: the stored end (8 bytes), the timescale (4 bytes), the first
// sample's decode time (8 bytes), then one duration (4 bytes) per sample.
#include "fuzz_context.h"
#include "fuzz_util.h"

#include "core/mp4_read.h"
#include "io/output_buckets.h"
#include "live/ingest/ingest_ts_fragments.h"
#include "live/stream_row.h"
#include "live/ingest/timestamp_wrap.h"
#include "mp4/model/mp4_fragment_samples.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

using namespace trov;
using trov::fuzz::guarded;

namespace {

constexpr std::size_t header_size = 20;
constexpr std::size_t max_samples = 64;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size < header_size + 4)
    return 0;
  stream_row_t stream;
  stream.name_ = "cam.ismv";
  stream.track_id_ = 256;
  stream.duration_ = read_64(data);
  stream.timescale_ = read_32(data + 8);
  uint64_t const first = read_64(data + 12);

  fragment_samples_t::samples_t records;
  uint64_t dts = first;
  for(std::size_t at = header_size; at + 4 <= size && records.size() != max_samples; at += 4)
  {
    sample_t sample;
    sample.dts_ = dts;
    sample.duration_ = read_32(data + at);
    sample.sample_description_index_ = 1;
    if(dts > UINT64_MAX - sample.duration_)
      break;
    dts += sample.duration_;
    records.push_back(std::move(sample));
  }
  std::vector<uint64_t> const before = [&] {
    std::vector<uint64_t> times;
    for(sample_t const& sample : records)
      times.push_back(sample.dts_);
    return times;
  }();

  guarded([&] {
    (void)get_timestamp_wrap_offset(first, stream, nullptr);
  });

  fragment_samples_t samples(first, std::move(records), buckets_create(), buckets_create());
  bool moved = false;
  guarded([&] {
    correct_ingest_timestamps(fuzz::debug_context(), stream, samples);
    moved = true;
  });
  if(!moved)
    return 0;

  if(samples.size() != before.size())
    std::abort();
  uint64_t const shift = samples.begin()->dts_ - before.front();
  if(samples.begin()->dts_ < before.front())
    std::abort();
  std::size_t i = 0;
  for(sample_t const& sample : samples)
  {
    if(sample.dts_ - before[i] != shift || sample.dts_ < before[i])
      std::abort();
    ++i;
  }
  if(stream.timescale_ == 90000 && shift % ts_clock_wrap > 1)
    std::abort();
  return 0;
}
