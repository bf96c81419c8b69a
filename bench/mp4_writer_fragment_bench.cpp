// Writing the moof of a 4-second fragment (video at 25 fps with sizes,
// flags and composition offsets per sample; AAC at 48 kHz with 1024-sample
// frames, sizes only), sizing it first as every caller does, against memcpy
// of the same bytes. The writer is one pass over the samples, so it should
// stay within a small factor of the copy.
#include "mp4/write/mp4_writer_fragment.h"

#include "core/mp4_read.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace trov;

namespace {

moof_t four_second_fragment()
{
  moof_t moof;
  moof.sequence_number_ = 1;
  traf_t& video = moof.add_traf(1, 1);
  video.tfdt_.base_media_decode_time_ = 0;
  trun_t video_run(1, trun_data_offset_present | trun_sample_size_present |
                        trun_sample_flags_present);
  for(uint32_t i = 0; i != 100; ++i)
  {
    bool const key = i % 25 == 0;
    video_run.add_sample(512, key ? 40000 : 8000 + i,
                         key ? 0x02000000 : 0x01010000,
                         static_cast<int32_t>((i % 3) * 512) - 512);
  }
  video.truns_.push_back(video_run);

  traf_t& audio = moof.add_traf(2, 1);
  audio.tfdt_.base_media_decode_time_ = 0;
  trun_t audio_run(0, trun_data_offset_present | trun_sample_size_present);
  for(uint32_t i = 0; i != 188; ++i)
    audio_run.add_sample(1024, 370 + i % 7, 0, 0);
  audio.truns_.push_back(audio_run);
  return moof;
}

ftyp_t cmaf_brands()
{
  ftyp_t ftyp;
  ftyp.set_major_brand(make_fourcc("iso6"), 0);
  ftyp.add_compatible_brand(make_fourcc("cmfc"));
  return ftyp;
}

// moof, mfhd, and per track traf, tfhd, tfdt and trun.
constexpr double boxes_per_moof = 2 + 2 * 4;

void BM_moof_write(benchmark::State& state)
{
  moof_t const moof = four_second_fragment();
  ftyp_t const brands = cmaf_brands();
  std::vector<uint8_t> out(moof_size(brands, moof));
  for(auto _ : state)
  {
    uint64_t const size = moof_size(brands, moof);
    memory_writer writer(out.data(), size);
    benchmark::DoNotOptimize(moof_write(brands, moof, writer));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
  state.counters["time_per_box"] = benchmark::Counter(
    boxes_per_moof,
    benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["moof_bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_moof_write);

void BM_memcpy_reference(benchmark::State& state)
{
  moof_t const moof = four_second_fragment();
  std::vector<uint8_t> const in(moof_size(cmaf_brands(), moof), 0x5a);
  std::vector<uint8_t> out(in.size());
  for(auto _ : state)
  {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_memcpy_reference);

} // namespace
