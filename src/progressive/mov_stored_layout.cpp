#include "progressive/mov_stored_layout.h"

#include "core/mp4_exception.h"
#include "io/output_bucket.h"
#include "io/output_buckets.h"
#include "progressive/mov_payload_reads.h"

#include <algorithm>
#include <limits>

namespace trov {

namespace {

using wide = unsigned __int128;

// Whether the track's data chain selects exactly the bytes at its samples'
// positions in the file of `handler` (taken from the first link when null),
// its samples following each other in the file.
bool data_are_stored_samples(mov_track_t const& track, trov_handler_io_t*& handler)
{
  fragment_samples_t const& samples = track.table_->fragment_samples_;
  trak_t const& trak = track.table_->trak_;
  if(!samples.data_)
    return false;
  bucket_t const* const head = samples.data_->head_;
  bucket_t const* link = head;
  uint64_t position = 0;
  uint64_t left = 0;
  uint64_t previous_end = 0;
  uint32_t description = 0;
  for(sample_t const& sample : samples)
  {
    if(sample.sample_description_index_ != description)
    {
      description = sample.sample_description_index_;
      if(!trak.is_self_contained(description))
        return false;
    }
    if(sample.size_ == 0)
      continue;
    while(left == 0)
    {
      link = link->next();
      trov_handler_io_t* owner = nullptr;
      if(link == head || !mov_stored_piece(link, owner, position))
        return false;
      if(handler == nullptr)
        handler = owner;
      if(owner != handler)
        return false;
      left = link->size();
    }
    if(sample.pos_ != position || sample.size_ > left || sample.pos_ < previous_end)
      return false;
    position += sample.size_;
    left -= sample.size_;
    previous_end = position;
  }
  if(left != 0)
    return false;
  for(link = link->next(); link != head; link = link->next())
    if(link->size() != 0)
      return false;
  return true;
}

// The next sample of a track in file order (its samples follow each other
// in the file), passing over those without bytes.
struct stored_cursor_t
{
  fragment_samples_t::const_iterator at_;
  fragment_samples_t::const_iterator end_;
  uint32_t timescale_;

  void skip_empty()
  {
    while(at_ != end_ && at_->size_ == 0)
      ++at_;
  }
};

uint64_t decode_ms(sample_t const& sample, uint32_t timescale)
{
  wide const ms = wide(sample.dts_) * 1000 / timescale;
  return ms > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                   : static_cast<uint64_t>(ms);
}

} // namespace

optional<mov_stored_span_t> mov_stored_span(std::vector<mov_track_t> const& tracks)
{
  trov_handler_io_t* handler = nullptr;
  std::vector<stored_cursor_t> cursors;
  for(mov_track_t const& track : tracks)
  {
    if(!data_are_stored_samples(track, handler))
      return {};
    fragment_samples_t const& samples = track.table_->fragment_samples_;
    uint32_t const timescale = track.table_->trak_.mdia_.mdhd_.timescale_;
    TROV_ASSERT(timescale != 0);
    cursors.push_back(stored_cursor_t{samples.begin(), samples.end(), timescale});
    cursors.back().skip_empty();
  }
  if(handler == nullptr)
    return {};

  // The tracks' samples merged in file order, as a player reading the
  // answer front to back meets them.
  bool started = false;
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t unused = 0;
  uint64_t latest_ms = 0;
  for(;;)
  {
    stored_cursor_t* next = nullptr;
    for(stored_cursor_t& cursor : cursors)
      if(cursor.at_ != cursor.end_ && (next == nullptr || cursor.at_->pos_ < next->at_->pos_))
        next = &cursor;
    if(next == nullptr)
      break;
    sample_t const& sample = *next->at_;
    if(!started)
    {
      started = true;
      start = sample.pos_;
      end = sample.pos_;
    }
    if(sample.pos_ < end)
      return {};
    unused += sample.pos_ - end;
    end = sample.pos_ + sample.size_;
    uint64_t const ms = decode_ms(sample, next->timescale_);
    if(latest_ms > ms && latest_ms - ms > mov_stored_max_lag_ms)
      return {};
    latest_ms = std::max(latest_ms, ms);
    ++next->at_;
    next->skip_empty();
  }
  if(!started)
    return {};
  uint64_t const size = end - start;
  if(unused > mov_stored_max_unused + size / mov_stored_max_unused_part)
    return {};
  return mov_stored_span_t{handler, start, size};
}

void mov_keep_stored_layout(moov_t& moov, std::vector<mov_track_t>& tracks,
                            mov_stored_span_t const& span)
{
  uint64_t const span_end = span.offset_ + span.size_;
  for(mov_track_t& track : tracks)
  {
    fragment_samples_t& samples = track.table_->fragment_samples_;
    if(samples.empty())
      continue;
    trak_t& trak = moov.find(track.track_id_);
    mov_append_sample_tables(trak, samples);
    stbl_t& stbl = trak.mdia_.minf_.stbl_;

    auto const last = samples.end();
    for(auto first = samples.begin(); first != last;)
    {
      uint32_t const description = first->sample_description_index_;
      // A chunk that starts with samples without bytes lies where the next
      // bytes of the track do, or anywhere in the span.
      uint64_t const chunk_start =
        first->pos_ >= span.offset_ && first->pos_ <= span_end ? first->pos_ : span.offset_;
      uint64_t next_position = chunk_start + first->size_;
      auto next = first + 1;
      for(; next != last && next->sample_description_index_ == description; ++next)
      {
        if(next->size_ != 0 && next->pos_ != next_position)
          break;
        next_position += next->size_;
      }
      uint32_t const chunk = static_cast<uint32_t>(stbl.stco_.offsets_.size());
      stbl.stco_.offsets_.push_back(chunk_start - span.offset_);
      stbl.stsc_.add_chunk(chunk, static_cast<uint32_t>(next - first), description);
      first = next;
    }
    // The answer sends the span itself: neither the samples nor their data
    // are needed any more.
    samples = fragment_samples_t(0);
  }
}

} // namespace trov
