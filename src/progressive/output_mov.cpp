#include "progressive/output_mov.h"

#include "core/mp4_exception.h"
#include "drm/cpix_evaluate.h"
#include "drm/cpix_provider.h"
#include "drm/cpix_util.h"
#include "drm/subsample_info.h"
#include "io/bucket_writer.h"
#include "io/byte_ranges.h"
#include "manifest/ism_input.h"
#include "manifest/load_samples.h"
#include "manifest/track_description.h"
#include "manifest/track_type.h"
#include "mp4/model/merge_sample_entries.h"
#include "mp4/model/mp4_track_ops.h"
#include "mp4/model/xfrm_timescale.h"
#include "mp4/mp4_edits.h"
#include "mp4/scheme_id.h"
#include "progressive/drefs_relative.h"
#include "progressive/mov_interleave.h"
#include "progressive/mov_layout.h"
#include "progressive/mov_payload_reads.h"
#include "progressive/mov_stored_layout.h"
#include "progressive/real_edit_duration.h"
#include "timed_text/insert_ttml_timing.h"

#include <algorithm>
#include <numeric>
#include <sstream>

namespace trov {

namespace {

constexpr uint32_t max_movie_timescale = 10000000;
constexpr char const cea608_kind_scheme[] = "urn:scte:dash:cc:cea-608:2015";
// The time expression of explicit begin and end times.
constexpr uint32_t ttml_timing_begin_end = 1;

bool is_output_track(trak_t const& trak)
{
  return is_video(trak) || is_audio(trak) || is_text(trak) || is_data(trak) ||
         is_meta(trak);
}

std::vector<std::shared_ptr<sample_table_t>> load_tables(
  mp4_process_context_t& context, ism_t const& ism, mp4_writer_options_t const& options)
{
  std::vector<std::shared_ptr<sample_table_t>> tables;
  for(smil_switch_t const& record : ism.tracks_)
  {
    if(!record.parent_track_name.empty() || !is_output_track(record.trak_))
      continue;
    // The record stands for one track of its source; the others of that
    // source have records of their own.
    ism_input_t const input = make_record_input(record);
    std::vector<std::shared_ptr<sample_table_t>> media = load_samples(context, input, options);
    TROV_ASSERT(!media.empty());
    tables.push_back(std::move(media.front()));
  }
  return tables;
}

// A progressive file carries no protection: a track that the manifest's
// keys would encrypt is refused rather than written in the clear. A track
// that is protected already is looked up by its key id, any other by what
// the document's usage rules say of it.
void refuse_encryption(cpix_provider_t& provider, trak_t const& trak,
                       bool allow_unencrypted)
{
  optional<cpix::cpix_t> const document = provider.get_cpix(scaled_timespan_t());
  if(!document.has_value() || document->content_keys_.empty())
    return;
  optional<sinf_t> const sinf = get_opt_sinf(trak);
  optional<cpix::cpix_result_t> const key =
    sinf ? cpix_evaluate_kid(*document, get_default_kid(*sinf), allow_unencrypted)
         : cpix_evaluate(*document, trak, allow_unencrypted);
  if(key.has_value())
    throw exception(TROV_500, "encrypted output not supported for this use case");
}

void set_max_bitrate(sample_table_t& table)
{
  fragment_samples_t const& samples = table.fragment_samples_;
  uint32_t const bitrate =
    trak_max_bitrate(samples.begin(), samples.end(), table.trak_.mdia_.mdhd_.timescale_);
  for(auto const& entry : table.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_)
    entry->max_bitrate_ = bitrate;
}

void convert_timescale(sample_table_t& table, mp4_writer_options_t const& options)
{
  uint32_t const timescale = table.trak_.mdia_.mdhd_.timescale_;
  uint32_t target = timescale >= max_movie_timescale
                      ? get_output_timescale(table.trak_, playout_format_mpd)
                      : timescale;
  if(options.timescale_ != 0)
    target = options.timescale_;
  if(target != timescale)
    xfrm_timescale(table, target);
}

uint32_t movie_timescale(moov_t const& moov)
{
  uint64_t result = 1;
  for(trak_t const& trak : moov.traks_)
  {
    result = std::lcm(result, uint64_t(trak.mdia_.mdhd_.timescale_));
    if(result >= max_movie_timescale)
      return max_movie_timescale;
  }
  return static_cast<uint32_t>(result);
}

struct brand_choice_t
{
  uint32_t major_;
  bool negative_offsets_;
};

brand_choice_t choose_brand(ism_t const& ism, mp4_writer_options_t const& options)
{
  // Protection headers of the manifest's own without keys to remove the
  // protection with: the file announces them.
  uint32_t const major = !ism.drm_.pssh.empty() && ism.drm_.keys.empty()
                           ? make_fourcc("iso6")
                           : make_fourcc("iso2");
  bool negative = major != make_fourcc("iso2");
  if(!options.brands_.empty())
  {
    uint32_t const first = options.brands_.front();
    if(first == make_fourcc("iso2") || first == make_fourcc("isom"))
      negative = false;
    else if(first == make_fourcc("iso4"))
      negative = true;
  }
  return brand_choice_t{major, negative};
}

// Composition offsets a player may not take negative are raised, and the
// edit starts that much later in the media; returns whether the track
// keeps negative offsets.
bool settle_composition_offsets(trak_t& trak, bool negative_allowed)
{
  ctts_t& ctts = trak.mdia_.minf_.stbl_.ctts_;
  if(ctts.entries_.empty())
    return false;
  if(!negative_allowed && ctts.version_ == 1 && ctts.min_offset_ < 0)
  {
    std::vector<edit_t>& edits = trak.edts_.edits_;
    auto const last = edits.end();
    auto const first = std::find_if(edits.begin(), last,
                                    [](edit_t const& e) { return e.media_time_ != -1; });
    TROV_ASSERT(first != last);
    int64_t const raised = -ctts.min_offset_;
    ctts.normalize();
    first->media_time_ += raised;
  }
  if(ctts.entries_.size() == 1 && ctts.entries_.front().sample_offset_ == 0)
  {
    ctts.entries_.clear();
    ctts.version_ = 0;
  }
  return ctts.version_ == 1;
}

// The leading empty edit of a track, in the movie timescale; 0 for none.
uint64_t leading_edit(trak_t const& trak)
{
  std::vector<edit_t> const& edits = trak.edts_.edits_;
  return !edits.empty() && edits.front().media_time_ == -1
           ? edits.front().segment_duration_
           : 0;
}

void log_edits(mp4_process_context_t& context, trak_t const& trak)
{
  if(trak.edts_.empty() || !log_enabled(&context, log_level_debug))
    return;
  std::ostringstream os;
  os << "Editlist created:\n";
  print_edits(os, trak.edts_);
  context.log_debug(os.str());
}

// The table as the file carries it: refused when the manifest's keys
// would encrypt it, its sample entries merged, timing put into untimed
// TTML, its data references made relative, its bit rate measured and its
// timescale converted.
std::shared_ptr<sample_table_t> prepare_mov_table(mp4_process_context_t& context,
                                                  ism_t const& ism,
                                                  std::shared_ptr<sample_table_t> table,
                                                  mp4_writer_options_t const& options)
{
  TROV_ASSERT(table != nullptr);
  refuse_encryption(*create_encrypt_cpix_provider(ism, playout_format_none, context, false),
                    table->trak_, ism.allow_unencrypted);

  if(!options.reference_mode_)
    xfrm_merge_sample_entries(table->trak_, table->fragment_samples_);
  if(has_kind_scheme_id(table->trak_, ttml_no_timing.scheme_id_uri))
  {
    table = std::make_shared<sample_table_t>(
      insert_ttml_timing(context, std::move(*table), ttml_timing_begin_end));
  }
  if(options.reference_mode_)
    make_drefs_relative(context, table->trak_);
  set_max_bitrate(*table);
  convert_timescale(*table, options);
  fragment_samples_t& samples = table->fragment_samples_;
  if(!samples.has_subsamples() && options.prepare_video_ && options.subsamples_)
    create_subsample_info(samples, table->trak_);
  return table;
}

// The tracks of the movie, those with samples to interleave, and the
// earliest first sample.
struct mov_tracks_t
{
  moov_t moov_{0};
  std::vector<mov_track_t> interleaved_;
  optional<scaled_time_t> start_;
};

// Adds the table's track to the movie. Edits are in the media timescale
// for now; they move to the movie's timescale once it is known. The real
// edit lasts as long as the samples taken present from its media time on.
void add_mov_track(std::shared_ptr<sample_table_t> const& table, mov_tracks_t& movie)
{
  fragment_samples_t const& samples = table->fragment_samples_;
  trak_t trak = normalize_trak(trak_t(table->trak_));
  trak.tkhd_.track_id_ = movie.moov_.mvhd_.next_track_id_++;
  uint64_t const media_time = table->trak_.edts_.get_media_time();

  if(!samples.empty())
  {
    uint32_t const timescale = trak.mdia_.mdhd_.timescale_;
    uint64_t const first = samples.begin()->dts_;
    if(first != 0)
      trak.edts_.edits_.push_back(edit_t{first, -1, 1, 0});
    scaled_time_t const start{first, timescale};
    if(!movie.start_.has_value() || start < *movie.start_)
      movie.start_ = start;
    movie.interleaved_.push_back(mov_track_t{table, trak.tkhd_.track_id_});
  }
  trak.edts_.edits_.push_back(edit_t{real_edit_duration(samples, media_time),
                                      static_cast<int64_t>(media_time), 1, 0});

  erase_kinds(trak.udta_.kinds_, cea608_kind_scheme);
  movie.moov_.traks_.push_back(std::move(trak));
}

// Neighbouring ranges of a source are read together.
void coalesce_mov_sources(mp4_process_context_t& context,
                          std::vector<mov_track_t> const& interleaved)
{
  byte_ranges_map_ptr ranges = byte_ranges_map_t::create(&context);
  for(mov_track_t const& track : interleaved)
  {
    if(track.table_->fragment_samples_.data_)
      ranges->add(track.table_->fragment_samples_.data_.get());
  }
  ranges->coalesce();
  for(mov_track_t const& track : interleaved)
  {
    if(track.table_->fragment_samples_.data_)
      ranges->merge(track.table_->fragment_samples_.data_.get());
  }
}

// Every track's media data are unread ranges of local files.
bool all_stored_locally(std::vector<mov_track_t> const& interleaved)
{
  for(mov_track_t const& track : interleaved)
  {
    buckets_t const* data = track.table_->fragment_samples_.data_.get();
    if(data == nullptr || !mov_all_stored(data))
      return false;
  }
  return true;
}

// The samples of the tracks interleaved into `payload`; returns its size.
uint64_t interleave_mov_payload(mov_tracks_t& movie, mp4_writer_options_t const& options,
                                buckets_t* payload_chain)
{
  bucket_writer payload(payload_chain, 0);
  if(!movie.interleaved_.empty())
  {
    bool const one_step = movie.interleaved_.size() < 2 || options.reference_mode_;
    mov_interleave(movie.moov_, movie.interleaved_, *movie.start_, one_step, payload);
  }
  return payload.written();
}

// The payload as the source stores it, when its layout can be kept: the
// tables follow the stored chunks and the media data is one range of the
// file; returns its size, or nothing when the samples must be interleaved.
optional<uint64_t> keep_stored_payload(mp4_process_context_t& context, mov_tracks_t& movie,
                                       mp4_writer_options_t const& options,
                                       buckets_t* payload_chain)
{
  if(options.reference_mode_ || movie.interleaved_.empty())
    return {};
  optional<mov_stored_span_t> const span = mov_stored_span(movie.interleaved_);
  if(!span.has_value())
    return {};
  if(log_enabled(&context, log_level_debug))
  {
    context.log_debug("progressive: the stored layout is kept, media data [" +
                      std::to_string(span->offset_) + ", " +
                      std::to_string(span->offset_ + span->size_) + ")");
  }
  mov_keep_stored_layout(movie.moov_, movie.interleaved_, *span);
  bucket_writer payload(payload_chain, 0);
  payload.write_io_range(span->handler_, span->offset_, span->size_);
  return payload.written();
}

// The media data of the movie into `payload_chain`, as stored when the
// layout can be kept, else interleaved afresh; returns its size. Media in
// local files is read where it is sent: short pieces together, long runs
// never (they go out from the file). Other media (remote resources) is
// fetched in few large ranges.
uint64_t write_mov_payload(mp4_process_context_t& context, mov_tracks_t& movie,
                           mp4_writer_options_t const& options, buckets_t* payload_chain)
{
  optional<uint64_t> const stored = keep_stored_payload(context, movie, options, payload_chain);
  if(stored.has_value())
    return *stored;
  bool const local = !options.reference_mode_ && all_stored_locally(movie.interleaved_);
  if(!options.reference_mode_ && !local)
    coalesce_mov_sources(context, movie.interleaved_);
  uint64_t const size = interleave_mov_payload(movie, options, payload_chain);
  if(local)
    mov_group_payload_reads(payload_chain);
  if(log_enabled(&context, log_level_debug))
    context.log_debug("progressive: the media data are laid out afresh, " +
                      std::to_string(size) + " bytes");
  return size;
}

// The brand, moved from iso2 to iso4 when a track keeps negative
// composition offsets.
brand_choice_t settle_mov_brand(moov_t& moov, ism_t const& ism,
                                mp4_writer_options_t const& options)
{
  brand_choice_t brand = choose_brand(ism, options);
  for(trak_t& trak : moov.traks_)
  {
    if(settle_composition_offsets(trak, brand.negative_offsets_) &&
       brand.major_ == make_fourcc("iso2"))
      brand.major_ = make_fourcc("iso4");
  }
  return brand;
}

// The durations of the tracks and the movie, from the edits in the movie's
// timescale.
void set_mov_durations(mp4_process_context_t& context, moov_t& moov)
{
  uint64_t movie_duration = 0;
  for(trak_t& trak : moov.traks_)
  {
    trak.tkhd_.duration_ =
      prune(trak.edts_, trak.mdia_.mdhd_.timescale_, moov.mvhd_.timescale_, false);
    movie_duration = std::max(movie_duration, trak.tkhd_.duration_);
    log_edits(context, trak);
  }

  // A presentation whose tracks all start late starts at its first sample.
  uint64_t common_lead = UINT64_MAX;
  for(trak_t const& trak : moov.traks_)
    common_lead = std::min(common_lead, leading_edit(trak));
  if(common_lead != 0 && common_lead != UINT64_MAX)
  {
    for(trak_t& trak : moov.traks_)
    {
      std::vector<edit_t>& edits = trak.edts_.edits_;
      edits.front().segment_duration_ -= common_lead;
      if(edits.front().segment_duration_ == 0)
        edits.erase(edits.begin());
      // The track lasts as long as its edits.
      trak.tkhd_.duration_ -= common_lead;
    }
    movie_duration -= common_lead;
  }
  moov.mvhd_.duration_ = movie_duration;
}

} // namespace

void output_mov(mp4_process_context_t& context, ism_t& ism,
                mp4_writer_options_t const& options)
{
  output_mov_tables(context, ism, load_tables(context, ism, options), options);
}

void output_mov_tables(mp4_process_context_t& context, ism_t const& ism,
                       std::vector<std::shared_ptr<sample_table_t>> tables,
                       mp4_writer_options_t const& options)
{
  mov_tracks_t movie;
  for(std::shared_ptr<sample_table_t> const& table : tables)
    add_mov_track(prepare_mov_table(context, ism, table, options), movie);
  moov_t& moov = movie.moov_;
  if(moov.traks_.empty())
  {
    throw exception(TROV_400,
                    "Output file " + ism.url_.to_string() + " must have at least one track");
  }
  moov.mvhd_.timescale_ = movie_timescale(moov);

  unique_buckets_ptr payload_chain = buckets_create();
  uint64_t const payload_size = write_mov_payload(context, movie, options, payload_chain.get());
  brand_choice_t const brand = settle_mov_brand(moov, ism, options);
  set_mov_durations(context, moov);

  ftyp_t ftyp;
  ftyp.set_major_brand(brand.major_, 0);
  for(uint32_t compatible : options.brands_)
    ftyp.add_compatible_brand(compatible);

  mov_layout_t const layout = mov_layout(ftyp, moov, payload_size);
  bucket_writer out(context.buckets_, 0);
  memory_writer head(out.allocate(layout.head_size()), layout.head_size());
  mov_write_head(ftyp, moov, layout, head);
  if(payload_size != 0)
    out.write_owned_buckets(std::move(payload_chain));
}

} // namespace trov
