// Annex B work over a 50 MB stream: finding the NAL units, and finding them
// while reading their payloads through the emulation-prevention-aware bit
// reader. Beside them, as physical references over the same bytes in the
// same run: memchr (counting the 0x01 bytes) and memcpy. The removal of the
// emulation-prevention bytes alone, over the whole stream in one call, is
// the one to hold beside memcpy. All are reported in bytes per second of the
// stream.
//
// The stream is synthetic and deterministic: NAL units of 200 bytes to
// 20 kB whose payloads hold many runs of zero bytes and small values, so
// that about one byte in thirty is an emulation-prevention byte.

#include "codec/avc_parameter_sets.h"
#include "core/mp4_memory_reader.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr std::size_t stream_size = 50 * 1000 * 1000;

std::vector<uint8_t> make_stream()
{
  std::mt19937 random(2024);
  std::vector<uint8_t> stream;
  stream.reserve(stream_size + 32768);
  while(stream.size() < stream_size)
  {
    // Start code: 4 bytes before a parameter-set-like unit, else 3.
    if(random() % 8 == 0)
      stream.push_back(0);
    stream.insert(stream.end(), {0, 0, 1});
    stream.push_back(static_cast<uint8_t>(0x41 + random() % 0x20)); // header
    std::size_t const size = 200 + random() % 20000;
    int zeros = 0;
    for(std::size_t i = 0; i != size; ++i)
    {
      uint32_t const r = random() % 16;
      uint8_t const b = r < 3 ? 0 : r < 5 ? static_cast<uint8_t>(r - 2)
                                          : static_cast<uint8_t>(random());
      if(zeros >= 2 && b <= 3)
      {
        stream.push_back(3);
        zeros = 0;
      }
      stream.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    stream.push_back(0x80); // trailing bits
  }
  return stream;
}

std::vector<uint8_t> const& stream()
{
  static std::vector<uint8_t> const bytes = make_stream();
  return bytes;
}

void set_bytes(benchmark::State& state, std::size_t size)
{
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(size));
}

void BM_memcpy(benchmark::State& state)
{
  std::vector<uint8_t> const& in = stream();
  std::vector<uint8_t> out(in.size());
  for(auto _ : state)
  {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_bytes(state, in.size());
}
BENCHMARK(BM_memcpy)->Unit(benchmark::kMillisecond);

void BM_remove_emulation_prevention(benchmark::State& state)
{
  std::vector<uint8_t> const& in = stream();
  std::vector<uint8_t> out(in.size());
  std::size_t kept = 0;
  for(auto _ : state)
  {
    uint32_t zero_count = 0;
    uint8_t* const end = trov::remove_emulation_prevention(
      out.data(), in.data(), in.data() + in.size(), zero_count);
    kept = static_cast<std::size_t>(end - out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["emulation_prevention_bytes"] =
    static_cast<double>(in.size() - kept);
  set_bytes(state, in.size());
}
BENCHMARK(BM_remove_emulation_prevention)->Unit(benchmark::kMillisecond);

void BM_memchr_count_0x01(benchmark::State& state)
{
  std::vector<uint8_t> const& in = stream();
  for(auto _ : state)
  {
    std::size_t count = 0;
    uint8_t const* p = in.data();
    uint8_t const* const last = p + in.size();
    while(p != last)
    {
      void const* hit = std::memchr(p, 0x01, static_cast<std::size_t>(last - p));
      if(hit == nullptr)
        break;
      ++count;
      p = static_cast<uint8_t const*>(hit) + 1;
    }
    benchmark::DoNotOptimize(count);
  }
  set_bytes(state, in.size());
}
BENCHMARK(BM_memchr_count_0x01)->Unit(benchmark::kMillisecond);

void BM_find_nal_units(benchmark::State& state)
{
  std::vector<uint8_t> const& in = stream();
  uint8_t const* const first = in.data();
  uint8_t const* const last = first + in.size();
  std::size_t units = 0;
  for(auto _ : state)
  {
    units = 0;
    uint8_t const* p = trov::find_nal_unit_begin(first, last);
    while(p != last)
    {
      uint8_t const* end = trov::find_nal_unit_end(p, last);
      ++units;
      p = trov::find_nal_unit_begin(end, last);
    }
    benchmark::DoNotOptimize(units);
  }
  state.counters["nal_units"] = static_cast<double>(units);
  set_bytes(state, in.size());
}
BENCHMARK(BM_find_nal_units)->Unit(benchmark::kMillisecond);

// Every payload is read in 32-bit words (then the last bytes) into a buffer:
// the emulation-prevention bytes are removed on the way. The count of bits
// left does not know the emulation-prevention bytes ahead, so words are read
// only while 8 bytes are left (at most 3 of them can be removed).
void BM_find_nal_units_and_remove_emulation_prevention(benchmark::State& state)
{
  std::vector<uint8_t> const& in = stream();
  uint8_t const* const first = in.data();
  uint8_t const* const last = first + in.size();
  std::vector<uint32_t> out(in.size() / 4 + 1);
  std::size_t removed = 0;
  for(auto _ : state)
  {
    removed = 0;
    uint32_t* o = out.data();
    uint8_t const* p = trov::find_nal_unit_begin(first, last);
    while(p != last)
    {
      uint8_t const* end = trov::find_nal_unit_end(p, last);
      trov::rbsp_bitstream_t is(p, end);
      while(trov::bits_to_decode(is) >= 64)
        *o++ = trov::read_bits(is, 32);
      while(trov::bits_to_decode(is) != 0)
        *o++ = trov::read_bits(is, 8);
      removed += is.emulation_prevention_bytes();
      p = trov::find_nal_unit_begin(end, last);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["emulation_prevention_bytes"] = static_cast<double>(removed);
  set_bytes(state, in.size());
}
BENCHMARK(BM_find_nal_units_and_remove_emulation_prevention)
  ->Unit(benchmark::kMillisecond);

} // namespace
