/*
 * Works on a track together with its samples: attaches event messages, reports on sync samples and
 * time range, and moves samples from one track to another. Sample times are in the media timescale
 * found in the track's mdhd. Samples and track model depend on each other through indexes, from
 * sample to description and from description to data reference, so fragment_samples_append has to
 * renumber both when samples change tracks.
 */
#include "mp4/model/mp4_sample_table.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "core/mp4_time.h"

#include <algorithm>

namespace trov {

namespace {

std::string time_text(uint64_t value, uint32_t timescale)
{
  if(value == UINT64_MAX)
    return "UINT64_MAX";
  return to_iso8601(rescale_time(value, 1000000, timescale));
}

std::string value_text(uint64_t value)
{
  return value == UINT64_MAX ? std::string("UINT64_MAX") : std::to_string(value);
}

} // namespace

sample_table_t::sample_table_t(trak_t trak, fragment_samples_t fragment_samples)
: trak_(std::move(trak)), fragment_samples_(std::move(fragment_samples))
{
}

void sample_table_t::add_emsgs(std::vector<emsg_t> emsgs,
                               std::pair<uint64_t, uint64_t> const& timespan)
{
  uint32_t const timescale = trak_.mdia_.mdhd_.timescale_;
  for(emsg_t& emsg : emsgs)
  {
    // Rescaling comes first because the timespan is tested in the track's timescale.
    emsg.rescale(timescale);
    if(emsg.is_in_timespan(timespan, timescale, false))
      fragment_samples_.emsgs_.push_back(std::move(emsg));
  }
}

bool sample_table_t::is_mixed_sync() const
{
  auto const sync = static_cast<std::size_t>(
    std::count_if(fragment_samples_.begin(), fragment_samples_.end(), is_sync_sample));
  return sync != 0 && sync != fragment_samples_.size();
}

std::string sample_table_t::to_string() const
{
  if(fragment_samples_.empty())
    return "[empty>";
  uint32_t const timescale = trak_.mdia_.mdhd_.timescale_;
  uint64_t const start = fragment_samples_.base_media_decode_time_;
  // An unset start of UINT64_MAX is passed on as it is; adding the duration would wrap it to a
  // small, believable time.
  uint64_t const end =
    start == UINT64_MAX ? UINT64_MAX : start + fragment_samples_.get_duration();
  return "[" + time_text(start, timescale) + ", " + time_text(end, timescale) + ">";
}

bool any_mixed_sync(std::vector<std::shared_ptr<sample_table_t>> const& tables)
{
  return std::any_of(tables.begin(), tables.end(),
                     [](std::shared_ptr<sample_table_t> const& table) {
                       return table->is_mixed_sync();
                     });
}

std::string timespan_to_string(std::pair<uint64_t, uint64_t> const& timespan)
{
  return "[" + value_text(timespan.first) + "," + value_text(timespan.second) + ">";
}

void fragment_samples_append(fragment_samples_t& dst, trak_t& dst_trak,
                             fragment_samples_t& src, trak_t const& src_trak)
{
  // Samples are moved without rescaling their times, so both tracks need the same timescale.
  TROV_ASSERT(src_trak.mdia_.mdhd_.timescale_ == dst_trak.mdia_.mdhd_.timescale_);
  uint32_t const handler_type = dst_trak.mdia_.hdlr_.handler_type_;
  // Each pass takes the leading samples that share one description out of src, which is therefore
  // empty at the end.
  while(!src.empty())
  {
    fragment_samples_t run = src.extract(src.end_of_description_run());
    sample_entry_t const& entry =
      src_trak.mdia_.minf_.stbl_.stsd_[run.begin()->sample_description_index_];
    dref_entry_t const& dref = src_trak.mdia_.minf_.dref_[entry.data_reference_index_];
    // Media outside the file is named by a path, and a relative one would lose the place it is
    // relative to.
    if(!(dref.flags_ & dref_entry_t::self_contained_flag))
      TROV_ASSERT(dref.location_.is_path_absolute());

    uint32_t const dref_index = dst_trak.mdia_.minf_.dref_.insert(dref);
    // The clone takes the destination's data reference index, while the source track keeps its own
    // entry unchanged.
    std::shared_ptr<sample_entry_t> clone(entry.clone());
    clone->data_reference_index_ = dref_index;
    uint32_t const index = dst_trak.mdia_.minf_.stbl_.stsd_.merge(handler_type, clone);
    for(sample_t& sample : run)
      sample.sample_description_index_ = index;
    dst.append(std::move(run));
  }
}

void xfrm_trickmode(fragment_samples_t& fragment_samples)
{
  TROV_ASSERT(!fragment_samples.empty());
  // Summed before keep_range drops the other samples: three samples of 1000 leave one of 3000. The
  // limit is there because a sample's duration has 32 bits.
  uint64_t const duration = fragment_samples.get_duration();
  TROV_PARSE_ASSERT(duration <= UINT32_MAX);
  auto const first = fragment_samples.begin();
  first->duration_ = static_cast<uint32_t>(duration);
  fragment_samples.keep_range(first, first + 1);
}

} // namespace trov
