/*
 * Loads the manifest's tracks into sample tables and derives from them what the fragmented file
 * needs besides its fragments. Loading comes first, since the events, the target duration and the
 * output tracks are all read from the loaded tables. Joining timed text comes once the fragment
 * boundaries are known, because it cuts the samples at them. The functions keep no state between
 * calls; what they share travels in the tables.
 */
#include "progressive/mp4_fragment_file_tracks.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "io/http_redact.h"
#include "manifest/ism_input.h"
#include "manifest/load_samples.h"
#include "manifest/track_type.h"
#include "metadata/ism_metadata.h"
#include "mp4/model/mp4_track_ops.h"
#include "mp4/scheme_id.h"
#include "timed_text/mux_ttml.h"

#include <algorithm>

namespace trov {

namespace {

bool is_file_track(trak_t const& trak)
{
  return is_video(trak) || is_audio(trak) || is_thumbnail_tile(trak) || is_text(trak) ||
         is_data(trak) || is_meta(trak);
}

// The first sample of `samples` whose decode time reaches `time`.
fragment_samples_t::iterator first_at(fragment_samples_t& samples, uint64_t time)
{
  // The binary search relies on samples being in decode-time order; when none reaches the time it
  // gives end().
  return std::partition_point(samples.begin(), samples.end(),
                              [time](sample_t const& s) { return s.dts_ < time; });
}

} // namespace

sample_tables_t load_sample_tables(mp4_process_context_t& context, ism_t const& ism,
                                   mp4_writer_options_t const& options)
{
  sample_tables_t tables;
  for(smil_switch_t const& record : ism.tracks_)
  {
    if(!record.parent_track_name.empty() || !is_file_track(record.trak_))
      continue;
    uint32_t const track_id = record.trak_.tkhd_.track_id_;
    if(log_enabled(&context, log_level_info))
      context.log_info("Loading samples from " + redact_http_text(record.src.to_string()) +
                       ":" + std::to_string(track_id));
    // The record stands for one track of its source. Loading applies the
    // record's attributes (language, bitrates, kinds) to the table.
    ism_input_t const input = make_record_input(record);
    sample_tables_t loaded = load_samples(context, input, options);
    TROV_ASSERT(!loaded.empty() && "No media loaded");
    // Only the first loaded table is kept, so each accepted record adds one table and the result
    // stays in record order.
    tables.push_back(std::move(loaded.front()));
  }
  return tables;
}

std::vector<emsg_t> collect_event_messages(mp4_process_context_t& context,
                                           ism_t const& ism, sample_tables_t const& tables)
{
  std::vector<emsg_t> events;
  bool const has_metadata = std::any_of(tables.begin(), tables.end(), [](auto const& table) {
    return is_meta(table->trak_);
  });
  // The manifest's metadata is loaded once for the presentation, however many metadata tables
  // there are.
  if(has_metadata)
    events = load_ism_metadata(context, ism);
  for(auto const& table : tables)
    events.insert(events.end(), table->fragment_samples_.emsgs_.begin(),
                  table->fragment_samples_.emsgs_.end());
  // Sorting has to come first, because unique drops only neighbouring repeats: A, B, A becomes A,
  // A, B and then A, B. Being stable, the sort leaves manifest events ahead of equal ones from the
  // tables.
  std::stable_sort(events.begin(), events.end());
  events.erase(std::unique(events.begin(), events.end(),
                           [](emsg_t const& a, emsg_t const& b) {
                             return emsg_t::compare(a, b) == 0;
                           }),
               events.end());
  return events;
}

frac32_t fragment_target_duration(ism_t const& ism, sample_tables_t const& tables)
{
  frac32_t target = ism.iss_minimum_fragment_length;
  // Lengths of 4, 4, 4 and 6 seconds disagree and give 0, which the next step turns into 2/1
  // unless a table mixes sync and non-sync samples; with such a table the result stays 0.
  if(ism.hls_minimum_fragment_length != target || ism.hds_minimum_fragment_length != target ||
     ism.mpd_minimum_fragment_length != target)
    target = frac32_t();
  if(target.x_ == 0 && !any_mixed_sync(tables))
    target = frac32_t(2, 1);
  return target;
}

trak_t make_output_trak(sample_table_t const& table)
{
  // Normalizing works on a copy, so the table keeps its track as loaded.
  trak_t trak = normalize_trak(trak_t(table.trak_));
  if(table.is_mixed_sync())
    trak.udta_.kinds_.erase(dashif_trickmode);
  return trak;
}

ftyp_t make_output_brands(std::vector<trak_t> const& traks)
{
  ftyp_t ftyp;
  ftyp.set_major_brand(make_fourcc("piff"), 1);
  ftyp.add_compatible_brand(make_fourcc("iso2"));
  for(trak_t const& trak : traks)
  {
    if(!trak.mdia_.extended_language_.empty())
      ftyp.add_compatible_brand(make_fourcc("iso9"));
    for(auto const& entry : trak.mdia_.minf_.stbl_.stsd_.sample_entries_)
    {
      // The original code is compared so that a protected entry still brings in the brand of its
      // codec.
      uint32_t const format = entry->get_original_fourcc();
      if(format == make_fourcc("av01"))
        ftyp.add_compatible_brand(make_fourcc("av01"));
      if(format == make_fourcc("dva1") || format == make_fourcc("dvav") ||
         format == make_fourcc("dvh1") || format == make_fourcc("dvhe"))
        ftyp.add_compatible_brand(make_fourcc("dby1"));
    }
  }
  return ftyp;
}

sample_table_t mux_ttml_segments(mp4_process_context_t& context, sample_table_t table,
                                 segment_times_t const& boundaries,
                                 uint32_t boundary_timescale, uint32_t time_expression)
{
  uint32_t const timescale = table.trak_.mdia_.mdhd_.timescale_;
  fragment_samples_t& samples = table.fragment_samples_;
  optional<sample_table_t> result;
  for(std::size_t i = 1; i <= boundaries.size(); ++i)
  {
    // Boundaries 0, 2, 4 at timescale 1 cut a track of timescale 1000 before 2000, before 4000 and
    // at its end. Element 0 is never read, so samples earlier than it fall into the first piece.
    fragment_samples_t::iterator const last =
      i < boundaries.size()
        ? first_at(samples, rescale_time(boundaries[i], timescale, boundary_timescale))
        : samples.end();
    // Extracting takes the piece off the front of the table, so the next search starts at the
    // first sample not yet joined.
    fragment_samples_t piece = samples.extract(last);
    if(piece.empty())
      continue;
    // The track is copied for each piece because later pieces, and the fallback return, still need
    // it.
    sample_table_t muxed =
      mux_ttml(context, sample_table_t(table.trak_, std::move(piece)), time_expression);
    // The first joined piece supplies the resulting track; later ones are appended with their own
    // track alongside.
    if(!result)
      result.emplace(std::move(muxed));
    else
      fragment_samples_append(result->fragment_samples_, result->trak_,
                              muxed.fragment_samples_, muxed.trak_);
  }
  // Nothing was joined, so the table goes back with its original track.
  if(!result)
    return table;
  return std::move(*result);
}

} // namespace trov
