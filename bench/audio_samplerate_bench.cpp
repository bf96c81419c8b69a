// Ten minutes of stereo 44.1 kHz audio converted to 48 kHz through the
// sample-rate converter of the audio chain, beside calling libsamplerate
// directly on the same upstream buffers (1024 frames each, as the AAC
// decoder hands them on) with the same converter type: the converter
// should cost little more than the library's own work (goal: at least 0.9
// of the direct calls' throughput).
//
// BM_samplerate_vs_direct times both in turn within each iteration, so
// that a neighbour's load on a shared core slows both alike; its "ratio"
// counter is the converter's throughput over the direct calls'.

#include "transcode/audio_samplerate_filter.h"
#include "transcode/samplerate_api.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

constexpr uint32_t input_rate = 44100;
constexpr uint32_t output_rate = 48000;
constexpr uint32_t channels = 2;
constexpr uint32_t frames_per_buffer = 1024;
constexpr uint32_t total_frames = 10 * 60 * input_rate;

// A 440 Hz and a 1 kHz sine.
std::vector<int16_t> const& ten_minutes()
{
  static std::vector<int16_t> const values = [] {
    std::vector<int16_t> pcm(std::size_t{total_frames} * channels);
    for(uint32_t i = 0; i != total_frames; ++i)
    {
      double const t = double(i) / input_rate;
      pcm[2 * std::size_t{i}] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * t));
      pcm[2 * std::size_t{i} + 1] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000 * t));
    }
    return pcm;
  }();
  return values;
}

// The upstream stage: the ten minutes in buffers of 1024 frames.
class pcm_source_t : public trov::audio::filter_t
{
public:
  trov::audio::buffer_t next() override
  {
    trov::audio::buffer_t buffer(channels);
    std::vector<int16_t> const& pcm = ten_minutes();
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

uint64_t through_converter()
{
  auto filter = trov::audio::make_samplerate_filter(
    std::make_shared<trov::audio::session_impl_t>(nullptr), std::make_unique<pcm_source_t>(),
    channels, output_rate, input_rate);
  uint64_t frames = 0;
  for(;;)
  {
    trov::audio::buffer_t const buffer = filter->next();
    if(buffer.num_samples_ == 0)
      return frames;
    benchmark::DoNotOptimize(buffer.data());
    frames += buffer.num_samples_;
  }
}

// The library called on each upstream buffer as it comes, then drained.
uint64_t through_library()
{
  trov::samplerate_api_t api;
  int error = 0;
  trov::src_state_t* state = api.src_new(trov::src_sinc_medium_quality, channels, &error);
  if(state == nullptr)
    throw std::runtime_error(api.src_strerror(error));
  std::vector<float> in(32768);
  std::vector<float> out(32768);
  std::vector<int16_t> pcm_out(32768);
  trov::src_data_t data{};
  data.src_ratio = double(output_rate) / input_rate;
  data.data_out = out.data();
  data.output_frames = 16384;
  pcm_source_t source;
  uint64_t frames = 0;
  for(bool end = false; !end;)
  {
    trov::audio::buffer_t buffer = source.next();
    end = buffer.num_samples_ == 0;
    api.src_short_to_float_array(buffer.data(), in.data(), static_cast<int>(buffer.size()));
    data.data_in = in.data();
    data.input_frames = buffer.num_samples_;
    data.end_of_input = end;
    do
    {
      if(api.src_process(state, &data) != 0)
        throw std::runtime_error("src_process");
      api.src_float_to_short_array(out.data(), pcm_out.data(),
                                   static_cast<int>(data.output_frames_gen * channels));
      benchmark::DoNotOptimize(pcm_out.data());
      frames += data.output_frames_gen;
      data.data_in += data.input_frames_used * channels;
      data.input_frames -= data.input_frames_used;
    } while(data.input_frames > 0 || (end && data.output_frames_gen > 0));
  }
  api.src_delete(state);
  return frames;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_samplerate_vs_direct(benchmark::State& state)
{
  ten_minutes();
  double converter_seconds = 0;
  double direct_seconds = 0;
  uint64_t converter_frames = 0;
  uint64_t direct_frames = 0;
  for(auto _ : state)
  {
    auto const direct_start = std::chrono::steady_clock::now();
    direct_frames = through_library();
    direct_seconds += seconds_since(direct_start);

    auto const converter_start = std::chrono::steady_clock::now();
    converter_frames = through_converter();
    double const converter = seconds_since(converter_start);
    converter_seconds += converter;
    state.SetIterationTime(converter);
  }
  double const input = double(state.iterations()) * total_frames;
  state.counters["output_frames"] = double(converter_frames);
  state.counters["direct_output_frames"] = double(direct_frames);
  state.counters["converter_Mframes_per_s"] = input / converter_seconds / 1e6;
  state.counters["direct_Mframes_per_s"] = input / direct_seconds / 1e6;
  state.counters["ratio"] = direct_seconds / converter_seconds;
}
BENCHMARK(BM_samplerate_vs_direct)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
