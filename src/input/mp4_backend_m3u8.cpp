#include "input/mp4_backend_m3u8.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "core/mp4_util.h"
#include "input/m3u8_input.h"
#include "input/m3u8_load_samples.h"
#include "input/m3u8_timeline.h"
#include "manifest/track_description.h"
#include "mp4/timespan_convert.h"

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
  backend_m3u8(uint32_t output_kind, ism_t& ism, url_t const& url, trak_t const& trak,
               mp4_process_context_t& context)
    : output_kind_(output_kind), ism_(ism), trak_(trak), context_(context),
      track_(context, url, trak)
  {
  }

  sample_table_t fragment_by_index(output_track_t& track, uint64_t index) override
  {
    uint64_t const media_sequence = track_.playlist_.media_sequence_;
    if(index < media_sequence)
      throw exception(TROV_FRAGMENT_NOT_FOUND, "media segment no longer available");
    uint64_t const k = index - media_sequence;
    std::vector<uint64_t> const& boundaries = track_.boundaries_;
    uint64_t const start = find(boundaries, k);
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
    uint32_t const output_timescale = get_output_timescale(trak_, output_kind_);
    uint64_t const t = rescale_time(time, timescale, output_timescale);
    std::vector<uint64_t> const& boundaries = track_.boundaries_;
    uint64_t const start =
      find_by_fragment_time(boundaries, t, timescale, time, output_timescale);
    auto const position = std::lower_bound(boundaries.begin(), boundaries.end(), start);
    return fragment_by_index(track, static_cast<uint64_t>(position - boundaries.begin()) +
                                      track_.playlist_.media_sequence_);
  }

private:
  // The fragment served and those after it that a client may learn of now:
  // the next one, or as many as a live Smooth manifest looks ahead.
  void add_timeline(fragment_timeline_t& timeline, std::size_t k) const
  {
    std::vector<uint64_t> const& boundaries = track_.boundaries_;
    bool const lookahead = ism_.is_isml() && output_kind_ == output_kind_iss &&
                           ism_.lookahead_fragments != 0;
    std::size_t const following = lookahead ? ism_.lookahead_fragments : 1;
    std::size_t const last = std::min(boundaries.size() - 1, k + 1 + following);
    timeline.timescale_ = trak_.mdia_.mdhd_.timescale_;
    for(std::size_t i = k; i != last; ++i)
      timeline.add(boundaries[i], boundaries[i + 1] - boundaries[i]);
  }

  uint32_t output_kind_;
  ism_t& ism_;
  trak_t const& trak_;
  mp4_process_context_t& context_;
  m3u8_track_t track_;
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
  uint32_t output_kind, ism_t& ism, url_t const& url, trak_t const& trak,
  mp4_process_context_t& context)
{
  return std::make_unique<backend_m3u8>(output_kind, ism, url, trak, context);
}

std::unique_ptr<timespan_backend> create_timespan_backend_m3u8(
  mp4_process_context_t& context, url_t const& url, trak_t const& trak)
{
  return std::make_unique<timespan_backend_m3u8>(context, url, trak);
}

} // namespace trov
