/*
 * Cuts the tracks' samples into intervals at shared boundaries and writes one fragment per track
 * and interval into a single run of buckets. For each interval write_fragments counts the samples
 * of each track, orders the tracks by start time and hands the extracted samples to the state. The
 * state encrypts them where marked, builds and numbers the chunk, indexes it and writes it.
 * Sequence numbers, index and IV live in the state, so they carry on across tracks and intervals.
 */
#include "progressive/mp4_fragment_file_writer.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "core/mp4_progress.h"
#include "drm/xfrm_encrypt.h"
#include "mp4/load/mp4_fragment_builder.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace trov {

namespace {

constexpr uint64_t min_bucket_size = 32768;

// The number of samples from the first unconsumed one whose decode time
// lies before `time`.
std::size_t count_before(fragment_samples_t const& samples, uint64_t time)
{
  auto const last = std::partition_point(samples.begin(), samples.end(),
                                         [time](sample_t const& s) { return s.dts_ < time; });
  return static_cast<std::size_t>(last - samples.begin());
}

bool is_encrypted_run(std::vector<bool> const& encrypt, uint32_t sample_description_index)
{
  // With marks {false, true}, index 2 reads element 1 and is encrypted; index 0 or 3 has no mark
  // and counts as not to be encrypted.
  return sample_description_index != 0 && sample_description_index <= encrypt.size() &&
         encrypt[sample_description_index - 1];
}

} // namespace

fragmenter_state_t::fragmenter_state_t(mp4_process_context_t& context, ftyp_t ftyp,
                                       mp4_writer_options_t const& options,
                                       uint128_t const& iv)
  : context_(context), ftyp_(std::move(ftyp)), options_(options), iv_(iv)
{
}

fragment_samples_t fragmenter_state_t::encrypt_fragment(fragment_samples_t samples,
                                                        trak_t const& trak,
                                                        std::vector<bool> const& encrypt)
{
  // With nothing marked, the fragment passes through whole instead of being split and rebuilt.
  if(std::none_of(encrypt.begin(), encrypt.end(), [](bool b) { return b; }))
    return samples;
  fragment_samples_t result(samples.base_media_decode_time_);
  while(!samples.empty())
  {
    // A run shares one description, so its first sample decides for all of it and samples of
    // unmarked descriptions are appended as they are.
    fragment_samples_t run = samples.extract(samples.end_of_description_run());
    if(is_encrypted_run(encrypt, run.begin()->sample_description_index_))
      xfrm_encrypt(context_, run, trak, iv_, options_);
    result.append(std::move(run));
  }
  // The result was built from runs and a decode time only, so the data belonging to the fragment
  // as a whole is set on it here.
  result.styp_ = samples.styp_;
  result.prfts_ = std::move(samples.prfts_);
  result.emsgs_ = std::move(samples.emsgs_);
  return result;
}

void fragmenter_state_t::write_fragment(bucket_writer& writer, trak_t const& trak,
                                        std::vector<bool> const& encrypt,
                                        fragment_samples_t samples)
{
  chunk_t chunk =
    create_chunk(ftyp_, trak, encrypt_fragment(std::move(samples), trak, encrypt));
  // One counter serves all tracks, so numbers rise in the order the fragments are written,
  // starting from 1.
  chunk.moof_.sequence_number_ = sequence_number_++;
  if(!chunk.moof_.trafs_.empty())
  {
    tfra_t::entry_t entry;
    entry.time_ = chunk.moof_.trafs_.front()->tfdt_.base_media_decode_time_;
    // The count is read before write_chunk advances it, so the entry holds where this chunk
    // begins.
    entry.moof_offset_ = writer.written();
    mfra_.add_entry(trak.tkhd_.track_id_, entry);
  }
  write_chunk(std::move(chunk), ftyp_, writer);
}

unique_buckets_ptr write_fragments(fragmenter_state_t& state, moov_t const& moov,
                                   sample_tables_t const& tables,
                                   encrypt_marks_t const& encrypt,
                                   segment_times_t const& boundaries,
                                   uint32_t boundary_timescale)
{
  // Index t addresses the movie track, its table and its marks alike, so the three lists must
  // match in length and order.
  TROV_ASSERT(moov.traks_.size() == tables.size());
  TROV_ASSERT(encrypt.size() == tables.size());
  unique_buckets_ptr buckets = buckets_create();
  bucket_writer writer(buckets.get(), min_bucket_size);
  progress_meter_t progress(state.context_, boundaries.size());

  std::size_t const tracks = tables.size();
  std::vector<std::size_t> counts(tracks);
  std::vector<std::size_t> order(tracks);
  // Three boundaries give three intervals: up to element 1, up to element 2, and the rest. Element
  // 0 is never read; a single boundary puts everything into one interval.
  for(std::size_t b = 1; b <= boundaries.size(); ++b)
  {
    for(std::size_t t = 0; t != tracks; ++t)
    {
      fragment_samples_t const& samples = tables[t]->fragment_samples_;
      if(b == boundaries.size())
      {
        counts[t] = samples.size();
        continue;
      }
      uint32_t const timescale = tables[t]->trak_.mdia_.mdhd_.timescale_;
      // Earlier intervals have already been extracted, so this counts only samples still to be
      // written. A boundary of 20 at timescale 10 becomes 96000 for a track at 48000.
      counts[t] = count_before(samples, rescale_time(boundaries[b], timescale, boundary_timescale));
    }

    // Start times compared exactly across timescales; empty intervals last.
    std::iota(order.begin(), order.end(), std::size_t(0));
    // The order is reset to movie order before each sort; without that, ties would follow the
    // previous interval's order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
      // This test must precede the reads below, since a track with a zero count may have no first
      // sample left.
      if(counts[x] == 0 || counts[y] == 0)
        return counts[x] != 0 && counts[y] == 0;
      using wide = unsigned __int128;
      // Cross-multiplying avoids rounding: 90000 at timescale 90000 and 48000 at 48000 give equal
      // products and tie. A 64-bit time multiplied by a 32-bit timescale can exceed 64 bits, hence
      // the wide type.
      wide const tx = wide(tables[x]->fragment_samples_.begin()->dts_) *
                      tables[y]->trak_.mdia_.mdhd_.timescale_;
      wide const ty = wide(tables[y]->fragment_samples_.begin()->dts_) *
                      tables[x]->trak_.mdia_.mdhd_.timescale_;
      return tx < ty;
    });

    for(std::size_t t : order)
    {
      if(counts[t] == 0)
        continue;
      fragment_samples_t& samples = tables[t]->fragment_samples_;
      // Extraction shortens the table itself, which is how the next boundary finds only the
      // remaining samples.
      fragment_samples_t interval =
        samples.extract(samples.begin() + static_cast<std::ptrdiff_t>(counts[t]));
      state.write_fragment(writer, moov.traks_[t], encrypt[t], std::move(interval));
    }

    // Progress advances by interval, not by fragment, so it moves on even when an interval is
    // empty in all tracks.
    progress.set_bytes(writer.written());
    progress.update(b, false);
  }
  progress.update(boundaries.size(), true);
  return buckets;
}

} // namespace trov
