/*
 * Prepares tracks for output, builds a one-entry image track and implements the model's
 * sample-entry insertion and merging, language access, kind lookup and removal, and track order.
 * Sample entries are numbered from 1: insert and merge return such an index and the lookup takes
 * one. Insert and merge walk the table with helpers that use the audio or video class when the
 * handler and both entries agree on it, and the base class otherwise. Track comparison goes from
 * header fields down to sample entries and stops at the first difference.
 */
#include "mp4/model/mp4_track_ops.h"

#include "core/mp4_language.h"
#include "core/three_way.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <algorithm>
#include <utility>

namespace trov {

// ---------------------------------------------------------------------------
// Preparing tracks

namespace {

// The header size of a video track from its first entry, as display size.
void set_video_size(trak_t& trak, video_sample_entry_t& entry)
{
  // The track header holds 16.16 fixed point, so a width of 1920 becomes 1920 * 65536 = 125829120.
  uint32_t width = static_cast<uint32_t>(entry.get_width()) << 16;
  uint32_t height = static_cast<uint32_t>(entry.get_height()) << 16;
  entry.apply_pixel_aspect_ratio(width, height);
  trak.tkhd_.width_ = width;
  trak.tkhd_.height_ = height;
}

} // namespace

// Changes the track in place and moves it out, so the caller's object must not be relied on
// afterwards. A track with the 'vide' handler needs at least one sample entry, and its first must
// be a video entry.
trak_t normalize_trak(trak_t&& trak)
{
  if(!is_audio(trak))
    trak.tkhd_.volume_ = 0;
  // Image tracks take this branch too, as only the handler is tested. The discarded lookup makes
  // an empty table fail on the free function's assertion, before the member lookup could raise
  // TROV_415.
  if(has_video_handler(trak))
  {
    (void)get_sample_entry(trak, 1);
    auto* const entry = dynamic_cast<video_sample_entry_t*>(&trak.get_sample_entry(1));
    TROV_ASSERT(entry != nullptr && "Video track without a video sample entry");
    set_video_size(trak, *entry);
    entry->compressorname_ = get_compressor_name(entry->get_original_fourcc());
  }
  // The track header's own times and duration stay as they are, as do the media timescale and
  // language.
  trak.edts_.edits_.clear();
  trak.mdia_.mdhd_.creation_time_ = 0;
  trak.mdia_.mdhd_.modification_time_ = 0;
  trak.mdia_.mdhd_.duration_ = 0;
  // A named rvalue reference is an lvalue, so the explicit move makes the result take over the
  // sample entries; a copy would clone each of them.
  return std::move(trak);
}

trak_t create_jpeg_trak(uint32_t width, uint32_t height,
                        frac32_t pixel_aspect_ratio)
{
  // Both sizes are narrowed to 16 bits below, where 65536 would turn into 0.
  TROV_ASSERT(width <= 65535);
  TROV_ASSERT(height <= 65535);
  trak_t trak(0, fourcc::vide);
  trak.tkhd_.track_id_ = 1;
  trak.mdia_.mdhd_.timescale_ = 1;

  auto entry = std::make_shared<video_sample_entry_t>(make_fourcc("jpeg"));
  entry->width_ = static_cast<uint16_t>(width);
  entry->height_ = static_cast<uint16_t>(height);
  entry->pixel_aspect_ratio_ = pixel_aspect_ratio;
  // Needs the entry's size and pixel aspect ratio, so it follows those assignments.
  set_video_size(trak, *entry);
  entry->data_reference_index_ =
    trak.mdia_.minf_.dref_.insert(dref_entry_t::dref_entry_t_self());
  // The table is still empty, so this becomes entry 1. The move leaves `entry` null, hence it
  // comes after the last use.
  trak.mdia_.minf_.stbl_.stsd_.insert(fourcc::vide, std::move(entry));
  return trak;
}

// ---------------------------------------------------------------------------
// Lookups and inserts

sample_entry_t const& get_sample_entry(trak_t const& trak,
                                       uint32_t sample_description_index)
{
  stsd_t const& stsd = trak.mdia_.minf_.stbl_.stsd_;
  // Zero needs its own check: the size check below accepts it, and 0 - 1 would wrap to 4294967295
  // as an index.
  TROV_ASSERT(sample_description_index && "Invalid sample_description_index");
  TROV_ASSERT(stsd.sample_entries_.size() >= sample_description_index);
  return *stsd.sample_entries_[sample_description_index - 1];
}

bool is_format(trak_t const& trak, uint32_t handler_type, uint32_t format)
{
  mdia_t const& mdia = trak.mdia_;
  if(mdia.hdlr_.handler_type_ != handler_type)
    return false;
  std::size_t count = 0;
  for(auto const& entry : mdia.minf_.stbl_.stsd_.sample_entries_)
    count += entry->fourcc_ == format ? 1 : 0;
  // Tested before the assertion so that a table without any match, or an empty one, gives false
  // instead of failing. With three entries, two matches fail below and three return true.
  if(count == 0)
    return false;
  TROV_ASSERT(count == mdia.minf_.stbl_.stsd_.sample_entries_.size());
  return true;
}

namespace {

// The entries of a handler's class, or null when either is of another.
template<class Entry>
std::pair<Entry const*, Entry const*> both_of(uint32_t handler_type, uint32_t handler,
                                              sample_entry_t const& a,
                                              sample_entry_t const& b)
{
  if(handler_type != handler)
    return {nullptr, nullptr};
  auto const* x = dynamic_cast<Entry const*>(&a);
  auto const* y = dynamic_cast<Entry const*>(&b);
  // The pointers are either both set or both null, so callers test only the first.
  return x != nullptr && y != nullptr ? std::make_pair(x, y)
                                      : std::pair<Entry const*, Entry const*>();
}

int compare_entries(uint32_t handler_type, sample_entry_t const& a,
                    sample_entry_t const& b)
{
  auto const audio = both_of<audio_sample_entry_t>(handler_type, fourcc::soun, a, b);
  if(audio.first != nullptr)
    return audio.first->compare(*audio.second);
  auto const video = both_of<video_sample_entry_t>(handler_type, fourcc::vide, a, b);
  if(video.first != nullptr)
    return video.first->compare(*video.second);
  // Reached for other handlers, and also when one of the two entries is not of the handler's
  // class.
  return a.compare(b);
}

// Whether `merged`, a clone of an existing entry that took `entry` in,
// also agrees on what the handler's entries carry beyond the base.
bool merge_entries(uint32_t handler_type, sample_entry_t& merged,
                   sample_entry_t const& entry)
{
  // This may change `merged` even if a later check returns false, which is why the caller passes a
  // clone.
  if(!merged.merge(entry))
    return false;
  auto const audio = both_of<audio_sample_entry_t>(handler_type, fourcc::soun, merged, entry);
  // Audio details are only compared, not merged, so a difference rejects the pair.
  if(audio.first != nullptr)
    return audio.first->same_format(*audio.second);
  auto const video = both_of<video_sample_entry_t>(handler_type, fourcc::vide, merged, entry);
  // The pair holds const pointers, so the mutable entry is cast again; the cast cannot throw,
  // since both_of has already found the class.
  if(video.first != nullptr)
    return dynamic_cast<video_sample_entry_t&>(merged).merge(*video.second);
  return true;
}

} // namespace

// On a match the passed entry is dropped and the existing one stays. Otherwise the table shares
// ownership with any other holder of the pointer. A match at i = 0 returns 1; appending to two
// entries returns 3.
uint32_t stsd_t::insert(uint32_t handler_type,
                        std::shared_ptr<sample_entry_t> entry)
{
  for(std::size_t i = 0; i != sample_entries_.size(); ++i)
  {
    if(compare_entries(handler_type, *sample_entries_[i], *entry) == 0)
      return static_cast<uint32_t>(i + 1);
  }
  sample_entries_.push_back(std::move(entry));
  return static_cast<uint32_t>(sample_entries_.size());
}

uint32_t stsd_t::merge(uint32_t handler_type,
                       std::shared_ptr<sample_entry_t> entry)
{
  for(std::size_t i = 0; i != sample_entries_.size(); ++i)
  {
    std::shared_ptr<sample_entry_t> merged(sample_entries_[i]->clone());
    if(merge_entries(handler_type, *merged, *entry))
    {
      // Only a successful merge reaches the table. The old entry object is replaced, so references
      // to it taken earlier do not see the merged state and may dangle.
      sample_entries_[i] = std::move(merged);
      return static_cast<uint32_t>(i + 1);
    }
  }
  sample_entries_.push_back(std::move(entry));
  return static_cast<uint32_t>(sample_entries_.size());
}

// ---------------------------------------------------------------------------
// Languages and kinds

std::string mdia_t::get_language() const
{
  if(!extended_language_.empty())
    return normalize_language_tag(extended_language_);
  return normalize_language_code(mdhd_.language_.c_str());
}

void mdia_t::set_language(std::string const& tag)
{
  // The media header keeps at most three characters, the same number that compare_media looks at.
  mdhd_.language_ = get_iso639_2_code(tag).substr(0, 3);
  if(count_language_subtags(tag) > 1)
    extended_language_ = prefer_iso639_1(tag);
}

bool has_kind_scheme_id(trak_t const& trak, std::string const& scheme_id_uri)
{
  return std::any_of(trak.udta_.kinds_.begin(), trak.udta_.kinds_.end(),
                     [&](scheme_id_value_pair_t const& kind) {
                       return kind.scheme_id_uri == scheme_id_uri;
                     });
}

std::size_t erase_kinds(kinds_t& kinds, std::string const& scheme_id_uri)
{
  std::size_t count = 0;
  for(auto it = kinds.begin(); it != kinds.end();)
  {
    if(it->scheme_id_uri == scheme_id_uri)
    {
      // Erasing invalidates the iterator, so the loop goes on from the one erase returns and
      // advances by itself only when nothing was removed. Kinds that share the scheme but differ
      // in value are all removed.
      it = kinds.erase(it);
      ++count;
    }
    else
      ++it;
  }
  return count;
}

// ---------------------------------------------------------------------------
// Track order

namespace {

int compare_drefs(dref_t const& a, dref_t const& b)
{
  std::size_t const n = std::min(a.table_.size(), b.table_.size());
  for(std::size_t i = 0; i != n; ++i)
  {
    int result = three_way(a.table_[i].flags_, b.table_[i].flags_);
    if(result == 0)
      result = a.table_[i].location_.compare(b.table_[i].location_);
    // A string comparison may return any negative or positive number, so the result is reduced to
    // -1 or 1.
    if(result != 0)
      return result < 0 ? -1 : 1;
  }
  // With equal common rows the shorter table sorts first: one row against the same row plus
  // another gives -1.
  return three_way(a.table_.size(), b.table_.size());
}

int compare_media(mdia_t const& a, mdia_t const& b)
{
  int result = three_way(a.mdhd_.timescale_, b.mdhd_.timescale_);
  // Missing characters count as '\0', so "en" sorts before "eng" and short strings are not read
  // past their end.
  for(std::size_t i = 0; result == 0 && i != 3; ++i)
    result = three_way(i < a.mdhd_.language_.size() ? a.mdhd_.language_[i] : '\0',
                       i < b.mdhd_.language_.size() ? b.mdhd_.language_[i] : '\0');
  if(result == 0)
    result = three_way(a.hdlr_.handler_type_, b.hdlr_.handler_type_);
  if(result == 0)
    result = three_way(a.extended_language_, b.extended_language_);
  if(result == 0)
    result = compare_drefs(a.minf_.dref_, b.minf_.dref_);
  if(result != 0)
    return result;

  auto const& ea = a.minf_.stbl_.stsd_.sample_entries_;
  auto const& eb = b.minf_.stbl_.stsd_.sample_entries_;
  // Comparing the counts first guarantees that the loop's index is valid in both tables.
  result = three_way(ea.size(), eb.size());
  for(std::size_t i = 0; result == 0 && i != ea.size(); ++i)
    result = ea[i]->compare(*eb[i]);
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

} // namespace

// Track ID decides first, so the other fields matter only between tracks of equal ID. Flags,
// times, volume, references, edits, user data and the sample tables other than the descriptions
// are not compared, so 0 does not mean that the tracks are identical.
int trak_t::compare(trak_t const& other) const
{
  int result = three_way(tkhd_.track_id_, other.tkhd_.track_id_);
  if(result == 0)
    result = three_way(tkhd_.width_, other.tkhd_.width_);
  if(result == 0)
    result = three_way(tkhd_.height_, other.tkhd_.height_);
  if(result == 0)
    result = compare_media(mdia_, other.mdia_);
  return result;
}

} // namespace trov
