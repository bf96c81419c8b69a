// Writing the moov of a 2-hour progressive file (video at 25 fps with a
// sync sample every 2 s and B-frame composition offsets, AAC audio at
// 48 kHz, one chunk per second per track, per-sample sizes) from the movie
// model, against a plain memcpy of the same number of bytes. Sizing and
// writing are one pass each over the models, so the rate per byte should
// stay within a small factor of memcpy's; the per-box figure shows the cost
// of the framing and the size checks.
#include "codec/avc_util.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/write/mp4_writer_movie.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using namespace trov;

namespace {

constexpr uint32_t seconds = 2 * 60 * 60;

// Fills the sample table of a track: `per_second` samples each second in
// one chunk, sizes from a fixed pattern, sync samples every `gop` samples
// (all sync when 0).
void fill_table(stbl_t& stbl, uint32_t per_second, uint32_t delta, uint32_t gop,
                uint64_t& offset)
{
  uint32_t const samples = per_second * seconds;
  for(uint32_t i = 0; i != samples; ++i)
  {
    stbl.stts_.add_sample(delta);
    stbl.stsz_.add_sample(200 + (i * 7919) % 3000);
    if(gop != 0)
    {
      stbl.stss_.add_sample(i % gop == 0 ? 0x02000000 : 0x00010000);
      // I P B B ...: the offsets of a two-B-frame pattern.
      static int32_t const pattern[] = {2, 5, 0, 0};
      stbl.ctts_.add_sample(pattern[i % 4] * static_cast<int32_t>(delta));
    }
  }
  for(uint32_t chunk = 0; chunk != seconds; ++chunk)
  {
    stbl.stsc_.add_chunk(chunk, per_second, 1);
    stbl.stco_.offsets_.push_back(offset);
    offset += per_second * 1700;
  }
}

trak_t make_track(uint32_t handler_type, uint32_t track_id, uint32_t timescale,
                  uint64_t movie_duration)
{
  trak_t trak(0, handler_type);
  trak.tkhd_.track_id_ = track_id;
  trak.tkhd_.duration_ = movie_duration;
  trak.mdia_.mdhd_.timescale_ = timescale;
  trak.mdia_.mdhd_.duration_ = uint64_t(seconds) * timescale;
  return trak;
}

moov_t const& movie()
{
  static moov_t const moov = [] {
    moov_t m(0);
    m.mvhd_.timescale_ = 1000;
    m.mvhd_.duration_ = uint64_t(seconds) * 1000;
    m.mvhd_.next_track_id_ = 3;
    uint64_t offset = 4096;

    trak_t video = make_track(make_fourcc("vide"), 1, 25000, m.mvhd_.duration_);
    auto avc = std::make_shared<video_sample_entry_t>(make_fourcc("avc1"));
    avc->width_ = 1280;
    avc->height_ = 720;
    avc->avcC_ = std::make_unique<avc::avcC_t>();
    avc->max_bitrate_ = avc->avg_bitrate_ = 2000000;
    video.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(avc);
    fill_table(video.mdia_.minf_.stbl_, 25, 1000, 50, offset);

    trak_t audio = make_track(make_fourcc("soun"), 2, 48000, m.mvhd_.duration_);
    auto aac = std::make_shared<audio_sample_entry_t>(make_fourcc("mp4a"));
    aac->codec_config_ = {0x11, 0x90};
    audio.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(aac);
    // 46.875 frames a second, rounded to 47 so that every chunk is equal.
    fill_table(audio.mdia_.minf_.stbl_, 47, 1024, 0, offset);

    m.traks_.push_back(std::move(video));
    m.traks_.push_back(std::move(audio));
    return m;
  }();
  return moov;
}

// The boxes under a box, itself included (containers are walked).
uint64_t count_boxes(box_reader::box_t const& box)
{
  static uint32_t const containers[] = {make_fourcc("moov"), make_fourcc("trak"),
                                        make_fourcc("mdia"), make_fourcc("minf"),
                                        make_fourcc("dinf"), make_fourcc("stbl")};
  uint64_t count = 1;
  for(uint32_t container : containers)
  {
    if(box.type() == container)
    {
      for(box_reader::box_t const child : box_reader(box))
        count += count_boxes(child);
    }
  }
  // The entries of stsd and dref, and the boxes inside the sample entries.
  if(box.type() == make_fourcc("stsd") || box.type() == make_fourcc("dref"))
  {
    box_reader const entries(box.data() + 16, box.size() - 16);
    for(box_reader::box_t const entry : entries)
    {
      ++count;
      // The codec boxes after the fixed fields of a visual or audio entry.
      uint64_t const fields = entry.type() == make_fourcc("avc1")   ? 86
                              : entry.type() == make_fourcc("mp4a") ? 36
                                                                    : entry.size();
      box_reader const children(entry.data() + fields, entry.size() - fields);
      for(auto it = children.begin(); it != children.end(); ++it)
        ++count;
    }
  }
  return count;
}

void BM_moov_write(benchmark::State& state)
{
  ftyp_t brands;
  brands.set_major_brand(make_fourcc("isom"), 512);
  moov_t const& moov = movie();
  std::vector<uint8_t> out(moov_size(brands, moov));
  for(auto _ : state)
  {
    uint64_t const size = moov_size(brands, moov);
    memory_writer writer(out.data(), size);
    benchmark::DoNotOptimize(moov_write(brands, moov, writer));
    benchmark::ClobberMemory();
  }
  box_reader const top(out.data(), out.size());
  uint64_t const boxes = count_boxes(*top.begin());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
  state.counters["moov_bytes"] = static_cast<double>(out.size());
  state.counters["boxes"] = static_cast<double>(boxes);
  state.counters["time_per_box"] = benchmark::Counter(
    static_cast<double>(boxes), benchmark::Counter::kIsIterationInvariantRate |
                                  benchmark::Counter::kInvert);
}
BENCHMARK(BM_moov_write)->Unit(benchmark::kMillisecond);

void BM_memcpy_of_moov(benchmark::State& state)
{
  ftyp_t brands;
  brands.set_major_brand(make_fourcc("isom"), 512);
  std::vector<uint8_t> const source(moov_size(brands, movie()), 0x5a);
  std::vector<uint8_t> out(source.size());
  for(auto _ : state)
  {
    std::memcpy(out.data(), source.data(), source.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_memcpy_of_moov)->Unit(benchmark::kMillisecond);

} // namespace
