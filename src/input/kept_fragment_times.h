#ifndef QUILLON_INPUT_KEPT_FRAGMENT_TIMES_H
#define QUILLON_INPUT_KEPT_FRAGMENT_TIMES_H

// The fragment boundaries of a kept input track, one list per fragment
// length asked for: made by the first request that needs a length, shared
// by the requests after it. A handful of lengths at most (one per output
// kind's setting): what they hold is counted with the track that keeps
// them.

#include "core/mp4_types.h"
#include "mp4/cache/track_index_cache.h"
#include "mp4/load/segmenter.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace trov {

class kept_fragment_times_t
{
public:
  /// The boundaries per period.
  using periods_t = std::vector<segment_times_t>;

  /// The boundaries cut with `length`, from `compute` on first use. A
  /// failure of `compute` propagates and nothing is kept; past the bound
  /// of lengths a new one is made for each request and not kept.
  std::shared_ptr<periods_t const> get(frac32_t length,
                                       std::function<periods_t()> const& compute) const;

private:
  mutable std::mutex mutex_;
  mutable std::map<std::pair<uint32_t, uint32_t>, std::shared_ptr<periods_t const>> periods_;
};

/// A kept input track that keeps its fragment boundaries with it.
class track_with_fragment_times_t : public cached_record_t
{
public:
  using periods_t = kept_fragment_times_t::periods_t;

  /// The fragment boundaries per period cut with `length` (what besides
  /// the track decides them), from `compute` on first use. A failure of
  /// `compute` propagates and nothing is kept.
  std::shared_ptr<periods_t const> fragment_times(
    frac32_t length, std::function<periods_t()> const& compute) const
  {
    return times_.get(length, compute);
  }

private:
  kept_fragment_times_t times_;
};

} // namespace trov

#endif
