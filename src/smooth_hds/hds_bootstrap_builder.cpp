#include "smooth_hds/hds_bootstrap_builder.h"

#include "core/mp4_exception.h"

#include <limits>
#include <string>

namespace trov {

namespace {

constexpr uint32_t discontinuity_numbering = 1;
constexpr uint32_t discontinuity_timestamps = 2;

// A fragment-run table holds 32-bit numbers and durations.
uint32_t checked_u32(uint64_t value, char const* field)
{
  if(value > std::numeric_limits<uint32_t>::max())
    throw exception(TROV_500, std::string("HDS bootstrap: ") + field +
                                " " + std::to_string(value) +
                                " does not fit 32 bits");
  return static_cast<uint32_t>(value);
}

uint64_t timestamp_of(uint64_t time, uint64_t offset)
{
  if(time < offset)
    throw exception(TROV_500, "HDS bootstrap: fragment time " +
                                std::to_string(time) + " lies before offset " +
                                std::to_string(offset));
  return time - offset;
}

// Walks the runs in order; `n_` counts fragment numbers (the first fragment
// has number n_ + 1) and `expected_` is where the next fragment should
// start.
struct run_table_filler_t
{
  afrt_t& afrt_;
  uint64_t offset_;
  uint64_t n_;
  uint64_t expected_;

  void add_run(fragment_run_t const& run, fragment_run_t const* next_in_timeline)
  {
    uint32_t indicator = 0;
    if(run.d_ == 0)
    {
      indicator |= discontinuity_numbering;
      if(next_in_timeline != nullptr)
        expected_ = next_in_timeline->t_;
    }
    if(run.t_ != expected_)
      indicator |= discontinuity_timestamps;
    if(indicator != 0)
    {
      fragment_run_entry_t marker;
      marker.first_fragment_ = checked_u32(n_ + 1, "fragment number");
      marker.first_fragment_timestamp_ = timestamp_of(expected_, offset_);
      marker.discontinuity_indicator_ = indicator;
      afrt_.entries_.push_back(marker);
      // The marker carries where the previous fragments ended; the run
      // itself starts where it says.
      if(indicator == discontinuity_timestamps)
        expected_ = run.t_;
    }
    uint64_t const count = uint64_t(run.repeat_) + 1;
    // A repeat of all ones stands for an open-ended run: it adds no
    // fragment, and its count wraps to 0 in 32-bit numbering.
    bool const open_ended = run.repeat_ == std::numeric_limits<uint32_t>::max();
    if(run.d_ != 0 && !open_ended)
    {
      // Fragments of one duration form one entry: only the run's first
      // fragment can open one (add_fragment joins the rest), so the run is
      // added in one step rather than fragment by fragment.
      afrt_.add_fragment(checked_u32(n_ + 1, "fragment number"),
                         timestamp_of(expected_, offset_),
                         checked_u32(run.d_, "fragment duration"));
      expected_ += run.d_ * count;
    }
    if(!open_ended)
      n_ += count;
    checked_u32(n_, "fragment number");
  }
};

} // namespace

uint32_t fill_run_tables(asrt_t& asrt, afrt_t& afrt,
                         fragment_timelines_t const& timelines,
                         uint64_t offset)
{
  if(timelines.timelines_.empty())
    return 0;
  fragment_timeline_t const& first = timelines.timelines_.front();
  uint64_t const first_sequence_number = first.first_sequence_number_;
  run_table_filler_t filler{afrt, offset, first_sequence_number,
                            first.get_start_time()};
  for(fragment_timeline_t const& timeline : timelines.timelines_)
  {
    std::vector<fragment_run_t> const& runs = timeline.times_;
    for(std::size_t i = 0; i != runs.size(); ++i)
      filler.add_run(runs[i], i + 1 != runs.size() ? &runs[i + 1] : nullptr);
  }

  segment_run_entry_t segment;
  segment.first_segment_ = 1;
  segment.fragments_per_segment_ = static_cast<uint32_t>(filler.n_ - first_sequence_number);
  asrt.entries_.push_back(segment);
  return static_cast<uint32_t>(filler.n_);
}

abst_t abst_create(fragment_timelines_t const& fragment_timelines, bool live,
                   bool ended)
{
  TROV_ASSERT(!fragment_timelines.timelines_.empty());
  uint32_t const timescale = fragment_timelines.timelines_.front().timescale_;
  abst_t abst(timescale);
  abst.live_ = live;
  abst.segment_run_tables_.emplace_back();
  abst.fragment_run_tables_.emplace_back();
  abst.fragment_run_tables_.back().timescale_ = timescale;

  fragment_timeline_t const& last = fragment_timelines.timelines_.back();
  if(last.times_.empty())
    return abst;

  // Live clients start at the last fragment; a finished presentation ends
  // with it.
  fragment_run_t const& run = last.times_.back();
  uint64_t const fragments_before = live ? run.repeat_ : uint64_t(run.repeat_) + 1;
  abst.current_media_time_ = run.t_ + run.d_ * fragments_before;

  abst.version_ = fill_run_tables(abst.segment_run_tables_.back(),
                                  abst.fragment_run_tables_.back(),
                                  fragment_timelines, 0);
  if(!live || ended)
    abst.fragment_run_tables_.back().add_end_of_presentation();
  return abst;
}

} // namespace trov
