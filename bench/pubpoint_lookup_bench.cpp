// A Smooth Streaming fragment of a live publishing point, looked up in its
// database and read as a fragment request does (the database backend over
// the registered publishing-point reader: the track opened, the timeline
// around the fragment read, the fragment's recipe loaded), from one that
// holds 1 minute, 1 hour and 24 hours of 2-second fragments. The fragments
// of the lookups are the same bytes (30 s into the minute; 30 s into a copy
// of that minute at the middle of the hour or the day): only the length of
// the archive differs, and with indexed lookups it must not show (goal:
// ratio_to_1min, of the fastest lookups' CPU time, at most 1.2). The lookup reads
// the timeline from 32 s before the fragment to the look-ahead span after
// it (3 minutes with the default two look-ahead fragments), or to the end
// of the stream when that is nearer: in the 1-minute publishing point that
// is 30 fragments, in the longer ones 106. ratio_to_1h compares two full
// windows, and so the archive's length alone.
//
// The publishing points are made once into the build directory by
// pubpoint_generator.h from a 1-minute 160x90 video that ffmpeg makes.
#include "input/mp4_backend.h"
#include "input/output_track.h"
#include "io/process_context_life.h"
#include "live/read/pubpoint_reader.h"
#include "manifest/ism.h"

#include "bench_media.h"
#include "pubpoint_generator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

using namespace trov;

namespace {

// The server manifest of a publishing point holding `seconds`, made when
// missing.
std::string pubpoint_of(uint64_t seconds)
{
  std::string const source = trov_bench::made_media_file(
    "pubpoint_lookup_bench.mp4",
    "-f lavfi -i testsrc=size=160x90:rate=10 -t 60 -c:v libx264 -preset ultrafast "
    "-b:v 30k -g 20 -keyint_min 20 -sc_threshold 0 "
    "-movflags frag_keyframe+empty_moov+default_base_moof");
  std::string const folder =
    std::string(QUILLON_BENCH_DATA_DIR) + "/pubpoint_lookup_bench_" + std::to_string(seconds);
  std::string const isml = folder + "/channel.isml";
  if(std::filesystem::exists(folder + "/made"))
    return isml;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  trov_bench::private_lock_dir_t const locks;
  trov_bench::generate_pubpoint(source, isml, "video", seconds);
  std::ofstream(folder + "/made") << seconds << "\n";
  return isml;
}

// One request: a processing context of its own and the publishing point's
// server manifest, read as the request reads it.
struct live_request_t
{
  explicit live_request_t(std::string const& isml)
    : context(*mp4_process_context_init(memory, nullptr)), ism(create_url_from_path(isml))
  {
    std::ifstream in(isml, std::ios::binary);
    std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ism.open_from_memory(&context, text.data(), text.data() + text.size());
    if(ism.tracks_.size() != 1)
      throw std::runtime_error(isml + " should hold one track");
  }
  ~live_request_t() { mp4_process_context_exit(&context); }

  alignas(mp4_process_context_t) unsigned char memory[sizeof(mp4_process_context_t)];
  mp4_process_context_t& context;
  ism_t ism;
};

// The thread's CPU time in seconds. The ratios are those of the fastest
// lookup of each run in CPU time, which another process on the core or a
// cache it emptied blur least.
double thread_cpu_seconds()
{
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

std::map<uint64_t, double> lookup_seconds;

void BM_live_fragment_by_time(benchmark::State& state)
{
  uint64_t const seconds = uint64_t(state.range(0));
  std::string const isml = pubpoint_of(seconds);
  register_pubpoint_reader();
  // Smooth Streaming's 10 MHz time of the fragment 30 s into the minute at
  // the middle.
  uint64_t const time = (seconds / 2 / 60 * 60 + 30) * 10000000;
  std::size_t samples = 0;
  double elapsed = 0;
  double fastest = 1e9;
  for(auto _ : state)
  {
    state.PauseTiming();
    auto request = std::make_unique<live_request_t>(isml);
    smil_switch_t& record = request->ism.tracks_.front();
    output_track_t track(playout_format_iss, record);
    state.ResumeTiming();

    double const start = thread_cpu_seconds();
    auto backend = create_backend(request->context, request->ism, record, playout_format_iss);
    sample_table_t const table = backend->fragment_by_time(track, time);
    backend.reset();
    double const spent = thread_cpu_seconds() - start;
    elapsed += spent;
    fastest = std::min(fastest, spent);
    samples = table.fragment_samples_.size();

    state.PauseTiming();
    request.reset();
    state.ResumeTiming();
  }
  lookup_seconds[seconds] = fastest;
  state.counters["samples"] = double(samples);
  state.counters["lookup_cpu_us"] = elapsed / double(state.iterations()) * 1e6;
  state.counters["fastest_cpu_us"] = fastest * 1e6;
  if(seconds != 60 && lookup_seconds.count(60))
    state.counters["ratio_to_1min"] = lookup_seconds[seconds] / lookup_seconds[60];
  if(seconds > 3600 && lookup_seconds.count(3600))
    state.counters["ratio_to_1h"] = lookup_seconds[seconds] / lookup_seconds[3600];
}
BENCHMARK(BM_live_fragment_by_time)
  ->ArgName("seconds")
  ->Arg(60)
  ->Arg(3600)
  ->Arg(86400)
  ->Unit(benchmark::kMicrosecond)
  ->UseRealTime();

} // namespace
