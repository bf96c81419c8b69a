/*
 * Places each track by comparing it with the first track of every group so far, then combines the
 * first group of each kind into variants. The pairing of audio with video goes by position, so the
 * bitrate order that track_group_less gives a group decides which tracks meet in a variant. Both
 * steps return copies of the records and keep no state between calls.
 */
#include "manifest/track_groups.h"

#include "manifest/track_type.h"
#include "mp4/model/sinf_schi.h"

#include <algorithm>
#include <limits>
#include <string>

namespace trov {

namespace {

// The track's display aspect ratio; 0/1 for a track that is not video.
frac32_t get_aspect_ratio(trak_t const& trak)
{
  frac32_t none;
  if(!is_video(trak) || trak.mdia_.minf_.stbl_.stsd_.sample_entries_.empty())
    return none;
  // The cast gives null when the first entry is not a video entry; such a track counts as having
  // no ratio.
  auto const* video = dynamic_cast<video_sample_entry_t const*>(
    trak.mdia_.minf_.stbl_.stsd_.sample_entries_.front().get());
  return video != nullptr ? video->get_display_aspect_ratio() : none;
}

// 25 times the ratio of the two aspect ratios rounds to 25.
bool same_aspect_ratio(frac32_t const& group, frac32_t const& track)
{
  // 128 bits: the products of two 32-bit terms times 25 overflow 64.
  using wide = unsigned __int128;
  wide const gn = group.x_;
  wide const gd = group.y_;
  wide const kn = track.x_;
  wide const kd = track.y_;
  // A zero term would make the divisor below zero or the ratio meaningless. It also means that two
  // tracks without a ratio do not match each other.
  if(gn == 0 || gd == 0 || kn == 0 || kd == 0)
    return false;
  // Adding half the divisor rounds to nearest. Group 16:9 and track 853:480 give (192000 + 3838) /
  // 7677 = 25, a match; track 4:3 gives (1200 + 18) / 36 = 33, no match.
  wide const r = (gn * kd * 25 + (kn * gd) / 2) / (kn * gd);
  TROV_ASSERT(r <= std::numeric_limits<uint32_t>::max());
  return r == 25;
}

struct protection_t
{
  bool is_protected = false;
  uint128_t kid;
};

protection_t get_protection(trak_t const& trak)
{
  protection_t result;
  auto const& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  if(entries.empty())
    return result;
  result.is_protected = !entries.front()->sinfs_.empty();
  result.kid = get_default_kid(*entries.front());
  return result;
}

// The tests run from the loosest delivery to the strictest, and each early return ends the list of
// conditions for its delivery.
bool matches(smil_switch_t const& first, smil_switch_t const& track,
             playout_format_t delivery)
{
  if(get_track_name(first) != get_track_name(track))
    return false;
  if(delivery == playout_format_iss || delivery == playout_format_hds)
    return true;
  bool const same_trickmode =
    is_trickmode(first.trak_) == is_trickmode(track.trak_);
  if(delivery == playout_format_hls)
    return same_trickmode;
  if(has_video_handler(first.trak_) &&
     (!same_trickmode || !same_aspect_ratio(get_aspect_ratio(first.trak_),
                                            get_aspect_ratio(track.trak_))))
    return false;
  protection_t const a = get_protection(first.trak_);
  protection_t const b = get_protection(track.trak_);
  return a.is_protected == b.is_protected && a.kid == b.kid;
}

} // namespace

// Later fields are read only on a tie in the earlier ones. Full ties give false both ways, as a
// sort's comparison must.
bool track_tie_less(smil_switch_t const& a, smil_switch_t const& b)
{
  uint32_t const bitrate_a = get_bitrate(a);
  uint32_t const bitrate_b = get_bitrate(b);
  if(bitrate_a != bitrate_b)
    return bitrate_a < bitrate_b;
  std::string const name_a = get_track_name(a);
  std::string const name_b = get_track_name(b);
  if(name_a != name_b)
    return name_a < name_b;
  int const src = a.src.compare(b.src);
  if(src != 0)
    return src < 0;
  return a.trak_.tkhd_.track_id_ < b.trak_.tkhd_.track_id_;
}

bool track_group_less(smil_switch_t const& a, smil_switch_t const& b)
{
  if(a.type_ != b.type_)
    return a.type_ < b.type_;
  return track_tie_less(a, b);
}

std::vector<track_group_t> group_tracks(ism_t const& /* ism */,
                                        std::vector<smil_switch_t> const& tracks,
                                        playout_format_t delivery)
{
  std::vector<track_group_t> groups;
  for(smil_switch_t const& track : tracks)
  {
    // Only the front is compared, so the ratio tolerance cannot drift: with a front of 1.00, a
    // track of 1.015 joins, but one of 1.03 does not, though it is close to the second.
    auto const group =
      std::find_if(groups.begin(), groups.end(), [&](track_group_t const& g) {
        return matches(g.front(), track, delivery);
      });
    if(group != groups.end())
      group->push_back(track);
    else
      groups.push_back(track_group_t{track});
  }
  // Sorting waits until all tracks are placed, because it can change the front that matches
  // compares with.
  for(track_group_t& group : groups)
    std::stable_sort(group.begin(), group.end(), track_group_less);
  return groups;
}

std::vector<track_variant_t>
make_track_variants(std::vector<track_group_t> const& groups)
{
  enum { data_class, caption_class, subtitle_class, audio_class, video_class,
         class_count };
  // Points into `groups`, which must stay unchanged while these are used. class_count is both the
  // array size and the mark of a track without a class.
  track_group_t const* first_of[class_count] = {};
  for(track_group_t const& group : groups)
  {
    if(group.empty())
      continue;
    trak_t const& trak = group.front().trak_;
    // The first test that holds decides the class, so the order matters for a track that passes
    // several.
    int const cls = is_data(trak)             ? data_class
                    : is_caption_track(trak)  ? caption_class
                    : is_subtitle(trak)       ? subtitle_class
                    : is_audio(trak)          ? audio_class
                    : is_video(trak)          ? video_class
                                              : class_count;
    if(cls != class_count && first_of[cls] == nullptr)
      first_of[cls] = &group;
  }

  track_variant_t base;
  for(int cls : {data_class, caption_class, subtitle_class})
  {
    if(first_of[cls] != nullptr)
      base.insert(base.end(), first_of[cls]->begin(), first_of[cls]->end());
  }

  track_group_t const* audio = first_of[audio_class];
  track_group_t const* video = first_of[video_class];
  std::vector<track_variant_t> variants;
  auto const add = [&](std::initializer_list<smil_switch_t const*> tracks) {
    track_variant_t variant = base;
    for(smil_switch_t const* track : tracks)
      variant.push_back(*track);
    variants.push_back(std::move(variant));
  };

  if(video != nullptr)
  {
    for(std::size_t i = 0; i != video->size(); ++i)
    {
      // Empty groups were skipped above, so size() - 1 cannot wrap. Three videos and two audios
      // pair as 0-0, 1-1 and 2-1.
      if(audio != nullptr)
        add({&(*audio)[std::min(i, audio->size() - 1)], &(*video)[i]});
      else
        add({&(*video)[i]});
    }
  }
  else if(audio != nullptr)
  {
    for(smil_switch_t const& track : *audio)
      add({&track});
  }
  else if(!base.empty())
    variants.push_back(base);
  return variants;
}

} // namespace trov
