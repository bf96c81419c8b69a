/*
 * Times base64 encoding, base64 decoding, and parsing and formatting of unsigned 64-bit decimals.
 * The base64 runs share one block of pseudo-random bytes with a memcpy run, so their byte rates
 * compare directly. The decimal runs cycle through small tables built before timing starts and
 * report time per call only.
 */
#include "core/mp4_util.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t mebibyte = 1 << 20;

std::vector<uint8_t> const& random_mebibyte()
{
  // Built once, on first use; the fixed seed gives every run of the program the same bytes.
  static std::vector<uint8_t> const data = [] {
    std::vector<uint8_t> bytes(mebibyte);
    std::mt19937 random(1);
    for(uint8_t& b : bytes)
      b = static_cast<uint8_t>(random());
    return bytes;
  }();
  return data;
}

// The physical reference: copying the same mebibyte.
void BM_memcpy_1MiB(benchmark::State& state)
{
  std::vector<uint8_t> const& in = random_mebibyte();
  std::vector<uint8_t> out(in.size());
  for(auto _ : state)
  {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler treat the written bytes as observed, so it cannot drop the repeated copy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_memcpy_1MiB);

void BM_base64_encode_1MiB(benchmark::State& state)
{
  std::vector<uint8_t> const& in = random_mebibyte();
  // Sized once outside the loop, so no allocation is timed.
  std::string out(trov::base64_encoded_size(in.size()), '\0');
  for(auto _ : state)
  {
    trov::base64_encode(in.data(), in.data() + in.size(), &out[0]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_base64_encode_1MiB);

// Bytes per second counts the decoded bytes, comparable with the others.
void BM_base64_decode_1MiB(benchmark::State& state)
{
  std::vector<uint8_t> const& raw = random_mebibyte();
  std::string const text = trov::base64_encode_to_string(raw);
  std::vector<uint8_t> out;
  out.reserve(raw.size());
  for(auto _ : state)
  {
    // Clearing keeps the capacity reserved above, so emptying the vector between passes frees
    // nothing.
    out.clear();
    trov::base64_decode_to_vector(text.data(), text.data() + text.size(), out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(raw.size()));
}
BENCHMARK(BM_base64_decode_1MiB);

void BM_parse_uint64(benchmark::State& state)
{
  std::vector<std::string> texts;
  std::mt19937_64 random(2);
  // The random shift spreads the lengths: a shift of 63 leaves 0 or 1, a shift of 0 up to 20
  // digits.
  for(int i = 0; i != 256; ++i)
    texts.push_back(std::to_string(random() >> (random() % 64)));
  std::size_t i = 0;
  for(auto _ : state)
  {
    // The mask wraps the index, 255 being followed by 0; it relies on the table holding exactly
    // 256 entries.
    std::string const& text = texts[i++ & 255];
    benchmark::DoNotOptimize(
      trov::parse_uint64(text.data(), text.data() + text.size()));
  }
}
BENCHMARK(BM_parse_uint64);

void BM_to_decimal_u64(benchmark::State& state)
{
  std::vector<uint64_t> values;
  std::mt19937_64 random(3);
  // Without the shift nearly all values would have 18 to 20 digits.
  for(int i = 0; i != 256; ++i)
    values.push_back(random() >> (random() % 64));
  std::size_t i = 0;
  for(auto _ : state)
    benchmark::DoNotOptimize(trov::to_decimal_u64(values[i++ & 255]));
}
BENCHMARK(BM_to_decimal_u64);

} // namespace
