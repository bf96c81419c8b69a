/*
 * Collects the distinct times, in ascending order, at which SCTE-35 events splice out or in, by
 * converting the events to HLS date ranges and keeping the ranges that have an out or in marker.
 */
#include "metadata/ism_metadata.h"

#include "metadata/scte35_hls.h"

#include <algorithm>

namespace trov {
namespace scte {

std::vector<uint64_t> get_splice_times(mp4_process_context_t const& context,
                                       std::vector<emsg_t> const& events,
                                       uint32_t timescale,
                                       std::set<uint32_t> const& splice_options)
{
  std::vector<hls::ext_x_daterange_t> dateranges;
  for(emsg_t const& event : events)
  {
    if(is_scte35_scheme(event.scheme_id_uri))
      add_hls_splice_info(dateranges, context, event, timescale, splice_options);
  }
  std::vector<uint64_t> times;
  for(hls::ext_x_daterange_t const& daterange : dateranges)
  {
    if(daterange.scte35_out_ || daterange.scte35_in_)
      times.push_back(daterange.time_);
  }
  std::sort(times.begin(), times.end());
  // std::unique drops only adjacent duplicates, so the sort must come first: 30, 10, 30 becomes
  // 10, 30, 30 and then 10, 30.
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

} // namespace scte
} // namespace trov
