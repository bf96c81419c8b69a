/*
 * Hands out a track's samples one at a time, each with bytes of its own. One source walks fragment
 * samples in memory; a second reads a stream chunk by chunk and delegates each loaded chunk to the
 * first kind; a third wraps another source and renumbers description indexes after the sample
 * entries are merged. Samples can be read only once and in order, because each read splits bytes
 * off the front of a chain. An empty optional marks the end.
 */
#include "input/mp4_sample_source.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "mp4/load/mp4_load_fragments.h"
#include "mp4/load/mp4_load_moov.h"
#include "mp4/load/mp4_scanner.h"
#include "mp4/model/merge_sample_entries.h"
#include "mp4/mp4_views_fragment.h"

#include <utility>

namespace trov {

namespace {

// The first `size` bytes of a chain as a chain of their own; a new empty
// chain for 0.
unique_buckets_ptr split_front(buckets_t* buckets, uint32_t size)
{
  // full_sample_t refuses a null chain, so a sample without auxiliary data still needs an empty
  // one.
  return size == 0 ? buckets_create() : buckets_split(buckets, size);
}

// The stored composition offset of the track's first sample in a scanned
// chunk, before the loader folds any edit into it; the track has samples.
int32_t stored_first_cto(mp4_process_context_t& context, mp4_scanner_t const& scanner,
                         uint32_t track_id)
{
  std::pair<uint64_t, uint64_t> const everything(0, UINT64_MAX);
  // Held in a local because `moov` is built from its raw pointer and is used until the end.
  unique_buckets_ptr const moov_box = scanner.read(scanner.moov_);
  moov_i const moov(moov_box.get());
  trak_t const trak(moov.find_trak(track_id));
  auto stbl = get_samples_stbl(moov, trak, track_id, everything, scanner.filesize_);
  // Samples listed in the moov decide when there are any; the fragments are loaded only when it
  // lists none.
  if(!stbl.second.empty())
    return stbl.second.front().cto_;
  fragment_samples_t samples(stbl.first);
  load_fragment_samples(context, scanner, moov, trak, everything, samples);
  TROV_ASSERT(!samples.empty());
  return samples.begin()->cto_;
}

} // namespace

sample_source_t::~sample_source_t() = default;

// ---------------------------------------------------------------------------
// Fragment samples

fragment_samples_source_t::fragment_samples_source_t(trak_t trak,
                                                     fragment_samples_t fragment_samples)
  : trak_(std::move(trak)),
    fragment_samples_(std::move(fragment_samples)),
    cursor_(fragment_samples_.first_)
{
}

uint64_t fragment_samples_source_t::base_media_decode_time() const
{
  return fragment_samples_.base_media_decode_time_;
}

optional_full_sample_t fragment_samples_source_t::next_sample()
{
  // `cursor_` started at `first_`, so entries before that are not handed out. It stays at the end
  // once there, and further calls keep returning nothing.
  if(cursor_ >= fragment_samples_.samples_.size())
    return {};
  sample_t const& sample = fragment_samples_.samples_[cursor_];
  full_sample_t::subsamples_t subsamples;
  if(sample.subsamples_)
    subsamples = *sample.subsamples_;
  // This relies on the bytes lying back to back in sample order. With sizes 100 and 50, the first
  // call takes bytes 0 to 99 and leaves the chain starting at the second sample's 50.
  unique_buckets_ptr data = split_front(fragment_samples_.data_.get(), sample.size_);
  unique_buckets_ptr aux_data = split_front(fragment_samples_.aux_data_.get(), sample.aux_size_);
  ++cursor_;
  return full_sample_t(sample.duration_, sample.cto_, sample.sample_description_index_,
                       sample.flags_, std::move(subsamples), std::move(data),
                       std::move(aux_data));
}

// ---------------------------------------------------------------------------
// Streaming buckets

streaming_buckets_source_t::streaming_buckets_source_t(mp4_process_context_t& context,
                                                       unique_buckets_ptr input,
                                                       uint32_t track_id)
  : context_(context),
    chunks_(context, std::move(input)),
    track_id_(track_id),
    delegate_(make_delegate(chunks_.next())),
    trak_(delegate_->trak()),
    base_media_decode_time_(UINT64_MAX)
{
  // One sample is read ahead to find the chunk that really holds the first sample, as chunks
  // without samples are passed over. If the stream has none at all, no delegate is left and the
  // decode time stays UINT64_MAX.
  lookahead_ = pull_sample();
  // The delegate still alive is the chunk that gave the first sample.
  if(delegate_)
    base_media_decode_time_ = delegate_->base_media_decode_time();
}

std::unique_ptr<fragment_samples_source_t> streaming_buckets_source_t::make_delegate(
  unique_buckets_ptr buckets)
{
  // The constructor passes on its first chunk untested, so an input that yields none stops here.
  TROV_ASSERT(buckets != nullptr);
  mp4_scanner_t const scanner(context_, std::move(buckets));
  sample_table_t table =
    load_track_samples(context_, scanner, track_id_, url_t(), {0, UINT64_MAX});
  fragment_samples_t& samples = table.fragment_samples_;
  if(!samples.empty())
  {
    // The loader folds the edit list and a leading composition delay into
    // the offsets by the first sample it sees, which for a chunk is the
    // first sample of its fragment. A load of the whole stream shifts every
    // sample as its first chunk was shifted; so does the stream.
    int64_t const shift = int64_t(stored_first_cto(context_, scanner, track_id_)) -
                          samples.begin()->cto_;
    // The first chunk that has samples sets the shift for the whole stream; it is never replaced.
    if(!cto_shift_)
      cto_shift_.emplace(shift);
    // Say the first chunk stores 1000 and loads as 0, a shift of 1000. A later chunk that stores
    // 3000 and loads as 0 has shift 3000, so 2000 is added to its samples and its first offset
    // becomes 3000 - 1000 = 2000.
    int64_t const correction = shift - *cto_shift_;
    if(correction != 0)
      for(sample_t& sample : samples)
      {
        // Added in 64 bits so that the range can be checked before narrowing to 32.
        int64_t const cto = sample.cto_ + correction;
        TROV_PARSE_ASSERT(cto >= INT32_MIN && cto <= INT32_MAX);
        sample.cto_ = static_cast<int32_t>(cto);
      }
  }
  return std::make_unique<fragment_samples_source_t>(std::move(table.trak_),
                                                     std::move(samples));
}

optional_full_sample_t streaming_buckets_source_t::pull_sample()
{
  // Loops because a chunk may hold no samples for the track. When the chunks run out `delegate_`
  // stays null, which the constructor and later calls read as the end.
  while(delegate_)
  {
    optional_full_sample_t sample = delegate_->next_sample();
    if(sample)
      return sample;
    // Releases the finished chunk before the next one is read.
    delegate_.reset();
    if(unique_buckets_ptr chunk = chunks_.next())
      delegate_ = make_delegate(std::move(chunk));
  }
  return {};
}

optional_full_sample_t streaming_buckets_source_t::next_sample()
{
  if(!lookahead_)
    return {};
  optional_full_sample_t result = std::move(lookahead_);
  // Refilling can load a whole chunk, so an error in the next chunk surfaces here, before the
  // current sample is returned. At the end this stores an empty value, which ends the source.
  lookahead_ = pull_sample();
  return result;
}

// ---------------------------------------------------------------------------
// Data-reference resolver

dref_resolver_t::dref_resolver_t(unique_sample_source_ptr source)
  : input_(std::move(source)),
    trak_(input_ ? input_->trak() : trak_t(0, 0))
{
  // The initialiser of `trak_` runs before this check, so it uses a placeholder track for a null
  // input instead of dereferencing it.
  sample_source_t const* const input = input_.get();
  TROV_ASSERT(input);
  // The result is kept to translate the index of each sample that passes through.
  new_indexes_ = merge_sample_entries(trak_);
}

uint64_t dref_resolver_t::base_media_decode_time() const
{
  return input_->base_media_decode_time();
}

optional_full_sample_t dref_resolver_t::next_sample()
{
  optional_full_sample_t sample = input_->next_sample();
  if(!sample)
    return {};
  // An index passed on unchanged could name the wrong entry: if entries 1 and 2 became one, a
  // sample that named 2 must now name 1.
  uint32_t const index =
    renumber_sample_description(new_indexes_, sample->sample_description_index_);
  // Each take touches a different member, so the order in which the arguments are evaluated does
  // not matter, and no bytes are copied.
  return full_sample_t(sample->duration_, sample->cto_, index, sample->flags_,
                       sample->take_subsamples(), sample->take_data(),
                       sample->take_aux_data());
}

// ---------------------------------------------------------------------------
// Factories

unique_sample_source_ptr create_fragment_samples_source(trak_t trak,
                                                        fragment_samples_t fragment_samples)
{
  return std::make_unique<fragment_samples_source_t>(std::move(trak),
                                                     std::move(fragment_samples));
}

unique_sample_source_ptr create_fragment_samples_source_from_sample_table(
  sample_table_t sample_table)
{
  return create_fragment_samples_source(std::move(sample_table.trak_),
                                        std::move(sample_table.fragment_samples_));
}

unique_sample_source_ptr create_streaming_buckets_source(mp4_process_context_t& context,
                                                         unique_buckets_ptr input,
                                                         uint32_t track_id)
{
  // Construction already loads chunks up to the first sample, so damaged input can fail here and
  // not only in next_sample().
  return std::make_unique<streaming_buckets_source_t>(context, std::move(input), track_id);
}

unique_sample_source_ptr create_dref_resolver(unique_sample_source_ptr input)
{
  return std::make_unique<dref_resolver_t>(std::move(input));
}

} // namespace trov
