// Cost of trov::rescale_time per call: the fast path (value below 2^32), the
// split path (larger values) and, as the reference, a plain 64-bit multiply
// and divide over the same small values. Reported as items per second; the
// time per iteration covers `batch` calls.

#include "core/mp4_math.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr std::size_t batch = 4096;

struct inputs_t
{
  std::vector<uint64_t> values;
  std::vector<uint32_t> to;
  std::vector<uint32_t> from;
};

inputs_t make_inputs(bool large)
{
  std::mt19937_64 rng(42);
  uint32_t const scales[] = {1000, 44100, 48000, 90000, 10000000};
  inputs_t in;
  for(std::size_t i = 0; i != batch; ++i)
  {
    uint64_t const v = rng();
    in.values.push_back(large ? (v | 0x100000000ull) >> 4
                              : v & 0xFFFFFFFFull);
    in.to.push_back(scales[rng() % 5]);
    in.from.push_back(scales[rng() % 5]);
  }
  return in;
}

void run(benchmark::State& state, inputs_t const& in, bool plain)
{
  for(auto _ : state)
  {
    uint64_t sum = 0;
    for(std::size_t i = 0; i != batch; ++i)
    {
      uint64_t const v = in.values[i];
      uint32_t const t = in.to[i];
      uint32_t const f = in.from[i];
      sum += plain ? v * t / f : trov::rescale_time(v, t, f);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch));
}

void BM_plain_multiply_divide(benchmark::State& state)
{
  static inputs_t const in = make_inputs(false);
  run(state, in, true);
}

void BM_rescale_time_fast_path(benchmark::State& state)
{
  static inputs_t const in = make_inputs(false);
  run(state, in, false);
}

void BM_rescale_time_split_path(benchmark::State& state)
{
  static inputs_t const in = make_inputs(true);
  run(state, in, false);
}

} // namespace

BENCHMARK(BM_plain_multiply_divide);
BENCHMARK(BM_rescale_time_fast_path);
BENCHMARK(BM_rescale_time_split_path);
