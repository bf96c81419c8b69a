// The per-fragment work of a request over a 100 MB fragmented MP4 held in
// memory, against memcpy of the same bytes:
//  - summing each fragment's duration through the fragment views (done for
//    every fragment a request reads) must cost a header read per box,
//    nothing per payload byte;
//  - cutting the file into chunks with the chunk stream must move buckets,
//    never copy the media bytes.
#include "io/output_buckets.h"
#include "io/process_context_life.h"
#include "mp4/mp4_chunk_stream.h"
#include "mp4/mp4_views_fragment.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace trov;

namespace {

class writer_t
{
public:
  void u32(uint32_t v)
  {
    for(int shift = 24; shift >= 0; shift -= 8)
      bytes_.push_back(static_cast<uint8_t>(v >> shift));
  }
  void zeros(std::size_t n) { bytes_.insert(bytes_.end(), n, 0); }
  std::size_t open(char const* type)
  {
    std::size_t const start = bytes_.size();
    u32(0);
    bytes_.insert(bytes_.end(), type, type + 4);
    return start;
  }
  void close(std::size_t start)
  {
    uint32_t const size = static_cast<uint32_t>(bytes_.size() - start);
    for(int i = 0; i != 4; ++i)
      bytes_[start + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  }
  void leaf(char const* type, std::size_t zeros)
  {
    std::size_t const box = open(type);
    this->zeros(zeros);
    close(box);
  }

  std::vector<uint8_t> bytes_;
};

// ftyp, a moov with mvhd, one trak and an mvex, then moof/mdat pairs of
// `samples` samples of 40 KB each up to 100 MB (50 samples: 2 s fragments
// at 8 Mbit/s; 1 sample: the one-frame chunks of low-latency streams).
std::vector<uint8_t> make_file(uint32_t samples)
{
  writer_t w;
  w.leaf("ftyp", 8);
  std::size_t const moov = w.open("moov");
  w.leaf("mvhd", 100);
  w.leaf("trak", 0);
  std::size_t const mvex = w.open("mvex");
  std::size_t const trex = w.open("trex");
  w.u32(0);
  w.u32(1);
  w.u32(1);
  w.u32(512);
  w.u32(0);
  w.u32(0);
  w.close(trex);
  w.close(mvex);
  w.close(moov);
  for(uint32_t sequence = 1; w.bytes_.size() < (100u << 20); ++sequence)
  {
    std::size_t const moof = w.open("moof");
    std::size_t box = w.open("mfhd");
    w.u32(0);
    w.u32(sequence);
    w.close(box);
    std::size_t const traf = w.open("traf");
    box = w.open("tfhd");
    w.u32(0x020000);
    w.u32(1);
    w.close(box);
    box = w.open("trun");
    w.u32(0x000301);
    w.u32(samples);
    w.u32(0);
    for(uint32_t i = 0; i != samples; ++i)
    {
      w.u32(512);
      w.u32(40000);
    }
    w.close(box);
    w.close(traf);
    w.close(moof);
    box = w.open("mdat");
    w.zeros(std::size_t(samples) * 40000);
    w.close(box);
  }
  return w.bytes_;
}

std::vector<uint8_t> const& file(int64_t samples)
{
  static std::vector<uint8_t> const large = make_file(50);
  static std::vector<uint8_t> const small = make_file(1);
  return samples == 1 ? small : large;
}

void BM_fragment_durations(benchmark::State& state)
{
  std::vector<uint8_t> const& bytes = file(state.range(0));
  box_reader const top(bytes.data(), bytes.size());
  moov_i const moov(*top.find(make_fourcc("moov")));
  for(auto _ : state)
  {
    uint64_t total = 0;
    for(auto it = top.begin(); it != top.end(); ++it)
    {
      box_reader::box_t const box = *it;
      if(box.type() == make_fourcc("moof"))
        total += moov.get_fragment_duration(moof_i(box), 1);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_fragment_durations)->Arg(50)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_chunk_stream(benchmark::State& state)
{
  std::vector<uint8_t> const& bytes = file(state.range(0));
  alignas(mp4_process_context_t) static unsigned char memory[sizeof(mp4_process_context_t)];
  mp4_process_context_t& context = *mp4_process_context_init(memory, nullptr);
  int64_t chunks = 0;
  for(auto _ : state)
  {
    // Filling the input and freeing its block are a copy and an unmapping
    // of their own; they are not what is measured. A second reference keeps
    // the block alive until the timing is paused again.
    state.PauseTiming();
    unique_buckets_ptr input = buckets_create();
    buckets_insert_tail(input.get(), bucket_t::heap_create(bytes.data(), bytes.size()));
    unique_buckets_ptr keep = buckets_clone(input.get());
    state.ResumeTiming();
    {
      mp4_chunk_stream_t stream(context, std::move(input));
      chunks = 0;
      while(unique_buckets_ptr chunk = stream.next())
        ++chunks;
    }
    state.PauseTiming();
    keep.reset();
    state.ResumeTiming();
  }
  mp4_process_context_exit(&context);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["chunks"] = static_cast<double>(chunks);
}
// Filling the input costs more than cutting it: a fixed count of rounds.
BENCHMARK(BM_chunk_stream)->Arg(50)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

// Reference: copying the same bytes once.
void BM_memcpy_reference(benchmark::State& state)
{
  std::vector<uint8_t> const& bytes = file(50);
  std::vector<uint8_t> target(bytes.size());
  for(auto _ : state)
  {
    std::memcpy(target.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_memcpy_reference)->Unit(benchmark::kMillisecond);

} // namespace
