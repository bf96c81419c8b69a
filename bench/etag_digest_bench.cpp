// The entity tag of an answer the size of a 4-second TS segment (about
// 1.35 MB of heap links) beside memcpy of the same links into one buffer
// (buckets_flatten_to_buffer): the tag is computed for every generated
// answer, so its digest should run at memory speed (goal: at least half of
// memcpy's throughput).
//
// BM_etag_vs_memcpy times both in turn within each iteration, so that a
// neighbour's load on a shared core slows both alike; its "ratio" counter
// is digest throughput over memcpy throughput. The argument is the link
// size; 0 cycles through several sizes, as a writer's blocks and samples
// make them.

#include "io/output_buckets.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t total_size = 1350000;

// No occurrence in the bytes: the search runs over every link to its end,
// as in media.
std::string const version_tag = " (1.10.24 build 3141592)";

// Bytes without a pattern, as compressed media.
std::vector<uint8_t> media_like_bytes()
{
  std::vector<uint8_t> bytes(total_size);
  std::independent_bits_engine<std::mt19937, 8, uint32_t> generator(42);
  std::generate(bytes.begin(), bytes.end(),
                [&] { return static_cast<uint8_t>(generator()); });
  return bytes;
}

// The link sizes of the chain: `link_size` each, or a cycle of sizes for 0.
std::vector<std::size_t> link_sizes(std::size_t link_size)
{
  static std::size_t const cycle[] = { 188, 4096, 1316, 65536, 16384, 262144 };
  std::vector<std::size_t> sizes;
  for(std::size_t at = 0, i = 0; at < total_size; ++i)
  {
    std::size_t const size = link_size != 0 ? link_size : cycle[i % std::size(cycle)];
    sizes.push_back(std::min(size, total_size - at));
    at += sizes.back();
  }
  return sizes;
}

// A chain of separate heap blocks holding `bytes` in links of `sizes`.
trov::unique_buckets_ptr make_chain(std::vector<uint8_t> const& bytes,
                                    std::vector<std::size_t> const& sizes)
{
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  std::size_t at = 0;
  for(std::size_t size : sizes)
  {
    buckets_insert_tail(buckets.get(), bucket_t::heap_create(bytes.data() + at, size));
    at += size;
  }
  return buckets;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_etag_vs_memcpy(benchmark::State& state)
{
  auto const bytes = media_like_bytes();
  auto const sizes = link_sizes(static_cast<std::size_t>(state.range(0)));
  auto buckets = make_chain(bytes, sizes);
  std::vector<uint8_t> target(total_size);
  double etag_seconds = 0;
  double memcpy_seconds = 0;
  for(auto _ : state)
  {
    auto const copy_start = std::chrono::steady_clock::now();
    trov::buckets_flatten_to_buffer(buckets.get(), target.data());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
    memcpy_seconds += seconds_since(copy_start);

    auto const etag_start = std::chrono::steady_clock::now();
    trov::buckets_set_etag(buckets.get(), version_tag);
    benchmark::DoNotOptimize(buckets->etag_);
    double const etag = seconds_since(etag_start);
    etag_seconds += etag;
    state.SetIterationTime(etag);
  }
  double const processed = static_cast<double>(state.iterations()) * total_size;
  state.SetBytesProcessed(static_cast<int64_t>(processed));
  state.counters["links"] = static_cast<double>(sizes.size());
  state.counters["memcpy_GBps"] = processed / memcpy_seconds / 1e9;
  state.counters["etag_GBps"] = processed / etag_seconds / 1e9;
  state.counters["ratio"] = memcpy_seconds / etag_seconds;
}
BENCHMARK(BM_etag_vs_memcpy)
  ->UseManualTime()
  ->Unit(benchmark::kMicrosecond)
  ->Arg(0)
  ->Arg(1316)
  ->Arg(65536)
  ->Arg(total_size);

} // namespace
