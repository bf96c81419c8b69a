// Walking every box of a 100 MB fragmented MP4 held in memory, recursively
// into the containers, against memchr and memcpy over the same bytes: the
// walk must stay a header read per box, independent of the payload bytes.
#include "mp4/mp4_box_reader.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace trov;

namespace {

class writer_t
{
public:
  void u8(uint32_t v) { bytes_.push_back(static_cast<uint8_t>(v)); }
  void u32(uint32_t v)
  {
    for(int shift = 24; shift >= 0; shift -= 8)
      u8(v >> shift);
  }
  void u64(uint64_t v)
  {
    u32(static_cast<uint32_t>(v >> 32));
    u32(static_cast<uint32_t>(v));
  }
  void fourcc(char const* t) { bytes_.insert(bytes_.end(), t, t + 4); }
  void zeros(std::size_t n) { bytes_.insert(bytes_.end(), n, 0); }

  // Opens a box; close() writes its size.
  std::size_t open(char const* type)
  {
    std::size_t const start = bytes_.size();
    u32(0);
    fourcc(type);
    return start;
  }
  void close(std::size_t start)
  {
    uint32_t const size = static_cast<uint32_t>(bytes_.size() - start);
    for(int i = 0; i != 4; ++i)
      bytes_[start + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  }

  std::vector<uint8_t> bytes_;
};

// A fragmented file: ftyp, a moov with one video track and its mvex, then
// moof/mdat pairs of `samples` samples of 40 KB each until the file holds
// 100 MB. 50 samples make 2 MB fragments (2 s at 8 Mbit/s); 1 sample makes
// the one-frame chunks of low-latency streams, with 50 times more boxes.
std::vector<uint8_t> make_fragmented_file(uint32_t samples)
{
  {
    writer_t w;
    std::size_t box = w.open("ftyp");
    w.fourcc("iso6");
    w.u32(0);
    w.fourcc("iso6");
    w.fourcc("cmfc");
    w.close(box);

    std::size_t const moov = w.open("moov");
    box = w.open("mvhd");
    w.zeros(100);
    w.close(box);
    std::size_t const trak = w.open("trak");
    box = w.open("tkhd");
    w.zeros(84);
    w.close(box);
    std::size_t const mdia = w.open("mdia");
    box = w.open("mdhd");
    w.zeros(24);
    w.close(box);
    box = w.open("hdlr");
    w.zeros(8);
    w.fourcc("vide");
    w.zeros(13);
    w.close(box);
    std::size_t const minf = w.open("minf");
    box = w.open("vmhd");
    w.zeros(12);
    w.close(box);
    std::size_t const stbl = w.open("stbl");
    for(char const* t : {"stsd", "stts", "stsc", "stsz", "stco"})
    {
      box = w.open(t);
      w.zeros(8);
      w.close(box);
    }
    w.close(stbl);
    w.close(minf);
    w.close(mdia);
    w.close(trak);
    std::size_t const mvex = w.open("mvex");
    box = w.open("trex");
    w.zeros(24);
    w.close(box);
    w.close(mvex);
    w.close(moov);

    constexpr uint32_t sample_size = 40000;
    std::size_t const total = 100u << 20;
    for(uint32_t sequence = 1; w.bytes_.size() < total; ++sequence)
    {
      std::size_t const moof = w.open("moof");
      box = w.open("mfhd");
      w.u32(0);
      w.u32(sequence);
      w.close(box);
      std::size_t const traf = w.open("traf");
      box = w.open("tfhd");
      w.u32(0x020000);
      w.u32(1);
      w.close(box);
      box = w.open("tfdt");
      w.u32(0x01000000);
      w.u64(uint64_t(sequence) * samples * 512);
      w.close(box);
      box = w.open("trun");
      w.u32(0x000301);
      w.u32(samples);
      w.u32(0);
      for(uint32_t i = 0; i != samples; ++i)
      {
        w.u32(512);
        w.u32(sample_size);
      }
      w.close(box);
      w.close(traf);
      w.close(moof);
      box = w.open("mdat");
      w.zeros(std::size_t(samples) * sample_size);
      w.close(box);
    }
    return w.bytes_;
  }
}

std::vector<uint8_t> const& fragmented_file(uint32_t samples)
{
  static std::vector<uint8_t> const large = make_fragmented_file(50);
  static std::vector<uint8_t> const small = make_fragmented_file(1);
  return samples == 1 ? small : large;
}

constexpr uint32_t containers[] = {
  make_fourcc("moov"), make_fourcc("trak"), make_fourcc("mdia"),
  make_fourcc("minf"), make_fourcc("stbl"), make_fourcc("mvex"),
  make_fourcc("moof"), make_fourcc("traf")};

bool is_container(uint32_t type)
{
  for(uint32_t c : containers)
    if(c == type)
      return true;
  return false;
}

// Counts every box of the range and of the containers inside it.
uint64_t walk(box_reader const& reader)
{
  uint64_t boxes = 0;
  for(auto it = reader.begin(); it != reader.end(); ++it)
  {
    box_reader::box_t const box = *it;
    ++boxes;
    if(is_container(box.type()))
      boxes += walk(box_reader(box));
  }
  return boxes;
}

void BM_box_reader_walk(benchmark::State& state)
{
  std::vector<uint8_t> const& file = fragmented_file(static_cast<uint32_t>(state.range(0)));
  uint64_t boxes = 0;
  for(auto _ : state)
  {
    boxes = walk(box_reader(file.data(), file.size()));
    benchmark::DoNotOptimize(boxes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
  state.counters["boxes"] = static_cast<double>(boxes);
  state.counters["boxes_per_second"] = benchmark::Counter(
    static_cast<double>(boxes) * static_cast<double>(state.iterations()),
    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_box_reader_walk)->Arg(50)->Arg(1)->Unit(benchmark::kMicrosecond);

// Reference: one pass of memchr over the same bytes (the one-frame file).
void BM_memchr_reference(benchmark::State& state)
{
  std::vector<uint8_t> const& file = fragmented_file(1);
  // Searching on after each hit reads every byte, whatever the file holds.
  uint8_t const* const end = file.data() + file.size();
  for(auto _ : state)
  {
    uint64_t hits = 0;
    for(uint8_t const* p = file.data();; ++p, ++hits)
    {
      p = static_cast<uint8_t const*>(std::memchr(p, 0xa5, static_cast<std::size_t>(end - p)));
      if(p == nullptr)
        break;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_memchr_reference)->Unit(benchmark::kMillisecond);

// Reference: copying the same bytes once.
void BM_memcpy_reference(benchmark::State& state)
{
  std::vector<uint8_t> const& file = fragmented_file(1);
  std::vector<uint8_t> copy(file.size());
  for(auto _ : state)
  {
    std::memcpy(copy.data(), file.data(), file.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_memcpy_reference)->Unit(benchmark::kMillisecond);

} // namespace
