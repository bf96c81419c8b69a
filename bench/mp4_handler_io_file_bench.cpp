// Reading a stored file as a bucket chain through each file handler and
// flattening it, beside memcpy of the same bytes (the physical limit: every
// path ends in one copy of the file's bytes into the flattened block).

#include "core/mp4_uri.h"
#include "io/mp4_handler_io.h"
#include "io/mp4_handler_io_file.h"
#include "io/output_buckets.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr uint64_t file_size = uint64_t(64) << 20;
// Links as a packager makes them: one per sample run, here 1 MiB each.
constexpr uint64_t link_size = uint64_t(1) << 20;

// A 64 MiB file of random bytes in a fresh directory under /tmp, and the
// same bytes in memory; removed when the program ends.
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

    bytes_.resize(file_size);
    std::mt19937_64 generator(1);
    for(std::size_t i = 0; i < bytes_.size(); i += 8)
    {
      uint64_t const value = generator();
      std::memcpy(&bytes_[i], &value, 8);
    }
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if(file == nullptr ||
       std::fwrite(bytes_.data(), 1, bytes_.size(), file) != bytes_.size() ||
       std::fclose(file) != 0)
      std::abort();
    url_ = trov::create_url_from_path(path_);
  }

  ~bench_file_t()
  {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }

  std::vector<uint8_t> const& bytes() const { return bytes_; }
  trov::url_t const& url() const { return url_; }

private:
  std::string dir_;
  std::string path_;
  std::vector<uint8_t> bytes_;
  trov::url_t url_;
};

bench_file_t& bench_file()
{
  static bench_file_t file;
  return file;
}

using create_fn = std::unique_ptr<trov_handler_io_t> (*)(
  mp4_process_context_t*, trov::url_t const&, uint32_t);

void read_as_chain(benchmark::State& state, create_fn create)
{
  bench_file_t& file = bench_file();
  for(auto _ : state)
  {
    std::unique_ptr<trov_handler_io_t> handler =
      create(nullptr, file.url(), trov::io_mode_read);
    trov::unique_buckets_ptr buckets = trov::buckets_create();
    for(uint64_t offset = 0; offset != file_size; offset += link_size)
      buckets_insert_tail(buckets.get(),
                          bucket_t::file_create(handler.get(), offset, link_size));
    uint8_t const* data = trov::buckets_flatten(buckets.get());
    benchmark::DoNotOptimize(data);
    if(data == nullptr || data[file_size - 1] != file.bytes()[file_size - 1])
      state.SkipWithError("flattened bytes differ");
    // The chain goes before the handler it refers to.
    buckets.reset();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_size));
}

void BM_memcpy(benchmark::State& state)
{
  bench_file_t& file = bench_file();
  std::vector<uint8_t> destination(file_size, 1);
  for(auto _ : state)
  {
    std::memcpy(destination.data(), file.bytes().data(), file_size);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_size));
}

// The same copy into a block allocated per run, as flattening does: this
// adds the cost of the system handing out fresh pages.
void BM_memcpy_fresh_block(benchmark::State& state)
{
  bench_file_t& file = bench_file();
  for(auto _ : state)
  {
    std::unique_ptr<uint8_t[]> destination(new uint8_t[file_size]);
    std::memcpy(destination.get(), file.bytes().data(), file_size);
    benchmark::DoNotOptimize(destination.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_size));
}

void BM_chain_mmap_handler(benchmark::State& state)
{
  read_as_chain(state, &create_handler_io_file);
}

void BM_chain_read_handler(benchmark::State& state)
{
  read_as_chain(state, &create_handler_io_file_posix);
}

} // namespace

BENCHMARK(BM_memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memcpy_fresh_block)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_chain_mmap_handler)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_chain_read_handler)->Unit(benchmark::kMillisecond);
