/*
 * Derives track names from content and uses them to order tracks and fold duplicates.
 * get_long_track_name feeds the keys of update_track_names, which fills a table in one pass over
 * the records and applies it in a second. sort_tracks compares the names that get_track_name
 * gives, so names should be settled before it runs. Both work in place on the caller's records.
 */
#include "manifest/track_naming.h"

#include "codec/aac_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_util.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>

namespace trov {

namespace {

// The DTS variants describe one stream family each; folding them keeps a
// rendition's name when an encoder picks a different variant code.
std::string folded_code(uint32_t code)
{
  if(code == fourcc::dts_plus || code == make_fourcc("dts-") ||
     code == make_fourcc("dtse"))
    return "dtse";
  if(code == make_fourcc("dtsc") || code == make_fourcc("dtsh"))
    return "dtsc";
  return fourcc_to_string(code);
}

std::string audio_suffix(audio_sample_entry_t const& entry)
{
  std::string suffix;
  // An AAC configuration needs at least two bytes to hold its object type, rate and channel
  // fields, so a shorter one is not parsed.
  if(entry.fourcc_ == fourcc::mp4a && entry.codec_config_.size() > 1)
    suffix += "_" + std::to_string(
                      get_audio_specific_config(entry).get_audio_object_type());
  suffix += "_" + std::to_string(entry.get_channel_count());
  suffix += "_" + std::to_string(entry.get_samplerate());
  return suffix;
}

// The key of a record without an explicit name in the naming tables.
std::string name_key(smil_switch_t const& record)
{
  // The key depends on the track's content and not on track_name, so both passes of
  // update_track_names compute the same one even after names are assigned.
  return get_long_track_name(record.trak_) + "0";
}

// What makes two records the same rendition for an output.
struct sort_key_t
{
  uint32_t rank_;
  std::string name_;
  uint32_t bitrate_;

  // The source is left out on purpose of equality: copies of one rendition in different files have
  // to compare equal.
  bool operator==(sort_key_t const& other) const
  {
    return std::tie(rank_, name_, bitrate_) ==
           std::tie(other.rank_, other.name_, other.bitrate_);
  }
};

sort_key_t sort_key(smil_switch_t const& record)
{
  return {get_kind_rank(record.trak_), get_track_name(record),
          get_bitrate(record)};
}

} // namespace

uint32_t get_kind_rank(trak_t const& trak)
{
  // Images come first because they can carry the 'vide' handler, which the table would rank 0.
  if(is_image(trak))
    return 7;
  static std::pair<uint32_t, uint32_t> const ranks[] = {
    {make_fourcc("vide"), 0}, {make_fourcc("soun"), 1},
    {make_fourcc("data"), 2}, {make_fourcc("subt"), 3},
    {make_fourcc("text"), 4}, {make_fourcc("sbtl"), 5},
    {make_fourcc("meta"), 6}};
  for(auto const& rank : ranks)
  {
    if(rank.first == trak.mdia_.hdlr_.handler_type_)
      return rank.second;
  }
  return 7;
}

std::string get_long_track_name(trak_t const& trak)
{
  std::string name = get_default_track_name(trak);
  for(auto const& kind : trak.udta_.kinds_)
    name += "_" + kind.scheme_id_uri + "-" + kind.value;
  auto const& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  // A track without sample entries has no code to tell it apart by.
  if(entries.empty())
    return name;
  sample_entry_t const& entry = *entries.front();
  name += "_" + folded_code(entry.fourcc_);
  if(is_audio(trak))
  {
    // An audio track whose first entry is of another type keeps the name without the suffix.
    if(auto const* audio = dynamic_cast<audio_sample_entry_t const*>(&entry))
      name += audio_suffix(*audio);
  }
  return name;
}

void update_track_names(ism_t& ism)
{
  // Maps keys, and explicit names to themselves, to final names. Holding both lets a parent
  // reference be looked up by either.
  std::map<std::string, std::string> names;
  std::set<std::string> used;
  for(smil_switch_t const& record : ism.tracks_)
  {
    if(!record.track_name.empty())
    {
      names[record.track_name] = record.track_name;
      used.insert(record.track_name);
      continue;
    }
    std::string const key = name_key(record);
    // A record with a known key shares the name already chosen, so only the first of its kind
    // picks a candidate.
    if(names.count(key) != 0)
      continue;
    std::string const base = get_default_track_name(record.trak_);
    std::string candidate = base;
    // With "audio_eng" and "audio_eng_1" in `used`, the counter goes to 2 and the candidate
    // becomes "audio_eng_2".
    for(uint32_t counter = 0; used.count(candidate) != 0;)
      candidate = base + "_" + std::to_string(++counter);
    names.emplace(key, candidate);
    used.insert(candidate);
  }

  // The second pass needs the full table, since a parent may come later in the list than the
  // record that refers to it.
  for(smil_switch_t& record : ism.tracks_)
  {
    if(record.track_name.empty())
    {
      auto const iter = names.find(name_key(record));
      TROV_ASSERT(iter != names.end());
      if(iter->second != get_default_track_name(record.trak_))
        record.track_name = iter->second;
    }
    if(!record.parent_track_name.empty())
    {
      auto const parent = names.find(record.parent_track_name);
      // A parent name that is not in the table stays as it is.
      if(parent != names.end())
        record.parent_track_name = parent->second;
    }
  }
}

void sort_tracks(std::vector<smil_switch_t>& tracks)
{
  // The keys are computed once per record, since names and bitrates walk
  // the track model, and all of them before any record moves.
  std::vector<sort_key_t> keys;
  keys.reserve(tracks.size());
  for(smil_switch_t const& record : tracks)
    keys.push_back(sort_key(record));
  std::vector<std::pair<sort_key_t, smil_switch_t>> keyed;
  keyed.reserve(tracks.size());
  for(std::size_t i = 0; i != tracks.size(); ++i)
    keyed.emplace_back(std::move(keys[i]), std::move(tracks[i]));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](auto const& a, auto const& b) {
                     sort_key_t const& x = a.first;
                     sort_key_t const& y = b.first;
                     if(x.rank_ != y.rank_)
                       return x.rank_ < y.rank_;
                     if(x.name_ != y.name_)
                       return x.name_ < y.name_;
                     if(x.bitrate_ != y.bitrate_)
                       return x.bitrate_ < y.bitrate_;
                     // The source breaks ties, so which copy comes first in a run does not depend
                     // on input order unless the sources are equal too.
                     return a.second.src < b.second.src;
                   });

  tracks.clear();
  std::set<url_t> sources;
  for(std::size_t i = 0; i != keyed.size();)
  {
    smil_switch_t& record = keyed[i].second;
    // The bounds test has to precede the look at i + 1. A record reached here with a parent is
    // kept even if the next one has an equal key.
    if(!record.parent_track_name.empty() || i + 1 == keyed.size() ||
       !(keyed[i].first == keyed[i + 1].first))
    {
      // The source is noted before the move, which may empty the record.
      sources.insert(record.src);
      tracks.push_back(std::move(record));
      ++i;
      continue;
    }
    // A rendition found in several files: prefer the copy from a file that
    // already serves another track, so the output reads fewer files.
    std::size_t end = i + 1;
    // Sorting has put equal keys side by side, so one forward scan finds the whole run.
    while(end != keyed.size() && keyed[end].first == keyed[i].first)
      ++end;
    std::size_t kept = i;
    for(std::size_t j = i; j != end; ++j)
    {
      // With b.mp4 in `sources` and copies from a.mp4 and b.mp4, the second is kept although a.mp4
      // sorts first.
      if(sources.count(keyed[j].second.src) != 0)
      {
        kept = j;
        break;
      }
    }
    tracks.push_back(std::move(keyed[kept].second));
    i = end;
  }
}

} // namespace trov
