/*
 * Turns the tracks of a server manifest into one fragmented file: ftyp, moov, the fragments and a
 * closing mfra index. Each track is loaded as a sample table and gets an output track, with keys,
 * merged descriptions and a 10 MHz clock, before the segment boundaries are computed. Edits and
 * bitrates follow once the samples are final. The fragments are built into a chain of their own
 * ahead of the moov but placed after it, so the index offsets are corrected at the end.
 */
#include "progressive/mp4_fragment_file.h"

#include "core/mp4_exception.h"
#include "drm/cpix_provider.h"
#include "io/bucket_writer.h"
#include "io/byte_ranges.h"
#include "io/http_redact.h"
#include "manifest/track_type.h"
#include "metadata/ism_metadata.h"
#include "mp4/load/segmenter.h"
#include "mp4/model/merge_sample_entries.h"
#include "mp4/model/mp4_movie.h"
#include "mp4/model/mp4_track_ops.h"
#include "mp4/model/xfrm_timescale.h"
#include "mp4/mp4_edits.h"
#include "mp4/scheme_id.h"
#include "mp4/write/mp4_writer_index.h"
#include "mp4/write/mp4_writer_movie.h"
#include "progressive/drefs_relative.h"
#include "progressive/mp4_fragment_file_keys.h"
#include "progressive/mp4_fragment_file_tracks.h"
#include "progressive/mp4_fragment_file_writer.h"
#include "progressive/real_edit_duration.h"
#include "timed_text/mux_ttml.h"

#include <algorithm>
#include <sstream>

namespace trov {

namespace {

// The PIFF file's movie and media clock.
constexpr uint32_t piff_timescale = 10000000;
constexpr uint64_t min_bucket_size = 32768;

// Claims the whole box in the writer before filling it, so the size must come from the size
// function that matches the write, called with the same arguments.
template<typename Write>
void write_box(bucket_writer& writer, uint64_t size, Write write)
{
  memory_writer out(writer.allocate(size), size);
  write(out);
}

// A lone TTML track whose samples carry no timing of their own is written
// as it is; every other output track loses the mark.
bool is_single_untimed_ttml(ism_t const& ism)
{
  return ism.tracks_.size() == 1 && ism.tracks_.front().trak_.udta_.kinds_.count(ttml_no_timing);
}

bool is_ttml(trak_t const& trak)
{
  return is_format(trak, make_fourcc("text"), make_fourcc("dfxp")) ||
         is_format(trak, make_fourcc("subt"), make_fourcc("stpp"));
}

// Merges equal descriptions of the output track and renumbers the table's
// samples; gives, per merged description, whether it is protected in the
// output but none of the source descriptions merged into it was.
std::vector<bool> merge_descriptions(trak_t& trak, sample_table_t& table)
{
  // Holds, for each old description, the number (from 1) of the entry it became. Samples still
  // carry old numbers and would name the wrong entry if they were not renumbered.
  std::vector<uint32_t> const new_indexes = merge_sample_entries(trak);
  for(sample_t& sample : table.fragment_samples_)
    sample.sample_description_index_ =
      renumber_sample_description(new_indexes, sample.sample_description_index_);

  auto const& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  auto const& sources = table.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_;
  std::vector<bool> encrypt(entries.size());
  for(std::size_t i = 0; i != entries.size(); ++i)
    encrypt[i] = !entries[i]->sinfs_.empty();
  // The table's own track still has the unmerged descriptions, so position i means the same in
  // both lists. One protected source is enough to clear the mark: if sources 1 and 2 both become
  // entry 1 and only source 2 has a sinf, encrypt[0] ends up false.
  for(std::size_t i = 0; i != new_indexes.size() && i != sources.size(); ++i)
  {
    if(!sources[i]->sinfs_.empty())
      encrypt[new_indexes[i] - 1] = false;
  }
  return encrypt;
}

// Delays the track to its first decode time with an empty edit (media time -1), then plays the
// media from the source's media time. A first sample at 20000000 on the 10 MHz clock gives an
// empty edit of two seconds; one at 0 gives none. A table without samples gets no edits.
void add_edits(trak_t& trak, sample_table_t const& table)
{
  fragment_samples_t const& samples = table.fragment_samples_;
  if(samples.empty())
    return;
  uint64_t const first = samples.begin()->dts_;
  uint64_t const media_time = table.trak_.edts_.get_media_time();
  std::vector<edit_t>& edits = trak.edts_.edits_;
  if(first != 0)
    edits.push_back(edit_t{first, -1, 1, 0});
  edits.push_back(edit_t{real_edit_duration(samples, media_time),
                         static_cast<int64_t>(media_time), 1, 0});
}

// Measures the samples with the output track's clock, so the table must have been rescaled to that
// clock before.
void set_max_bitrate(trak_t& trak, sample_table_t const& table)
{
  fragment_samples_t const& samples = table.fragment_samples_;
  uint32_t const bitrate =
    trak_max_bitrate(samples.begin(), samples.end(), trak.mdia_.mdhd_.timescale_);
  for(auto& entry : trak.mdia_.minf_.stbl_.stsd_.sample_entries_)
  {
    // Entries may be shared with other models: change a copy.
    entry.reset(entry->clone());
    entry->max_bitrate_ = bitrate;
  }
}

// Few large reads per input: the links of every table re-pointed at
// coalesced ranges of their resources.
void coalesce_reads(mp4_process_context_t& context, sample_tables_t const& tables)
{
  // Every table is added before coalescing, and links are re-pointed only after it, so that ranges
  // of different tracks in one resource can be joined.
  byte_ranges_map_ptr map = byte_ranges_map_t::create(&context);
  for(auto const& table : tables)
    map->add(table->fragment_samples_.data_.get());
  map->coalesce();
  for(auto const& table : tables)
    map->merge(table->fragment_samples_.data_.get());
}

} // namespace

void mp4_fragment_file(mp4_process_context_t& context, ism_t& ism,
                       mp4_writer_options_t const& options,
                       playout_format_t playout_format, bool companion)
{
  // The brand list starts with piff: a 10 MHz movie and media clock.
  TROV_ASSERT(!options.brands_.empty());

  moov_t moov(0);
  moov.mvhd_.timescale_ = piff_timescale;

  sample_tables_t tables = load_sample_tables(context, ism, options);
  std::vector<emsg_t> const events = collect_event_messages(context, ism, tables);
  bool const untimed_ttml = is_single_untimed_ttml(ism);
  frac32_t const target_duration = fragment_target_duration(ism, tables);

  std::shared_ptr<cpix_provider_t> const provider =
    create_encrypt_cpix_provider(ism, playout_format, context, companion);
  uint128_t iv;
  encrypt_marks_t encrypt;
  for(auto const& table : tables)
  {
    trak_t trak = make_output_trak(*table);
    if(!untimed_ttml)
      trak.udta_.kinds_.erase(ttml_no_timing);
    optional<cpix::cpix_t> const document = provider->get_cpix(scaled_timespan_t());
    // Keys go in before the descriptions are merged, because merge_descriptions reads the
    // protection of the output entries to decide what is to be encrypted.
    if(document)
      apply_cpix_keys(moov, trak, ism, playout_format, *document, iv);
    trak.tkhd_.track_id_ = moov.mvhd_.next_track_id_++;
    trak.mdia_.mdhd_.timescale_ = piff_timescale;
    encrypt.push_back(merge_descriptions(trak, *table));
    make_drefs_relative(context, trak);
    // Sample times must be on the same clock as the output track, whose timescale was replaced
    // above; the edits and the bitrate rely on it.
    if(table->trak_.mdia_.mdhd_.timescale_ != trak.mdia_.mdhd_.timescale_)
      xfrm_timescale(*table, trak.mdia_.mdhd_.timescale_);
    // The movie's tracks, the tables and the encrypt marks are in the same order: index t means
    // one track in all three.
    moov.traks_.push_back(std::move(trak));
  }
  if(moov.traks_.empty())
    throw exception(TROV_400, "Output file " + redact_http_text(ism.url_.to_string()) +
                                " must have at least one track");

  ftyp_t const ftyp = make_output_brands(moov.traks_);

  segmenter_t segmenter(context, tables, true, target_duration);
  // Splice times have to reach the segmenter before get_periods is asked for the boundaries.
  if(ism.splice_media)
    segmenter.update_times(
      scte::get_splice_times(context, events, segmenter.get_timescale(), ism.time_signal));
  uint32_t const boundary_timescale = segmenter.get_timescale();
  segment_times_t const boundaries =
    flatten_segment_times(segmenter.get_periods(target_duration));

  if(!untimed_ttml)
  {
    // Needs the boundaries and replaces the samples of the table, so it stands after the segmenter
    // and before the edits and bitrates, which are computed from the final samples.
    for(auto& table : tables)
    {
      if(is_ttml(table->trak_))
        *table = mux_ttml_segments(context, std::move(*table), boundaries, boundary_timescale,
                                   ttml_clock_time);
    }
  }

  for(std::size_t t = 0; t != tables.size(); ++t)
  {
    add_edits(moov.traks_[t], *tables[t]);
    set_max_bitrate(moov.traks_[t], *tables[t]);
    moov.mvex_.trexs_.emplace_back(moov.traks_[t].tkhd_.track_id_);
  }

  uint64_t duration = 0;
  for(trak_t& trak : moov.traks_)
  {
    // The movie lasts as long as its longest track; prune gets both clocks because edit durations
    // and media times are counted in different ones.
    duration = std::max(duration, prune(trak.edts_, trak.mdia_.mdhd_.timescale_,
                                        moov.mvhd_.timescale_, true));
    if(!trak.edts_.empty() && log_enabled(&context, log_level_debug))
    {
      std::ostringstream os;
      print_edits(os, trak.edts_);
      context.log_debug("Editlist created:\n" + os.str() + "\n");
    }
  }

  coalesce_reads(context, tables);
  moov.mvhd_.duration_ = duration;

  bucket_writer writer(context.buckets_, min_bucket_size);
  write_box(writer, ftyp_size(ftyp, true), [&](memory_writer& out) {
    ftyp_write(ftyp, out, true);
  });
  if(log_enabled(&context, log_level_info))
    context.log_info("Fragmenting...");

  fragmenter_state_t state(context, ftyp, options, iv);
  unique_buckets_ptr fragments =
    write_fragments(state, moov, tables, encrypt, boundaries, boundary_timescale);

  write_box(writer, moov_size(ftyp, moov), [&](memory_writer& out) {
    moov_write(ftyp, moov, out);
  });
  // Taken after ftyp and moov and before the fragments, this is the file position of the first
  // fragment. The index entries count from the start of the fragment chain: with 1500 bytes
  // written so far, an entry of 4000 becomes 5500. The mfra box can be written only after that
  // correction.
  uint64_t const fragment_offset = writer.written();
  writer.write_owned_buckets(std::move(fragments));

  for(tfra_t& tfra : state.mfra_.tfras_)
    for(tfra_t::entry_t& entry : tfra.entries_)
      entry.moof_offset_ += fragment_offset;
  write_box(writer, mfra_size(state.mfra_), [&](memory_writer& out) {
    mfra_write(state.mfra_, out);
  });
}

} // namespace trov
