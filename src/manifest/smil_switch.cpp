/*
 * Builds track records from a track and its manifest attributes, turns records back into
 * attributes, and gives them an order and a digest. make_smil_switch() works on its own copy of
 * the track and applies the attributes to it last. The effective name and bitrate come from
 * get_track_name() and get_bitrate(), which fall back on the track itself when the record has
 * none. Sorting and the digest both use these two, so a change to a fallback changes both.
 */
#include "manifest/smil_switch.h"

#include "core/mp4_hash.h"
#include "core/mp4_language.h"
#include "core/mp4_read.h"
#include "core/three_way.h"
#include "core/mp4_util.h"
#include "manifest/apply_smil_switch.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_sample_entry.h"

#include <algorithm>
#include <utility>

namespace trov {

namespace {

using sample_entries_t = std::vector<std::shared_ptr<sample_entry_t>>;

// Returns a reference into the track, which must outlive its use.
sample_entries_t const& entries_of(trak_t const& trak)
{
  return trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
}

// Takes a pointer to a member, so one loop serves both bitrates. A track without entries gives 0.
template<class Field>
uint32_t largest(trak_t const& trak, Field field)
{
  uint32_t result = 0;
  for(auto const& entry : entries_of(trak))
    result = std::max(result, (*entry).*field);
  return result;
}


} // namespace

smil_switch_t::smil_switch_t(uint32_t handler_type)
  : trak_(0, handler_type)
{
}

smil_attributes_t::smil_attributes_t(url_t src) : src(std::move(src))
{
}

smil_attributes_t smil_attributes_t::from_smil_switch(
  url_t const& src, smil_switch_t const& record)
{
  smil_attributes_t attributes(src);
  // The bitrates come from the first sample entry, not from the record's own field; without
  // entries the attributes keep their initial values.
  auto const& entries = entries_of(record.trak_);
  if(!entries.empty())
  {
    attributes.system_bitrate = entries.front()->avg_bitrate_;
    attributes.nominal_bitrate = entries.front()->max_bitrate_;
  }
  // Stores the effective name, so a default name becomes an explicit one.
  attributes.track_name = get_track_name(record);
  attributes.parent_track_name = record.parent_track_name;
  attributes.description = record.description;
  attributes.extra_text = record.extra_text;
  attributes.subtype = record.subtype;
  std::string const language = record.trak_.mdia_.get_language();
  // An undetermined language is left out rather than passed on as if it were known.
  if(!is_undetermined_language(language))
    attributes.language = language;
  attributes.kinds = record.trak_.udta_.kinds_;
  return attributes;
}

// The attributes' bitrate is not copied to record.system_bitrate; a caller that wants it there
// sets it afterwards.
smil_switch_t make_smil_switch(smil_attributes_t const& attributes,
                               trak_t const& trak)
{
  smil_switch_t record(trak.mdia_.hdlr_.handler_type_);
  record.src = attributes.src;
  record.track_name = attributes.track_name;
  record.parent_track_name = attributes.parent_track_name;
  record.description = attributes.description;
  record.extra_text = attributes.extra_text;
  record.subtype = attributes.subtype;
  record.trak_ = trak;

  trak_t& copy = record.trak_;
  if(!is_audio(copy))
    copy.tkhd_.volume_ = 0;
  if(has_video_handler(copy) && !entries_of(copy).empty())
  {
    if(auto const* video = dynamic_cast<video_sample_entry_t const*>(
         entries_of(copy).front().get()))
    {
      uint32_t width = video->get_width();
      uint32_t height = video->get_height();
      // Changes width and height in place, so it must come before the shift. The track header
      // holds the display size in 16.16 fixed point: 1920 becomes 125829120.
      video->apply_pixel_aspect_ratio(width, height);
      copy.tkhd_.width_ = width << 16;
      copy.tkhd_.height_ = height << 16;
    }
  }
  copy.mdia_.mdhd_.creation_time_ = 0;
  copy.mdia_.mdhd_.modification_time_ = 0;
  copy.mdia_.mdhd_.duration_ = 0;
  // Comes after the resets above and before the type is taken, so type_ reflects the track with
  // its attributes applied.
  apply_smil_switch(copy, attributes);
  record.type_ = get_track_type(copy);
  return record;
}

// UINT32_MAX stands for unset and tries the entries' largest maximum first; a 0 from either source
// goes on to the largest average. Unset with maximum 0 and average 128000 gives 128000, while a
// record that holds 0 never looks at the maximum.
uint32_t get_bitrate(smil_switch_t const& record)
{
  uint32_t bitrate = record.system_bitrate;
  if(bitrate == UINT32_MAX)
    bitrate = largest(record.trak_, &sample_entry_t::max_bitrate_);
  if(bitrate == 0)
    bitrate = largest(record.trak_, &sample_entry_t::avg_bitrate_);
  return bitrate;
}

// Joins type and language with an underscore, as in "audio_eng"; without a known language the type
// stands alone.
std::string get_default_track_name(trak_t const& trak)
{
  std::string name = get_track_type(trak);
  std::string const language = trak.mdia_.get_language();
  if(!is_undetermined_language(language))
    name += "_" + prefer_iso639_2(language);
  return name;
}

std::string get_track_name(smil_switch_t const& record)
{
  return record.track_name.empty() ? get_default_track_name(record.trak_)
                                   : record.track_name;
}

// Each later key counts only when all earlier ones are equal. Bitrates compare as numbers, so
// within one type and name they ascend. The source and the whole track settle what remains.
bool smil_switch_less(smil_switch_t const& a, smil_switch_t const& b)
{
  int order = three_way(a.type_, b.type_);
  if(order == 0)
    order = three_way(get_track_name(a), get_track_name(b));
  if(order == 0)
    order = three_way(get_bitrate(a), get_bitrate(b));
  if(order == 0)
    order = a.src.compare(b.src);
  if(order == 0)
    order = a.trak_.compare(b.trak_);
  return order < 0;
}

// Hashes the file name without its directory, so moving the media keeps the digest. The order of
// the updates is part of the result and must stay as it is.
std::array<uint8_t, 32> get_track_digest(smil_switch_t const& record)
{
  sha256_t digest;
  std::string const file = basename(record.src.path_);
  std::string const name = get_track_name(record);
  digest.update(file.begin(), file.end());
  digest.update_uint32(get_bitrate(record));
  digest.update_uint32(record.trak_.tkhd_.track_id_);
  digest.update(name.begin(), name.end());
  std::array<uint8_t, 32> result{};
  digest.final(result.data());
  return result;
}

} // namespace trov
