#include "smooth_hds/hds_time_era.h"

#include "core/mp4_exception.h"

#include <limits>
#include <string>
#include <vector>

namespace trov {

namespace {

// A run with repeat_ all ones stands for an open end: it has no last
// fragment to split at, so it keeps the era of its start.
bool is_open_ended(fragment_run_t const& run)
{
  return run.repeat_ == std::numeric_limits<uint32_t>::max();
}

// Appends `run` with its fragments counted from their eras, in one piece
// per era it reaches. Each piece takes at least one fragment, and all the
// fragments of an era at once.
void add_run_in_eras(std::vector<fragment_run_t>& runs, fragment_run_t run)
{
  if(run.d_ >= hds_era_ms)
    throw exception(TROV_500, "HDS fragment duration " + std::to_string(run.d_) +
                                " ms is not shorter than an era");
  if(run.d_ == 0 || is_open_ended(run))
  {
    run.t_ -= hds_era_origin(run.t_);
    runs.push_back(run);
    return;
  }
  uint64_t left = uint64_t(run.repeat_) + 1;
  uint64_t t = run.t_;
  while(left != 0)
  {
    uint64_t const origin = hds_era_origin(t);
    uint64_t const era_end = origin + hds_era_ms + hds_era_lead_ms;
    uint64_t const in_era = (era_end - t + run.d_ - 1) / run.d_;
    uint64_t const count = in_era < left ? in_era : left;
    runs.push_back(fragment_run_t{ t - origin, run.d_, static_cast<uint32_t>(count - 1) });
    t += count * run.d_;
    left -= count;
  }
}

} // namespace

uint64_t hds_era_origin(uint64_t time_ms)
{
  if(time_ms < hds_era_lead_ms)
    return 0;
  uint64_t const since_lead = time_ms - hds_era_lead_ms;
  return since_lead - since_lead % hds_era_ms;
}

fragment_timelines_t hds_timelines_in_eras(fragment_timelines_t timelines)
{
  for(fragment_timeline_t& timeline : timelines.timelines_)
  {
    TROV_ASSERT(timeline.times_.empty() || timeline.timescale_ == 1000);
    std::vector<fragment_run_t> runs;
    for(fragment_run_t const& run : timeline.times_)
      add_run_in_eras(runs, run);
    timeline.times_ = std::move(runs);
  }
  return timelines;
}

} // namespace trov
