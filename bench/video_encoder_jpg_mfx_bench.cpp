// Encoding one 1080p picture to JPEG, the last step of a thumbnail: the
// encoder stage over the software media runtime (a session, a fresh
// encoder, one baseline 4:2:0 picture at quality 90), beside ffmpeg
// encoding the same raw NV12 picture to JPEG as one command in the same
// run (its process start included, as a thumbnail made by running ffmpeg
// pays it). The picture is ffmpeg's testsrc2 pattern, made once into the
// build folder.

#include "bench_media.h"

#include "core/mp4_process_context.h"
#include "io/output_buckets.h"
#include "transcode/mfx_session.h"
#include "transcode/video_encoder_jpg_mfx.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t width = 1920;
constexpr uint32_t height = 1080;

std::string const& picture_path()
{
  static std::string const path = trov_bench::made_media_file(
    "testsrc2_1080p.nv12",
    "-f lavfi -i testsrc2=size=1920x1080 -frames:v 1 -pix_fmt nv12 -f rawvideo");
  return path;
}

std::vector<uint8_t> const& picture()
{
  static std::vector<uint8_t> const bytes = [] {
    std::ifstream in(picture_path(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
  }();
  return bytes;
}

void BM_mfx_jpeg_encoder_1080p(benchmark::State& state)
{
  std::vector<uint8_t> const& bytes = picture();
  mp4_process_context_t context{};
  context.log_level_ = trov::log_level_error;
  uint64_t picture_size = 0;
  for(auto _ : state)
  {
    auto session = std::make_shared<trov::mfx_session_impl_t>(&context, 1);
    std::deque<trov::video::frame_t> frames;
    frames.emplace_back(width, height, 0, 90000, bytes, true);
    frames.emplace_back(3600, 90000);
    auto encoder = trov::video::create_mfx_jpeg_encoder(
      session, trov::video::create_frame_queue(std::move(frames)), width, height,
      { 1, 1 }, 90);
    trov::optional_full_sample_t sample = encoder->next_sample();
    picture_size = buckets_size(sample->data());
    benchmark::DoNotOptimize(picture_size);
  }
  state.counters["picture_bytes"] = double(picture_size);
}
BENCHMARK(BM_mfx_jpeg_encoder_1080p)->Unit(benchmark::kMillisecond);

void BM_ffmpeg_jpeg_1080p(benchmark::State& state)
{
  std::string const out = std::string(QUILLON_BENCH_DATA_DIR) + "/ffmpeg_1080p.jpg";
  std::string const command =
    "ffmpeg -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt nv12"
    " -s 1920x1080 -i '" + picture_path() + "' -frames:v 1 '" + out + "'";
  for(auto _ : state)
    if(std::system(command.c_str()) != 0)
    {
      state.SkipWithError("ffmpeg failed");
      break;
    }
}
BENCHMARK(BM_ffmpeg_jpeg_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
