// Pulling CEA-608 caption pairs out of an H.264 stream: every sample of a
// 1080p clip (about 6 Mbit/s, made once by ffmpeg) with an A/53 caption
// SEI of two pairs put in front of its NAL units, as broadcast streams
// carry them, is walked by the extraction the subtitle outputs run.
// Beside it, in the same iteration, memchr over the same bytes, finding
// every start-code-like zero byte (a full pass) -- what any scan of the
// video bytes costs at least.
// The clip's samples are walked as many times as a ten-minute stream
// holds.
//
// Counters: MBps (ours, video bytes per second), memchr_MBps, ratio (ours
// over memchr's throughput), pairs (found per pass). The extraction reads
// NAL headers and only SEI payloads, so it should run well above memchr's
// speed: goal ratio >= 1.

#include "io/process_context_life.h"
#include "mp4/load/mp4_load_samples.h"
#include "mp4/model/mp4_sample_table.h"
#include "timed_text/cc608_extract.h"
#include "xml/mp4_xml_writer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bytes_t = std::vector<uint8_t>;

std::string const clip = std::string(QUILLON_BENCH_DATA_DIR) + "/cc608_bench_1080p_20s.mp4";
constexpr double clip_seconds = 20;
constexpr double stream_seconds = 600;

void make_clip()
{
  if(std::ifstream(clip).good())
    return;
  std::string const command =
    "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi "
    "-i testsrc2=size=1920x1080:rate=30 -t 20 -vf noise=alls=8:allf=t "
    "-c:v libx264 -preset ultrafast -b:v 6M -maxrate 7M -bufsize 12M -g 60 "
    "-pix_fmt yuv420p -an '" + clip + ".tmp.mp4' && mv '" + clip + ".tmp.mp4' '" + clip + "'";
  if(std::system(command.c_str()) != 0)
  {
    std::fprintf(stderr, "cc608_extract_bench: ffmpeg could not make %s\n", clip.c_str());
    std::exit(1);
  }
}

// A 4-byte length and an SEI unit with one A/53 payload of two pairs.
bytes_t caption_sei()
{
  bytes_t const payload = {0xb5, 0x00, 0x31, 'G', 'A', '9', '4', 0x03, 0x42, 0xff,
                           0xfc, 0x94, 0x20, 0xfc, 0xc1, 0xc2, 0xff};
  bytes_t framed = {0, 0, 0, 0, 0x06, 4, static_cast<uint8_t>(payload.size())};
  for(uint8_t byte : payload)
    framed.push_back(byte);
  framed.push_back(0x80);
  framed[3] = static_cast<uint8_t>(framed.size() - 4);
  return framed;
}

struct stream_t
{
  bytes_t bytes;
  std::vector<std::pair<std::size_t, std::size_t>> samples; // offset, size
  std::shared_ptr<trov::sample_entry_t> entry;
};

// The clip's video samples, each with the caption SEI in front.
stream_t load_stream()
{
  make_clip();
  std::ifstream in(clip, std::ios::binary);
  bytes_t const file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  alignas(mp4_process_context_t) unsigned char memory[sizeof(mp4_process_context_t)];
  mp4_process_context_t& context = *mp4_process_context_init(&memory, nullptr);
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  buckets_insert_tail(buckets.get(), bucket_heap_create(file.data(), file.size()));
  auto tables = trov::load_samples_mp4(context, std::move(buckets), trov::url_t(), nullptr,
                                       trov::mp4_writer_options_t());
  stream_t stream;
  bytes_t const sei = caption_sei();
  for(auto& table : tables)
  {
    if(!table->trak_.mdia_.hdlr_.is_video())
      continue;
    stream.entry = table->trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.front();
    bytes_t const data = trov::buckets_flatten_to_vector(table->fragment_samples_.data_.get());
    std::size_t at = 0;
    for(trov::sample_t const& sample : table->fragment_samples_)
    {
      std::size_t const start = stream.bytes.size();
      stream.bytes.insert(stream.bytes.end(), sei.begin(), sei.end());
      stream.bytes.insert(stream.bytes.end(), data.begin() + at, data.begin() + at + sample.size_);
      stream.samples.emplace_back(start, stream.bytes.size() - start);
      at += sample.size_;
    }
  }
  mp4_process_context_exit(&context);
  if(stream.samples.empty())
  {
    std::fprintf(stderr, "cc608_extract_bench: no video track in %s\n", clip.c_str());
    std::exit(1);
  }
  return stream;
}

std::size_t count_zero_bytes(bytes_t const& bytes)
{
  std::size_t count = 0;
  uint8_t const* at = bytes.data();
  uint8_t const* const end = at + bytes.size();
  while(at != end)
  {
    void const* hit = std::memchr(at, 0, static_cast<std::size_t>(end - at));
    if(hit == nullptr)
      break;
    ++count;
    at = static_cast<uint8_t const*>(hit) + 1;
  }
  return count;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_extract_captions(benchmark::State& state)
{
  stream_t const stream = load_stream();
  int const passes = static_cast<int>(stream_seconds / clip_seconds);
  std::ostringstream debug;
  double ours = 0;
  double reference = 0;
  std::size_t pairs_found = 0;
  for(auto _ : state)
  {
    trov::cc_pairs_t pairs;
    auto const start = std::chrono::steady_clock::now();
    for(int pass = 0; pass != passes; ++pass)
    {
      pairs.clear();
      uint64_t time = 0;
      for(auto const& [offset, size] : stream.samples)
      {
        uint8_t const* first = stream.bytes.data() + offset;
        trov::add_sample_captions(*stream.entry, time++, first, first + size, pairs, debug);
      }
      benchmark::DoNotOptimize(pairs.data());
    }
    double const elapsed = seconds_since(start);
    ours += elapsed;
    state.SetIterationTime(elapsed);
    pairs_found = pairs.size();

    auto const reference_start = std::chrono::steady_clock::now();
    for(int pass = 0; pass != passes; ++pass)
      benchmark::DoNotOptimize(count_zero_bytes(stream.bytes));
    reference += seconds_since(reference_start);
  }
  double const processed = static_cast<double>(state.iterations()) * passes *
                           static_cast<double>(stream.bytes.size());
  state.SetBytesProcessed(static_cast<int64_t>(processed));
  state.counters["stream_MB"] = passes * static_cast<double>(stream.bytes.size()) / 1e6;
  state.counters["pairs"] = static_cast<double>(pairs_found);
  state.counters["MBps"] = processed / ours / 1e6;
  state.counters["memchr_MBps"] = processed / reference / 1e6;
  state.counters["ratio"] = reference / ours;
  state.SetLabel("goal ratio >= 1");
}

BENCHMARK(BM_extract_captions)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
