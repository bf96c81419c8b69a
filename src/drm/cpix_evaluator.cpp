/*
 * Turns a content-protection document into prepared keys, each with its DRM systems and usage
 * rules, and finds the key that covers a track over a time span. The constructor takes the keys
 * first, because systems and rules are attached to a key found by its id. For a track, the rules
 * of each key yield time spans, which are sorted, checked for overlap and laid end to end, with
 * gaps either reported as clear or refused. A lookup by key id bypasses the rules.
 */
#include "drm/cpix_evaluator.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "manifest/track_description.h"
#include "manifest/track_text.h"
#include "manifest/track_type.h"
#include "mp4/scaled_time_string.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace trov {
namespace cpix {

namespace {

// Key periods are in microseconds since 1970.
constexpr uint32_t period_timescale = 1000000;

// Bitrate filters count whole millions of bits per second.
constexpr uint64_t bits_per_megabit = 1000000;

// For a track or request that the document gives no usable answer for, as opposed to a document
// that contradicts itself, which goes to refuse_document and gets another status.
[[noreturn]] void fail(std::string const& text)
{
  throw exception(TROV_500, text);
}

// A document that contradicts itself (keys, systems, rules or periods that
// do not fit together) is the fault of whoever wrote it.
[[noreturn]] void refuse_document(std::string const& text)
{
  throw exception(TROV_400, text);
}

// Sorts one usage rule's filters into the prepared rule's lists; period
// filters become intervals of the document's periods.
class filter_aggregator_t : public filter_visitor_t
{
public:
  filter_aggregator_t(usage_rule_evaluator_t& rule,
                      std::vector<content_key_period_t> const& periods)
    : rule_(rule), periods_(periods)
  {
  }

  void visit(bitrate_filter_t const& filter) override
  {
    // Only the bitrate filter is refused without bounds. An audio or video filter without them is
    // accepted and then asks just for the kind of track.
    if(!filter.min_bitrate_ && !filter.max_bitrate_)
      refuse_document("No minimum or maximum set in bitrate filter");
    rule_.bitrate_filters_.push_back(&filter);
  }

  void visit(audio_filter_t const& filter) override
  {
    rule_.audio_filters_.push_back(&filter);
  }

  void visit(video_filter_t const& filter) override
  {
    // Whatever their value: a filter that asks for HDR or wide colour
    // gamut cannot be honoured, and ignoring it could hand the key of one
    // kind of track to another.
    if(filter.hdr_ || filter.wcg_)
      fail("Video filter option not implemented yet");
    rule_.video_filters_.push_back(&filter);
  }

  void visit(period_filter_t const& filter) override
  {
    // Recorded apart from the interval list, so that a rule with period filters is never taken for
    // one that applies at all times, whatever the list holds.
    rule_.has_key_periods_ = true;
    merge_interval(rule_.key_period_intervals_,
                   find_key_period_interval(periods_, filter.period_id_));
  }

private:
  // Both references must outlive the aggregator. The evaluator's constructor visits all filters of
  // a rule while that rule is still its local variable, and moves it away afterwards.
  usage_rule_evaluator_t& rule_;
  std::vector<content_key_period_t> const& periods_;
};

// a > b for fractions, by cross multiplication (32-bit terms fit 64 bits).
bool greater(frac32_t const& a, frac32_t const& b)
{
  // For 30000/1001 against 30/1 this compares 30000 * 1 with 30 * 1001 = 30030, so the first is
  // not greater. No division means no rounding between such close rates.
  return uint64_t(a.x_) * b.y_ > uint64_t(b.x_) * a.y_;
}

// Both bounds are inclusive and an absent one does not limit. A minimum above the maximum matches
// nothing.
bool within(uint64_t value, optional<uint32_t> const& min,
            optional<uint32_t> const& max)
{
  return (!min || *min <= value) && (!max || value <= *max);
}

// Properties of the track are read only when a bound needs them, so a track with an unknown size
// or frame rate fails only under a filter that asks for it.
bool matches_video_filter(video_filter_t const& filter, trak_t const& trak)
{
  if(!has_video_handler(trak))
    return false;

  if(filter.min_pixels_ || filter.max_pixels_)
  {
    video_sample_entry_t const& entry = get_first_video_sample_entry(trak);
    uint64_t const width = entry.get_width();
    uint64_t const height = entry.get_height();
    if(width == 0)
      fail("Can't determine track width");
    if(height == 0)
      fail("Can't determine track height");
    // The factors are 64 bits wide before they are multiplied. 1920 by 1080 gives 2073600; a
    // product beyond 32 bits is refused, as the bounds themselves are 32-bit values.
    uint64_t const pixels = width * height;
    if(pixels > UINT32_MAX)
      fail("Overflow calculating number of pixels in track");
    if(!within(pixels, filter.min_pixels_, filter.max_pixels_))
      return false;
  }

  if(!filter.min_fps_ && !filter.max_fps_)
    return true;

  frac32_t framerate;
  if(get_framerate(get_first_video_sample_entry(trak), framerate) != TROV_OK)
    fail("Can't determine track framerate");
  // The lower bound is exclusive, the upper one inclusive: adjacent ranges
  // (up to 25, above 25) never both take a track.
  if(filter.min_fps_ && !greater(framerate, *filter.min_fps_))
    return false;
  // With a maximum of 25, a rate of 25/1 is kept and 26/1 is rejected.
  if(filter.max_fps_ && greater(framerate, *filter.max_fps_))
    return false;
  return true;
}

bool matches_audio_filter(audio_filter_t const& filter, trak_t const& trak)
{
  if(!is_audio(trak))
    return false;
  // Without bounds every audio track matches, and the channel count is not looked at.
  if(!filter.min_channels_ && !filter.max_channels_)
    return true;
  uint32_t const channels = get_audio_sample_entry(trak, 1).get_channel_count();
  return within(channels, filter.min_channels_, filter.max_channels_);
}

// The track's bitrate in whole millions of bits per second, rounded half
// up.
uint64_t get_track_megabits(trak_t const& trak)
{
  uint64_t bitrate = get_sample_entry_max_bitrate(trak);
  // The average stands in only when no maximum is recorded; zero means unknown in both.
  if(bitrate == 0)
    bitrate = get_sample_entry_avg_bitrate(trak);
  if(bitrate == 0)
    fail("Can't determine track's bitrate");
  // 2500000 becomes (2500000 + 500000) / 1000000 = 3, while 2499999 becomes 2. A track below
  // 500000 counts as 0 and so fails any minimum of 1 or more.
  return (bitrate + bits_per_megabit / 2) / bits_per_megabit;
}

bool matches_bitrate_filter(bitrate_filter_t const& filter, uint64_t megabits)
{
  return within(megabits, filter.min_bitrate_, filter.max_bitrate_);
}

std::string time_text(scaled_time_t const& time)
{
  return scaled_time_to_string(time.time_, time.timescale_);
}

scaled_time_t later(scaled_time_t const& a, scaled_time_t const& b)
{
  return a < b ? b : a;
}

scaled_time_t earlier(scaled_time_t const& a, scaled_time_t const& b)
{
  return b < a ? b : a;
}

// One span of one key, before the spans of all keys are laid end to end.
struct candidate_t
{
  scaled_timespan_t span_;
  // Points into the key list passed to get_candidates, so a candidate must not outlive that list
  // or a change to it.
  content_key_evaluator_t const* key_;
};

std::vector<candidate_t> get_candidates(
  std::vector<content_key_evaluator_t> const& keys, trak_t const& trak,
  scaled_timespan_t const& span)
{
  std::vector<candidate_t> candidates;
  for(auto const& key : keys)
  {
    std::vector<scaled_timespan_t> spans;
    // A key without usage rules applies to every track for the whole span. Two such keys in one
    // document therefore collide in check_no_overlap.
    if(key.usage_rules_.empty())
      spans.push_back(span);
    for(auto const& rule : key.usage_rules_)
      rule.add_matching_timespans(spans, trak, span);
    for(auto const& s : spans)
      candidates.push_back(candidate_t{s, &key});
  }
  // Stable: among equal starts the document order decides which key a
  // failure names first.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](candidate_t const& a, candidate_t const& b) {
                     return a.span_.start_ < b.span_.start_;
                   });
  return candidates;
}

// Needs the candidates sorted by start. Comparing neighbours is then enough: if each span ends
// before or when the next one starts, no later span can reach back either.
void check_no_overlap(std::vector<candidate_t> const& candidates,
                      trak_t const& trak)
{
  for(std::size_t i = 1; i < candidates.size(); ++i)
  {
    candidate_t const& before = candidates[i - 1];
    candidate_t const& after = candidates[i];
    // Spans that merely touch are allowed: 10 to 20 followed by 20 to 30 passes, since 20 is not
    // less than 20.
    if(after.span_.start_ < before.span_.end_)
      fail("Multiple content keys (" +
           uint128_to_uuid(before.key_->content_key_.kid_) + " and " +
           uint128_to_uuid(after.key_->content_key_.kid_) +
           ") found for track " + get_track_description(trak) + " (time: " +
           time_text(after.span_.start_) + ")");
  }
}

} // namespace

// ---------------------------------------------------------------------------
// Usage rules

bool usage_rule_evaluator_t::matches_video_filters(trak_t const& trak) const
{
  return std::any_of(video_filters_.begin(), video_filters_.end(),
                     [&trak](video_filter_t const* filter) {
                       return matches_video_filter(*filter, trak);
                     });
}

// Filters of one kind are alternatives, while the kinds must all agree: two video filters and one
// bitrate filter need either video filter plus the bitrate filter. A kind without filters does not
// restrict, so a rule with none at all takes every track.
bool usage_rule_evaluator_t::matches_track(trak_t const& trak) const
{
  if(!video_filters_.empty() && !matches_video_filters(trak))
    return false;

  if(!audio_filters_.empty() &&
     std::none_of(audio_filters_.begin(), audio_filters_.end(),
                  [&trak](audio_filter_t const* filter) {
                    return matches_audio_filter(*filter, trak);
                  }))
    return false;

  if(!bitrate_filters_.empty())
  {
    // Read once, and only for a rule with bitrate filters, because a track with no known bitrate
    // throws here.
    uint64_t const megabits = get_track_megabits(trak);
    if(std::none_of(bitrate_filters_.begin(), bitrate_filters_.end(),
                    [megabits](bitrate_filter_t const* filter) {
                      return matches_bitrate_filter(*filter, megabits);
                    }))
      return false;
  }

  return true;
}

void usage_rule_evaluator_t::add_matching_timespans(
  std::vector<scaled_timespan_t>& list, trak_t const& trak,
  scaled_timespan_t const& span) const
{
  if(!matches_track(trak))
    return;

  if(!has_key_periods_)
  {
    insert_scaled_timespan(list, span);
    return;
  }

  for(interval_t const& interval : key_period_intervals_)
  {
    // Cuts the period down to the requested span. For a span of 10 s to 20 s and a period from
    // 15000000 to 30000000, the result runs from 15 s to 20 s.
    scaled_time_t const start =
      later(span.start_, scaled_time_t{interval.first, period_timescale});
    scaled_time_t const end =
      earlier(span.end_, scaled_time_t{interval.second, period_timescale});
    // False for a period outside the span and for one of zero length; neither adds anything.
    if(start < end)
      insert_scaled_timespan(list, scaled_timespan_t(start, end));
  }
}

// ---------------------------------------------------------------------------
// Content keys

content_key_evaluator_t::content_key_evaluator_t(content_key_t const& content_key)
  : content_key_(content_key)
{
}

void content_key_evaluator_t::add_drm_system(drm_system_t const& drm_system)
{
  // Holds because the constructor looks the key up by the system's own key id.
  TROV_ASSERT(content_key_.kid_ == drm_system.kid_);
  for(auto const& existing : drm_systems_)
  {
    // A system may appear once per key; the same system under different keys is fine.
    if(existing.system_id_ == drm_system.system_id_)
      refuse_document("Duplicate drm system(kid " + uint128_to_uuid(content_key_.kid_) +
                      ", system id " + uint128_to_uuid(drm_system.system_id_) + ")");
  }
  drm_systems_.push_back(drm_system);
}

cpix_result_t content_key_evaluator_t::get_result() const
{
  cpix_result_t result;
  result.kid_ = content_key_.kid_;
  result.cek_ = content_key_.cek_;
  result.explicit_iv_ = content_key_.explicit_iv_;
  result.common_encryption_scheme_ = content_key_.common_encryption_scheme_;
  result.drm_systems_ = drm_systems_;
  return result;
}

// ---------------------------------------------------------------------------
// The evaluator

cpix_evaluator_t::cpix_evaluator_t(cpix_t const& document)
{
  // The returned pointer refers into content_keys_ and is valid only until that vector grows. Keys
  // are added in the first loop alone, and the later loops use the pointer at once.
  auto find_key = [this](uint128_t const& kid) -> content_key_evaluator_t* {
    for(auto& key : content_keys_)
    {
      if(key.content_key_.kid_ == kid)
        return &key;
    }
    return nullptr;
  };

  for(auto const& content_key : document.content_keys_)
  {
    if(find_key(content_key.kid_) != nullptr)
      refuse_document("Duplicate kid " + uint128_to_uuid(content_key.kid_) +
                      " in content keys");
    content_keys_.emplace_back(content_key);
  }

  for(auto const& drm_system : document.drm_systems_)
  {
    content_key_evaluator_t* const key = find_key(drm_system.kid_);
    if(key == nullptr)
      refuse_document("No content key found for kid " + uint128_to_uuid(drm_system.kid_) +
                      " listed in drm system with system id " +
                      uint128_to_uuid(drm_system.system_id_));
    key->add_drm_system(drm_system);
  }

  for(auto const& usage_rule : document.usage_rules_)
  {
    content_key_evaluator_t* const key = find_key(usage_rule.kid_);
    if(key == nullptr)
      refuse_document("No content key found for kid " + uint128_to_uuid(usage_rule.kid_) +
                      " listed in usage rules");
    usage_rule_evaluator_t rule;
    filter_aggregator_t aggregator(rule, document.content_key_periods_);
    for(filter_t const& filter : usage_rule.filters_)
    {
      // This copy shares the filter's value and keeps it alive for the raw pointers that the
      // aggregator stores in the rule. Without it they would depend on the document's lifetime.
      rule.filters_.push_back(filter);
      filter.accept(aggregator);
    }
    key->usage_rules_.push_back(std::move(rule));
  }
}

// Returns consecutive spans that cover the request without holes. For 0 to 30 with one key at 10
// to 20 and clear time allowed, that is 0 to 10 clear, 10 to 20 with the key and 20 to 30 clear;
// if clear time is not allowed, it throws for time 0. An empty span gives an empty list.
std::vector<timespan_result_t>
cpix_evaluator_t::evaluate_timespans(trak_t const& trak,
                                     scaled_timespan_t const& span,
                                     bool allow_unencrypted) const
{
  std::vector<candidate_t> const candidates =
    get_candidates(content_keys_, trak, span);
  // Must come before the loop below, which takes one candidate after another and relies on none
  // starting before the previous one has ended.
  check_no_overlap(candidates, trak);

  std::vector<timespan_result_t> results;
  scaled_time_t cur = span.start_;
  auto next = candidates.begin();
  while(cur < span.end_)
  {
    if(next != candidates.end() && next->span_.start_ <= cur)
    {
      results.push_back(timespan_result_t{scaled_timespan_t(cur, next->span_.end_),
                                          next->key_->get_result()});
      cur = next->span_.end_;
      ++next;
      continue;
    }

    if(!allow_unencrypted)
      fail("No matching content key found for track " +
           get_track_description(trak) + " (time: " + time_text(cur) + ")");
    // The gap lasts until the next key starts, or to the end of the span when no candidate is
    // left.
    scaled_time_t const end =
      next != candidates.end() ? next->span_.start_ : span.end_;
    results.push_back(timespan_result_t{scaled_timespan_t(cur, end),
                                        optional<cpix_result_t>()});
    cur = end;
  }
  return results;
}

optional<cpix_result_t> cpix_evaluator_t::evaluate(trak_t const& trak,
                                                   bool allow_unencrypted) const
{
  std::vector<timespan_result_t> const result_for_timespans =
    evaluate_timespans(trak, scaled_timespan_t(), allow_unencrypted);
  TROV_ASSERT(!result_for_timespans.empty());
  // A change of key is refused here, and so is a single key that covers only part of the time,
  // since the clear remainder counts as a further span.
  if(result_for_timespans.size() != 1)
    fail("Key period filtering not supported for this use case");
  return result_for_timespans.front().result_;
}

// Usage rules play no part here. The first match is the only one, as the constructor refuses
// duplicate key ids.
optional<cpix_result_t>
cpix_evaluator_t::evaluate_kid(uint128_t const& kid,
                               bool allow_unencrypted) const
{
  for(auto const& key : content_keys_)
  {
    if(key.content_key_.kid_ == kid)
      return key.get_result();
  }
  if(!allow_unencrypted)
    fail("No content key found for kid " + uint128_to_uuid(kid));
  return optional<cpix_result_t>();
}

// ---------------------------------------------------------------------------
// Helpers

interval_t find_key_period_interval(
  std::vector<content_key_period_t> const& periods, std::string const& id)
{
  auto const is_id = [&id](content_key_period_t const& period) {
    return period.id_ == id;
  };
  auto const found = std::find_if(periods.begin(), periods.end(), is_id);
  if(found == periods.end())
    refuse_document("Key period with id '" + id + "' not found");
  // The search goes on past the first match, because an ambiguous id must be refused rather than
  // settled by document order. Only ids that a rule refers to are checked this way.
  if(std::find_if(std::next(found), periods.end(), is_id) != periods.end())
    refuse_document("Duplicate key period id '" + id + "'");
  // Equal start and end pass; such a period then contributes no time when it is clipped to a span.
  if(found->start_ > found->end_)
    refuse_document("Illegal timespan in key period with id'" + id + "'");
  return interval_t(found->start_, found->end_);
}

// Looks at the first entry only and throws instead of returning null. The reference points into
// the track and lives no longer than its sample entries.
video_sample_entry_t const& get_first_video_sample_entry(trak_t const& trak)
{
  auto const& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  if(entries.empty())
    fail("track has no sample entries");
  auto const* video = dynamic_cast<video_sample_entry_t const*>(entries.front().get());
  if(video == nullptr)
    fail("first sample entry of track is not video");
  return *video;
}

// Two absent ids count as the same, while an absent and a present one differ. Testing presence
// first keeps an empty optional from being dereferenced.
bool same_kid(optional<uint128_t> const& a, optional<uint128_t> const& b)
{
  if(!a || !b)
    return !a && !b;
  return *a == *b;
}

} // namespace cpix
} // namespace trov
