/*
 * Derives sample durations and an average bitrate from samples that are already collected.
 * set_durations takes the distance between neighbouring decode times as the duration; the nominal
 * frame duration from get_frame_duration only decides which distances are worth a warning.
 * set_average_bitrate divides by the duration of the same samples, so it belongs after
 * set_durations.
 */
#include "input/mpegts_stream_times.h"

#include "core/mp4_exception.h"
#include "manifest/track_description.h"
#include "manifest/track_type.h"

#include <string>

namespace trov {

namespace {

// Track ticks per frame of a video track, 0 when its rate is unknown.
uint32_t get_frame_duration(trak_t const& trak)
{
  if(!is_video(trak) || trak.mdia_.minf_.stbl_.stsd_.sample_entries_.empty())
    return 0;
  frac32_t rate;
  if(get_framerate(*trak.mdia_.minf_.stbl_.stsd_.sample_entries_.front(), rate) != TROV_OK ||
     rate.x_ == 0)
    return 0;
  // Rounds down: at timescale 90000 a rate of 30000/1001 gives 3003, and 24000/1001 gives 3753 for
  // 3753.75.
  return static_cast<uint32_t>(uint64_t(trak.mdia_.mdhd_.timescale_) * rate.y_ / rate.x_);
}

std::string frame_duration_text(uint64_t d, uint32_t f, uint64_t dts, uint32_t track_id)
{
  return std::to_string(d) + " != " + std::to_string(f) + " @pts=" + std::to_string(dts) +
         ", track_id=" + std::to_string(track_id);
}

} // namespace

void set_durations(mp4_process_context_t& context, mp4_stream_t& stream)
{
  uint32_t const track_id = stream.trak_.tkhd_.track_id_;
  uint32_t const f = get_frame_duration(stream.trak_);
  auto& samples = stream.fragment_samples_.samples_;
  uint32_t irregular = 0;
  for(std::size_t i = 0; i + 1 < samples.size(); ++i)
  {
    uint64_t const dts = samples[i].dts_;
    uint64_t const next = samples[i + 1].dts_;
    uint64_t const d = next - dts;
    if(next < dts || d > UINT32_MAX)
      throw exception(TROV_415, "Invalid frame duration " +
                                  frame_duration_text(static_cast<uint32_t>(d), f, dts,
                                                      track_id));
    // One tick more is regular too, as f was rounded down: 3753 and 3754 both pass for f = 3753.
    // The increment stands last, so it counts irregular frames only and lets just the first be
    // logged here.
    if(f != 0 && d != f && d != uint64_t(f) + 1 && irregular++ == 0)
      context.log_warning("Frame duration " + frame_duration_text(d, f, dts, track_id) +
                          " kept");
    samples[i].duration_ = static_cast<uint32_t>(d);
  }
  if(irregular > 1)
    context.log_warning(std::to_string(irregular - 1) +
                        " more irregular frame durations, track_id=" +
                        std::to_string(track_id));
  if(!samples.empty())
    samples.back().duration_ = samples.size() > 1 ? samples[samples.size() - 2].duration_ : 0;
}

void set_average_bitrate(mp4_stream_t& stream)
{
  uint64_t const duration = stream.fragment_samples_.get_duration();
  if(duration == 0)
    return;
  // The 128-bit type keeps the product with the timescale from overflowing. 8001 kbit over 900000
  // ticks at 90000 is 800.1, rounded up to 801 and stored as 801000.
  unsigned __int128 const kbit = buckets_size(stream.fragment_samples_.data_.get()) * 8 / 1000;
  unsigned __int128 const rate =
    (kbit * stream.trak_.mdia_.mdhd_.timescale_ + duration - 1) / duration * 1000;
  uint32_t const bitrate = rate > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rate);
  for(auto& entry : stream.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_)
    if(entry->avg_bitrate_ == 0)
      entry->avg_bitrate_ = bitrate;
}

} // namespace trov
