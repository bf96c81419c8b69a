/*
 * Builds a fragment timeline by laying segment durations end to end from a start time. Each
 * duration is converted to track ticks on its own, then advances a running time. Values out of
 * range throw, so a caller never gets a partial timeline.
 */
#include "input/m3u8_timeline.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"

#include <algorithm>
#include <cstddef>

namespace trov {

namespace {

constexpr uint32_t microseconds = 1000000;
constexpr uint32_t mpegts_ticks = 90000;

uint64_t get_timeline_start(hls::media_playlist_t const& playlist, trak_t const& trak)
{
  uint32_t const timescale = trak.mdia_.mdhd_.timescale_;
  // local_ is only the presence flag here; the start comes from mpegts_, so 900000 at timescale
  // 48000 gives 480000.
  if(playlist.timestamp_map_.local_ != -1)
    return rescale_time(playlist.timestamp_map_.mpegts_, timescale, mpegts_ticks);
  std::vector<edit_t> const& edits = trak.edts_.edits_;
  // Looks at no more than two edits, enough to pass one empty edit: media times -1, 1024 start at
  // 1024.
  for(std::size_t i = 0; i != std::min<std::size_t>(edits.size(), 2); ++i)
    if(edits[i].media_time_ != -1)
      return edits[i].media_time_ < 0 ? 0 : static_cast<uint64_t>(edits[i].media_time_);
  return 0;
}

// The segment's duration in track ticks; a fragment lasts at most 32 bits
// of ticks.
uint64_t get_segment_duration(hls::extinf_t const& extinf, uint32_t timescale)
{
  // Keeps duration_ * timescale within 64 bits; the division relies on the caller having refused a
  // zero timescale.
  TROV_ASSERT_WHERE(TROV_415, extinf.duration_ <= UINT64_MAX / timescale,
                    "Invalid EXTINF duration");
  uint64_t const d = rescale_time(extinf.duration_, timescale, microseconds);
  TROV_ASSERT_WHERE(TROV_415, d <= UINT32_MAX, "Invalid EXTINF duration");
  return d;
}

// Appends without add(), so size_ and max_duration_ have to be kept in step here.
void open_run(fragment_timeline_t& timeline, uint64_t t, uint64_t d)
{
  timeline.times_.push_back(fragment_run_t{t, d, 0});
  timeline.max_duration_ = std::max(timeline.max_duration_, d);
  ++timeline.size_;
}

} // namespace

fragment_timeline_t create_timeline_from_extinfs(hls::media_playlist_t const& playlist,
                                                 trak_t const& trak)
{
  std::vector<hls::extinf_t> const& extinfs = playlist.extinfs_;
  TROV_ASSERT_WHERE(TROV_415, !extinfs.empty(), "missing media segments");
  uint32_t const timescale = trak.mdia_.mdhd_.timescale_;
  TROV_ASSERT_WHERE(TROV_415, timescale != 0, "Invalid track timescale");

  fragment_timeline_t timeline;
  timeline.timescale_ = timescale;
  // The check for an empty list above keeps size() - 1 from wrapping; a single segment without an
  // end list gives no fragments.
  std::size_t const count = playlist.endlist_ ? extinfs.size() : extinfs.size() - 1;
  uint64_t t = get_timeline_start(playlist, trak);
  for(std::size_t i = 0; i != count; ++i)
  {
    uint64_t const d = get_segment_duration(extinfs[i], timescale);
    if(extinfs[i].discontinuity_ && !timeline.times_.empty())
      open_run(timeline, t, d);
    else
      timeline.add(t, d);
    TROV_ASSERT_WHERE(TROV_415, t <= UINT64_MAX - d, "Invalid EXTINF duration");
    t += d;
  }
  return timeline;
}

} // namespace trov
