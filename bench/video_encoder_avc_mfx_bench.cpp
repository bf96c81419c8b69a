// Encoding a minute of 720p25 video to H.264: the avc1 encoder stage over
// the software media runtime (libx264: CAVLC, no B pictures, an IDR picture
// every 2 s where the frames are marked, VBR at 2000/2200 kbps, one
// thread) beside ffmpeg's libx264 with the same settings on the same
// pictures, in the same run. The pictures are 50 frames of testsrc2 (2 s)
// played 30 times; they are made once into the build folder as raw NV12.

#include "bench_media.h"

#include "codec/avc_util.h"
#include "io/output_buckets.h"
#include "io/process_context_life.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "transcode/mfx_session.h"
#include "transcode/video_encoder_avc_mfx.h"
#include "transcode/video_frame_source.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t bench_width = 1280;
constexpr uint32_t bench_height = 720;
constexpr uint32_t distinct_frames = 50;
constexpr uint32_t minute_frames = 25 * 60;
constexpr std::size_t frame_bytes = std::size_t{bench_width} * bench_height * 3 / 2;

// The same settings for ffmpeg's libx264 as the runtime gives it.
char const x264_settings[] =
  "-c:v libx264 -preset veryfast -threads 1 -bf 0 -coder 0 -sc_threshold 0 "
  "-g 1000000 -force_key_frames 'expr:eq(mod(n,50),0)' -b:v 2000k -maxrate 2200k "
  "-bufsize 2200k";

std::vector<uint8_t> read_file(std::string const& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                              std::istreambuf_iterator<char>());
}

std::string const& raw_path()
{
  static std::string const path = trov_bench::made_media_file(
    "testsrc2_720p_50.nv12",
    "-f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 50 -pix_fmt nv12 -f rawvideo");
  return path;
}

std::vector<uint8_t> const& raw_frames()
{
  static std::vector<uint8_t> const bytes = read_file(raw_path());
  return bytes;
}

// The target: the parameter sets of a 720p high-profile stream.
trov::video_sample_entry_t const& target_entry()
{
  static trov::video_sample_entry_t const entry = [] {
    std::string const path = trov_bench::made_media_file(
      "testsrc2_720p_target.h264",
      "-f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 1 -c:v libx264 "
      "-profile:v high -level 3.1 -f h264");
    std::vector<uint8_t> const bytes = read_file(path);
    trov::video_sample_entry_t e(trov::fourcc::avc1);
    e.width_ = bench_width;
    e.height_ = bench_height;
    e.avg_bitrate_ = 2000000;
    e.max_bitrate_ = 2200000;
    e.avcC_ = std::make_unique<trov::avc::avcC_t>();
    trov::avc::avcC_t::read_annexb(*e.avcC_, bytes.data(), bytes.data() + bytes.size(), 4);
    return e;
  }();
  return entry;
}

// A minute of frames cycling through the raw pictures, a key frame every
// 2 s, then the end frame.
class minute_source_t : public trov::video::frame_source_t
{
public:
  trov::video::frame_t operator()() override
  {
    if(next_ == minute_frames)
      return trov::video::frame_t(3600ull * next_, 90000);
    std::vector<uint8_t> const& raw = raw_frames();
    auto first = raw.begin() + static_cast<std::ptrdiff_t>((next_ % distinct_frames) * frame_bytes);
    trov::video::frame_t frame(bench_width, bench_height, 3600ull * next_, 90000,
                               std::vector<uint8_t>(first, first + frame_bytes),
                               next_ % distinct_frames == 0);
    ++next_;
    return frame;
  }

private:
  uint32_t next_ = 0;
};

mp4_process_context_t& bench_context()
{
  alignas(mp4_process_context_t) static unsigned char memory[sizeof(mp4_process_context_t)];
  static mp4_process_context_t* const context = mp4_process_context_init(memory, nullptr);
  return *context;
}

void BM_mfx_avc1_encoder_minute_720p(benchmark::State& state)
{
  if(raw_frames().size() < distinct_frames * frame_bytes)
  {
    state.SkipWithError("no raw frames (ffmpeg missing?)");
    return;
  }
  target_entry();
  bench_context().log_level_ = trov::log_level_error;
  uint64_t bytes = 0;
  for(auto _ : state)
  {
    auto session = std::make_shared<trov::mfx_session_impl_t>(&bench_context(), 1);
    trov::unique_sample_source_ptr encoder = trov::video::create_mfx_avc1_encoder(
      session, std::make_unique<minute_source_t>(), target_entry());
    bytes = 0;
    while(trov::optional_full_sample_t sample = encoder->next_sample())
      bytes += buckets_size(sample->data());
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["kbps"] = double(bytes) * 8 / 60 / 1000;
}
BENCHMARK(BM_mfx_avc1_encoder_minute_720p)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ffmpeg_libx264_minute_720p(benchmark::State& state)
{
  std::string const command =
    "ffmpeg -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt nv12 -s 1280x720 "
    "-r 25 -stream_loop 29 -i '" + raw_path() + "' " + x264_settings + " -f h264 /dev/null";
  for(auto _ : state)
    if(std::system(command.c_str()) != 0)
    {
      state.SkipWithError("ffmpeg failed");
      break;
    }
}
BENCHMARK(BM_ffmpeg_libx264_minute_720p)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace
