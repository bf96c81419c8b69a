/*
 * Detects captions by scanning the first sample of a video track, and rewrites a video track
 * record in place so that it describes those captions as a text track. The rewrite touches only
 * the record and reads no samples.
 */
#include "manifest/caption_tracks.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"
#include "io/output_buckets.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_sample_captions.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"

namespace trov {

namespace {

constexpr uint32_t FOURCC_csei = make_fourcc("csei");

} // namespace

bool has_captions(sample_table_t& table)
{
  trak_t const& trak = table.trak_;
  TROV_ASSERT(is_video(trak));
  fragment_samples_t& samples = table.fragment_samples_;
  if(samples.empty())
    return false;
  sample_t const& sample = *samples.begin();
  // An empty first sample has no bytes to scan and ends the check; later samples are not tried.
  if(sample.size_ == 0)
    return false;
  TROV_ASSERT(samples.data_ != nullptr);
  // The unconsumed samples' bytes start at the front of the data chain;
  // flattening only the range keeps the chain's content as it was.
  uint8_t const* first =
    buckets_flatten_range(samples.data_.get(), 0, sample.size_);
  video_sample_entry_t const& entry =
    get_video_sample_entry(trak, sample.sample_description_index_);
  return sample_has_captions(entry, first, first + sample.size_);
}

void morph_captions(smil_switch_t& smil_switch)
{
  TROV_ASSERT(is_video(smil_switch.trak_));
  trak_t& trak = smil_switch.trak_;
  smil_switch.type_ = "textstream";
  // Must run before the name is cleared, or an explicit video name would be lost as the link to
  // the parent.
  smil_switch.parent_track_name = get_track_name(smil_switch);
  smil_switch.track_name.clear();
  trak.mdia_.hdlr_.handler_type_ = fourcc::sbtl;
  trak.mdia_.mdhd_.timescale_ = 10000000;
  smil_switch.system_bitrate = 0;
  // Entries are replaced one for one, so the samples' description indices still point at an
  // existing entry.
  for(auto& entry : trak.mdia_.minf_.stbl_.stsd_.sample_entries_)
  {
    auto captions = create_sample_entry(fourcc::sbtl, FOURCC_csei);
    captions->avg_bitrate_ = 1000;
    entry = std::move(captions);
  }
  track_reference_t reference;
  reference.reference_type_ = FOURCC_csei;
  reference.track_ids_.push_back(trak.tkhd_.track_id_);
  trak.trefs_.push_back(reference);
}

} // namespace trov
