// Throughput of the AVC track preparation over ten minutes of a 1080p H.264
// stream at about 5 Mbit/s (25 fps, a key frame every 2 s; every sample an
// access unit delimiter, an SEI unit and a slice, every key frame in-band
// SPS and PPS, moved into the 'avc1' entry), beside memcpy of the same bytes
// in the same run as the physical reference.

#include "codec/avc_util.h"
#include "io/bucket_writer.h"
#include "io/process_context_life.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/load/video_prep.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace trov;

constexpr uint32_t fps = 25;
constexpr uint32_t seconds = 600;
constexpr uint32_t gop = 50;
constexpr uint64_t bit_rate = 5000000;

// The SPS and PPS of a 1080p High profile x264 stream.
std::vector<uint8_t> const sps = {0x67, 0x64, 0x00, 0x28, 0xac, 0xd9, 0x40, 0x78,
                                  0x02, 0x27, 0xe5, 0xc0, 0x44, 0x00, 0x00, 0x03,
                                  0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0xc8, 0x3c,
                                  0x60, 0xc6, 0x58};
std::vector<uint8_t> const pps = {0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0};
// Access unit delimiter, and an SEI with a buffering period on key frames
// or picture timing otherwise.
std::vector<uint8_t> const aud = {0x09, 0x10};
std::vector<uint8_t> const sei_key = {0x06, 0x00, 0x02, 0x80, 0x40, 0x80};
std::vector<uint8_t> const sei_other = {0x06, 0x01, 0x04, 0x00, 0x00, 0x03, 0x00, 0x04, 0x80};

struct stream_t
{
  std::vector<sample_t> samples_;
  unique_buckets_ptr data_ = buckets_create();
  uint64_t bytes_ = 0;
};

void put_unit(bucket_writer& writer, std::vector<uint8_t> const& unit)
{
  uint32_t const n = static_cast<uint32_t>(unit.size());
  uint8_t const prefix[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  writer.write_bytes(prefix, prefix + 4);
  writer.write_vector(unit);
}

// Made once: key frames 8 times the size of the others.
stream_t const& stream()
{
  static stream_t const s = [] {
    stream_t s;
    uint64_t const frames = uint64_t(fps) * seconds;
    uint64_t const per_gop = bit_rate / 8 * gop / fps;
    uint64_t const other_size = per_gop / (gop - 1 + 8);
    std::mt19937 generator(7);
    std::vector<uint8_t> slice_bytes(other_size * 8 + 64);
    for(auto& b : slice_bytes)
      b = static_cast<uint8_t>(generator() | 1); // never two zero bytes
    bucket_writer writer(s.data_.get(), 1 << 20);
    for(uint64_t i = 0; i != frames; ++i)
    {
      bool const key = i % gop == 0;
      sample_t sample;
      sample.dts_ = i * 40;
      sample.duration_ = 40;
      sample.sample_description_index_ = 1;
      sample.pos_ = writer.written();
      sample.flags_ = key ? 0 : sample_non_sync_flag;
      put_unit(writer, aud);
      if(key)
      {
        put_unit(writer, sps);
        put_unit(writer, pps);
      }
      put_unit(writer, key ? sei_key : sei_other);
      std::size_t const n = key ? other_size * 8 : other_size;
      std::vector<uint8_t> slice(slice_bytes.begin(), slice_bytes.begin() + n);
      slice[0] = key ? 0x65 : 0x41;
      put_unit(writer, slice);
      sample.size_ = static_cast<uint32_t>(writer.written() - sample.pos_);
      s.samples_.push_back(sample);
    }
    s.bytes_ = writer.written();
    return s;
  }();
  return s;
}

sample_table_t make_table()
{
  stream_t const& s = stream();
  auto entry = std::make_shared<video_sample_entry_t>(make_fourcc("avc3"));
  entry->avcC_ = std::make_unique<avc::avcC_t>();
  entry->avcC_->nal_unit_length_ = 4;
  trak_t trak(0, make_fourcc("vide"));
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
  // The links share the stream's blocks: nothing is copied.
  return sample_table_t(std::move(trak),
                        fragment_samples_t::fragment_samples_t_from_samples(
                          0, s.samples_, buckets_clone(s.data_.get()), buckets_create()));
}

void BM_memcpy_10min_1080p(benchmark::State& state)
{
  stream_t const& s = stream();
  std::vector<uint8_t> source(s.bytes_);
  buckets_flatten_to_buffer(s.data_.get(), source.data());
  std::vector<uint8_t> target(s.bytes_);
  for(auto _ : state)
  {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes_));
}
BENCHMARK(BM_memcpy_10min_1080p)->Unit(benchmark::kMillisecond);

void BM_prep_avc3_to_avc1_10min_1080p(benchmark::State& state)
{
  alignas(mp4_process_context_t) static unsigned char memory[sizeof(mp4_process_context_t)];
  mp4_process_context_t& context = *mp4_process_context_init(memory, nullptr);
  context.log_level_ = log_level_warning;
  mp4_writer_options_t options{};
  options.video_fourcc_ = make_fourcc("avc1");
  for(auto _ : state)
  {
    state.PauseTiming();
    sample_table_t table = make_table();
    state.ResumeTiming();
    sample_table_t out = preprocess_video_samples(context, std::move(table), options);
    benchmark::DoNotOptimize(out.fragment_samples_.samples_.data());
    state.PauseTiming();
    {
      sample_table_t release = std::move(out);
    }
    state.ResumeTiming();
  }
  mp4_process_context_exit(&context);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream().bytes_));
}
BENCHMARK(BM_prep_avc3_to_avc1_10min_1080p)->Unit(benchmark::kMillisecond);

} // namespace
