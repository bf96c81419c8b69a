#include "input/mp4_backend_client_manifest.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "core/mp4_util.h"
#include "input/m3u8_input.h"
#include "input/m3u8_load_samples.h"
#include "input/m3u8_timeline.h"
#include "input/vod2live_loop.h"
#include "manifest/track_description.h"
#include "mp4/load/timespan_convert.h"

#include <algorithm>
#include <utility>

namespace trov {

namespace {

// The playlist and the segment boundaries of a track, as both backends
// read them at construction.
struct m3u8_track_t
{
  m3u8_track_t(mp4_process_context_t& context, url_t const& url, trak_t const& trak)
    : playlist_(load_media_playlist_at(context, url).playlist_),
      boundaries_(create_timeline_from_extinfs(playlist_, trak).get_boundaries())
  {
  }

  hls::media_playlist_t playlist_;
  std::vector<uint64_t> boundaries_;
};

class backend_m3u8 : public fragment_backend
{
public:
  backend_m3u8(delivery_request_t delivery, ism_t& ism, url_t const& url, trak_t const& trak,
               mp4_process_context_t& context)
    : delivery_(delivery), ism_(ism), trak_(trak), context_(context),
      track_(context, url, trak)
  {
    if(ism_.vod2live && track_.boundaries_.size() >= 2)
    {
      vod2live_loop_t const pass = get_vod2live_loop(context_, ism_, delivery_, url);
      loop_ = pass.in_timescale(trak_.mdia_.mdhd_.timescale_);
      loop_start_ = pass.start_in_timescale(trak_.mdia_.mdhd_.timescale_);
    }
  }

  sample_table_t fragment_by_index(output_track_t& track, uint64_t index) override
  {
    if(loop_ != 0)
      return looped_fragment_by_index(track, index);
    uint64_t const media_sequence = track_.playlist_.media_sequence_;
    if(index < media_sequence)
      throw exception(TROV_FRAGMENT_NOT_FOUND, "media segment no longer available");
    uint64_t const k = index - media_sequence;
    std::vector<uint64_t> const& boundaries = track_.boundaries_;
    // The text names the client's number, which counts from 1.
    if(boundaries.empty() || k >= boundaries.size() - 1)
      throw_not_found(to_decimal_u64(index + 1));
    uint64_t const start = boundaries[k];
    bool const open = k + 2 == boundaries.size() && track_.playlist_.endlist_;
    uint64_t const end = open ? UINT64_MAX : boundaries[k + 1];

    track.fragment_index_ = index;
    track.is_last_fragment_ = open;
    // A playlist that still grows may also have lost its first segments.
    track.is_first_fragment_ = k == 0 && track_.playlist_.endlist_;
    add_timeline(track.fragment_timeline_, static_cast<std::size_t>(k));
    // Samples ahead of the first boundary (audio priming before a
    // timestamp map's zero) have no earlier segment to go with.
    uint64_t const from = k == 0 ? 0 : start;
    return load_samples_m3u8(context_, time_span_t(from, end), track_.playlist_, boundaries,
                             trak_);
  }

  sample_table_t fragment_by_time(output_track_t& track, uint64_t time) override
  {
    uint32_t const timescale = trak_.mdia_.mdhd_.timescale_;
    uint32_t const output_timescale = get_output_timescale(trak_, delivery_.format_);
    if(loop_ != 0)
      return looped_fragment_by_time(track, time, timescale, output_timescale);
    uint64_t const t = rescale_time(time, timescale, output_timescale);
    std::vector<uint64_t> const& boundaries = track_.boundaries_;
    uint64_t const start =
      find_by_fragment_time(boundaries, t, timescale, time, output_timescale);
    auto const position = std::lower_bound(boundaries.begin(), boundaries.end(), start);
    return fragment_by_index(track, static_cast<uint64_t>(position - boundaries.begin()) +
                                      track_.playlist_.media_sequence_);
  }

private:
  [[noreturn]] static void throw_not_found(std::string const& what)
  {
    throw exception(TROV_FRAGMENT_NOT_FOUND, "Fragment " + what + " not available");
  }

  // A vod2live loop numbers its fragments on from 1970 (vod2live,
  // fragment_timelines_window.h): i is segment i % n of pass i / n.
  sample_table_t looped_fragment_by_index(output_track_t& track, uint64_t index)
  {
    uint64_t const n = track_.boundaries_.size() - 1;
    uint64_t const pass = index / n;
    if(pass > (UINT64_MAX - loop_) / loop_)
      throw_not_found(to_decimal_u64(index + 1));
    return load_looped(track, static_cast<std::size_t>(index % n), pass * loop_);
  }

  // The passes near the track time of `time` are searched for the segment
  // whose start converts to it: the playlist's times are in the track's
  // timescale (90 kHz), the request's in the output's, and a later pass's
  // start seldom converts back exactly. A start a unit or two away (a
  // player's double rounding of a time beyond 2^53) names the segment too;
  // segments are never that close to each other.
  sample_table_t looped_fragment_by_time(output_track_t& track, uint64_t time,
                                         uint32_t timescale, uint32_t output_timescale)
  {
    std::vector<uint64_t> const& boundaries = track_.boundaries_;
    if(mul128(time, timescale).high_ >= output_timescale)
      throw_not_found("t=" + to_decimal_u64(time));
    uint64_t const approximate = rescale_time(time, timescale, output_timescale);
    uint64_t const pass =
      approximate < loop_start_ ? 0 : (approximate - loop_start_) / loop_;
    auto const to_output = [&](uint64_t t) { return rescale_time(t, output_timescale, timescale); };
    for(uint64_t const candidate : { pass, pass - 1, pass + 1 })
    {
      if(candidate > pass + 1 || candidate > (UINT64_MAX - boundaries.back()) / loop_)
        continue;
      uint64_t const offset = candidate * loop_;
      auto const last = boundaries.end() - 1;
      auto const it = std::partition_point(boundaries.begin(), last, [&](uint64_t t) {
        return to_output(t + offset) + 2 < time;
      });
      if(it != last && to_output(*it + offset) <= time + 2)
        return load_looped(track, static_cast<std::size_t>(it - boundaries.begin()), offset);
    }
    throw_not_found("t=" + to_decimal_u64(time));
  }

  // Segment k of a pass that starts `offset` ticks after the first: its
  // samples and timeline moved there; the last segment of a pass lasts up
  // to the pass's end and is followed by the first of the next.
  sample_table_t load_looped(output_track_t& track, std::size_t k, uint64_t offset)
  {
    std::vector<uint64_t> const& boundaries = track_.boundaries_;
    bool const padded = k + 2 == boundaries.size();
    uint64_t const end = padded ? loop_start_ + loop_ : boundaries[k + 1];
    track.fragment_index_ = k;
    track.is_last_fragment_ = false;
    track.is_first_fragment_ = false;
    fragment_timeline_t& timeline = track.fragment_timeline_;
    timeline.timescale_ = trak_.mdia_.mdhd_.timescale_;
    timeline.add(boundaries[k], end - boundaries[k]);
    if(!padded)
      timeline.add(boundaries[k + 1], boundaries[k + 2] - boundaries[k + 1]);
    else
      timeline.add(loop_ + boundaries[0], boundaries[1] - boundaries[0]);
    uint64_t const from = k == 0 ? 0 : boundaries[k];
    sample_table_t result = load_samples_m3u8(
      context_, time_span_t(from, boundaries[k + 1]), track_.playlist_, boundaries, trak_);
    fragment_samples_t& samples = result.fragment_samples_;
    if(padded)
      pad_vod2live_samples(samples, end);
    if(offset != 0)
    {
      if(samples.has_base_media_decode_time())
        samples.rebase(samples.base_media_decode_time_ + offset);
      shift_vod2live_timeline(timeline, offset);
    }
    return result;
  }

  // The fragment served and those after it that a client may learn of now:
  // the next one, or as many as a live Smooth manifest looks ahead.
  void add_timeline(fragment_timeline_t& timeline, std::size_t k) const
  {
    std::vector<uint64_t> const& boundaries = track_.boundaries_;
    bool const lookahead = ism_.is_isml() && delivery_ == playout_format_iss &&
                           ism_.lookahead_fragments != 0;
    std::size_t const following = lookahead ? ism_.lookahead_fragments : 1;
    std::size_t const last = std::min(boundaries.size() - 1, k + 1 + following);
    timeline.timescale_ = trak_.mdia_.mdhd_.timescale_;
    for(std::size_t i = k; i != last; ++i)
      timeline.add(boundaries[i], boundaries[i + 1] - boundaries[i]);
  }

  delivery_request_t delivery_;
  ism_t& ism_;
  trak_t const& trak_;
  mp4_process_context_t& context_;
  m3u8_track_t track_;
  /// One pass of a vod2live loop in the track's timescale; 0: no loop.
  uint64_t loop_ = 0;
  /// Where the first pass starts.
  uint64_t loop_start_ = 0;
};

class timespan_backend_m3u8 : public timespan_backend
{
public:
  timespan_backend_m3u8(mp4_process_context_t& context, url_t const& url, trak_t const& trak)
    : context_(context), trak_(trak), track_(context, url, trak)
  {
  }

  sample_table_t samples_in_timespan(time_span_t timespan, uint32_t timescale) override
  {
    timespan = convert_timescale(timespan, timescale, trak_.mdia_.mdhd_.timescale_);
    return load_samples_m3u8(context_, timespan, track_.playlist_, track_.boundaries_,
                             trak_);
  }

private:
  mp4_process_context_t& context_;
  trak_t const& trak_;
  m3u8_track_t track_;
};

} // namespace

std::unique_ptr<fragment_backend> create_fragment_backend_m3u8(
  delivery_request_t delivery, ism_t& ism, url_t const& url, trak_t const& trak,
  mp4_process_context_t& context)
{
  return std::make_unique<backend_m3u8>(delivery, ism, url, trak, context);
}

std::unique_ptr<timespan_backend> create_timespan_backend_m3u8(
  mp4_process_context_t& context, url_t const& url, trak_t const& trak)
{
  return std::make_unique<timespan_backend_m3u8>(context, url, trak);
}

} // namespace trov
