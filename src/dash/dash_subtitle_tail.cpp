#include "dash/dash_subtitle_tail.h"

#include "core/mp4_exception.h"
#include "input/client_manifest_create.h"
#include "io/output_bucket.h"
#include "io/output_buckets.h"
#include "manifest/client_manifest.h"
#include "manifest/splice_points.h"
#include "mp4/load/fragment_boundaries.h"
#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_track.h"
#include "mp4/model/subtitle_splice.h"

#include <memory>
#include <string>
#include <utility>

namespace trov {

namespace {

using wide = unsigned __int128;

// A time in ticks of a timescale.
struct instant_t
{
  uint64_t time;
  uint32_t timescale;
};

bool is_before(instant_t const& a, instant_t const& b)
{
  return wide(a.time) * b.timescale < wide(b.time) * a.timescale;
}

// The WebVTT sample without cues (ISO/IEC 14496-30: a lone `vtte` box),
// or a TTML document without any.
std::string empty_sample_payload(trak_t const& trak)
{
  uint32_t const format = trak.mdia_.minf_.stbl_.stsd_.sample_entries_.front()->fourcc_;
  if(format == make_fourcc("wvtt"))
    return std::string("\0\0\0\x08vtte", 8);
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<tt xmlns=\"http://www.w3.org/ns/ttml\"><body/></tt>\n";
}

// What decides whether a number past the subtitle track lies in the
// Period: the track's own timeline, and where the audio and video end
// (the Period ends with the earliest of them).
struct presentation_times_t
{
  fragment_timeline_t subtitle;
  optional<instant_t> end;
};

presentation_times_t read_presentation_times(mp4_process_context_t& context,
                                             ism_t const& ism,
                                             std::vector<smil_switch_t> const& presentation,
                                             smil_switch_t const& track)
{
  // The records as the manifest gave them, before the request's selection:
  // they are completed from their sources anew.
  ism_t whole(ism);
  whole.tracks_ = presentation;
  whole.smil_switches_updated_ = false;
  std::unique_ptr<create_client_manifest> const builder =
    create_client_manifest_for(context, whole, playout_format_mpd);
  presentation_times_t times;
  times.subtitle = merge_fragment_timelines(builder->get_fragment_timelines(track).timelines_);
  for(smil_switch_t const& other : builder->get_tracks())
  {
    if(!is_audio(other.trak_) && !is_video(other.trak_))
      continue;
    fragment_timeline_t const timeline =
      merge_fragment_timelines(builder->get_fragment_timelines(other).timelines_);
    if(timeline.empty() || timeline.timescale_ == 0)
      continue;
    instant_t const end{ timeline.get_end_time(), timeline.timescale_ };
    if(!times.end || is_before(end, *times.end))
      times.end = end;
  }
  return times;
}

sample_table_t empty_segment(trak_t const& trak, uint64_t start, uint32_t duration)
{
  std::string const payload = empty_sample_payload(trak);
  sample_t sample;
  sample.dts_ = start;
  sample.duration_ = duration;
  sample.sample_description_index_ = 1;
  sample.size_ = static_cast<uint32_t>(payload.size());
  sample.flags_ = independent_sample_flags;
  unique_buckets_ptr data = buckets_create();
  buckets_insert_tail(data.get(), bucket_heap_create(payload.data(), payload.size()));
  fragment_samples_t samples(start, { sample }, std::move(data), buckets_create());
  return sample_table_t(trak, std::move(samples));
}

} // namespace

optional<sample_table_t> subtitle_tail_segment(mp4_process_context_t& context,
                                               ism_t const& ism,
                                               std::vector<smil_switch_t> const& presentation,
                                               smil_switch_t const& track, uint64_t number)
{
  trak_t const& trak = track.trak_;
  frac32_t const length = ism.get_minimum_fragment_length_option(playout_format_mpd);
  uint32_t const timescale = trak.mdia_.mdhd_.timescale_;
  if(ism.is_isml() || number == 0 || length.x_ == 0 || timescale == 0 ||
     !is_webvtt_or_ttml(trak))
    return {};
  presentation_times_t const times = read_presentation_times(context, ism, presentation, track);
  fragment_timeline_t const& own = times.subtitle;
  uint64_t const k = number - 1;
  // A number of the track's own fragments failed for another reason.
  if(!times.end || own.empty() || own.timescale_ != timescale || k < own.size())
    return {};
  uint64_t const from = grid_point(k, timescale, length);
  uint64_t const to = grid_point(k + 1, timescale, length);
  uint64_t const first = own.get_start_time();
  if(from == UINT64_MAX || to == UINT64_MAX || from > UINT64_MAX - first ||
     to - from > UINT32_MAX || to == from)
    return {};
  uint64_t const start = first + from;
  if(!is_before(instant_t{ start, timescale }, *times.end))
    return {};
  return empty_segment(trak, start, static_cast<uint32_t>(to - from));
}

} // namespace trov
