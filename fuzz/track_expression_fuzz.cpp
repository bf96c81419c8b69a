// Feeds texts to the track-expression parser and evaluates what parses
// against an audio, a video and a text track (with the three as the list
// that "count" reads): only trov::exception may leave either, and only as
// the writer's mistake (TROV_400) since the tracks are sound; the parser
// must stop at its bounds before it recurses.
#include "fuzz_util.h"

#include "codec/avc_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "manifest/smil_switch.h"
#include "manifest/track_expression.h"
#include "mp4/entry/mp4_sample_entry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Twice the parser's bound, so that both sides of it are explored.
constexpr std::size_t max_input = 2 * trov::client::max_expression_size;

std::vector<trov::smil_switch_t> make_tracks()
{
  std::vector<trov::smil_switch_t> tracks;

  trov::smil_switch_t video(trov::make_fourcc("vide"));
  auto avc = std::make_shared<trov::video_sample_entry_t>(trov::make_fourcc("avc1"));
  avc->width_ = 1280;
  avc->height_ = 720;
  avc->avg_bitrate_ = 2500000;
  avc->avcC_ = std::make_unique<trov::avc::avcC_t>();
  avc->avcC_->profile_ = 100;
  avc->avcC_->level_ = 31;
  video.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(avc);
  video.trak_.tkhd_.track_id_ = 1;
  tracks.push_back(video);

  trov::smil_switch_t audio(trov::make_fourcc("soun"));
  auto aac = std::make_shared<trov::audio_sample_entry_t>(trov::make_fourcc("mp4a"));
  aac->codec_config_ = { 0x11, 0x90 };
  aac->samplerate_ = 48000;
  aac->avg_bitrate_ = 128000;
  audio.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(aac);
  audio.trak_.mdia_.set_language("en");
  audio.trak_.udta_.kinds_.insert(
    trov::scheme_id_value_pair_t("urn:mpeg:dash:role:2011", "main"));
  audio.trak_.tkhd_.track_id_ = 2;
  tracks.push_back(audio);

  trov::smil_switch_t text(trov::make_fourcc("text"));
  text.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    std::make_shared<trov::wvtt_sample_entry_t>(trov::make_fourcc("wvtt")));
  text.trak_.tkhd_.track_id_ = 3;
  tracks.push_back(text);
  return tracks;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > max_input)
    return 0;
  static std::vector<trov::smil_switch_t> const tracks = make_tracks();
  char const* first = reinterpret_cast<char const*>(data);

  std::unique_ptr<trov::client::expression_t> expression;
  trov::fuzz::refused_as_bad_request(
    [&] { expression = trov::client::create_expression(first, first + size); });
  if(expression == nullptr)
    return 0;
  if(size > trov::client::max_expression_size ||
     expression->text_ != std::string(first, size))
    std::abort();

  for(trov::smil_switch_t const& track : tracks)
  {
    trov::fuzz::refused_as_bad_request([&] { trov::client::evaluate(*expression, track, tracks); });
    trov::fuzz::refused_as_bad_request([&] { trov::client::evaluate(*expression, track, {}); });
  }
  return 0;
}
