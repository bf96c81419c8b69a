/*
 * Recognises subtitle tracks and cuts their samples at given times. The splice walks samples and
 * media data in step, builds a new sample list and a new bucket chain beside the old ones, and
 * swaps both into the table at the end, so the two always describe the same pieces.
 */
#include "mp4/model/subtitle_splice.h"

#include "core/mp4_exception.h"
#include "io/bucket_writer.h"
#include "mp4/entry/mp4_sample_entry.h"

#include <algorithm>
#include <utility>

namespace trov {

// The first entry's format is tested against the handler; the others need only equal it, so a
// track of mixed formats gives false.
bool is_webvtt_or_ttml(trak_t const& trak)
{
  uint32_t const handler = trak.mdia_.hdlr_.handler_type_;
  auto const& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  if(entries.empty())
    return false;
  uint32_t const format = entries.front()->fourcc_;
  bool const known = (handler == make_fourcc("text") &&
                      (format == make_fourcc("wvtt") || format == make_fourcc("dfxp"))) ||
                     (handler == make_fourcc("subt") && format == make_fourcc("stpp"));
  return known && std::all_of(entries.begin(), entries.end(),
                              [format](auto const& entry) {
                                return entry->fourcc_ == format;
                              });
}

bool has_kind(trak_t const& trak, scheme_id_value_pair_t const& kind)
{
  return trak.udta_.kinds_.count(kind) != 0;
}

sample_table_t xfrm_splice_subtitle(sample_table_t table,
                                    std::vector<uint64_t> const& times)
{
  fragment_samples_t& fragment_samples = table.fragment_samples_;
  fragment_samples_t::samples_t samples;
  samples.reserve(fragment_samples.size());
  // The media data hold every sample's bytes back to back, so each piece
  // gets its own (shared, not copied) slice of them.
  unique_buckets_ptr data = buckets_create();
  {
    bucket_writer writer(data.get(), 0);
    uint64_t offset = 0;
    for(sample_t const& sample : fragment_samples)
    {
      TROV_ASSERT(sample.aux_size_ == 0 && !sample.subsamples_.has_value());
      uint64_t const end = sample.dts_ + sample.duration_;
      // A time equal to the sample's start is passed over, and one at its end stops the loop, so
      // neither makes an empty piece. A sample at 100 lasting 50 with times 100, 120 and 150
      // becomes 100 to 120 and 120 to 150.
      auto it = std::upper_bound(times.begin(), times.end(), sample.dts_);
      sample_t piece = sample;
      for(; it != times.end() && *it < end; ++it)
      {
        piece.duration_ = static_cast<uint32_t>(*it - piece.dts_);
        samples.push_back(piece);
        // Every piece is written from the same offset, which moves on only once the whole sample
        // is done.
        writer.write(fragment_samples.data_.get(), offset, sample.size_);
        piece.dts_ = *it;
      }
      // The last piece runs to the sample's end; without a cut it is the sample unchanged.
      piece.duration_ = static_cast<uint32_t>(end - piece.dts_);
      samples.push_back(piece);
      writer.write(fragment_samples.data_.get(), offset, sample.size_);
      offset += sample.size_;
    }
  }
  fragment_samples.samples_ = std::move(samples);
  fragment_samples.first_ = 0;
  fragment_samples.data_ = std::move(data);
  return table;
}

} // namespace trov
