// A minute of stereo 48 kHz audio encoded to AAC LC at 128 kbit/s through
// the AAC encoder stage (over libquillon_aac, found beside this program),
// beside ffmpeg's own `aac` encoder on the same audio with the same
// settings, run as a process (one thread, output discarded). Goal: the
// stage at least 0.8 of ffmpeg's speed.
//
// BM_aac_encoder_vs_ffmpeg times both in turn within each iteration, so
// that a neighbour's load on a shared core slows both alike; its "ratio"
// counter is the stage's speed over ffmpeg's.

#include "codec/aac_util.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "transcode/audio_encoder_aac.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t rate = 48000;
constexpr uint32_t channels = 2;
constexpr uint32_t bitrate = 128000;
constexpr uint32_t frames_per_buffer = 1024;
constexpr uint32_t total_frames = 60 * rate;

// A 440 Hz tone with a slow 3 kHz sweep on top, so the encoder has more
// than one line to code.
std::vector<int16_t> const& one_minute()
{
  static std::vector<int16_t> const values = [] {
    std::vector<int16_t> pcm(std::size_t{total_frames} * channels);
    for(uint32_t i = 0; i != total_frames; ++i)
    {
      double const t = double(i) / rate;
      double const sweep = std::sin(2 * M_PI * (1000 + 2000 * t / 60) * t);
      pcm[2 * std::size_t{i}] =
        static_cast<int16_t>(9000 * std::sin(2 * M_PI * 440 * t) + 3000 * sweep);
      pcm[2 * std::size_t{i} + 1] =
        static_cast<int16_t>(9000 * std::sin(2 * M_PI * 660 * t) - 3000 * sweep);
    }
    return pcm;
  }();
  return values;
}

// The same minute as raw s16le for ffmpeg, written once.
std::string const& raw_file()
{
  static std::string const path = [] {
    std::string const file = std::string(QUILLON_BENCH_DATA_DIR) + "/aac_bench_48k.s16le";
    std::vector<int16_t> const& pcm = one_minute();
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<char const*>(pcm.data()),
              static_cast<std::streamsize>(pcm.size() * sizeof(int16_t)));
    return file;
  }();
  return path;
}

// The upstream stage: the minute in buffers of 1024 frames, as the AAC
// decoder hands them on.
class pcm_source_t : public trov::audio::filter_t
{
public:
  trov::audio::buffer_t next() override
  {
    trov::audio::buffer_t buffer(channels);
    std::vector<int16_t> const& pcm = one_minute();
    uint32_t const frames = std::min(frames_per_buffer, total_frames - at_);
    std::copy_n(pcm.begin() + std::size_t{at_} * channels, std::size_t{frames} * channels,
                buffer.append_pos());
    buffer.num_samples_ = frames;
    at_ += frames;
    return buffer;
  }

private:
  uint32_t at_ = 0;
};

trov::audio_sample_entry_t target_entry()
{
  trov::audio_sample_entry_t entry(trov::fourcc::mp4a);
  entry.codec_config_ = trov::write_audio_specific_config(
    trov::audio_specific_config_t(2, rate, channels));
  entry.channel_count_ = channels;
  entry.samplerate_ = rate;
  entry.avg_bitrate_ = bitrate;
  return entry;
}

uint64_t through_stage()
{
  auto encoder = trov::audio::create_aac_encoder(
    std::make_shared<trov::audio::session_impl_t>(nullptr), std::make_unique<pcm_source_t>(),
    target_entry());
  uint64_t bytes = 0;
  while(auto sample = encoder->next_sample())
    bytes += buckets_size(sample->data());
  return bytes;
}

bool through_ffmpeg()
{
  std::string const command =
    "ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 -f s16le -ar 48000 -ac 2 -i " +
    raw_file() + " -c:a aac -b:a 128k -f adts /dev/null";
  return std::system(command.c_str()) == 0;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_aac_encoder_vs_ffmpeg(benchmark::State& state)
{
  raw_file();
  double stage_seconds = 0;
  double ffmpeg_seconds = 0;
  uint64_t bytes = 0;
  for(auto _ : state)
  {
    auto const ffmpeg_start = std::chrono::steady_clock::now();
    if(!through_ffmpeg())
    {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    ffmpeg_seconds += seconds_since(ffmpeg_start);

    auto const stage_start = std::chrono::steady_clock::now();
    bytes = through_stage();
    double const stage = seconds_since(stage_start);
    stage_seconds += stage;
    state.SetIterationTime(stage);
  }
  double const audio_seconds = double(state.iterations()) * total_frames / rate;
  state.counters["output_bytes"] = double(bytes);
  state.counters["stage_x_realtime"] = audio_seconds / stage_seconds;
  state.counters["ffmpeg_x_realtime"] = audio_seconds / ffmpeg_seconds;
  state.counters["ratio"] = ffmpeg_seconds / stage_seconds;
}
BENCHMARK(BM_aac_encoder_vs_ffmpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
