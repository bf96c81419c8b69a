/*
 * Answers what an output format needs to know about a track: the timescale to write, frame
 * duration and rate, scan type, peak bitrates and whether the format can carry it. Codec questions
 * go to the decoder configuration of the track's first sample entry, while the bitrates are taken
 * over its whole entry list. The frame rate found this way also feeds the choice of the MPEG-DASH
 * timescale. Support is decided by handler type first, then by a list of codes per output format.
 * Nothing here changes the track or keeps state between calls.
 */
#include "manifest/track_description.h"

#include "mp4/model/mp4_track_span.h"

#include "codec/av1_util.h"
#include "codec/avc_util.h"
#include "codec/hvc_util.h"
#include "codec/vc1_util.h"
#include "core/mp4_read.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <algorithm>
#include <initializer_list>
#include <limits>

namespace trov {

namespace {

// The media timescale unless it is too fine to be an output timescale.
uint32_t media_timescale_or(trak_t const& trak, uint32_t fallback)
{
  uint32_t const timescale = trak.mdia_.mdhd_.timescale_;
  // The limit is exclusive: a track at exactly 10000000 ticks per second gets the fallback.
  return timescale < 10000000 ? timescale : fallback;
}

// The smallest of the candidates that `rate` divides; `rate` itself when
// none does.
uint32_t divided_by(uint32_t rate, std::initializer_list<uint32_t> candidates)
{
  for(uint32_t candidate : candidates)
  {
    // The first match wins, so candidates must be listed in ascending order, and rate must not be
    // 0. With {44100, 48000}, 22050 gives 44100, 24000 gives 48000, and 32000 divides neither and
    // stays 32000.
    if(candidate % rate == 0)
      return candidate;
  }
  return rate;
}

uint32_t dash_timescale(trak_t const& trak)
{
  // This test has to come first, because the branches below read sample entry 1.
  if(trak.mdia_.minf_.stbl_.stsd_.sample_entries_.empty())
    return media_timescale_or(trak, is_audio(trak) || is_video(trak) ? 90000
                                                                     : 1000);
  if(is_audio(trak))
  {
    uint32_t const rate = get_audio_sample_entry(trak, 1).get_samplerate();
    // A multiple of the sample rate makes each audio sample a whole number of ticks. A rate of 0
    // must not reach the modulo in divided_by.
    return rate != 0 ? divided_by(rate, {44100, 48000})
                     : media_timescale_or(trak, 90000);
  }
  if(is_video(trak))
  {
    frac32_t framerate(0, 1);
    // Only the numerator matters for whole ticks per frame: 25/1 gives 600, or 24 ticks a frame,
    // and 30000/1001 gives 60000, or 2002 ticks. 24000/1001 fits neither candidate and gives
    // 24000.
    if(get_framerate(trak.get_sample_entry(1), framerate) == TROV_OK &&
       framerate.x_ != 0)
      return divided_by(framerate.x_, {600, 60000});
    return media_timescale_or(trak, 90000);
  }
  return media_timescale_or(trak, 1000);
}

// The code of a four-character text of the tables below.
uint32_t code_of(char const* text)
{
  // Four bytes are read, so shorter codes need their padding, as in "wma ".
  return read_32(reinterpret_cast<uint8_t const*>(text));
}

bool is_one_of(uint32_t code, std::initializer_list<char const*> codes)
{
  return std::any_of(codes.begin(), codes.end(),
                     [code](char const* c) { return code == code_of(c); });
}

bool video_supported(trak_t const& trak, playout_format_t delivery, uint32_t code)
{
  switch(delivery)
  {
  case playout_format_iss:
    return is_one_of(code, {"avc1", "avc3", "AVCB", "vc-1", "hvc1", "hev1"});
  case playout_format_hls:
    return is_one_of(code,
                     {"avc1", "avc3", "hvc1", "hev1", "dvh1", "dvhe", "av01"});
  case playout_format_hds:
    return is_one_of(code, {"avc1", "avc3"});
  // The code plays no part here: video that is not an image passes whatever its codec.
  case playout_format_mpd:
    // Images travel in MPEG-DASH only as thumbnail tiles.
    return !is_image(trak) || is_thumbnail_tile(trak);
  default:
    return true;
  }
}

bool audio_supported(playout_format_t delivery, uint32_t code)
{
  switch(delivery)
  {
  case playout_format_iss:
    return is_one_of(code, {"mp4a", "ac-3", "ec-3", "wma ", "dtsc", "dtse",
                            "dtsh", "dtsl"});
  case playout_format_hls:
    return is_one_of(code,
                     {"mp4a", "ac-3", "ec-3", "dtsc", "dtse", "dtsh", "dtsl"});
  case playout_format_hds:
    return code == fourcc::mp4a;
  default:
    return true;
  }
}

bool text_supported(playout_format_t delivery, uint32_t code)
{
  switch(delivery)
  {
  case playout_format_iss:
    return is_one_of(code, {"dfxp", "tx3g", "stpp"});
  case playout_format_hls:
    return is_one_of(code, {"dfxp", "csei", "stpp", "wvtt"});
  case playout_format_hds:
    return false;
  case playout_format_mpd:
    return is_one_of(code, {"dfxp", "stpp", "wvtt"});
  default:
    return true;
  }
}

bool single_code_supported(playout_format_t delivery, uint32_t code,
                           std::initializer_list<std::pair<playout_format_t, char const*>>
                             table)
{
  // The first row for the format decides, so a second row for the same format would never be
  // reached.
  for(auto const& row : table)
  {
    if(row.first == delivery)
      return code == code_of(row.second);
  }
  // Without a row, the four streaming formats refuse the track and other outputs accept it. With
  // the single "amf0" row for HDS, an HLS output therefore gets false.
  return !(delivery == playout_format_iss || delivery == playout_format_hls ||
           delivery == playout_format_hds || delivery == playout_format_mpd);
}

} // namespace

uint32_t get_output_timescale(trak_t const& trak, playout_format_t output_kind)
{
  switch(output_kind)
  {
  case playout_format_iss:
    // Smooth Streaming counts in units of 100 nanoseconds, whatever the media timescale.
    return 10000000;
  case playout_format_hds:
    return 1000;
  case playout_format_mpd:
    return dash_timescale(trak);
  default:
    return trak.mdia_.mdhd_.timescale_;
  }
}

uint32_t get_audio_frame_duration(trak_t const& trak)
{
  uint64_t const r =
    get_audio_frame_ticks(get_audio_sample_entry(trak, 1), trak.mdia_.mdhd_.timescale_);
  // The tick count is computed in 64 bits and checked before narrowing, so a huge media timescale
  // cannot silently wrap the duration.
  TROV_ASSERT(r <= std::numeric_limits<uint32_t>::max());
  return static_cast<uint32_t>(r);
}

// TROV_NOP means that no rate could be looked up, and out then keeps the caller's value. A
// successful result may still hold a zero numerator, which dash_timescale checks for separately.
trov_result get_framerate(sample_entry_t const& entry, frac32_t& out)
{
  auto const* video = dynamic_cast<video_sample_entry_t const*>(&entry);
  if(video == nullptr)
    return TROV_NOP;
  uint32_t const code = entry.get_original_fourcc();
  if(code == fourcc::av01 && video->av1C_)
    return av1::get_framerate(*video->av1C_, out);
  if(fourcc::is_avc_family(code) && video->avcC_)
    return video->avcC_->get_framerate(out);
  if(fourcc::is_hevc_family(code) && video->hvcC_)
    return video->hvcC_->get_framerate(out);
  if(code == fourcc::vc_1 && video->dvc1_)
    return vc1::get_framerate(*video->dvc1_, out);
  return TROV_NOP;
}

// Follows the same codec order as get_framerate, but fetches the entry as video directly, so it is
// meant for video tracks only. With no matching configuration record it returns TROV_NOP and
// leaves out untouched.
trov_result get_progressive(trak_t const& trak, bool& out)
{
  video_sample_entry_t const& video = get_video_sample_entry(trak, 1);
  uint32_t const code = video.get_original_fourcc();
  if(code == fourcc::av01 && video.av1C_)
    return av1::is_progressive(*video.av1C_, out);
  if(fourcc::is_avc_family(code) && video.avcC_)
    return video.avcC_->is_progressive(out);
  if(fourcc::is_hevc_family(code) && video.hvcC_)
    return video.hvcC_->is_progressive(out);
  if(code == fourcc::vc_1 && video.dvc1_)
    return vc1::is_progressive(*video.dvc1_, out);
  return TROV_NOP;
}

uint32_t get_transfer_characteristics(trak_t const& trak)
{
  return get_video_sample_entry(trak, 1).colr_.transfer_characteristics_;
}

uint32_t get_sample_entry_avg_bitrate(trak_t const& trak)
{
  // The largest value is taken, not the sum: entries of 128000 and 256000 give 256000. The result
  // is 0 when there are no entries or none states a bitrate.
  uint32_t best = 0;
  for(auto const& entry : trak.mdia_.minf_.stbl_.stsd_.sample_entries_)
    best = std::max(best, entry->avg_bitrate_);
  return best;
}

uint32_t get_sample_entry_max_bitrate(trak_t const& trak)
{
  // Searched independently of the average, so the two results can come from different entries.
  uint32_t best = 0;
  for(auto const& entry : trak.mdia_.minf_.stbl_.stsd_.sample_entries_)
    best = std::max(best, entry->max_bitrate_);
  return best;
}

bool is_supported_by_output(trak_t const& trak, playout_format_t output_kind)
{
  // Only the first entry's code is judged; later entries with another codec do not affect the
  // answer.
  uint32_t const code = get_first_fourcc(trak);
  switch(trak.mdia_.hdlr_.handler_type_)
  {
  case fourcc::vide:
    return video_supported(trak, output_kind, code);
  case fourcc::soun:
    return audio_supported(output_kind, code);
  // These four handler types share one list, so a subtitle codec is judged alike under each of
  // them.
  case make_fourcc("text"):
  case make_fourcc("subt"):
  case make_fourcc("sbtl"):
  case make_fourcc("clcp"):
    return text_supported(output_kind, code);
  case make_fourcc("data"):
    return single_code_supported(output_kind, code, {{playout_format_hds, "amf0"}});
  case make_fourcc("meta"):
    return single_code_supported(output_kind, code,
                                 {{playout_format_iss, "metx"},
                                  {playout_format_hls, "urim"},
                                  {playout_format_mpd, "urim"}});
  // An unlisted handler type is refused for every output, even those that accept any code for the
  // types above.
  default:
    return false;
  }
}

} // namespace trov
