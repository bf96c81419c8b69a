#include "mp4/cache/sample_table_checkpoints.h"

#include "core/mp4_exception.h"
#include "mp4/model/sample_table_bounds.h"
#include "mp4/mp4_edits.h"
#include "mp4/mp4_views_fragment.h"
#include "mp4/mp4_views_sample_table.h"

#include <algorithm>

namespace trov {

namespace {

using checkpoints_t = sample_table_checkpoints_t;
constexpr uint32_t step = sample_table_checkpoint_step;

// The walk over the time-to-sample runs that a load makes to find its
// first sample, to the end: the runs count no further than the sample
// count, and together they must reach it. A time past 64 bits leaves the
// table to the load's own walk.
void mark_stts(checkpoints_t& out, table_i<stts_entry> const& runs, uint32_t n,
               uint64_t start_offset)
{
  std::vector<checkpoints_t::stts_mark_t> marks;
  uint32_t sample = 0;
  uint64_t dts = start_offset;
  for(uint32_t r = 0; r != runs.size() && sample < n; ++r)
  {
    if(r % step == 0)
      marks.push_back({r, sample, dts});
    stts_entry_t const run = runs[r];
    uint32_t const count = std::min(run.sample_count_, n - sample);
    unsigned __int128 const end =
      static_cast<unsigned __int128>(dts) + uint64_t(count) * uint64_t(run.sample_delta_);
    if(end > UINT64_MAX)
      return;
    sample += count;
    dts = static_cast<uint64_t>(end);
  }
  if(sample < n)
    return;
  out.has_stts_ = true;
  out.start_offset_ = start_offset;
  out.track_end_ = dts;
  out.stts_ = std::move(marks);
}

// The walk over the samples-to-chunk entries to the chunk of a sample, up
// to the first entry it would fail on or to the sample count.
void mark_stsc(checkpoints_t& out, table_i<stsc_entry> const& chunks,
               uint32_t chunk_count, uint32_t n)
{
  uint64_t s = 0;
  for(uint32_t entry = 0; entry < chunks.size() && s < n; ++entry)
  {
    if(entry % step == 0)
      out.stsc_.push_back({entry, s});
    stsc_entry_t const e = chunks[entry];
    uint64_t const next_first = entry + 1 < chunks.size() ? chunks[entry + 1].first_chunk_
                                                          : uint64_t(chunk_count) + 1;
    if(e.first_chunk_ == 0 || next_first < e.first_chunk_)
      return;
    s += uint64_t(e.samples_per_chunk_) * (next_first - e.first_chunk_);
  }
}

// The walk over the composition-offset runs to the run of a sample. A
// table of one entry per sample is indexed directly and needs none.
void mark_ctts(checkpoints_t& out, table_i<ctts_entry> const& runs, uint32_t n)
{
  if(runs.size() == n)
    return;
  uint64_t s = 0;
  for(uint32_t k = 0; k < runs.size() && s <= n; ++k)
  {
    if(k % step == 0)
      out.ctts_.push_back({k, static_cast<uint32_t>(s)});
    s += runs[k].sample_count_;
  }
}

} // namespace

std::size_t sample_table_checkpoints_t::memory_size() const
{
  return sizeof(*this) + stts_.capacity() * sizeof(stts_mark_t) +
         stsc_.capacity() * sizeof(stsc_mark_t) + ctts_.capacity() * sizeof(ctts_mark_t);
}

sample_table_checkpoints_t create_sample_table_checkpoints(moov_i const& moov,
                                                           uint32_t track_id)
{
  checkpoints_t out;
  try
  {
    trak_i const tv = moov.find_trak(track_id);
    mdia_i const mdia(*tv.mdia_);
    minf_i const minf(*mdia.minf_);
    if(minf.stbl_ == minf.end())
      return out;
    stbl_i const stbl(*minf.stbl_);
    if(stbl.stts_ == stbl.end() || stbl.stsz_ == stbl.end() ||
       stbl.stco_ == stbl.end() || stbl.stsc_ == stbl.end())
      return out;
    stsz_i const stsz(*stbl.stsz_);
    uint32_t const n = checked_sample_count(stbl);
    if(n == 0)
      return out;
    stco_i const stco(*stbl.stco_);
    stsc_i const stsc(*stbl.stsc_, stco, stsz);
    mark_stts(out, stts_i(*stbl.stts_).entries(), n, get_leading_empty_edit_ticks(moov, tv));
    mark_stsc(out, stsc.entries(), stco.size(), n);
    if(stbl.ctts_ != stbl.end())
      mark_ctts(out, ctts_i(*stbl.ctts_).entries(), n);
  }
  catch(exception const&)
  {
    // What failed here fails the load the same way when it gets there.
    return checkpoints_t();
  }
  return out;
}

} // namespace trov
