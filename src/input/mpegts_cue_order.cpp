#include "input/mpegts_cue_order.h"

#include "io/bucket_writer.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_track.h"
#include "mp4/scheme_id.h"

#include <algorithm>
#include <string>

namespace trov {

namespace {

bool is_cue_track(trak_t const& trak)
{
  auto const& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  return is_meta(trak) && !entries.empty() && entries.front()->fourcc_ == make_fourcc("urim") &&
         static_cast<uri_meta_sample_entry_t const&>(*entries.front()).uri_ ==
           emsg_samples_scheme;
}

// The samples' data rewritten in the order of the samples (their readers
// take it in that order).
void rewrite_data(fragment_samples_t& fragment_samples)
{
  unique_buckets_ptr data = buckets_create();
  {
    bucket_writer writer(data.get(), 0);
    uint64_t pos = 0;
    for(sample_t& sample : fragment_samples.samples_)
    {
      writer.write(fragment_samples.data_.get(), sample.pos_, sample.size_);
      sample.pos_ = pos;
      pos += sample.size_;
    }
  }
  fragment_samples.data_ = std::move(data);
}

// Cues of an SCTE-35 track are placed at the splice times they announce,
// which need not follow the order in which they come; one that splices at
// once, or cancels, announces none (its time is all ones) and could be
// placed nowhere. The cues are put in time order and the untimed ones left
// out with a warning, so that neither fails the whole input.
} // namespace

void order_cues(mp4_process_context_t& context, mp4_stream_t& stream)
{
  if(!is_cue_track(stream.trak_))
    return;
  auto& samples = stream.fragment_samples_.samples_;
  auto const before = [](sample_t const& a, sample_t const& b) { return a.dts_ < b.dts_; };
  auto const untimed = std::stable_partition(
    samples.begin(), samples.end(), [](sample_t const& s) { return s.dts_ != UINT64_MAX; });
  if(untimed == samples.end() && std::is_sorted(samples.begin(), samples.end(), before))
    return;
  if(untimed != samples.end())
    context.log_warning(std::to_string(samples.end() - untimed) +
                        " SCTE-35 section without a splice time left out, track_id=" +
                        std::to_string(stream.trak_.tkhd_.track_id_));
  samples.erase(untimed, samples.end());
  std::stable_sort(samples.begin(), samples.end(), before);
  rewrite_data(stream.fragment_samples_);
  stream.fragment_samples_.update_base_media_decode_time();
}

} // namespace trov
