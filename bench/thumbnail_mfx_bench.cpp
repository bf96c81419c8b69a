// The thumbnail path: one JPEG of the picture at 5.6 s of a 10-second
// 1080p H.264 file (25 fps, a key frame every 2 s, two B-frames), made
// once by ffmpeg into the build folder. Each picture loads the file's
// track, decodes its GOP from the key frame at 4 s up to the picture
// through the software media runtime, and encodes the picture to JPEG
// (quality 90); beside it, in the same run, the command
// `ffmpeg -ss 5.6 -i file -frames:v 1 out.jpg` on the same file (its
// process start included, as it is when a thumbnail is made that way).
// Goal: at most 1.5 times the command's time.

#include "bench_media.h"

#include "io/output_buckets.h"
#include "io/process_context_life.h"
#include "mp4/load/mp4_load_samples.h"
#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_sample_table.h"
#include "transcode/mfx_session.h"
#include "transcode/video_decoder_avc_mfx.h"
#include "transcode/video_encoder_jpg_mfx.h"
#include "transcode/video_timespan_filter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr double picture_seconds = 5.6;

std::string const& clip_path()
{
  static std::string const path = trov_bench::made_media_file(
    "thumbnail_1080p.mp4",
    "-f lavfi -i testsrc2=size=1920x1080:rate=25 -t 10 -c:v libx264 -g 50 -bf 2 "
    "-pix_fmt yuv420p -an");
  return path;
}

std::vector<uint8_t> const& clip()
{
  static std::vector<uint8_t> const bytes = [] {
    std::ifstream in(clip_path(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
  }();
  return bytes;
}

// The samples of the track from the last key frame at or before `from`
// (decode order): the GOP a picture at that time needs.
class gop_source_t : public trov::sample_source_t
{
public:
  gop_source_t(trov::sample_table_t table, uint64_t from)
    : trak_(table.trak_), skip_(0), base_(0)
  {
    uint64_t dts = table.fragment_samples_.has_base_media_decode_time()
                     ? table.fragment_samples_.base_media_decode_time_ : 0;
    std::size_t index = 0;
    for(trov::sample_t const& sample : table.fragment_samples_)
    {
      if(dts > from)
        break;
      if(trov::is_sync_sample(sample))
      {
        skip_ = index;
        base_ = dts;
      }
      dts += sample.duration_;
      ++index;
    }
    input_ = trov::create_fragment_samples_source_from_sample_table(std::move(table));
  }

  trov::trak_t const& trak() const override { return trak_; }
  uint64_t base_media_decode_time() const override { return base_; }
  trov::optional_full_sample_t next_sample() override
  {
    for(; skip_ != 0; --skip_)
      input_->next_sample();
    return input_->next_sample();
  }

private:
  trov::trak_t trak_;
  std::size_t skip_;
  uint64_t base_;
  trov::unique_sample_source_ptr input_;
};

// One thumbnail: load, decode the GOP up to the picture, encode it.
uint64_t make_thumbnail(mp4_process_context_t& context)
{
  std::vector<uint8_t> const& file = clip();
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  buckets_insert_tail(buckets.get(), bucket_heap_create(file.data(), file.size()));
  auto tables = trov::load_samples_mp4(context, std::move(buckets), trov::url_t(), nullptr,
                                       trov::mp4_writer_options_t());
  for(auto& table : tables)
  {
    if(!table->trak_.mdia_.hdlr_.is_video())
      continue;
    uint32_t const timescale = table->trak_.mdia_.mdhd_.timescale_;
    auto const at = static_cast<uint64_t>(picture_seconds * timescale);
    auto session = std::make_shared<trov::mfx_session_impl_t>(&context, 1);
    auto decoder = trov::video::create_mfx_avc1_decoder(
      session, std::make_unique<gop_source_t>(std::move(*table), at));
    auto encoder = trov::video::create_mfx_jpeg_encoder(
      session, trov::video::create_timespan_filter(std::move(decoder), at, UINT64_MAX),
      1920, 1080, { 1, 1 }, 90);
    trov::optional_full_sample_t sample = encoder->next_sample();
    if(!sample)
      throw std::runtime_error("no picture");
    return buckets_size(sample->data());
  }
  throw std::runtime_error("no video track");
}

void BM_mfx_thumbnail_1080p(benchmark::State& state)
{
  alignas(mp4_process_context_t) unsigned char memory[sizeof(mp4_process_context_t)];
  mp4_process_context_t& context = *mp4_process_context_init(&memory, nullptr);
  context.log_level_ = trov::log_level_error;
  clip(); // made and read before the clock runs
  uint64_t picture_bytes = 0;
  for(auto _ : state)
    picture_bytes = make_thumbnail(context);
  state.counters["picture_bytes"] = double(picture_bytes);
  mp4_process_context_exit(&context);
}
BENCHMARK(BM_mfx_thumbnail_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ffmpeg_thumbnail_1080p(benchmark::State& state)
{
  clip();
  std::string const out = std::string(QUILLON_BENCH_DATA_DIR) + "/ffmpeg_thumbnail.jpg";
  std::string const command =
    "ffmpeg -nostdin -hide_banner -loglevel error -y -ss " +
    std::to_string(picture_seconds) + " -i '" + clip_path() + "' -frames:v 1 '" + out + "'";
  for(auto _ : state)
    if(std::system(command.c_str()) != 0)
    {
      state.SkipWithError("ffmpeg failed");
      break;
    }
}
BENCHMARK(BM_ffmpeg_thumbnail_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
