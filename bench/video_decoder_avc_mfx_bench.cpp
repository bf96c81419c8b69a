// Decoding the GOP around a time, the first step of a thumbnail: the AVC
// decoder stage over the software media runtime pulls frames from the sync
// sample before 3.5 s of a 1080p x264 file (B-frames, a sync sample every
// 2 s) until the frame at 3.5 s, a session and decoder made afresh each
// time. Beside it, in the same run, ffmpeg seeking to the same time and
// decoding one frame (to nothing, and to a JPEG: the whole thumbnail as one
// command, process start included), with its own threads and with one
// thread as the runtime decodes. The file is made once into the build
// folder.

#include "bench_media.h"

#include "core/mp4_uri.h"
#include "input/mp4_sample_source.h"
#include "io/output_bucket.h"
#include "io/output_buckets.h"
#include "io/process_context_life.h"
#include "mp4/load/mp4_load_moov.h"
#include "mp4/load/mp4_scanner.h"
#include "transcode/mfx_session.h"
#include "transcode/video_decoder_avc_mfx.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// The thumbnail's time, as ffmpeg's -ss takes it and in 1/1000 s.
char const thumbnail_time[] = "3.5";
constexpr uint64_t thumbnail_ms = 3500;

std::string const& source_path()
{
  static std::string const path = trov_bench::made_media_file(
    "testsrc2_1080p_gop2s.mp4",
    "-f lavfi -i testsrc2=size=1920x1080:rate=25 -t 6 -pix_fmt yuv420p -c:v libx264 "
    "-preset veryfast -g 50 -bf 2");
  return path;
}

std::vector<uint8_t> const& source_bytes()
{
  static std::vector<uint8_t> const bytes = [] {
    std::ifstream in(source_path(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
  }();
  return bytes;
}

mp4_process_context_t& bench_context()
{
  alignas(mp4_process_context_t) static unsigned char memory[sizeof(mp4_process_context_t)];
  static mp4_process_context_t* const context = mp4_process_context_init(memory, nullptr);
  return *context;
}

// The video track's samples from the last sync sample at or before `t`
// (media timescale) to the end of its GOP.
trov::unique_sample_source_ptr gop_source(uint64_t t_ms)
{
  std::vector<uint8_t> const& bytes = source_bytes();
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  buckets_insert_tail(buckets.get(), bucket_heap_create(bytes.data(), bytes.size()));
  trov::mp4_scanner_t const scanner(bench_context(), std::move(buckets));
  trov::sample_table_t table =
    trov::load_track_samples(bench_context(), scanner, 1, trov::url_t(), {0, UINT64_MAX});
  uint64_t const t = t_ms * table.trak_.mdia_.mdhd_.timescale_ / 1000;
  trov::fragment_samples_t& samples = table.fragment_samples_;
  auto first = samples.begin();
  for(auto it = samples.begin(); it != samples.end() && it->dts_ <= t; ++it)
  {
    if(trov::is_sync_sample(*it))
      first = it;
  }
  auto last = first + 1;
  while(last != samples.end() && !trov::is_sync_sample(*last))
    ++last;
  samples.keep_range(first, last);
  return trov::create_fragment_samples_source_from_sample_table(std::move(table));
}

void BM_mfx_avc_decoder_gop_to_time_1080p(benchmark::State& state)
{
  source_bytes();
  bench_context().log_level_ = trov::log_level_error;
  uint64_t decoded = 0;
  for(auto _ : state)
  {
    auto session = std::make_shared<trov::mfx_session_impl_t>(&bench_context(), 1);
    trov::video::frame_source_ptr decoder =
      trov::video::create_mfx_avc1_decoder(session, gop_source(thumbnail_ms));
    decoded = 0;
    for(trov::video::frame_t frame = (*decoder)(); !frame.empty(); frame = (*decoder)())
    {
      ++decoded;
      if(frame.pts_ * 1000 >= thumbnail_ms * frame.timescale_)
        break;
    }
    benchmark::DoNotOptimize(decoded);
  }
  state.counters["frames_decoded"] = double(decoded);
}
BENCHMARK(BM_mfx_avc_decoder_gop_to_time_1080p)->Unit(benchmark::kMillisecond);

void run_ffmpeg(benchmark::State& state, std::string const& options, std::string const& output)
{
  std::string const command = std::string("ffmpeg -nostdin -hide_banner -loglevel error -y ") +
                              options + " -ss " + thumbnail_time + " -i '" + source_path() +
                              "' -frames:v 1 " + output;
  for(auto _ : state)
    if(std::system(command.c_str()) != 0)
    {
      state.SkipWithError("ffmpeg failed");
      break;
    }
}

void BM_ffmpeg_decode_to_time_1080p(benchmark::State& state)
{
  run_ffmpeg(state, "", "-f null -");
}
BENCHMARK(BM_ffmpeg_decode_to_time_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ffmpeg_decode_to_time_1080p_one_thread(benchmark::State& state)
{
  run_ffmpeg(state, "-threads 1", "-f null -");
}
BENCHMARK(BM_ffmpeg_decode_to_time_1080p_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ffmpeg_thumbnail_jpeg_1080p(benchmark::State& state)
{
  run_ffmpeg(state, "", "'" + std::string(QUILLON_BENCH_DATA_DIR) + "/ffmpeg_thumbnail_1080p.jpg'");
}
BENCHMARK(BM_ffmpeg_thumbnail_jpeg_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
