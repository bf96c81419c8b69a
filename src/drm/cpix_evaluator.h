#ifndef QUILLON_DRM_CPIX_EVALUATOR_H
#define QUILLON_DRM_CPIX_EVALUATOR_H

// The evaluator of a content-protection document: which key protects a
// track, over all time or stretch by stretch over a time span (for outputs
// whose keys change over time, such as HLS), and which key a key id names.
// Building it checks the document's cross references and prepares each
// usage rule's filters; results copy the key and its DRM systems, so they
// outlive the evaluator.

#include "core/mp4_types.h"
#include "drm/cpix.h"
#include "drm/cpix_result.h"
#include "mp4/model/mp4_record_builders.h"
#include "mp4/model/mp4_sample_time.h"
#include "mp4/model/mp4_track.h"

#include <string>
#include <vector>

namespace trov {
namespace cpix {

/// One stretch of a time-span evaluation: its span and its key (absent:
/// clear).
struct timespan_result_t
{
  scaled_timespan_t timespan_;
  optional<cpix_result_t> result_;
};

/// A usage rule prepared for evaluation. The filter lists point into the
/// shared values that `filters_` keeps alive, so copies of the rule stay
/// valid.
struct usage_rule_evaluator_t
{
  std::vector<filter_t> filters_;
  std::vector<video_filter_t const*> video_filters_;
  std::vector<audio_filter_t const*> audio_filters_;
  std::vector<bitrate_filter_t const*> bitrate_filters_;
  /// Sorted, disjoint [start, end) intervals in microseconds since 1970: the
  /// union of the key periods the rule names.
  std::vector<interval_t> key_period_intervals_;
  /// The rule names key periods. A rule whose periods are all empty covers
  /// no time at all, not all time.
  bool has_key_periods_ = false;

  /// Every kind of filter the rule has matches the track (one filter of a
  /// kind suffices); a rule without track filters matches every track.
  bool matches_track(trak_t const& trak) const;

  /// One of the video filters matches the track (a video track only).
  bool matches_video_filters(trak_t const& trak) const;

  /// Adds to `list` (through insert_scaled_timespan) the parts of `span`
  /// that the rule covers for the track: nothing when the track does not
  /// match, all of `span` when the rule names no key period, else its
  /// intersection with each key period.
  void add_matching_timespans(std::vector<scaled_timespan_t>& list,
                              trak_t const& trak,
                              scaled_timespan_t const& span) const;
};

/// One content key with its DRM systems and prepared usage rules, each in
/// document order.
struct content_key_evaluator_t
{
  explicit content_key_evaluator_t(content_key_t const& content_key);

  /// Appends a DRM system of this key; a second entry of the same system
  /// id fails with "Duplicate drm system(kid ..., system id ...)".
  void add_drm_system(drm_system_t const& drm_system);

  /// The key's fields and a copy of its DRM systems.
  cpix_result_t get_result() const;

  content_key_t content_key_;
  std::vector<drm_system_t> drm_systems_;
  std::vector<usage_rule_evaluator_t> usage_rules_;
};

/// An evaluator over a document. Construction checks the document and
/// fails (TROV_500) on duplicate key ids, DRM systems or usage rules that
/// name no key, duplicate DRM systems of a key, and unusable filters.
class cpix_evaluator_t
{
public:
  explicit cpix_evaluator_t(cpix_t const& document);

  /// The one key of the track over all time; a track whose key changes
  /// over time (key periods, or partly clear) is refused.
  optional<cpix_result_t> evaluate(trak_t const& trak,
                                   bool allow_unencrypted) const;

  /// The keys of the track over `span`, in time order, without gaps.
  /// Overlapping keys fail; uncovered time fails unless
  /// `allow_unencrypted`, which makes it a clear stretch.
  std::vector<timespan_result_t>
  evaluate_timespans(trak_t const& trak, scaled_timespan_t const& span,
                     bool allow_unencrypted) const;

  /// The key of `kid` with its DRM systems; none (with
  /// `allow_unencrypted`) or a failure when no key has that id.
  optional<cpix_result_t> evaluate_kid(uint128_t const& kid,
                                       bool allow_unencrypted) const;

private:
  std::vector<content_key_evaluator_t> content_keys_;
};

/// The [start, end] of the key period `id`, in microseconds since 1970.
/// Fails when no period or more than one has that id, or when the period
/// ends before it starts.
interval_t find_key_period_interval(
  std::vector<content_key_period_t> const& periods, std::string const& id);

/// The track's first sample entry as a video entry; fails when the track
/// has no entries or the first is not video.
video_sample_entry_t const& get_first_video_sample_entry(trak_t const& trak);

/// Both absent, or both present and equal.
bool same_kid(optional<uint128_t> const& a, optional<uint128_t> const& b);

} // namespace cpix
} // namespace trov

#endif
