#ifndef QUILLON_DRM_CPIX_EVALUATOR_H
#define QUILLON_DRM_CPIX_EVALUATOR_H

// The evaluator of a content-protection document for outputs whose keys
// change over time (HLS): which key protects a track in each stretch of a
// time span, and which key a key id names.

#include "core/mp4_types.h"
#include "drm/cpix.h"
#include "drm/cpix_result.h"
#include "mp4/mp4_sample_time.h"
#include "mp4/mp4_track.h"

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

/// An evaluator over a copy of a document. Not built yet: construction
/// succeeds, every evaluation fails with TROV_NOT_IMPLEMENTED until the
/// document evaluation exists.
class cpix_evaluator_t
{
public:
  explicit cpix_evaluator_t(cpix_t const& document);

  /// The one key of the track over all time.
  optional<cpix_result_t> evaluate(trak_t const& trak,
                                   bool allow_unencrypted) const;

  /// The keys of the track over `span`, in time order, without gaps.
  std::vector<timespan_result_t>
  evaluate_timespans(trak_t const& trak, scaled_timespan_t const& span,
                     bool allow_unencrypted) const;

  /// The key of `kid` with its DRM systems.
  optional<cpix_result_t> evaluate_kid(uint128_t const& kid,
                                       bool allow_unencrypted) const;

private:
  cpix_t document_;
};

} // namespace cpix
} // namespace trov

#endif
