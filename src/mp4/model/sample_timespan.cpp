#include "mp4/model/sample_timespan.h"

#include "core/mp4_math.h"
#include "core/mp4_time.h"
#include "core/mp4_util.h"
#include "mp4/scaled_time_string.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace trov {

namespace {

using const_iterator = fragment_samples_t::const_iterator;

// A composition offset that would present before time 0 presents at 0.
uint64_t presentation_time(sample_t const& sample)
{
  if(sample.cto_ < 0 && sample.dts_ < uint64_t(-int64_t(sample.cto_)))
    return 0;
  return sample.dts_ + static_cast<uint64_t>(int64_t(sample.cto_));
}

uint64_t pts_distance(sample_t const& a, sample_t const& b)
{
  uint64_t const pa = presentation_time(a);
  uint64_t const pb = presentation_time(b);
  return pa < pb ? pb - pa : pa - pb;
}

// The first sample to serve a span start. With reordered frames, a sample
// decoded after the first one presented at or past the start may still
// present over the start itself; those come right after it in decode order.
const_iterator find_start(const_iterator search_from, const_iterator last, uint64_t start)
{
  const_iterator const q0 = std::find_if(search_from, last, [&](sample_t const& s) {
    return presentation_time(s) >= start;
  });
  if(q0 == last)
    return last;
  uint64_t const q0_pts = presentation_time(*q0);
  for(const_iterator it = q0; it != last; ++it)
  {
    uint64_t const pts = presentation_time(*it);
    if(pts <= start && start < pts + q0->duration_)
      return it;
    if(it->dts_ >= q0_pts)
      break;
  }
  return q0;
}

const_sample_range_t find_unwidened(const_iterator first, const_iterator search_from,
                                    const_iterator last,
                                    std::pair<uint64_t, uint64_t> const& timespan)
{
  const_iterator const p =
    timespan.first == 0 ? first : find_start(search_from, last, timespan.first);
  // Decode times rise: the end is a binary search.
  const_iterator const q =
    timespan.second == UINT64_MAX
      ? last
      : std::partition_point(p, last,
                             [&](sample_t const& s) { return s.dts_ < timespan.second; });
  return {p, q};
}

const_sample_range_t widen_to_sync_samples(const_iterator first, const_iterator last,
                                           const_sample_range_t range)
{
  const_iterator p = range.first;
  const_iterator q = range.second;
  if(p != last)
  {
    while(p != first && !is_sync_sample(*p))
      --p;
  }
  // The end moves back to a group of pictures' start, so that the next span
  // begins where this one ends -- but not to or before the start: a window
  // inside one group of pictures keeps the samples it asks for rather than
  // none.
  if(q != last)
  {
    const_iterator r = q;
    while(r != first && !is_sync_sample(*r))
      --r;
    if(r > p)
      q = r;
  }
  return {p, q};
}

const_iterator previous_sync_sample(const_iterator first, const_iterator sample)
{
  while(sample != first && !is_sync_sample(*sample))
    --sample;
  return sample;
}

} // namespace

const_sample_range_t find_samples_in_timespan(const_iterator first, const_iterator search_from,
                                              const_iterator last,
                                              std::pair<uint64_t, uint64_t> const& timespan)
{
  return widen_to_sync_samples(first, last,
                               find_unwidened(first, search_from, last, timespan));
}

std::pair<fragment_samples_t::iterator, fragment_samples_t::iterator> get_samples_in_timespan(
  mp4_process_context_t const& context, sample_table_t& table,
  std::pair<uint64_t, uint64_t> const& timespan)
{
  fragment_samples_t& samples = table.fragment_samples_;
  const_iterator const first = samples.begin();
  const_iterator const last = samples.end();
  const_sample_range_t const found = find_unwidened(first, first, last, timespan);
  if(found.first != first && found.first != last && is_sync_sample(*first) &&
     !is_sync_sample(*found.first))
    log_missing_sync_sample(context, table, found.first);
  const_sample_range_t const kept = widen_to_sync_samples(first, last, found);
  return {samples.begin() + (kept.first - first), samples.begin() + (kept.second - first)};
}

void log_missing_sync_sample(mp4_process_context_t const& context,
                             sample_table_t const& table, const_iterator sample)
{
  if(!log_enabled(&context, log_level_info))
    return;
  fragment_samples_t const& samples = table.fragment_samples_;
  uint32_t const timescale = table.trak_.mdia_.mdhd_.timescale_;
  auto seconds = [&](sample_t const& a, sample_t const& b) {
    return to_decimal_seconds(rescale_time(pts_distance(a, b), 1000000, timescale));
  };

  std::string text = fourcc_to_string(table.trak_.mdia_.hdlr_.handler_type_) +
                     " segment does not start with sync-sample." + " pts=" +
                     scaled_time_to_string(presentation_time(*sample), timescale);
  const_iterator const before = previous_sync_sample(samples.begin(), sample);
  if(before != sample)
    text += " [-" + to_decimal_u64(uint64_t(sample - before)) + "]=" + seconds(*before, *sample);
  const_iterator const after =
    std::find_if(std::next(sample), samples.end(), [](sample_t const& s) { return is_sync_sample(s); });
  if(after != samples.end())
    text += " [" + to_decimal_u64(uint64_t(after - sample)) + "]=" + seconds(*sample, *after);
  context.log_info(text);
}

} // namespace trov
