// Building the chunk of a 4-second fragment (100 video samples at 25 fps,
// about 1.8 MB of a stored file) and writing it: the moof is sized and
// written into a heap block, the mdat payload moves as file links and no
// sample byte is touched. Beside it, the memcpy of the fragment's bytes,
// which is what the chunk would cost if the payload were copied.
#include "mp4/load/mp4_fragment_builder.h"

#include "core/mp4_read.h"
#include "core/mp4_uri.h"
#include "io/mp4_handler_io.h"
#include "io/mp4_handler_io_file.h"
#include "mp4/entry/mp4_sample_entry.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr uint32_t samples_per_fragment = 100;

// Sizes as an H.264 encoder gives them: a large key frame, then smaller
// frames that vary.
uint32_t sample_size(uint32_t i)
{
  return i % 25 == 0 ? 60000 : 16000 + (i * 7919) % 4000;
}

// The stored media: the fragment's bytes in a file under /tmp and in memory.
class bench_file_t
{
public:
  bench_file_t()
  {
    char pattern[] = "/tmp/quillon-bench-XXXXXX";
    if(::mkdtemp(pattern) == nullptr)
      std::abort();
    dir_ = pattern;
    path_ = dir_ + "/media.bin";
    uint64_t size = 0;
    for(uint32_t i = 0; i != samples_per_fragment; ++i)
      size += sample_size(i);
    bytes_.resize(size);
    for(std::size_t i = 0; i != bytes_.size(); ++i)
      bytes_[i] = static_cast<uint8_t>(i * 31);
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if(file == nullptr ||
       std::fwrite(bytes_.data(), 1, bytes_.size(), file) != bytes_.size() ||
       std::fclose(file) != 0)
      std::abort();
    handler_ = create_handler_io_file(nullptr, trov::create_url_from_path(path_),
                                      trov::io_mode_read);
  }

  ~bench_file_t()
  {
    handler_.reset();
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }

  std::vector<uint8_t> const& bytes() const { return bytes_; }
  trov_handler_io_t* handler() const { return handler_.get(); }

private:
  std::string dir_;
  std::string path_;
  std::vector<uint8_t> bytes_;
  std::unique_ptr<trov_handler_io_t> handler_;
};

bench_file_t& bench_file()
{
  static bench_file_t file;
  return file;
}

trov::trak_t video_trak()
{
  trov::trak_t trak(0, trov::make_fourcc("vide"));
  trak.tkhd_.track_id_ = 1;
  trak.mdia_.mdhd_.timescale_ = 12800;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    std::make_shared<trov::video_sample_entry_t>(trov::make_fourcc("avc1")));
  return trak;
}

// The samples as a reader hands them over: records, and one file link per
// sample over the stored bytes.
trov::fragment_samples_t fragment_samples(trov_handler_io_t* handler)
{
  trov::fragment_samples_t::samples_t samples(samples_per_fragment);
  trov::unique_buckets_ptr data = trov::buckets_create();
  uint64_t pos = 0;
  for(uint32_t i = 0; i != samples_per_fragment; ++i)
  {
    trov::sample_t& s = samples[i];
    s.dts_ = uint64_t(i) * 512;
    s.duration_ = 512;
    s.cto_ = static_cast<int32_t>((i % 3) * 512);
    s.sample_description_index_ = 1;
    s.pos_ = pos;
    s.size_ = sample_size(i);
    s.flags_ = i % 25 == 0 ? 0x02000000 : 0x01010000;
    buckets_insert_tail(data.get(), bucket_t::file_create(handler, pos, s.size_));
    pos += s.size_;
  }
  return trov::fragment_samples_t(0, std::move(samples), std::move(data),
                                  trov::buckets_create());
}

trov::ftyp_t cmaf_brands()
{
  trov::ftyp_t ftyp;
  ftyp.set_major_brand(trov::make_fourcc("iso6"), 0);
  ftyp.add_compatible_brand(trov::make_fourcc("cmfc"));
  return ftyp;
}

// The bytes of the written chunk that were copied into heap links: the
// boxes' headers, never the payload.
uint64_t heap_bytes(buckets_t* buckets)
{
  uint64_t heap = 0;
  for(bucket_t* b = bucket_next(buckets->head_); b != buckets->head_; b = bucket_next(b))
    if(b->kind() == trov::bucket_kind_heap)
      heap += bucket_size(b);
  return heap;
}

void BM_prepare_samples(benchmark::State& state)
{
  bench_file_t& file = bench_file();
  for(auto _ : state)
  {
    trov::fragment_samples_t samples = fragment_samples(file.handler());
    benchmark::DoNotOptimize(samples.samples_.data());
  }
}

void BM_create_and_write_chunk(benchmark::State& state)
{
  bench_file_t& file = bench_file();
  trov::trak_t const trak = video_trak();
  trov::ftyp_t const brands = cmaf_brands();
  uint64_t written = 0;
  uint64_t heap = 0;
  for(auto _ : state)
  {
    trov::fragment_samples_t samples = fragment_samples(file.handler());
    trov::unique_buckets_ptr out = trov::buckets_create();
    trov::bucket_writer writer(out.get(), 0);
    trov::write_chunk(trov::create_chunk(brands, trak, std::move(samples)), brands, writer);
    written = writer.written();
    heap = heap_bytes(out.get());
    benchmark::DoNotOptimize(out.get());
  }
  if(heap >= 4096 || written < file.bytes().size())
    state.SkipWithError("sample bytes were copied");
  state.counters["chunk_bytes"] = static_cast<double>(written);
  state.counters["heap_bytes"] = static_cast<double>(heap);
}

void BM_memcpy_fragment(benchmark::State& state)
{
  bench_file_t& file = bench_file();
  std::vector<uint8_t> destination(file.bytes().size(), 1);
  for(auto _ : state)
  {
    std::memcpy(destination.data(), file.bytes().data(), file.bytes().size());
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.bytes().size()));
}

} // namespace

BENCHMARK(BM_prepare_samples)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_create_and_write_chunk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_memcpy_fragment)->Unit(benchmark::kMicrosecond);
