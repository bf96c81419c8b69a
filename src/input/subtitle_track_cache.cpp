/*
 * Keeps parsed subtitle tracks in the process's cache and copies cues out of them for requests. A
 * lookup builds a key from the file's identity and the record's attributes, and calls the given
 * reader only on a miss. Kept tracks are shared as const, so requests get copies and leave the
 * original unchanged.
 */
#include "input/subtitle_track_cache.h"

#include "io/source_identity.h"
#include "manifest/ism_input.h"
#include "manifest/presentation_cache.h"

#include <algorithm>
#include <string>

namespace trov {

namespace {

// The prefix keeps these keys apart from those of other record kinds in the same cache.
char const subtitle_track_kind[] = "\x01subtitle-track\n";

// Boundaries for two lengths are counted with the track up front: the
// cache takes a record's size when it keeps it.
constexpr std::size_t counted_lengths = 2;

std::string subtitle_track_key(mp4_process_context_t& context, smil_switch_t const& smil_switch)
{
  url_t const& src = smil_switch.src;
  std::string const identity = get_url_identity(context, src);
  // An empty key tells load_kept_subtitle_track to give up before it touches the cache or the
  // reader.
  if(identity.empty())
    return std::string();
  ism_input_t const input(smil_attributes_t::from_smil_switch(src, smil_switch));
  return subtitle_track_kind + identity + '\n' + get_input_key(input);
}

} // namespace

sample_table_t kept_subtitle_track_t::copy_all() const
{
  return samples_.copy_samples(0, table().fragment_samples_.size());
}

// Needs cues sorted by start. For cues 0-2000, 2000-5000 and 5000-8000 and the span 4000-6000, the
// searches find only the third; the step back adds the second, as 5000 > 4000, and stops at the
// first. A cue that ends exactly at the span's start is left out.
sample_table_t kept_subtitle_track_t::samples_reaching(time_span_t span) const
{
  fragment_samples_t const& all = table().fragment_samples_;
  auto const starts_before = [](sample_t const& sample, uint64_t time) {
    return sample.dts_ < time;
  };
  auto last = std::lower_bound(all.begin(), all.end(), span.second, starts_before);
  auto first = std::lower_bound(all.begin(), last, span.first, starts_before);
  // Cues follow one another: only those just before the span may last
  // into it.
  while(first != all.begin() && (first - 1)->dts_ + (first - 1)->duration_ > span.first)
    --first;
  return samples_.copy_samples(static_cast<std::size_t>(first - all.begin()),
                               static_cast<std::size_t>(last - all.begin()));
}

std::size_t kept_subtitle_track_t::memory_size() const
{
  return sizeof(*this) + samples_.memory_size() +
         counted_lengths * table().fragment_samples_.size() * sizeof(uint64_t);
}

std::shared_ptr<kept_subtitle_track_t const> load_kept_subtitle_track(
  mp4_process_context_t& context, smil_switch_t const& smil_switch,
  std::function<sample_table_t()> const& read)
{
  std::string const key = subtitle_track_key(context, smil_switch);
  if(key.empty())
    return nullptr;
  track_index_cache_t& cache = track_index_cache_t::instance();
  // The cast gives null for a missing record and for one of another type; both lead to a fresh
  // read.
  if(auto found = std::dynamic_pointer_cast<kept_subtitle_track_t const>(cache.find_record(key)))
    return found;
  auto track = std::make_shared<kept_subtitle_track_t const>(read());
  cache.keep_record(key, track);
  return track;
}

} // namespace trov
