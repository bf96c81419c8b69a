// Joining the cues of a track's wvtt samples into one document.

#include "timed_text/webvtt_load.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_views_stsd.h"
#include "mp4/write/webvtt_cue_boxes.h"

#include <utility>

namespace trov {

namespace {

// How many cues that ended before a new piece a source-id search passes
// before it gives up.
constexpr uint32_t vsid_search_budget = 5;

// How many cues a source-id search examines at most: cues still running
// cost no budget, and one sample may hold many of them.
constexpr uint32_t vsid_search_limit = 1024;

uint64_t wide_ticks_to_microseconds(unsigned __int128 ticks, uint32_t timescale)
{
  // Above 1 MHz a microsecond spans several ticks; the extra tick keeps a
  // time that lies on a microsecond from rounding down.
  if(timescale > 1000000)
    ticks += 1;
  unsigned __int128 const us = ticks * 1000000 / timescale;
  return us > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(us);
}

// The earlier cue this piece continues: the same source id, searched from
// the last cue back past at most a few cues that ended before it.
webvtt_cue_t* find_continued(webvtt_t& webvtt, uint32_t source_id, uint64_t begin)
{
  uint32_t budget = vsid_search_budget;
  uint32_t examined = 0;
  for(auto cue = webvtt.cues_.rbegin();
      cue != webvtt.cues_.rend() && examined != vsid_search_limit; ++cue, ++examined)
  {
    if(cue->end_ < begin && budget-- == 0)
      break;
    if(cue->vttc_.source_id_ == source_id)
      return &*cue;
  }
  return nullptr;
}

void read_wvtt_sample(webvtt_t& webvtt, uint8_t const* data, uint64_t size, uint64_t begin,
                      uint64_t end)
{
  bool made_cue = false;
  box_reader const reader(data, size);
  for(box_reader::box_t const box : reader)
  {
    if(box.type() == make_fourcc("vttc"))
    {
      webvtt_cue_t cue(begin, end);
      cue.vttc_ = vttc_t(vttc_i(box));
      webvtt_cue_t* const continued =
        cue.vttc_.source_id_ == 0 ? nullptr
                                  : find_continued(webvtt, cue.vttc_.source_id_, begin);
      made_cue = continued == nullptr;
      if(continued != nullptr)
        continued->end_ = end;
      else if(webvtt.cues_.size() >= webvtt_max_cues)
        throw exception(TROV_415, "wvtt track holds more than " +
                                    to_decimal_u64(webvtt_max_cues) + " cues");
      else
        webvtt.cues_.push_back(std::move(cue));
    }
    else if(box.type() == make_fourcc("vtta") && made_cue)
    {
      std::string& comments = webvtt.cues_.back().comments_;
      if(!comments.empty())
        comments += '\n';
      comments += boxstring_i(box).get_string();
    }
  }
}

} // namespace

webvtt_t load_wvtt(mp4_process_context_t&, sample_table_t table)
{
  trak_t const& trak = table.trak_;
  auto const& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  // Stored media decide the format, so a wrong one is damaged media.
  if(get_first_fourcc(trak) != make_fourcc("wvtt"))
    throw_assertion(TROV_415, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                    "sample_entry.get_original_fourcc() == FOURCC_wvtt");
  webvtt_t webvtt;
  auto const* wvtt = dynamic_cast<wvtt_sample_entry_t const*>(entries.front().get());
  if(wvtt != nullptr)
    webvtt.header_ = wvtt->config_;

  uint32_t const timescale = trak.mdia_.mdhd_.timescale_;
  TROV_PARSE_ASSERT(timescale != 0);
  fragment_samples_t& samples = table.fragment_samples_;
  for(sample_t const& sample : samples)
  {
    unique_buckets_ptr data = buckets_split(samples.data_.get(), sample.size_);
    uint64_t const size = buckets_establish_size(data.get());
    TROV_PARSE_ASSERT(size == sample.size_);
    uint8_t const* const bytes = size == 0 ? nullptr : buckets_flatten(data.get());
    unsigned __int128 const end = static_cast<unsigned __int128>(sample.dts_) + sample.duration_;
    try
    {
      read_wvtt_sample(webvtt, bytes, size, wide_ticks_to_microseconds(sample.dts_, timescale),
                       wide_ticks_to_microseconds(end, timescale));
    }
    catch(exception const& e)
    {
      // Whatever a reader below takes for a fault of ours (an assertion),
      // here the bytes are the track's: damaged media.
      if(describe_exception(e, nullptr, 0) == 415)
        throw;
      throw exception(TROV_415, "Damaged wvtt sample at " + to_decimal_u64(sample.dts_) +
                                  ": " + e.what());
    }
  }
  return webvtt;
}

} // namespace trov
