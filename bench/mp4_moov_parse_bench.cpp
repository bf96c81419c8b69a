// Building the movie model (every trak with its sample descriptions) from
// the moov of a 2-hour progressive MP4, against a plain memcpy of the same
// box bytes. The file is made once by ffmpeg into the build directory:
// 64x36 video at 25 fps (x264, ultrafast) and a sine audio track (AAC).
// The model reads headers and sample descriptions only; the sample tables
// (most of a moov's bytes) are left to the sample loaders, so the rate per
// moov byte is far above memcpy's and must stay so.
#include "mp4/model/mp4_movie.h"
#include "mp4/mp4_views_movie.h"

#include "bench_media.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

using namespace trov;

namespace {

char const* const media_name = "mp4_moov_parse_bench_2h.mp4";

std::vector<uint8_t> read_file(std::string const& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                              std::istreambuf_iterator<char>());
}

// The moov box of the 2-hour file, made on first use.
std::vector<uint8_t> const& moov_bytes()
{
  static std::vector<uint8_t> const moov = [] {
    std::string const media_path = trov_bench::made_media_file(
      media_name, "-f lavfi -i testsrc=size=64x36:rate=25 "
                  "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 7200 "
                  "-c:v libx264 -preset ultrafast -c:a aac -b:a 32k");
    std::vector<uint8_t> const file = read_file(media_path);
    box_reader const top(file.data(), file.size());
    auto const moov = top.find(make_fourcc("moov"));
    if(moov == top.end())
      throw std::runtime_error("no moov in " + media_path);
    box_reader::box_t const box = *moov;
    return std::vector<uint8_t>(box.data(), box.data() + box.size());
  }();
  return moov;
}

void BM_moov_to_model(benchmark::State& state)
{
  std::vector<uint8_t> const& moov = moov_bytes();
  box_reader::box_t const box(moov.data(), moov.size());
  for(auto _ : state)
  {
    moov_t model(0);
    for(box_reader::box_t const child : box_reader(box))
    {
      if(child.type() == make_fourcc("trak"))
        model.traks_.emplace_back(trak_i(child));
    }
    benchmark::DoNotOptimize(model.traks_.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * moov.size()));
  state.counters["moov_bytes"] = static_cast<double>(moov.size());
}
BENCHMARK(BM_moov_to_model)->Unit(benchmark::kMillisecond);

// Reference: copying the same bytes once.
void BM_memcpy_reference(benchmark::State& state)
{
  std::vector<uint8_t> const& moov = moov_bytes();
  std::vector<uint8_t> copy(moov.size());
  for(auto _ : state)
  {
    std::memcpy(copy.data(), moov.data(), moov.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * moov.size()));
}
BENCHMARK(BM_memcpy_reference)->Unit(benchmark::kMillisecond);

} // namespace
