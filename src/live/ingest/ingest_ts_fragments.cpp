/*
 * Builds one fragmented-MP4 byte stream from a segment's sample tables: a header describing the
 * tracks, then one chunk per table. Control runs from the movie, whose construction can reject a
 * track, to the header and then the table loop, where samples with a stored stream are moved in
 * time before they are made into a chunk. One brands value and one movie serve both the header and
 * the chunks, so the two agree. The tables are changed on the way: their samples are retimed in
 * place and then moved out.
 */
#include "live/ingest/ingest_ts_fragments.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "io/bucket_writer.h"
#include "live/ingest/timestamp_wrap.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/load/mp4_fragment_builder.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/write/mp4_writer_movie.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <string>

namespace trov {

namespace {

constexpr uint64_t ingest_min_block_size = 32768;

ftyp_t ingest_brands()
{
  ftyp_t brands;
  brands.set_major_brand(make_fourcc("iso6"), 0);
  brands.add_compatible_brand(make_fourcc("dash"));
  brands.add_compatible_brand(make_fourcc("isml"));
  return brands;
}

// A video stream whose parameter sets never came (a segment cut before
// them, or damaged) cannot be described to a player: the encoder hears of
// it instead of the point storing fragments nobody can decode.
void check_decoder_configuration(trak_t const& trak)
{
  for(std::shared_ptr<sample_entry_t> const& entry : trak.mdia_.minf_.stbl_.stsd_.sample_entries_)
  {
    auto const* video = dynamic_cast<video_sample_entry_t const*>(entry.get());
    if(video == nullptr)
      continue;
    uint32_t const code = video->get_original_fourcc();
    // Only these two families are tested; entries of other codecs, and those that are not video,
    // pass without a check.
    if((fourcc::is_avc_family(code) && !video->avcC_) ||
       (fourcc::is_hevc_family(code) && !video->hvcC_))
      throw exception(TROV_415, "Video track " + std::to_string(trak.tkhd_.track_id_) +
                                  " of the segment has no parameter sets");
  }
}

// Every track of the segment, announced again with each segment; a trex
// per track makes it a fragmented movie.
moov_t ingest_movie(std::vector<std::shared_ptr<sample_table_t>> const& tables)
{
  moov_t moov(0);
  for(std::shared_ptr<sample_table_t> const& table : tables)
  {
    check_decoder_configuration(table->trak_);
    // A copy, so that zeroing the durations below leaves the caller's table as it was.
    trak_t trak = table->trak_;
    trak.tkhd_.duration_ = 0;
    trak.mdia_.mdhd_.duration_ = 0;
    // Stays above the highest track ID in whatever order the tables come: IDs 3 and then 1 give at
    // least 4.
    moov.mvhd_.next_track_id_ =
      std::max(moov.mvhd_.next_track_id_, trak.tkhd_.track_id_ + 1);
    moov.mvex_.trexs_.emplace_back(trak.tkhd_.track_id_);
    moov.traks_.push_back(std::move(trak));
  }
  return moov;
}

// Each box is measured first and written into a block of exactly that size, so measuring and
// writing must be given the same brands and movie.
void write_ingest_header(ftyp_t const& brands, moov_t const& moov,
                         bucket_writer& writer)
{
  uint64_t const ftyp_bytes = ftyp_size(brands, false);
  memory_writer ftyp_out(writer.allocate(ftyp_bytes), ftyp_bytes);
  ftyp_write(brands, ftyp_out, false);
  uint64_t const moov_bytes = moov_size(brands, moov);
  memory_writer moov_out(writer.allocate(moov_bytes), moov_bytes);
  moov_write(brands, moov, moov_out);
}

std::string stream_label(stream_row_t const& stream)
{
  return " in: " + stream.name_ + " (" + std::to_string(stream.track_id_) + ")";
}

// The samples end before 2^64 after moving by `offset`.
void check_shift_fits(fragment_samples_t const& samples, uint64_t offset,
                      stream_row_t const& stream)
{
  uint64_t end = 0;
  for(sample_t const& sample : samples)
    end = std::max(end, sample.dts_ + sample.duration_);
  // Compared by subtraction because end + offset could itself wrap: with an offset of 2^64 - 10,
  // an end of 9 passes and 10 throws.
  if(end > std::numeric_limits<uint64_t>::max() - offset)
    throw exception(TROV_400, "Timestamps out of range" + stream_label(stream));
}

} // namespace

void correct_ingest_timestamps(mp4_process_context_t& context,
                               stream_row_t const& stream,
                               fragment_samples_t& samples)
{
  TROV_ASSERT(!samples.empty());
  uint64_t const first = samples.begin()->dts_;
  bool const debug = log_enabled(&context, log_level_debug);
  std::ostringstream diagnostics;
  uint64_t offset = get_timestamp_wrap_offset(first, stream,
                                              debug ? &diagnostics : nullptr);
  check_shift_fits(samples, offset, stream);
  uint64_t start = first + offset;

  // With a stored end of 900000, a start of 899999 is moved to 900000, and the discontinuity test
  // below then finds nothing to report.
  if(start + 1 == stream.duration_)
  {
    context.log_warning("fixing small discontinuity" + stream_label(stream));
    ++start;
    ++offset;
    // Checked again because the offset has just grown by one.
    check_shift_fits(samples, offset, stream);
  }
  if(start != stream.duration_)
    context.log_error("discontinuity detected" + stream_label(stream) +
                      ", fragment time=" + std::to_string(start) +
                      ", stream duraton=" + std::to_string(stream.duration_));

  // The chunk's base decode time is the first sample's; event messages
  // move with the samples.
  samples.update_base_media_decode_time();
  // Takes the new absolute start, not the offset.
  samples.rebase(start);

  std::string const text = diagnostics.str();
  if(!text.empty())
    context.log_debug(text);
}

void write_ingest_fragments(mp4_process_context_t& context,
                            find_stream_t const& find_stream,
                            std::vector<std::shared_ptr<sample_table_t>> const& tables,
                            buckets_t* output)
{
  bucket_writer writer(output, ingest_min_block_size);
  ftyp_t const brands = ingest_brands();
  // Must come before the header is written: a track that fails its check throws here, while the
  // output is still untouched.
  moov_t const moov = ingest_movie(tables);
  write_ingest_header(brands, moov, writer);

  for(std::shared_ptr<sample_table_t> const& table : tables)
  {
    trak_t const& trak = moov.find(table->trak_.tkhd_.track_id_);
    fragment_samples_t& samples = table->fragment_samples_;
    // An empty table has no first sample to correct from, yet still goes on to the chunk step.
    if(!samples.empty())
    {
      stream_row_t const* stream = find_stream(trak.tkhd_.track_id_);
      if(stream != nullptr)
        correct_ingest_timestamps(context, *stream, samples);
    }
    chunk_t chunk = create_chunk(brands, trak, std::move(samples));
    write_chunk(std::move(chunk), brands, writer);
  }
}

} // namespace trov
