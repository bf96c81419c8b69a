#include "progressive/mov_interleave.h"

#include "core/mp4_exception.h"
#include "mp4/model/sample_aux_records.h"
#include "progressive/subs_create.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace trov {

namespace {

using wide = unsigned __int128;

uint64_t saturate(wide value)
{
  return value > std::numeric_limits<uint64_t>::max()
           ? std::numeric_limits<uint64_t>::max()
           : static_cast<uint64_t>(value);
}

// The last decode time (track timescale) that the step starting at `step_ms`
// takes. Below 1000 ticks a second a tick is longer than a millisecond; the
// extra millisecond keeps a sample that falls on the step's end in it.
uint64_t step_limit(uint64_t step_ms, uint32_t timescale)
{
  uint64_t const span = timescale < 1000 ? mov_step_ms + 1 : mov_step_ms;
  return saturate((wide(step_ms) + span) * timescale / 1000);
}

// The start (in milliseconds) of the first step after `step_ms`, on the
// same half-second grid, that reaches the decode time `dts`.
uint64_t next_step_reaching(uint64_t step_ms, uint64_t dts, uint32_t timescale)
{
  uint64_t const ms = saturate((wide(dts) * 1000 + timescale - 1) / timescale);
  uint64_t steps = 1;
  if(ms > step_ms + mov_step_ms)
    steps = (ms - step_ms - mov_step_ms + mov_step_ms - 1) / mov_step_ms;
  return saturate(wide(step_ms) + wide(std::max<uint64_t>(steps, 1)) * mov_step_ms);
}

// Protected samples that pass through keep their IVs and sub-sample
// tables: without them no player could decrypt the file.
void append_protection_records(sample_aux_info_t& table, sample_aux_info_t run)
{
  if(run.samples_.empty())
    return;
  if(table.samples_.empty())
    table.senc_version_flags_ = run.senc_version_flags_;
  else if(table.senc_version_flags_ != run.senc_version_flags_)
    throw exception(TROV_415, "Invalid senc box: protected samples with and without "
                              "sub-sample tables in one track");
  for(std::vector<uint8_t>& record : run.samples_)
    table.samples_.push_back(std::move(record));
}

} // namespace

void mov_append_sample_tables(trak_t& trak, fragment_samples_t const& take)
{
  stbl_t& stbl = trak.mdia_.minf_.stbl_;
  // The sub-sample entries are numbered on from the samples already there.
  if(take.has_subsamples())
    subs_create(trak, take);
  append_protection_records(stbl.aux_info_, get_run_senc(trak, take));

  uint64_t duration = 0;
  for(sample_t const& sample : take)
  {
    stbl.stts_.add_sample(sample.duration_);
    stbl.stsz_.add_sample(sample.size_);
    stbl.ctts_.add_sample(sample.cto_);
    stbl.stss_.add_sample(sample.flags_);
    duration += sample.duration_;
  }
  trak.mdia_.mdhd_.duration_ += duration;
}

void mov_append_samples(trak_t& trak, fragment_samples_t take,
                        bucket_writer& payload)
{
  if(take.empty())
    return;
  mov_append_sample_tables(trak, take);
  stbl_t& stbl = trak.mdia_.minf_.stbl_;

  auto const last = take.end();
  for(auto first = take.begin(); first != last;)
  {
    uint32_t const description = first->sample_description_index_;
    bool const self_contained = trak.is_self_contained(description);
    uint64_t bytes = first->size_;
    auto next = first + 1;
    for(; next != last && next->sample_description_index_ == description; ++next)
    {
      // Data that stays in the referenced file is addressed by one offset
      // per chunk, so a chunk ends where the file has a gap.
      auto const previous = next - 1;
      if(!self_contained && next->pos_ != previous->pos_ + previous->size_)
        break;
      bytes += next->size_;
    }

    TROV_ASSERT(bytes == 0 || take.data_ != nullptr);
    uint32_t const chunk = static_cast<uint32_t>(stbl.stco_.offsets_.size());
    if(self_contained)
    {
      stbl.stco_.offsets_.push_back(payload.written());
      if(bytes != 0)
        payload.write_buckets_prefix(take.data_.get(), bytes);
    }
    else
    {
      stbl.stco_.offsets_.push_back(first->pos_);
      if(bytes != 0)
        buckets_skip(take.data_.get(), bytes);
    }
    stbl.stsc_.add_chunk(chunk, static_cast<uint32_t>(next - first), description);
    first = next;
  }
}

void mov_interleave(moov_t& moov, std::vector<mov_track_t>& tracks,
                    scaled_time_t const& start, bool one_step,
                    bucket_writer& payload)
{
  if(one_step)
  {
    for(mov_track_t& track : tracks)
    {
      fragment_samples_t& samples = track.table_->fragment_samples_;
      mov_append_samples(moov.find(track.track_id_), samples.extract(samples.end()),
                         payload);
    }
    return;
  }

  TROV_ASSERT(start.timescale_ != 0);
  uint64_t const tick = start.timescale_ > 1000 ? 1 : 0;
  uint64_t step_ms = saturate((wide(start.time_) + tick) * 1000 / start.timescale_);
  for(;;)
  {
    bool took = false;
    bool left = false;
    uint64_t next_ms = std::numeric_limits<uint64_t>::max();
    for(mov_track_t& track : tracks)
    {
      fragment_samples_t& samples = track.table_->fragment_samples_;
      uint32_t const timescale = track.table_->trak_.mdia_.mdhd_.timescale_;
      TROV_ASSERT(timescale != 0);
      uint64_t const limit = step_limit(step_ms, timescale);
      auto const last = std::find_if(samples.begin(), samples.end(),
                                     [limit](sample_t const& s) { return s.dts_ > limit; });
      if(last != samples.begin())
      {
        took = true;
        mov_append_samples(moov.find(track.track_id_), samples.extract(last), payload);
      }
      if(!samples.empty())
      {
        left = true;
        next_ms = std::min(next_ms,
                           next_step_reaching(step_ms, samples.begin()->dts_, timescale));
      }
    }
    if(!left)
      break;
    // A stretch in which no track has a sample (a gap in sparse tracks) is
    // passed over in one go rather than step by step; ending there would
    // lose the samples after it.
    step_ms = took ? step_ms + mov_step_ms : next_ms;
  }
}

} // namespace trov
