// The whole-file fragmenter over a 2-hour presentation (160x90 H.264 at
// 10 fps with a keyframe every 2 s, mono AAC), in MB/s of output beside a
// memcpy of as many bytes: the sample data stays in file buckets, so the
// cost is the boxes and the bookkeeping, not the media.
//
// And the fragment of one segment from the middle of a 1-minute and of a
// 2-hour file of the same making, opened through the backends as a
// fragment request does: its cost must not grow with the length of the
// file (goal: the ratio of the two at most 1.2).
//
// The files are made by ffmpeg once into the build directory.
#include "input/open_fragments.h"
#include "input/output_track.h"
#include "io/output_buckets.h"
#include "io/process_context_life.h"
#include "manifest/ism.h"
#include "manifest/ism_input.h"
#include "manifest/load_server_manifest.h"
#include "mp4/mp4_writer_options.h"
#include "progressive/mp4_fragment_file.h"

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

// The file of `seconds` of media, made when missing.
std::string media_file(uint32_t seconds)
{
  return trov_bench::made_media_file(
    "mp4_fragment_file_bench_" + std::to_string(seconds) + ".mp4",
    "-f lavfi -i testsrc=size=160x90:rate=10 -f lavfi -i sine=frequency=440:sample_rate=22050 "
    "-t " + std::to_string(seconds) +
      " -c:v libx264 -preset ultrafast -g 20 -keyint_min 20 -sc_threshold 0 "
      "-c:a aac -b:a 32k -ac 1");
}

// One request: a processing context of its own and the server manifest of
// the file, loaded as the request loads it.
struct request_t
{
  explicit request_t(std::string const& path)
    : context(*mp4_process_context_init(memory, nullptr)), ism(create_url_from_path(path))
  {
    load_server_manifest(context, ism, {ism_input_t(smil_attributes_t(ism.url_))});
  }
  ~request_t() { mp4_process_context_exit(&context); }

  alignas(mp4_process_context_t) unsigned char memory[sizeof(mp4_process_context_t)];
  mp4_process_context_t& context;
  ism_t ism;
};

uint64_t output_bytes = 0;
double fragmenter_bytes_per_second = 0;

void BM_fragment_file_2h(benchmark::State& state)
{
  std::string const path = media_file(7200);
  double seconds = 0;
  for(auto _ : state)
  {
    state.PauseTiming();
    auto request = std::make_unique<request_t>(path);
    state.ResumeTiming();

    auto const start = std::chrono::steady_clock::now();
    mp4_writer_options_t options;
    options.brands_.push_back(make_fourcc("piff"));
    mp4_fragment_file(request->context, request->ism, options, playout_format_iss, false);
    // The response as it goes out: file buckets for the media, heap
    // buckets for the boxes. It is not flattened.
    output_bytes = buckets_size(request->context.buckets_);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    state.PauseTiming();
    request.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * output_bytes));
  fragmenter_bytes_per_second = double(state.iterations() * output_bytes) / seconds;
  state.counters["output_MB"] = double(output_bytes) / 1e6;
}
BENCHMARK(BM_fragment_file_2h)->Unit(benchmark::kMillisecond)->UseRealTime();

// memcpy of as many bytes as the fragmenter wrote.
void BM_memcpy_same_bytes(benchmark::State& state)
{
  if(output_bytes == 0)
  {
    state.SkipWithError("run BM_fragment_file_2h first");
    return;
  }
  double const memcpy_bytes_per_second = trov_bench::run_memcpy(state, output_bytes);
  // How many times faster the fragmenter delivers the file than memcpy
  // copies it (above 1: it never touches the media bytes).
  state.counters["fragmenter_vs_memcpy"] = fragmenter_bytes_per_second / memcpy_bytes_per_second;
}
BENCHMARK(BM_memcpy_same_bytes)->Unit(benchmark::kMillisecond)->UseRealTime();

std::map<uint32_t, double> segment_seconds;

// The output tracks of a fragment request, video leading, audio following.
output_tracks_t make_tracks(ism_t const& ism)
{
  output_tracks_t tracks;
  for(smil_switch_t const& record : ism.tracks_)
  {
    auto track = std::make_unique<output_track_t>(playout_format_iss, record);
    if(record.trak_.mdia_.hdlr_.is_video())
      tracks.insert(tracks.begin(), std::move(track));
    else
      tracks.push_back(std::move(track));
  }
  return tracks;
}

// The fragment of the 2-second segment in the middle of the file, video
// leading and audio following, opened by number as a fragment request
// opens it (the server manifest is loaded per request, outside the timing).
// One request before the timing warms the process's cache of track
// indexes, as the first request for a file does in a running server: what
// is timed is the steady state.
void BM_fragment_by_index(benchmark::State& state)
{
  uint32_t const seconds = uint32_t(state.range(0));
  std::string const path = media_file(seconds);
  uint64_t const index = seconds / 2 / 2;
  std::size_t samples = 0;
  double elapsed = 0;
  {
    request_t warm(path);
    output_tracks_t tracks = make_tracks(warm.ism);
    open_fragments_by_index(warm.context, warm.ism, tracks, index);
  }
  for(auto _ : state)
  {
    state.PauseTiming();
    auto request = std::make_unique<request_t>(path);
    output_tracks_t tracks = make_tracks(request->ism);
    state.ResumeTiming();

    auto const start = std::chrono::steady_clock::now();
    shared_sample_tables_t const tables =
      open_fragments_by_index(request->context, request->ism, tracks, index);
    elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    samples = 0;
    for(auto const& table : tables)
      samples += table->fragment_samples_.size();

    state.PauseTiming();
    request.reset();
    state.ResumeTiming();
  }
  segment_seconds[seconds] = elapsed / double(state.iterations());
  state.counters["samples"] = double(samples);
  if(seconds != 60 && segment_seconds.count(60))
    state.counters["ratio_to_1min"] = segment_seconds[seconds] / segment_seconds[60];
}
BENCHMARK(BM_fragment_by_index)
  ->ArgName("seconds")
  ->Arg(60)
  ->Arg(7200)
  ->Unit(benchmark::kMicrosecond)
  ->UseRealTime();

} // namespace
