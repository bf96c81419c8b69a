#ifndef QUILLON_BENCH_BENCH_MEDIA_H
#define QUILLON_BENCH_BENCH_MEDIA_H

// Media a benchmark makes once with ffmpeg and keeps in the build folder.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <fstream>
#include <stdexcept>
#include <string>

namespace trov_bench {

/// The path of `name` in the build folder, made with `ffmpeg <arguments>
/// <output>` when missing. ffmpeg writes beside it under another name that
/// is then renamed: an interrupted run leaves no half-made file to use.
inline std::string made_media_file(std::string const& name, std::string const& arguments)
{
  std::string const path = std::string(QUILLON_BENCH_DATA_DIR) + "/" + name;
  if(std::ifstream(path))
    return path;
  std::string::size_type const dot = name.rfind('.');
  std::string const made =
    path + ".part" + (dot == std::string::npos ? std::string() : name.substr(dot));
  std::string const command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments +
                              " '" + made + "' && mv '" + made + "' '" + path + "'";
  if(std::system(command.c_str()) != 0)
    throw std::runtime_error("ffmpeg could not make " + path);
  return path;
}

/// Runs the benchmark's loop as `memcpy` of `bytes` bytes: the physical
/// reference a benchmark of the same bytes is set beside. Returns the rate
/// in bytes per second.
inline double run_memcpy(benchmark::State& state, std::size_t bytes)
{
  std::vector<uint8_t> const from(bytes, 0x5a);
  std::vector<uint8_t> to(bytes);
  auto const start = std::chrono::steady_clock::now();
  for(auto _ : state)
  {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  double const seconds =
    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
  return double(state.iterations() * bytes) / seconds;
}

} // namespace trov_bench

#endif
