// A request's track filter: parsing a typical 60-byte expression, and
// evaluating it over a presentation of 20 tracks (12 video renditions, 8
// audio tracks in two languages), as the manifest loading does for every
// request that carries one. Reported per request, so the time to budget is
// parse + evaluate.
#include "codec/avc_util.h"
#include "core/mp4_read.h"
#include "manifest/smil_switch.h"
#include "manifest/track_expression.h"
#include "mp4/entry/mp4_sample_entry.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// One text for all three benchmarks, so that the parse and evaluate times add up to about the time
// of the combined one.
char const filter[] =
  "type==\"video\"&& systemBitrate<800000 || systemLanguage==\"en\"";
// sizeof counts the terminating NUL, hence the minus one; editing the filter to another length
// stops the build.
static_assert(sizeof(filter) - 1 == 60, "a 60-byte filter");

// Built once, on the first call, and then shared read-only. The benchmarks that evaluate call it
// ahead of their loops, so the building is not timed, whichever of them runs first or alone.
std::vector<trov::smil_switch_t> const& presentation()
{
  static std::vector<trov::smil_switch_t> const tracks = [] {
    std::vector<trov::smil_switch_t> result;
    for(uint32_t i = 0; i != 20; ++i)
    {
      bool const is_video = i < 12;
      trov::smil_switch_t record(trov::make_fourcc(is_video ? "vide" : "soun"));
      if(is_video)
      {
        auto entry = std::make_shared<trov::video_sample_entry_t>(
          trov::make_fourcc("avc1"));
        entry->width_ = static_cast<uint16_t>(160 * (i + 1));
        entry->height_ = static_cast<uint16_t>(90 * (i + 1));
        // Runs from 200000 to 2400000: three renditions lie below the filter's 800000, and the
        // fourth (i = 3) equals it, which a strict less-than leaves out.
        entry->avg_bitrate_ = 200000 * (i + 1);
        entry->avcC_ = std::make_unique<trov::avc::avcC_t>();
        record.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
      }
      else
      {
        auto entry = std::make_shared<trov::audio_sample_entry_t>(
          trov::make_fourcc("mp4a"));
        entry->codec_config_ = { 0x11, 0x90 };
        entry->avg_bitrate_ = 64000 * (i % 3 + 1);
        record.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
        // Audio tracks have i from 12 to 19, so the four odd ones are "en" and the four even ones
        // "nl".
        record.trak_.mdia_.set_language(i % 2 ? "en" : "nl");
      }
      record.trak_.tkhd_.track_id_ = i + 1;
      result.push_back(record);
    }
    return result;
  }();
  return tracks;
}

void BM_track_expression_parse(benchmark::State& state)
{
  for(auto _ : state)
  {
    // The range ends before the NUL. The expression goes out of scope in each pass, so its
    // destruction is timed with the parse.
    auto expression =
      trov::client::create_expression(filter, filter + std::strlen(filter));
    benchmark::DoNotOptimize(expression);
  }
}
BENCHMARK(BM_track_expression_parse)->Unit(benchmark::kMicrosecond);

void BM_track_expression_evaluate_20_tracks(benchmark::State& state)
{
  // Parsed once outside the loop, which leaves only evaluation in the time. One pass covers all 20
  // tracks, so the figure is per request, not per track.
  auto const expression =
    trov::client::create_expression(filter, filter + std::strlen(filter));
  std::vector<trov::smil_switch_t> const& tracks = presentation();
  for(auto _ : state)
  {
    int selected = 0;
    for(trov::smil_switch_t const& track : tracks)
      selected += trov::client::evaluate(*expression, track, tracks);
    // Keeps the compiler from dropping the evaluations, whose sum nothing else uses.
    benchmark::DoNotOptimize(selected);
  }
}
BENCHMARK(BM_track_expression_evaluate_20_tracks)->Unit(benchmark::kMicrosecond);

// One request: parse the filter, select from the 20 tracks.
void BM_track_expression_request(benchmark::State& state)
{
  std::vector<trov::smil_switch_t> const& tracks = presentation();
  for(auto _ : state)
  {
    // Parsed anew in each pass, unlike in the evaluation benchmark, because every request brings
    // its own filter text.
    auto const expression =
      trov::client::create_expression(filter, filter + std::strlen(filter));
    int selected = 0;
    for(trov::smil_switch_t const& track : tracks)
      selected += trov::client::evaluate(*expression, track, tracks);
    benchmark::DoNotOptimize(selected);
  }
}
BENCHMARK(BM_track_expression_request)->Unit(benchmark::kMicrosecond);

} // namespace
