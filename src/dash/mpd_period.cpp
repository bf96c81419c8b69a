/*
 * Decides how a presentation is cut into Periods and fills them with AdaptationSets. The
 * constructor of the timeline table fetches one list per track group, checks that the lists are
 * equally long and drops Periods that lack audio or video, so that one index means the same Period
 * in every list. The free functions then append a Period to the MPD and describe the tracks in it,
 * as one set per group for MP4 or one multiplexed set for TS, with optional side-car text.
 */
#include "dash/mpd_period.h"

#include "core/mp4_exception.h"
#include "core/mp4_hash.h"
#include "core/mp4_read.h"
#include "dash/mpd_adaptation_set.h"
#include "dash/mpd_representation.h"
#include "manifest/client_manifest.h"
#include "manifest/splice_points.h"
#include "manifest/track_description.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <string>

namespace trov {

namespace {

// Collects timelines into a run and merges the run when the next timeline is marked as a new
// encoder's. Of four timelines with the third marked, the result is two: 1 with 2, and 3 with 4. A
// mark on the very first one splits nothing, as the run is still empty. The last run is merged
// after the loop.
std::vector<fragment_timeline_t>
merge_within_encoders(std::vector<fragment_timeline_t> const& timelines)
{
  std::vector<fragment_timeline_t> merged;
  std::vector<fragment_timeline_t> pushed;
  for(fragment_timeline_t const& timeline : timelines)
  {
    if(timeline.new_encoder_ && !pushed.empty())
    {
      merged.push_back(merge_fragment_timelines(pushed));
      pushed.clear();
    }
    pushed.push_back(timeline);
  }
  merged.push_back(merge_fragment_timelines(pushed));
  return merged;
}

// Only the group's first track is asked, so its stretches stand for the whole group. The group
// must not be empty, which the constructor checks before calling.
fragment_timelines_t get_group_timelines(track_group_t const& tracks,
                                         create_client_manifest& source,
                                         ism_t const& ism)
{
  smil_switch_t const& first = tracks.front();
  fragment_timelines_t timelines = source.get_fragment_timelines(first);
  // One Period over every stretch: its timeline runs through the gaps. A
  // new encoder of a live point is a new Period all the same, as players
  // cross from one push to the next only there.
  if(!ism.mpd_multi_period)
    timelines.timelines_ = merge_within_encoders(timelines.timelines_);
  timelines.rescale(get_output_timescale(first.trak_, playout_format_mpd));
  return timelines;
}

bool is_webvtt_text(smil_switch_t const& track)
{
  trak_t const& trak = track.trak_;
  uint32_t const handler_type = trak.mdia_.hdlr_.handler_type_;
  if(handler_type != fourcc::text && handler_type != fourcc::subt)
    return false;
  auto const& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  return !entries.empty() && entries.front()->get_original_fourcc() == make_fourcc("wvtt");
}

} // namespace

multi_periods_t::multi_periods_t(std::vector<track_group_t> const& groups,
                                 create_client_manifest& source, ism_t const& ism)
{
  for(track_group_t const& tracks : groups)
  {
    TROV_ASSERT(!tracks.empty());
    timelines_.push_back(get_group_timelines(tracks, source, ism));
  }
  if(timelines_.empty())
    return;
  // The first group sets the number of Periods that the others are measured against; without
  // groups it stays 0.
  size_ = static_cast<uint32_t>(timelines_.front().timelines_.size());
  for(fragment_timelines_t const& list : timelines_)
  {
    // Tracks with different gaps cannot be cut into the same Periods.
    std::vector<fragment_timeline_t> const* first = &list.timelines_;
    TROV_ASSERT_CODE(TROV_415, first->size() == size_);
  }
  // Has to follow the size check, since it indexes every list up to `size_`.
  leave_out_incomplete_periods(groups);
}

void multi_periods_t::leave_out_incomplete_periods(std::vector<track_group_t> const& groups)
{
  // A live point's Period that an audio or video track has nothing of (the
  // window has moved past that track's part of an encoder's push) is left
  // out, as long as another one can be listed.
  auto incomplete = [&](uint32_t index) {
    // `timelines_` was filled in the order of `groups`, so the same index serves both. An empty
    // text or data timeline does not make a Period incomplete.
    for(std::size_t g = 0; g != groups.size(); ++g)
    {
      trak_t const& trak = groups[g].front().trak_;
      if((is_audio(trak) || is_video(trak)) && timelines_[g].timelines_[index].empty())
        return true;
    }
    return false;
  };
  std::vector<uint32_t> kept;
  for(uint32_t index = 0; index != size_; ++index)
    if(!incomplete(index))
      kept.push_back(index);
  // When every Period is incomplete, all of them stay rather than leaving an MPD without any.
  if(kept.empty() || kept.size() == size_)
    return;
  for(fragment_timelines_t& list : timelines_)
  {
    std::vector<fragment_timeline_t> timelines;
    // The same indexes are taken from every list, which keeps the lists aligned. If video has
    // nothing in Period 0 of three, each list keeps its entries 1 and 2, which become 0 and 1.
    for(uint32_t index : kept)
      timelines.push_back(std::move(list.timelines_[index]));
    list.timelines_ = std::move(timelines);
  }
  size_ = static_cast<uint32_t>(kept.size());
}

std::vector<fragment_timeline_t>
multi_periods_t::get_period_timelines(uint32_t index) const
{
  std::vector<fragment_timeline_t> period_timelines;
  for(fragment_timelines_t const& list : timelines_)
    period_timelines.push_back(list.timelines_.at(index));
  // `at` throws for an index of `size_` or more.
  return period_timelines;
}

// The reference points into the vector `periods_`, so appending another Period can invalidate it;
// finish with one before adding the next.
mpd::period_t& add_period(mpd::mpd_t& mpd, ism_t const& ism)
{
  mpd.periods_.emplace_back();
  mpd::period_t& period = mpd.periods_.back();
  std::string path = "dash/";
  if(!ism.event_id.empty())
    path = "events(" + ism.event_id + ")/" + path;
  period.base_url_.path_ = path;
  // Counted after the append, hence "1" for the first.
  period.id_ = std::to_string(mpd.periods_.size());
  return period;
}

void output_mpd_mp4(mpd::period_t& period, std::vector<track_group_t> const& groups,
                    ism_t const& ism)
{
  for(track_group_t const& tracks : groups)
  {
    TROV_ASSERT(!tracks.empty());
    output_adaptation_set_mp4(add_adaptation_set(period, tracks.front()), tracks, ism);
  }
}

void output_mpd_ts(mpd::period_t& period, std::vector<smil_switch_t> const& tracks,
                   std::vector<track_group_t> const& groups)
{
  std::vector<track_variant_t> const variants = make_track_variants(groups);
  TROV_ASSERT(!tracks.empty());
  mpd::adaptation_set_t& adaptation_set = add_adaptation_set(period, tracks.front());
  // Without variants the set stays in the Period, but with no components or Representations.
  if(variants.empty())
    return;
  for(smil_switch_t const& track : variants.front())
    add_content_component(adaptation_set, track);
  for(track_variant_t const& variant : variants)
  {
    adaptation_set.representations_.emplace_back();
    mpd::representation_t& representation = adaptation_set.representations_.back();
    // All tracks of a variant go into the same Representation. The MIME type is set after each one
    // is added, so the multiplexed type stands whatever adding a track wrote there.
    for(smil_switch_t const& track : variant)
    {
      add_track_to_representation(representation, track, variant);
      representation.common_.mime_type_ = "video/mp2t";
    }
  }
}

void add_sidecar(mpd::period_t& period, std::vector<track_group_t> const& groups)
{
  for(track_group_t const& tracks : groups)
  {
    TROV_ASSERT(!tracks.empty());
    if(is_webvtt_text(tracks.front()))
      add_sidecar_track(period, tracks.front());
  }
}

void add_sidecar_track(mpd::period_t& period, smil_switch_t const& track)
{
  mpd::adaptation_set_t& adaptation_set = add_adaptation_set(period, track);
  adaptation_set.representations_.emplace_back();
  mpd::representation_t& representation = adaptation_set.representations_.back();
  std::string const name = get_track_name(track) + "=" + std::to_string(get_bitrate(track));
  // A hashed id: the segmented Representation of the track keeps its name.
  fnv1a_hash_t hash;
  // The prefix makes the hashed text differ from the plain name. A track "sub" of bitrate 2000
  // hashes "sidecar_sub=2000" for its id, while its document is "sub=2000.webvtt".
  hash.update_string("sidecar_" + name);
  representation.id_ = std::to_string(hash.value());
  // A fixed figure; the track's own bitrate appears only in the name.
  representation.bandwidth_ = 1000;
  representation.base_url_.path_ = name + ".webvtt";
  representation.common_.mime_type_ = "text/vtt";
}

} // namespace trov
