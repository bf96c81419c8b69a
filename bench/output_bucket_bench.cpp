// Flattening throughput, beside memcpy of the same bytes in the same run as
// the physical reference (the entity tag's digest: etag_digest_bench).

#include "io/output_buckets.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Each benchmark moves the same 1 MiB of pseudo-random bytes per iteration, so the reported rates
// compare directly. One copies contiguous memory piece by piece, one flattens a cloned chain, and
// one writes a chain into a buffer allocated beforehand. Inputs are built ahead of the timed
// loops.
constexpr std::size_t total_size = 1 << 20;
constexpr std::size_t link_size = 1024; // 1024 links of 1 KiB

std::vector<uint8_t> random_bytes(std::size_t size)
{
  // The fixed seed gives every benchmark and every run identical bytes.
  std::mt19937 generator(42);
  std::vector<uint8_t> bytes(size);
  for(auto& byte : bytes)
    byte = static_cast<uint8_t>(generator());
  return bytes;
}

// A chain of separate heap blocks holding `bytes`, `piece` bytes each.
trov::unique_buckets_ptr make_chain(std::vector<uint8_t> const& bytes,
                                    std::size_t piece)
{
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  // Each step takes a full piece, so the size must be a multiple of piece or the last one reads
  // past the end; 1048576 / 1024 gives exactly 1024 links.
  for(std::size_t offset = 0; offset < bytes.size(); offset += piece)
    buckets_insert_tail(buckets.get(),
                        bucket_t::heap_create(bytes.data() + offset, piece));
  return buckets;
}

void BM_memcpy_1MiB(benchmark::State& state)
{
  auto const bytes = random_bytes(total_size);
  std::vector<uint8_t> target(total_size);
  for(auto _ : state)
  {
    // The same pieces as the chain, copied into one buffer.
    for(std::size_t offset = 0; offset < total_size; offset += link_size)
      std::memcpy(target.data() + offset, bytes.data() + offset, link_size);
    benchmark::DoNotOptimize(target.data());
    // Makes the compiler treat the copied bytes as observed; otherwise it could drop copies nobody
    // reads.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total_size);
}
BENCHMARK(BM_memcpy_1MiB);

void BM_flatten_1MiB_of_1KiB_links(benchmark::State& state)
{
  auto const bytes = random_bytes(total_size);
  auto const source = make_chain(bytes, link_size);
  for(auto _ : state)
  {
    // Cloning stays off the clock, and the source chain serves every iteration.
    state.PauseTiming();
    auto buckets = trov::buckets_clone(source.get());
    state.ResumeTiming();
    benchmark::DoNotOptimize(trov::buckets_flatten(buckets.get()));
    state.PauseTiming();
    // Released while paused, since the destructor at the end of the scope would run with the clock
    // on.
    buckets.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total_size);
}
BENCHMARK(BM_flatten_1MiB_of_1KiB_links);

void BM_flatten_to_buffer_1MiB_of_1KiB_links(benchmark::State& state)
{
  auto const bytes = random_bytes(total_size);
  auto const buckets = make_chain(bytes, link_size);
  // Must hold the whole chain; allocating it once keeps allocation out of the measurement.
  std::vector<uint8_t> target(total_size);
  for(auto _ : state)
  {
    trov::buckets_flatten_to_buffer(buckets.get(), target.data());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total_size);
}
BENCHMARK(BM_flatten_to_buffer_1MiB_of_1KiB_links);

} // namespace
