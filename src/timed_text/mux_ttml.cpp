// Writing the TTML samples of a time range back as one timed document.

#include "timed_text/mux_ttml.h"

#include "core/mp4_exception.h"
#include "io/bucket_writer.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/scheme_id.h"
#include "timed_text/ttml_load.h"
#include "timed_text/ttml_writer.h"
#include "xml/mp4_xml_writer.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace trov {
namespace {

// A dfxp sample counts its cue times from its own start.
bool counts_from_sample_start(trak_t const& trak)
{
  auto const& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  // An empty entry list passes all_of, so the handler type alone decides then. mux_ttml uses the
  // answer to choose between shifted and unshifted cues.
  return trak.mdia_.hdlr_.handler_type_ == fourcc::text &&
         std::all_of(entries.begin(), entries.end(), [](auto const& entry) {
           return entry->fourcc_ == make_fourcc("dfxp");
         });
}

// The cues with `zero` as their time origin; what began before it begins
// at 0.
std::vector<ttml_t::cue_t> cues_from(std::vector<ttml_t::cue_t> const& cues, uint64_t zero)
{
  std::vector<ttml_t::cue_t> result = cues;
  for(ttml_t::cue_t& cue : result)
  {
    // Comparing first keeps the unsigned subtraction from wrapping. With `zero` at 10000, a cue
    // from 8000 to 12000 becomes 0 to 2000, and one that ended at 9000 becomes 0 to 0.
    cue.begin_ = cue.begin_ > zero ? cue.begin_ - zero : 0;
    cue.end_ = cue.end_ > zero ? cue.end_ - zero : 0;
  }
  return result;
}

} // namespace

void write_ttml_sample(bucket_writer& writer, fragment_samples_t& samples,
                       ttml_t const& ttml, std::vector<ttml_t::cue_t> const& cues,
                       uint32_t time_expression, uint64_t dts, uint32_t duration,
                       uint32_t description)
{
  sample_t sample;
  sample.dts_ = dts;
  sample.duration_ = duration;
  sample.sample_description_index_ = description;
  // Position and size both come from the writer's running count, so the position must be read
  // before the XML declaration goes out and the size after the document.
  sample.pos_ = writer.written();
  sample.flags_ = independent_sample_flags;
  writer.write_string(get_xml_declaration());
  indent_writer_t xml(writer, true);
  write_ttml(ttml, xml, cues, time_expression);
  sample.size_ = static_cast<uint32_t>(writer.written() - sample.pos_);
  samples.samples_.push_back(sample);
}

sample_table_t mux_ttml(mp4_process_context_t& context, sample_table_t table,
                        uint32_t time_expression)
{
  TROV_ASSERT(time_expression != ttml_t::no_timing);
  fragment_samples_t const& input = table.fragment_samples_;
  // Start, duration and track are taken now because load_ttml consumes `table`, which `input`
  // refers to. Without a decode time the first sample's dts is the start, and an empty table
  // starts at 0.
  uint64_t const start = input.has_base_media_decode_time() ? input.base_media_decode_time_
                         : input.empty()                    ? 0
                                                            : input.begin()->dts_;
  uint64_t const duration = input.get_duration();
  trak_t trak = table.trak_;

  ttml_t ttml = load_ttml(context, std::move(table));
  auto& cues = ttml.cues_;
  cues.erase(std::remove_if(cues.begin(), cues.end(),
                            [](ttml_t::cue_t const& cue) { return cue.empty(); }),
             cues.end());

  bool const relative = counts_from_sample_start(trak);
  // Description indices count from 1, so the number of entries is the index of the last one.
  uint32_t const description = static_cast<uint32_t>(
    trak.mdia_.minf_.stbl_.stsd_.sample_entries_.size());
  fragment_samples_t samples(start);
  bucket_writer writer(samples.data_.get(), ttml_min_bucket_size);

  uint64_t time = start;
  // A duration of 0 writes no sample. A duration of 5000000000 gives two, lasting 4294967295 and
  // 705032705; relative cues are shifted anew to the start of each.
  for(uint64_t remaining = duration; remaining != 0;)
  {
    uint32_t const length = static_cast<uint32_t>(std::min(remaining, ttml_max_sample_duration));
    write_ttml_sample(writer, samples, ttml, relative ? cues_from(cues, time) : cues,
                      time_expression, time, length, description);

    time += length;
    remaining -= length;
  }

  trak.udta_.kinds_.erase(ttml_no_timing);
  return sample_table_t(std::move(trak), std::move(samples));
}

} // namespace trov
