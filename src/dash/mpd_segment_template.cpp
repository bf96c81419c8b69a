/*
 * Builds the SegmentTemplate of one AdaptationSet from its fragment timeline, either with numbered
 * segments of a nominal duration or with an explicit SegmentTimeline. create_segment_template
 * settles the timescale, URLs and presentation time offset first, because the number mode derives
 * its first number from that offset. Template times are in ticks of the timeline's timescale,
 * whereas the Period's duration and the time shift buffer depth are in microseconds. The thumbnail
 * flag, which a caller can get from is_thumbnail_adaptation_set, changes both the file suffix and
 * the source of the nominal duration.
 */
#include "dash/mpd_segment_template.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "mp4/scheme_id.h"

#include <limits>

namespace trov {

namespace {

// A null initialization_ means the segments have no initialization URL, and the template then
// leaves that field unset.
struct template_suffixes_t
{
  char const* initialization_;
  char const* media_;
};

// Transport stream is tested first and so wins over the thumbnail flag.
template_suffixes_t get_suffixes(ism_t const& ism, bool transport_stream,
                                 bool thumbnail, bool number_mode)
{
  // A live timeline without a fixed segment duration numbers its segments
  // only by their place in the window, which slides: its segments are named
  // by their start time. A stored one keeps the numbers it always had.
  if(transport_stream)
    return {nullptr, number_mode || !ism.is_isml() ? "-$Number$.ts" : "-t-$Time$.ts"};
  if(thumbnail)
    return {nullptr, number_mode ? "-n-$Number$.jpg" : "-t-$Time$.jpg"};
  return {".dash", number_mode ? "-$Number$.m4s" : "-$Time$.dash"};
}

// The span a live template's timeline covers, rounded up: what a player
// can seek back into.
uint64_t get_time_shift_buffer_depth(fragment_timeline_t const& timeline)
{
  if(timeline.times_.empty())
    return 0;
  uint64_t const span = timeline.get_end_time() - timeline.get_start_time();
  // The bias of timescale - 1 does the rounding up: 1 tick at 90000 is 11.1 microseconds and
  // becomes 12.
  return rescale_time_biased(span, 1000000, timeline.timescale_,
                             timeline.timescale_ - 1);
}

// timescale * x / y, exact also for numerators beyond 32 bits.
uint64_t get_offset_ticks(uint32_t timescale, frac64_t const& offset)
{
  // An offset of 3/2 seconds at timescale 90000 gives 135000 ticks.
  return rescale_time(offset.x_, timescale, offset.y_);
}

uint32_t get_segment_duration(fragment_timeline_t const& fragment_timeline,
                              ism_t const& ism, bool thumbnail)
{
  if(thumbnail)
  {
    // Tiles are addressed by number: every tile but the last lasts as long.
    // Stored tiles that do not are media this template cannot describe.
    TROV_ASSERT_CODE(TROV_415, fragment_timeline.is_fixed_duration());
    uint64_t const base_duration = fragment_timeline.max_duration_;
    // Checked before the cast, which would otherwise silently cut off the upper bits of a longer
    // duration.
    TROV_ASSERT_CODE(TROV_415, base_duration < UINT32_MAX);
    return static_cast<uint32_t>(base_duration);
  }
  uint32_t const duration =
    rescale_time(fragment_timeline.timescale_,
                 ism.get_minimum_fragment_length_option(playout_format_mpd));
  // A very short minimum length in a coarse timescale can come out as 0 ticks, and set_number_mode
  // divides by this value.
  TROV_ASSERT(duration != 0);
  return duration;
}

void set_number_mode(mpd::segment_template_t& segment_template,
                     fragment_timeline_t const& fragment_timeline,
                     ism_t const& ism, mpd::mpd_t const& mpd,
                     mpd::period_t const& period, bool thumbnail)
{
  uint64_t const offset = segment_template.presentation_time_offset_;
  // The unsigned difference wraps when the track starts before the offset, and the cast turns it
  // into a negative delta: start 900 and offset 1000 give -100.
  segment_template.ept_delta_ =
    static_cast<int64_t>(fragment_timeline.get_start_time() - offset);
  uint32_t const duration =
    get_segment_duration(fragment_timeline, ism, thumbnail);
  segment_template.duration_ = duration;
  // Segment n starts at (n - 1) x duration of media time, so an offset of 360000 with a duration
  // of 180000 makes 3 the first number.
  segment_template.start_number_ = offset / duration + 1;
  uint64_t const period_ticks =
    rescale_time(period.duration_, fragment_timeline.timescale_, 1000000);
  // Rounded up, so a partly filled last segment counts: 945000 ticks at 180000 each make 6. With
  // only 5 fragments stored and a first number of 3, the end number becomes 2 + 5 = 7, which
  // covers numbers 3 to 7.
  uint64_t const count = (period_ticks + duration - 1) / duration;
  // A Period whose grid of segments does not match the fragments stored
  // ends where the fragments end.
  if(mpd.type_ == "static" && count != fragment_timeline.size())
    segment_template.end_number_ = offset / duration + fragment_timeline.size();
}

void set_time_mode(mpd::segment_template_t& segment_template,
                   fragment_timeline_t const& fragment_timeline)
{
  segment_template.segment_timeline_ = mpd::create_segment_timeline();
  for(fragment_run_t const& run : fragment_timeline.times_)
  {
    // Every entry carries its own start time, so leaving out a run without duration does not shift
    // the ones after it.
    if(run.d_ == 0)
      continue;
    segment_template.segment_timeline_->entries_.push_back(
      mpd::segment_timeline_entry_t{run.t_, run.d_, run.repeat_});
  }
}

bool has_thumbnail_tile(mpd::common_attributes_t const& common)
{
  for(mpd::descriptor_t const& property : common.essential_properties_)
  {
    if(property.scheme_id_uri_ == dashif_thumbnail_tile.scheme_id_uri)
      return true;
  }
  return false;
}

} // namespace

// The Representations are searched too, because add_track_to_representation puts the tile property
// there and not on the set; one match is enough.
bool is_thumbnail_adaptation_set(mpd::adaptation_set_t const& adaptation_set)
{
  if(has_thumbnail_tile(adaptation_set.common_))
    return true;
  for(mpd::representation_t const& representation : adaptation_set.representations_)
  {
    if(has_thumbnail_tile(representation.common_))
      return true;
  }
  return false;
}

std::shared_ptr<mpd::segment_template_t>
create_segment_template(mp4_process_context_t const& context,
                        fragment_timeline_t const& fragment_timeline,
                        ism_t const& ism, mpd::mpd_t const& mpd,
                        mpd::period_t const& period, frac64_t const& offset,
                        bool transport_stream, bool thumbnail)
{
  std::shared_ptr<mpd::segment_template_t> segment_template =
    mpd::create_segment_template();
  segment_template->timescale_ = fragment_timeline.timescale_;
  if(mpd.type_ != "static" && context.dynamic_time_shift_buffer_depth_)
    segment_template->time_shift_buffer_depth_ =
      get_time_shift_buffer_depth(fragment_timeline);
  bool const number_mode =
    ism.get_mpd_segment_template() == mpd_segment_template_number;
  template_suffixes_t const suffixes =
    get_suffixes(ism, transport_stream, thumbnail, number_mode);
  if(suffixes.initialization_)
    segment_template->initialization_ =
      make_template_url(ism, mpd, suffixes.initialization_);
  segment_template->media_ = make_template_url(ism, mpd, suffixes.media_);
  // Must be set before set_number_mode runs, which reads it for the start delta and the segment
  // numbers.
  segment_template->presentation_time_offset_ =
    get_offset_ticks(fragment_timeline.timescale_, offset);
  if(number_mode)
    set_number_mode(*segment_template, fragment_timeline, ism, mpd, period,
                    thumbnail);
  else
    set_time_mode(*segment_template, fragment_timeline);
  return segment_template;
}

// Only the presentation name passes through url_t; the $...$ identifiers are appended afterwards
// as plain text, so they reach the player unchanged. The name "movie" with the suffix
// "-$Number$.m4s" gives "movie-$RepresentationID$-$Number$.m4s", and an empty name leaves out the
// leading "movie-".
std::string make_template_url(ism_t const& ism, mpd::mpd_t const& mpd,
                              std::string const& suffix)
{
  std::string const name = ism.get_presentation_name();
  url_t url;
  if(!name.empty())
    url.path_ = name + "-";
  std::string text = url.to_string() + "$RepresentationID$" + suffix;
  // A relative URL does not inherit the query of its base, so the arguments are repeated here to
  // reach the segment requests.
  if(!mpd.base_url_.args_.empty())
    text += "?" + mpd.base_url_.get_query();
  return text;
}

} // namespace trov
