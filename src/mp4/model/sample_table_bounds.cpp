#include "mp4/model/sample_table_bounds.h"

#include "core/mp4_exception.h"
#include "mp4/mp4_views_sample_table.h"

#include <string>

namespace trov {

namespace {

[[noreturn]] void refuse(char const* box, std::string const& text)
{
  throw exception(TROV_415, std::string("Invalid ") + box + " box: " + text);
}

// The samples the time-to-sample runs give, summed in 64 bits (2^32 runs
// of 2^32 samples fit).
uint64_t stts_sample_count(stts_i const& stts)
{
  uint64_t total = 0;
  for(stts_entry_t const run : stts.entries())
    total += run.sample_count_;
  return total;
}

// Whether the chunks hold `n` samples or more. The walk stops once they
// do, so the sum stays far below 2^64 whatever the entries claim.
bool chunks_hold(table_i<stsc_entry> const& chunks, uint32_t chunk_count, uint32_t n)
{
  uint64_t held = 0;
  for(uint32_t i = 0; i != chunks.size() && held < n; ++i)
  {
    stsc_entry_t const e = chunks[i];
    uint64_t const next = i + 1 < chunks.size() ? chunks[i + 1].first_chunk_
                                                : uint64_t(chunk_count) + 1;
    if(e.first_chunk_ == 0 || next < e.first_chunk_)
      refuse("stsc", "chunk numbers out of order");
    held += uint64_t(e.samples_per_chunk_) * (next - e.first_chunk_);
  }
  return held >= n;
}

} // namespace

uint32_t checked_sample_count(stbl_i const& stbl)
{
  if(stbl.stsz_ == stbl.end())
    return 0;
  stsz_i const stsz(*stbl.stsz_);
  uint32_t const n = stsz.size();
  if(n > max_track_samples)
    refuse("stsz", std::to_string(n) + " samples, more than the " +
                     std::to_string(max_track_samples) + " a track may have");
  if(stbl.stts_ != stbl.end())
  {
    uint64_t const timed = stts_sample_count(stts_i(*stbl.stts_));
    if(timed != n)
      refuse("stts", "times for " + std::to_string(timed) + " samples, stsz has " +
                       std::to_string(n));
  }
  if(stbl.stsc_ != stbl.end() && stbl.stco_ != stbl.end())
  {
    stco_i const stco(*stbl.stco_);
    // Without any chunk the samples are nowhere: the track's descriptions
    // still read, and a read of its samples fails where it looks for them.
    if(stco.size() == 0)
      return n;
    stsc_i const stsc(*stbl.stsc_, stco, stsz);
    if(!chunks_hold(stsc.entries(), stco.size(), n))
      refuse("stsc", "its " + std::to_string(stco.size()) + " chunks hold fewer than the " +
                       std::to_string(n) + " samples of stsz");
  }
  return n;
}

} // namespace trov
