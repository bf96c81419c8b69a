/*
 * Turns samples of one track into a movie fragment and writes it, alone or behind an
 * initialisation segment. create_chunk cuts the samples into runs of one sample description, gives
 * each run a traf and gathers the bytes in the chunk's mdat chain; write_chunk measures the moof,
 * sets the data offsets and appends the boxes. TFHD_BASE_DATA_OFFSET in a traf's flags steers both
 * steps: with it the samples stay in their external file and the offsets are final at once,
 * without it the bytes go to the mdat and write_chunk fills in the offsets.
 */
#include "mp4/load/mp4_fragment_builder.h"

#include "core/mp4_exception.h"
#include "core/mp4_memory_writer.h"
#include "core/mp4_read.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_record_builders.h"
#include "mp4/model/sample_aux_records.h"
#include "mp4/write/mp4_writer_event.h"
#include "mp4/write/mp4_writer_fragment.h"
#include "mp4/write/mp4_writer_index.h"
#include "mp4/write/mp4_writer_movie.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace trov {

namespace {

constexpr uint32_t TFHD_BASE_DATA_OFFSET = tfhd_base_data_offset_present;

// Every sample carries its own duration, size and flags, so a run does not rest on the defaults of
// trex or tfhd.
constexpr uint32_t run_flags = trun_data_offset_present |
                               trun_sample_duration_present |
                               trun_sample_size_present |
                               trun_sample_flags_present;

// Picture type 1 (sync) at dependency level 1, and a plain non-sync sample.
constexpr uint8_t trik_sync_sample = 0x41;
constexpr uint8_t trik_non_sync_sample = 0x00;

uint32_t run_version(ftyp_t const& mp4_writer)
{
  // Version 1 of trun has signed composition time offsets, version 0 unsigned ones.
  return mp4_writer.has_brand(make_fourcc("ccff")) ? 1 : 0;
}

void add_sample(trun_t& run, sample_t const& sample)
{
  run.add_sample(sample.duration_, sample.size_, sample.flags_, sample.cto_);
}

// The run builder for samples whose bytes travel in the chunk's mdat.
void add_samples_self(traf_t& traf, fragment_samples_t::const_iterator first,
                      fragment_samples_t::const_iterator last,
                      ftyp_t const& mp4_writer)
{
  TROV_ASSERT(!(traf.tfhd_.flags_ & TFHD_BASE_DATA_OFFSET));
  // The data offset stays open here, because it depends on the size of the finished moof.
  traf.truns_.emplace_back(run_version(mp4_writer), run_flags);
  trun_t& run = traf.truns_.back();
  run.samples_.reserve(static_cast<std::size_t>(last - first));
  for(; first != last; ++first)
    add_sample(run, *first);
}

// The run builder for samples left where the data reference points: a new
// run wherever the source bytes stop being contiguous.
void add_samples_external(traf_t& traf, fragment_samples_t const& samples,
                          ftyp_t const& mp4_writer)
{
  traf.tfhd_.base_data_offset_ = samples.begin()->pos_;
  uint64_t end_of_data = 0;
  // Needed for a first sample at position 0: it would equal end_of_data, no run would be made, and
  // back() below would be called on an empty vector.
  bool first = true;
  for(sample_t const& sample : samples)
  {
    // Samples at 1000 (200 bytes), 1200 (100 bytes) and 5000 give two runs, with data offsets 0
    // and 4000.
    if(first || sample.pos_ != end_of_data)
    {
      // The trun holds a signed 32-bit offset: a stretch further from the
      // first one cannot be described, and a wrapped offset would point at
      // other bytes.
      uint64_t const data_offset = sample.pos_ - traf.tfhd_.base_data_offset_;
      TROV_ASSERT(sample.pos_ >= traf.tfhd_.base_data_offset_ &&
                  data_offset <= INT32_MAX);
      traf.truns_.emplace_back(run_version(mp4_writer), run_flags);
      traf.truns_.back().data_offset_ = static_cast<int32_t>(data_offset);
      first = false;
    }
    add_sample(traf.truns_.back(), sample);
    end_of_data = sample.pos_ + sample.size_;
  }
}

void add_samples(traf_t& traf, trak_t const& trak, fragment_samples_t& samples,
                 ftyp_t const& mp4_writer, bucket_writer& mdat)
{
  traf.tfdt_.base_media_decode_time_ = samples.base_media_decode_time_;
  if(!samples.empty())
  {
    if(traf.tfhd_.flags_ & TFHD_BASE_DATA_OFFSET)
      add_samples_external(traf, samples, mp4_writer);
    else
      add_samples_self(traf, samples.begin(), samples.end(), mp4_writer);
  }
  if(mp4_writer.has_brand(make_fourcc("isml")))
  {
    tfxd_t tfxd;
    tfxd.fragment_absolute_time_ = samples.base_media_decode_time_;
    // Taken from the traf, so the runs have to be added before this.
    tfxd.fragment_duration_ = traf.get_duration();
    traf.opt_tfxd_ = tfxd;
  }
  traf_update(traf);
  // Read after traf_update, so that the flags are final. A traf with this flag gets no payload,
  // auxiliary information or subsample records.
  if(traf.tfhd_.flags_ & tfhd_duration_is_empty)
    return;
  // The bytes join the mdat in the order of the trafs, and write_chunk counts its offsets in that
  // same order.
  if(!(traf.tfhd_.flags_ & TFHD_BASE_DATA_OFFSET))
    mdat.write_all_buckets(samples.data_.get());

  traf.aux_info_ = get_run_senc(trak, samples);
  if(samples.has_subsamples())
    traf.subs_ = make_subs(samples.begin(), samples.end());
}

} // namespace

// The chain exists from the start, since create_chunk opens a writer on it and write_chunk
// measures it even when no sample adds bytes.
chunk_t::chunk_t() : mdat_(buckets_create()) {}

chunk_t create_chunk(ftyp_t const& mp4_writer, trak_t const& trak,
                     fragment_samples_t samples)
{
  // write_chunk compares the message times with the track's decode time, which only works in one
  // timescale.
  for(emsg_t const& emsg : samples.emsgs_)
    TROV_ASSERT(emsg.timescale_ == trak.mdia_.mdhd_.timescale_);

  chunk_t chunk;
  bool const iso6 = mp4_writer.has_brand(make_fourcc("iso6"));
  if(iso6)
  {
    chunk.styp_ = std::move(samples.styp_);
    chunk.prfts_ = std::move(samples.prfts_);
    chunk.emsgs_ = std::move(samples.emsgs_);
  }
  bucket_writer mdat(chunk.mdat_.get(), 0);
  uint32_t const track_id = trak.tkhd_.track_id_;

  // The loop below would make no traf for an empty input. This one has no run but still carries
  // the decode time, under sample description 1.
  if(samples.empty())
  {
    traf_t& traf = chunk.moof_.add_traf(track_id, 1);
    add_samples(traf, trak, samples, mp4_writer, mdat);
    return chunk;
  }

  bool const video_trik =
    mp4_writer.has_brand(make_fourcc("ccff")) && has_video_handler(trak);
  while(!samples.empty())
  {
    // Read before extract takes the run off the front of samples, which is also what ends the
    // loop. Descriptions 1, 1, 2, 1 give three trafs, for 1, 2 and 1.
    uint32_t const index = samples.begin()->sample_description_index_;
    fragment_samples_t run = samples.extract(samples.end_of_description_run());
    traf_t& traf = chunk.moof_.add_traf(track_id, index);
    // Set before add_samples, which picks the run builder by this flag.
    if(!trak.is_self_contained(index))
      traf.tfhd_.flags_ |= TFHD_BASE_DATA_OFFSET;
    else if(iso6)
      traf.tfhd_.flags_ |= tfhd_default_base_is_moof;
    if(video_trik)
      for(sample_t const& sample : run)
        traf.trik_.push_back(is_sync_sample(sample) ? trik_sync_sample
                                                    : trik_non_sync_sample);
    add_samples(traf, trak, run, mp4_writer, mdat);
  }
  return chunk;
}

void write_chunk(chunk_t chunk, ftyp_t const& mp4_writer, bucket_writer& writer)
{
  uint64_t const written_before = writer.written();
  moof_t& moof = chunk.moof_;
  // The moof is later written into exactly this much room, so after this line only values of fixed
  // width, such as the data offsets, may change in it.
  uint64_t const moof_bytes = moof_size(mp4_writer, moof);
  uint64_t const payload = buckets_size(chunk.mdat_.get());
  // The 32-bit size field counts the 8 header bytes too, so the largest payload for the short
  // header is 4294967287 bytes.
  bool const large_mdat = payload + 8 > UINT32_MAX;
  uint64_t const mdat_header = large_mdat ? 16 : 8;

  // With a moof of 500 bytes and a header of 8, the first run starts at 508; if it holds 2000
  // bytes, the next one starts at 2508, even in another traf.
  uint64_t offset = moof_bytes + mdat_header;
  for(auto& traf : moof.trafs_)
  {
    // These trafs have no bytes in the mdat, so they must not move the offset.
    if(traf->tfhd_.flags_ & TFHD_BASE_DATA_OFFSET)
      continue;
    for(trun_t& run : traf->truns_)
    {
      // The 2^31 limit below fails such a chunk once it is written; the
      // offset is only wrong in bytes nobody will read.
      run.data_offset_ = static_cast<int32_t>(offset);
      offset += run.get_data_size();
    }
  }

  if(!chunk.emsgs_.empty())
  {
    TROV_ASSERT(moof.trafs_.size() >= 1);
    uint64_t const base = moof.trafs_.front()->tfdt_.base_media_decode_time_;
    for(emsg_t const& emsg : chunk.emsgs_)
    {
      // Version 0 of emsg stores an unsigned delta from the segment's start, so an earlier time
      // has no value to write. With a base of 90000, a message at 89000 is skipped and one at
      // 90000 is kept.
      if(emsg.presentation_time_ < base)
        continue;
      write_sized_box(writer, emsg_size(emsg, 0), [&](memory_writer& out) {
        emsg_write0(emsg, out, base);
      });
    }
  }
  // Boxes ahead of the moof do not disturb the data offsets, which count from the moof's first
  // byte.
  if(chunk.sidx_)
    write_sized_box(writer, sidx_size(*chunk.sidx_), [&](memory_writer& out) {
      sidx_write(*chunk.sidx_, out);
    });
  for(prft_t const& prft : chunk.prfts_)
    write_sized_box(writer, prft_size(prft), [&](memory_writer& out) {
      prft_write(prft, out);
    });
  write_sized_box(writer, moof_bytes, [&](memory_writer& out) {
    moof_write(mp4_writer, moof, out);
  });
  // Must follow the moof directly, as the offsets above allow for nothing but this header between
  // the moof and the payload.
  write_sized_box(writer, mdat_header, [&](memory_writer& out) {
    if(large_mdat)
    {
      // A size of 1 tells readers that the real size follows the type as 64 bits; that size
      // includes all 16 header bytes.
      out.write_u32(1);
      out.write_u32(make_fourcc("mdat"));
      out.write_u64(payload + 16);
    }
    else
    {
      out.write_u32(static_cast<uint32_t>(payload + 8));
      out.write_u32(make_fourcc("mdat"));
    }
  });
  writer.write_owned_buckets(std::move(chunk.mdat_));

  // Counts the whole chunk, emsg, sidx and prft included, but not what the writer held before.
  if(writer.written() - written_before >= max_chunk_size)
    throw exception(TROV_415, "Media fragment is too large.");
}

moov_t create_init_moov(trak_t const& trak, uint64_t fragment_duration)
{
  moov_t moov(0);
  moov.mvhd_.timescale_ = trak.mdia_.mdhd_.timescale_;
  moov.mvhd_.duration_ = 0;
  moov.mvhd_.next_track_id_ = trak.tkhd_.track_id_ + 1;
  moov.mvex_.fragment_duration_ = fragment_duration;
  moov.mvex_.trexs_.emplace_back(trak.tkhd_.track_id_);
  moov.traks_.push_back(trak);
  // Cleared in the copy only; the caller's trak keeps its durations. The samples follow in
  // fragments, so the movie box itself spans no time.
  moov.traks_.back().tkhd_.duration_ = 0;
  moov.traks_.back().mdia_.mdhd_.duration_ = 0;
  return moov;
}

namespace {

void write_init(ftyp_t const& mp4_writer, bucket_writer& writer,
                moov_t const& moov)
{
  // Size and write calls need the same arguments, because each box is written into exactly the
  // room measured for it.
  write_sized_box(writer, ftyp_size(mp4_writer, true), [&](memory_writer& out) {
    ftyp_write(mp4_writer, out, true);
  });
  write_sized_box(writer, moov_size(mp4_writer, moov), [&](memory_writer& out) {
    moov_write(mp4_writer, moov, out);
  });
}

} // namespace

void write_init_segment(ftyp_t const& mp4_writer, bucket_writer& writer,
                        trak_t const& trak, uint64_t fragment_duration)
{
  write_init(mp4_writer, writer, create_init_moov(trak, fragment_duration));
}

unique_buckets_ptr write_single_fragment_mp4(trak_t const& trak,
                                             fragment_samples_t samples)
{
  ftyp_t mp4_writer;
  // With this brand create_chunk keeps event messages and reference times, and self-contained
  // trafs count from the moof.
  mp4_writer.set_major_brand(make_fourcc("iso6"), 0);
  unique_buckets_ptr buckets = buckets_create();
  bucket_writer writer(buckets.get(), 0);
  // Reads the duration before the samples are moved into create_chunk.
  write_init(mp4_writer, writer, create_init_moov(trak, samples.get_duration()));
  chunk_t chunk = create_chunk(mp4_writer, trak, std::move(samples));
  write_chunk(std::move(chunk), mp4_writer, writer);
  return buckets;
}

} // namespace trov
