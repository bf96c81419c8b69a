// Cutting the cue timeline into wvtt samples.

#include "timed_text/mux_wvtt.h"

#include "core/mp4_exception.h"
#include "core/mp4_memory_writer.h"
#include "core/mp4_util.h"
#include "io/bucket_writer.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/write/webvtt_cue_boxes.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace trov {

namespace {

// Depends on no other sample, no other sample depends on it, sync.
constexpr uint32_t wvtt_sample_flags = 0x02800040;

// Cue boxes are small; blocks of this size keep the chain short.
constexpr uint64_t wvtt_block_size = 4096;

// One cue on the millisecond timeline.
struct span_t
{
  uint64_t begin_;
  uint64_t end_;
  // Points into the webvtt_t given to mux_wvtt, which must outlive the spans.
  webvtt_cue_t const* cue_;
};

std::vector<span_t> spans_of(webvtt_t const& webvtt)
{
  std::vector<span_t> spans;
  spans.reserve(webvtt.cues_.size());
  for(webvtt_cue_t const& cue : webvtt.cues_)
  {
    TROV_PARSE_ASSERT(!cue.vttc_.payload_.empty());
    TROV_PARSE_ASSERT(is_muxable_cue(cue));
    uint64_t const begin = wvtt_time_ms(cue.begin_);
    // Order is checked on the rounded times: starts of 1000400 and 1000100 microseconds both
    // become 1000 and pass. group_boundaries and write_group depend on this order.
    bool const in_start_order = spans.empty() || spans.back().begin_ <= begin;
    TROV_PARSE_ASSERT(in_start_order);
    spans.push_back({begin, wvtt_time_ms(cue.end_), &cue});
  }
  return spans;
}

// Writes the samples of one table, each box into room of exactly its size.
class sample_writer_t
{
public:
  explicit sample_writer_t(fragment_samples_t& samples)
    : samples_(samples), writer_(samples.data_.get(), wvtt_block_size)
  {
  }

  void write_gap(uint64_t begin, uint64_t end)
  {
    start_sample();
    write_box(vtte_size(), [](memory_writer& w) { vtte_write(w); });
    finish_sample(begin, end);
  }

  // The sample [begin, end) with the cues of `active` (in cue order).
  void write_cues(uint64_t begin, uint64_t end, std::vector<span_t> const& active)
  {
    start_sample();
    for(span_t const& span : active)
    {
      // A copy, because the id is set for this sample's box and the caller's document is const.
      vttc_t vttc = span.cue_->vttc_;
      // The pieces of a cut cue carry one source id so readers can join them.
      if(span.begin_ < begin || span.end_ > end)
        vttc.compute_vsid();
      write_box(vttc_size(vttc), [&vttc](memory_writer& w) { vttc_write(vttc, w); });
      std::string const& comments = span.cue_->comments_;
      if(span.begin_ == begin && !comments.empty())
        write_box(vtta_size(comments),
                  [&comments](memory_writer& w) { vtta_write(comments, w); });
    }
    finish_sample(begin, end);
  }

  uint64_t written() const { return writer_.written(); }

private:
  void start_sample() { pos_ = writer_.written(); }

  // `size` must be exactly what `write` produces, since the sample size is later taken from the
  // allocated bytes. The limit is checked before allocating, which also keeps positions and sizes
  // within 32 bits.
  template <typename Write>
  void write_box(uint64_t size, Write write)
  {
    if(writer_.written() + size > wvtt_max_sample_bytes)
      throw exception(TROV_415, "WebVTT cues make more than " +
                                  to_decimal_u64(wvtt_max_sample_bytes) +
                                  " bytes of samples");
    memory_writer writer(writer_.allocate(size), size);
    write(writer);
  }

  void finish_sample(uint64_t begin, uint64_t end)
  {
    // Guards the unsigned subtraction below. The duration fits 32 bits because is_muxable_cue
    // makes cues end before UINT32_MAX milliseconds.
    TROV_PARSE_ASSERT(begin < end);
    sample_t sample;
    sample.dts_ = begin;
    sample.duration_ = static_cast<uint32_t>(end - begin);
    // wvtt_trak adds a single sample entry, and indices count from 1.
    sample.sample_description_index_ = 1;
    sample.pos_ = pos_;
    sample.size_ = static_cast<uint32_t>(writer_.written() - pos_);
    sample.flags_ = wvtt_sample_flags;
    samples_.samples_.push_back(sample);
  }

  fragment_samples_t& samples_;
  bucket_writer writer_;
  uint64_t pos_ = 0;
};

// The spans from `first` that overlap the group `first` starts, and the
// times at which the group's samples end.
std::set<uint64_t> group_boundaries(std::vector<span_t> const& spans, std::size_t first,
                                    std::size_t& last)
{
  // The set sorts the times and drops duplicates, and its last element is the latest end so far.
  // Spans 0-5000, 2000-7000 and 7000-9000 give 2000, 5000 and 7000 with `last` at 2: the third
  // span only touches the group, so it starts the next one.
  std::set<uint64_t> boundaries{spans[first].end_};
  for(last = first + 1; last != spans.size() && spans[last].begin_ < *boundaries.rbegin();
      ++last)
  {
    // A span that starts with the group adds no boundary for its start; it would make an empty
    // sample, which finish_sample rejects.
    if(spans[last].begin_ > spans[first].begin_)
      boundaries.insert(spans[last].begin_);
    boundaries.insert(spans[last].end_);
  }
  return boundaries;
}

// The samples of the spans [first, last); every span begins at the group's
// start or at one of its boundaries.
void write_group(sample_writer_t& writer, std::vector<span_t> const& spans,
                 std::size_t first, std::size_t last,
                 std::set<uint64_t> const& boundaries)
{
  std::vector<span_t> active;
  std::size_t next = first;
  uint64_t begin = spans[first].begin_;
  for(uint64_t const end : boundaries)
  {
    // Span starts are boundaries, so a span added here begins exactly at `begin`. For spans 0-5000
    // and 2000-7000 the samples are 0-2000 with the first, 2000-5000 with both and 5000-7000 with
    // the second.
    for(; next != last && spans[next].begin_ < end; ++next)
      active.push_back(spans[next]);
    writer.write_cues(begin, end, active);
    active.erase(std::remove_if(active.begin(), active.end(),
                                [end](span_t const& span) { return span.end_ <= end; }),
                 active.end());
    begin = end;
  }
}

trak_t wvtt_trak(webvtt_t const& webvtt)
{
  trak_t trak(0, fourcc::text);
  trak.mdia_.mdhd_.timescale_ = wvtt_timescale;
  std::shared_ptr<sample_entry_t> entry =
    create_sample_entry(fourcc::text, make_fourcc("wvtt"));
  // The reference cast throws std::bad_cast if the factory returns another entry type.
  auto& wvtt = dynamic_cast<wvtt_sample_entry_t&>(*entry);
  if(!webvtt.header_.empty())
    wvtt.config_ = webvtt.header_;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(std::move(entry));
  return trak;
}

void set_average_bitrate(trak_t& trak, fragment_samples_t const& samples, uint64_t bytes)
{
  // Avoids dividing by zero below; a track whose one sample starts at 0 gets no average.
  if(samples.empty() || samples.samples_.back().dts_ == 0)
    return;
  uint64_t const last_dts = samples.samples_.back().dts_;
  TROV_PARSE_ASSERT(last_dts < UINT32_MAX);
  uint64_t const kilobits = bytes * 8 / 1000;
  // Rounds up to whole kilobits per second, measured against the start of the last sample. 5000
  // bytes and a last start of 3000 ms give 40 kilobits, then 14, then 14000 bits per second.
  uint64_t const rate = (kilobits * 1000 + last_dts - 1) / last_dts * 1000;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.front()->avg_bitrate_ =
    static_cast<uint32_t>(std::min<uint64_t>(rate, UINT32_MAX));
}

} // namespace

uint64_t wvtt_time_ms(uint64_t microseconds)
{
  // The 128-bit product holds even for UINT64_MAX, where 64 bits would wrap at the added 1.
  return static_cast<uint64_t>((static_cast<unsigned __int128>(microseconds) + 1) * 1000 /
                               1000000);
}

bool is_muxable_cue(webvtt_cue_t const& cue)
{
  // The times are compared after rounding, so a cue from 1000000 to 1000500 microseconds is 1000
  // to 1000 and not muxable.
  uint64_t const end = wvtt_time_ms(cue.end_);
  return !cue.vttc_.payload_.empty() && wvtt_time_ms(cue.begin_) < end && end < UINT32_MAX;
}

std::shared_ptr<sample_table_t> mux_wvtt(webvtt_t const& webvtt)
{
  std::vector<span_t> const spans = spans_of(webvtt);
  trak_t trak = wvtt_trak(webvtt);
  fragment_samples_t samples(UINT64_MAX);
  uint64_t bytes = 0;
  {
    // The writer refers to `samples` and its data, so this block ends its life before `samples` is
    // moved into the result.
    sample_writer_t writer(samples);
    uint64_t previous_end_time = 0;
    // group_boundaries sets `last` to at least first + 1, which moves the loop on.
    for(std::size_t first = 0, last = 0; first != spans.size(); first = last)
    {
      uint64_t const begin_time = spans[first].begin_;
      TROV_PARSE_ASSERT(previous_end_time <= begin_time);
      // Gap samples keep the timeline unbroken from 0. Cues 1000-2000 and 3000-4000 give a gap to
      // 1000, the first cue, a gap to 3000 and the second cue.
      if(begin_time > previous_end_time)
        writer.write_gap(previous_end_time, begin_time);
      std::set<uint64_t> const boundaries = group_boundaries(spans, first, last);
      write_group(writer, spans, first, last, boundaries);
      previous_end_time = *boundaries.rbegin();
    }
    bytes = writer.written();
  }
  set_average_bitrate(trak, samples, bytes);
  return std::make_shared<sample_table_t>(std::move(trak), std::move(samples));
}

} // namespace trov
