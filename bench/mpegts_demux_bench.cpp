// Transport-stream inputs, which are read whole for every request.
//
// Demultiplexing a 10-minute stream (320x180 H.264 at 25 fps, AAC) into
// sample tables, in MB/s of input beside a memcpy of as many bytes.
//
// And one 4-second HLS segment (video leading, the audio muxed in) opened
// as a segment request opens it, from a 1-minute and a 10-minute stream of
// the same making. The first request for a stream demultiplexes it whole
// for each track it serves (the figure above) and the process's cache
// keeps the tracks; what is timed is the steady state after it, whose cost
// should hardly grow with the length of the stream. The server manifest,
// which reads the stream too, is loaded outside the timing and reported as
// its own counter.
//
// The files are made by ffmpeg once into the build directory.
#include "input/ism_add_readers.h"
#include "input/open_fragments.h"
#include "input/output_track.h"
#include "io/output_buckets_file.h"
#include "io/process_context_life.h"
#include "manifest/ism.h"
#include "manifest/ism_input.h"
#include "manifest/load_server_manifest.h"

#include "bench_media.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace trov;

namespace {

// The stream of `seconds` of media, made when missing: a key frame every
// 4 s, so that each HLS segment is one group of pictures.
std::string ts_media_file(uint32_t seconds)
{
  return trov_bench::made_media_file(
    "mpegts_demux_bench_" + std::to_string(seconds) + ".ts",
    "-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
    "-t " + std::to_string(seconds) +
      " -c:v libx264 -preset ultrafast -g 100 -keyint_min 100 -sc_threshold 0 -pix_fmt yuv420p "
      "-c:a aac -b:a 64k -f mpegts");
}

uint64_t file_size(std::string const& path)
{
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return uint64_t(in.tellg());
}

struct ts_context_t
{
  ts_context_t() : context(*mp4_process_context_init(memory, nullptr)) {}
  ~ts_context_t() { mp4_process_context_exit(&context); }

  alignas(mp4_process_context_t) unsigned char memory[sizeof(mp4_process_context_t)];
  mp4_process_context_t& context;
};

uint64_t demuxed_bytes = 0;
double demux_bytes_per_second = 0;

void BM_demux_ts_10min(benchmark::State& state)
{
  std::string const path = ts_media_file(600);
  demuxed_bytes = file_size(path);
  url_t const url = create_url_from_path(path);
  ism_input_t const all(smil_attributes_t{url});
  double seconds = 0;
  std::size_t samples = 0;
  for(auto _ : state)
  {
    ts_context_t request;
    auto const start = std::chrono::steady_clock::now();
    auto const tables = load_samples_ts(
      request.context, buckets_file_create(&request.context, url, 0, UINT64_MAX), all);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    samples = 0;
    for(auto const& table : tables)
      samples += table->fragment_samples_.size();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * demuxed_bytes));
  demux_bytes_per_second = double(state.iterations() * demuxed_bytes) / seconds;
  state.counters["input_MB"] = double(demuxed_bytes) / 1e6;
  state.counters["samples"] = double(samples);
}
BENCHMARK(BM_demux_ts_10min)->Unit(benchmark::kMillisecond)->UseRealTime();

// memcpy of as many bytes as the demultiplexer read.
void BM_memcpy_same_bytes(benchmark::State& state)
{
  if(demuxed_bytes == 0)
  {
    state.SkipWithError("run BM_demux_ts_10min first");
    return;
  }
  double const memcpy_bytes_per_second = trov_bench::run_memcpy(state, demuxed_bytes);
  // How many times slower demultiplexing is than copying the same bytes.
  state.counters["memcpy_vs_demux"] = memcpy_bytes_per_second / demux_bytes_per_second;
}
BENCHMARK(BM_memcpy_same_bytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The server manifest of the stream, loaded as a request loads it.
ism_t load_ts_manifest(std::string const& path)
{
  static bool const registered = (register_input_readers(), true);
  (void)registered;
  ts_context_t request;
  ism_t ism(create_url_from_path(path));
  load_server_manifest(request.context, ism, {ism_input_t(smil_attributes_t(ism.url_))});
  return ism;
}

output_tracks_t hls_tracks(ism_t const& ism)
{
  output_tracks_t tracks;
  for(smil_switch_t const& record : ism.tracks_)
  {
    auto track = std::make_unique<output_track_t>(playout_format_hls, record);
    if(record.trak_.mdia_.hdlr_.is_video())
      tracks.insert(tracks.begin(), std::move(track));
    else
      tracks.push_back(std::move(track));
  }
  return tracks;
}

std::map<uint32_t, double> ts_segment_seconds;

// The segment in the middle of the stream, each time in a context of its
// own over a copy of the server manifest.
void BM_hls_segment_of_ts(benchmark::State& state)
{
  uint32_t const seconds = uint32_t(state.range(0));
  std::string const path = ts_media_file(seconds);
  uint64_t const index = seconds / 4 / 2;
  auto const manifest_start = std::chrono::steady_clock::now();
  ism_t const manifest = load_ts_manifest(path);
  double const manifest_seconds =
    std::chrono::duration<double>(std::chrono::steady_clock::now() - manifest_start).count();
  // The first request, which fills the cache (the benchmark function runs
  // more than once: only its first run sees an empty cache).
  static std::map<uint32_t, double> first_seconds;
  if(!first_seconds.count(seconds))
  {
    ts_context_t request;
    ism_t ism = manifest;
    output_tracks_t tracks = hls_tracks(ism);
    auto const start = std::chrono::steady_clock::now();
    open_fragments_by_index(request.context, ism, tracks, index);
    first_seconds[seconds] =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::size_t samples = 0;
  double elapsed = 0;
  for(auto _ : state)
  {
    state.PauseTiming();
    auto request = std::make_unique<ts_context_t>();
    ism_t ism = manifest;
    output_tracks_t tracks = hls_tracks(ism);
    state.ResumeTiming();

    auto const start = std::chrono::steady_clock::now();
    shared_sample_tables_t const tables =
      open_fragments_by_index(request->context, ism, tracks, index);
    elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    samples = 0;
    for(auto const& table : tables)
      samples += table->fragment_samples_.size();

    state.PauseTiming();
    request.reset();
    state.ResumeTiming();
  }
  ts_segment_seconds[seconds] = elapsed / double(state.iterations());
  state.counters["samples"] = double(samples);
  state.counters["manifest_ms"] = manifest_seconds * 1e3;
  state.counters["first_request_ms"] = first_seconds[seconds] * 1e3;
  if(seconds != 60 && ts_segment_seconds.count(60))
    state.counters["ratio_to_1min"] = ts_segment_seconds[seconds] / ts_segment_seconds[60];
}
BENCHMARK(BM_hls_segment_of_ts)
  ->ArgName("seconds")
  ->Arg(60)
  ->Arg(600)
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime();

} // namespace
