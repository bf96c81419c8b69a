// Cutting a TTML document into untimed samples at its cue boundaries.

#include "timed_text/ttml_untimed.h"

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "io/bucket_writer.h"
#include "mp4/model/merge_sample_entries.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/scheme_id.h"
#include "timed_text/mux_ttml.h"
#include "timed_text/ttml_load.h"
#include "timed_text/ttml_writer.h"
#include "xml/mp4_xml.h"
#include "xml/mp4_xml_writer.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace trov {
namespace {

// The cue strip_ttml_timing puts over the input's whole span: never
// written, it makes the sweep cover the stretches without subtitles.
constexpr char filler_cue_name[] = "filler";

// The name alone does not decide: a cue of the document that happens to carry the same name and
// has text is still shown.
bool is_filler(ttml_t::cue_t const& cue)
{
  return cue.name_ == filler_cue_name && cue.html_.empty();
}

// The level is tested first, so the message with its two formatted times is not built when nobody
// would see it.
void log_removed_cue(mp4_process_context_t& context, ttml_t::cue_t const& cue,
                     uint32_t timescale)
{
  if(!log_enabled(&context, log_level_info))
    return;
  context.log_info("removed cue [" +
                   format_ttml_time(ttml_t::clock_time, cue.begin_, timescale) + "," +
                   format_ttml_time(ttml_t::clock_time, cue.end_, timescale) + "]=\"" +
                   cue.html_ + "\"");
}

// Drops the cues that do not end after they begin, then orders the rest
// by begin and end.
void sort_timed_cues(mp4_process_context_t& context, ttml_t& ttml)
{
  auto& cues = ttml.cues_;
  // The sweep relies on this: a cue that ended before it began would put a boundary behind the
  // current time and trip the assertion in sweep_cues. The dropped cues stay at the back of the
  // vector until they have been logged.
  auto const kept = std::stable_partition(cues.begin(), cues.end(), [](auto const& cue) {
    return cue.begin_ < cue.end_;
  });
  for(auto it = kept; it != cues.end(); ++it)
    log_removed_cue(context, *it, ttml.timescale_);
  cues.erase(kept, cues.end());
  // Stable, so cues with equal times keep their document order within a sample.
  std::stable_sort(cues.begin(), cues.end(), [](auto const& a, auto const& b) {
    return a.begin_ != b.begin_ ? a.begin_ < b.begin_ : a.end_ < b.end_;
  });
}

// Writes the untimed samples of one interval, each at most the largest
// 32-bit duration and each with the whole document.
class interval_writer_t
{
public:
  interval_writer_t(ttml_t const& ttml, fragment_samples_t& samples,
                    uint32_t description)
    : ttml_(ttml), samples_(samples), description_(description),
      writer_(samples.data_.get(), ttml_min_bucket_size), time_(samples.base_media_decode_time_)
  {
  }

  uint64_t time() const { return time_; }

  // Fills the time from the last written position up to end, and does nothing when end is not
  // later. An empty cue list still produces samples, which is how gaps are covered. If the limit
  // is 4294967295, a span of 5000000000 gives one sample of that length and one of 705032705, both
  // with the same cues.
  void write(uint64_t end, std::vector<ttml_t::cue_t> const& cues)
  {
    while(time_ < end)
    {
      uint32_t const length = static_cast<uint32_t>(std::min(end - time_, ttml_max_sample_duration));
      write_ttml_sample(writer_, samples_, ttml_, cues, ttml_t::no_timing, time_, length,
                        description_);
      // The writer lives as long as the track is being built, so this counts the bytes of all
      // intervals so far. Testing after each sample limits the excess to one document.
      if(writer_.written() > ttml_max_untimed_track_size)
        throw exception(TROV_415, "TTML: too many overlapping cues for an untimed track");
      time_ += length;
    }
  }

private:
  ttml_t const& ttml_;
  fragment_samples_t& samples_;
  uint32_t description_;
  bucket_writer writer_;
  uint64_t time_;
};

// The active cues as the interval [begin, end) shows them.
std::vector<ttml_t::cue_t> interval_cues(std::vector<ttml_t::cue_t const*> const& active,
                                         uint64_t begin, uint64_t end)
{
  std::vector<ttml_t::cue_t> result;
  for(ttml_t::cue_t const* cue : active)
  {
    if(is_filler(*cue) || cue->empty())
      continue;
    // The active cues belong to the const document, and a long cue appears in several intervals,
    // so the times are changed on a copy.
    ttml_t::cue_t copy = *cue;
    copy.begin_ = begin;
    copy.end_ = end;
    result.push_back(std::move(copy));
  }
  return result;
}

// The smallest of the next pending begin and the active ends.
uint64_t next_boundary(std::vector<ttml_t::cue_t>::const_iterator pending,
                       std::vector<ttml_t::cue_t>::const_iterator last,
                       std::vector<ttml_t::cue_t const*> const& active)
{
  // UINT64_MAX merely stands for "no pending cue". The caller asks only while a cue is pending or
  // active, so a real boundary replaces it.
  uint64_t boundary = pending != last ? pending->begin_ : UINT64_MAX;
  for(ttml_t::cue_t const* cue : active)
    boundary = std::min(boundary, cue->end_);
  return boundary;
}

// Cuts the time line at every cue boundary; each interval becomes the
// samples of its visible cues.
void sweep_cues(ttml_t const& ttml, interval_writer_t& out)
{
  // With A over [0, 10) and B over [4, 6), the boundaries 0, 4, 6 and 10 yield A over 0 to 4, A
  // and B over 4 to 6, and A over 6 to 10. The first boundary equals the start time and writes
  // nothing.
  std::vector<ttml_t::cue_t> const& cues = ttml.cues_;
  auto pending = cues.begin();
  std::vector<ttml_t::cue_t const*> active;
  uint64_t t = out.time();
  while(pending != cues.end() || !active.empty())
  {
    uint64_t const b = next_boundary(pending, cues.end(), active);
    TROV_ASSERT(b >= t && "end >= begin");
    // Taken before the active list changes, because it describes the interval that ends at b, not
    // the one that starts there.
    std::vector<ttml_t::cue_t> const shown = interval_cues(active, t, b);
    for(; pending != cues.end() && pending->begin_ == b; ++pending)
      active.push_back(&*pending);
    // Ends are exclusive: a cue that ends at b is gone from the interval that begins at b.
    active.erase(std::remove_if(active.begin(), active.end(),
                                [b](ttml_t::cue_t const* cue) { return cue->end_ == b; }),
                 active.end());
    out.write(b, shown);
    t = b;
  }
}

} // namespace

sample_table_t prep_ttml(mp4_process_context_t& context, ttml_t ttml, trak_t trak)
{
  sort_timed_cues(context, ttml);
  trak.udta_.kinds_.insert(ttml_no_timing);
  if(ttml.cues_.empty())
    return sample_table_t(std::move(trak), fragment_samples_t(0));

  // Sample descriptions are numbered from 1, so the count of entries is also the number of the
  // last one.
  uint32_t const description =
    static_cast<uint32_t>(trak.mdia_.minf_.stbl_.stsd_.sample_entries_.size());
  TROV_ASSERT(description != 0);
  // The cues are sorted by now, so the first one has the earliest begin, and the track's decode
  // time starts there.
  fragment_samples_t samples(ttml.cues_.front().begin_);
  {
    // The block destroys the interval writer, which refers to samples and writes into its data,
    // before samples is moved away.
    interval_writer_t out(ttml, samples, description);
    sweep_cues(ttml, out);
  }
  return sample_table_t(std::move(trak), std::move(samples));
}

sample_table_t strip_ttml_timing(mp4_process_context_t& context, sample_table_t table)
{
  TROV_ASSERT(is_subtitle(table.trak_));
  uint32_t const fourcc = get_first_fourcc(table.trak_);
  TROV_ASSERT(fourcc == fourcc::stpp || fourcc == make_fourcc("dfxp"));
  fragment_samples_t const& input = table.fragment_samples_;
  if(input.empty())
    return table;

  // input refers into table, so start, duration and the track are taken before load_ttml consumes
  // the table.
  uint64_t const start =
    input.has_base_media_decode_time() ? input.base_media_decode_time_ : input.begin()->dts_;
  uint64_t const duration = input.get_duration();
  trak_t trak = table.trak_;
  ttml_t ttml = load_ttml(context, std::move(table));

  // The html stays empty because is_filler tests for that. For a span of 0 to 10 with one cue over
  // 3 to 5, the filler adds the boundaries 0 and 10, giving an empty sample, one with the cue and
  // another empty one.
  ttml_t::cue_t filler;
  filler.name_ = filler_cue_name;
  filler.begin_ = start;
  filler.end_ = start + duration;
  ttml.cues_.insert(ttml.cues_.begin(), std::move(filler));

  (void)merge_sample_entries(trak);
  return prep_ttml(context, std::move(ttml), std::move(trak));
}

} // namespace trov
