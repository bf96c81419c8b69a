#include "live/read/pubpoint_recipe.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "core/mp4_util.h"
#include "io/answer_sources.h"
#include "io/mp4_handler_io.h"
#include "io/mp4_handler_io_cache.h"
#include "live/read/pubpoint_timeline.h"
#include "mp4/load/mp4_load_moov.h"
#include "mp4/load/mp4_scanner.h"

#include <limits>
#include <utility>

namespace trov {

namespace {

// One row of the recipe statement.
struct recipe_row_t
{
  std::string name_;
  uint64_t time_ = 0;
  uint64_t duration_ = 0;
  uint64_t offset_ = 0;
  int32_t moof_size_ = 0;
  int32_t mdat_size_ = 0;

  // Saturates: a damaged duration may not wrap a fragment into the window.
  uint64_t end() const
  {
    return duration_ > UINT64_MAX - time_ ? UINT64_MAX : time_ + duration_;
  }
};

recipe_row_t read_recipe_row(db_statement_t& statement)
{
  recipe_row_t row;
  statement >> row.name_ >> row.time_ >> row.duration_ >> row.offset_ >>
    row.moof_size_ >> row.mdat_size_;
  if(row.moof_size_ <= 0 || row.mdat_size_ < 0)
    throw exception(TROV_415, "Stream " + row.name_ + ": invalid fragment sizes at time=" +
                                to_decimal_u64(row.time_));
  return row;
}

// What stored stream names are relative to: the folder of the track's URL
// (resolved against the manifest's) that holds the stream's own name, so
// that a name with a folder in it is not taken twice.
url_t stream_names_base(pubpoint_t const& pubpoint)
{
  url_t base = pubpoint.url_;
  base.resolve(pubpoint.ism_->url_);
  std::string& path = base.path_;
  std::string const& name = pubpoint.stream_.name_;
  if(path.size() > name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0 &&
     path[path.size() - name.size() - 1] == '/')
    path.erase(path.size() - name.size());
  return base;
}

// The archive segment file that holds a fragment starting at `time`.
uint32_t archive_segment_of(pubpoint_t const& pubpoint, recipe_row_t const& row)
{
  uint64_t const length = uint64_t(pubpoint.ism_->archive_segment_length) *
                          uint64_t(pubpoint.trak_.mdia_.mdhd_.timescale_);
  if(length == 0)
    return 0;
  uint64_t const segment = row.time_ / length;
  if(segment > std::numeric_limits<uint32_t>::max())
    throw exception(TROV_415, "Stream " + row.name_ + ": fragment time=" +
                                to_decimal_u64(row.time_) + " beyond the archive segments");
  return static_cast<uint32_t>(segment);
}

// The media file of a stored stream name, made only from a name that ingest
// could have written: never one of another scheme or outside the
// publishing point's directory.
url_t media_file_url(pubpoint_t const& pubpoint, recipe_row_t const& row,
                     url_t const& base)
{
  check_stored_stream_name(row.name_);
  uint32_t const segment = archive_segment_of(pubpoint, row);
  if(pubpoint.media_layout_ == media_layout_t::own_folder)
    return pubpoint_media_url(*pubpoint.ism_, pubpoint.media_layout_, row.name_, segment);
  url_t name;
  name.path_ = row.name_;
  url_t url = pubpoint.ism_->make_archive_path(name, segment);
  url.resolve(base);
  return url;
}

std::unique_ptr<traf_t> create_recipe(pubpoint_t& pubpoint, recipe_row_t const& row,
                                      url_t const& media_url)
{
  auto recipe = std::make_unique<traf_t>(pubpoint.trak_.tkhd_.track_id_);
  recipe->opt_tfxd_ = tfxd_t{row.time_, 0};
  recipe->opt_meta_ = meta_t(make_fourcc("null"));
  insert_init_segment(*recipe->opt_meta_, *pubpoint.db_, row.name_, media_url);
  return recipe;
}

void add_fragment_item(meta_t& meta, recipe_row_t const& row, url_t const& media_url)
{
  uint32_t const index = meta.dref_.insert(dref_entry_t(media_url));
  iloc_t::item_t item(static_cast<uint16_t>(index), row.offset_,
                      uint64_t(row.moof_size_) + uint64_t(row.mdat_size_));
  item.item_id_ = static_cast<uint32_t>(meta.iloc_.items_.size() + 1);
  meta.iloc_.add_item(std::move(item));
}

[[noreturn]] void throw_fragment_missing(exception const& e)
{
  throw exception(TROV_FRAGMENT_MISSING, std::string("Fragment missing: ") + e.what());
}

// The kept handler of a media file; a file that is not there (purged) is
// the fragment's absence.
trov_handler_io_t& stored_file(mp4_process_context_t& context, url_t const& url)
{
  try
  {
    return context.handler_io_cache_->get_handler_io(url);
  }
  catch(exception const& e)
  {
    if(e.get_result() != TROV_IO_NO_SUCH_FILE_OR_DIRECTORY)
      throw;
    throw_fragment_missing(e);
  }
}

// Opens every media file of the recipe and checks that it holds every byte
// its items name, before anything is read. An open handler keeps its file,
// so a purge that removes the file afterwards no longer matters; one that
// came first leaves a missing or short file, which is the fragment's
// absence, not a server failure.
void check_items_stored(mp4_process_context_t& context, meta_t const& meta)
{
  for(iloc_t::item_t const& item : meta.iloc_.items_)
  {
    url_t const& location = meta.dref_[item.data_reference_index_].location_;
    trov_handler_io_t* const handler = &stored_file(context, location);
    if(handler->size_ == trov_handler_io_t::SIZE_UNKNOWN)
      continue; // a remote file: its reads tell
    for(iloc_t::extent_t const& extent : item.extents_)
    {
      if(extent.offset_ > handler->size_ || extent.length_ > handler->size_ - extent.offset_)
        throw exception(TROV_FRAGMENT_MISSING,
                        "Fragment missing: " + location.to_string() + " holds " +
                          to_decimal_u64(handler->size_) + " bytes, the fragment ends at " +
                          to_decimal_u64(extent.offset_ + extent.length_));
    }
  }
}

// An encoder that counts from its first, primed timestamp stores the first
// audio fragment starting below 0; ingest dated that fragment from 0. Its
// samples before 0 are dropped here so that the fragment starts where its
// row says, instead of some 29000 years later when read as unsigned.
void drop_samples_before_zero(fragment_samples_t& samples)
{
  constexpr uint64_t negative_time = uint64_t(1) << 63;
  if(!samples.has_base_media_decode_time() ||
     samples.base_media_decode_time_ < negative_time)
    return;
  uint64_t time = samples.base_media_decode_time_;
  fragment_samples_t::iterator first = samples.begin();
  for(; first != samples.end() && time >= negative_time; ++first)
    time += first->duration_;
  samples.keep_range(first, samples.end());
  samples.set_base_media_decode_time(time >= negative_time ? 0 : time);
}

} // namespace

std::unique_ptr<traf_t> load_fragment_recipe(pubpoint_t& pubpoint,
                                             time_span_t const& window,
                                             uint64_t margin)
{
  db_statement_t select(
    *pubpoint.db_,
    "select streams.name,  fragments.time, fragments.duration, "
    "fragments.offset, fragments.moof_size, fragments.mdat_size from "
    "fragments inner join streams on streams.id = fragments.stream_id where "
    "fragments.time>=? and streams.track_name=? and streams.system_bitrate=? "
    "group by time order by time asc");
  uint64_t const from = window.first > margin ? window.first - margin : 0;
  select << from << pubpoint.stream_.track_name_ << pubpoint.stream_.system_bitrate_;
  return get_chunk_offsets(pubpoint, select, window);
}

std::unique_ptr<traf_t> get_chunk_offsets(pubpoint_t& pubpoint,
                                          db_statement_t& statement,
                                          time_span_t const& window)
{
  url_t const base = stream_names_base(pubpoint);

  std::unique_ptr<traf_t> recipe;
  while(statement.step())
  {
    recipe_row_t const row = read_recipe_row(statement);
    if(row.time_ < window.first && row.end() <= window.first)
      continue; // ends before the window
    url_t const media_url = media_file_url(pubpoint, row, base);
    if(recipe == nullptr)
      recipe = create_recipe(pubpoint, row, media_url);
    if(window.second != 0 && row.time_ >= window.second && row.duration_ != 0)
      break;
    recipe->opt_tfxd_->fragment_duration_ = row.end() - recipe->opt_tfxd_->fragment_absolute_time_;
    add_fragment_item(*recipe->opt_meta_, row, media_url);
  }
  if(recipe != nullptr)
  {
    // An end of 0, like UINT64_MAX, leaves the window open.
    uint64_t const end = window.second == 0 ? UINT64_MAX : window.second;
    recipe->opt_tfxd_ = tfxd_t{window.first, end > window.first ? end - window.first : 0};
  }
  return recipe;
}

uint64_t stored_header_size(mp4_process_context_t& context, url_t const& media_url)
{
  trov_handler_io_t* const handler = &stored_file(context, media_url);
  if(handler->size_ == trov_handler_io_t::SIZE_UNKNOWN)
    return 0;
  // The boxes a file is begun with; the first fragment (or the prft, styp
  // or emsg that leads it) ends them.
  uint64_t offset = 0;
  bool moov = false;
  while(handler->size_ - offset >= 8)
  {
    uint64_t const left = handler->size_ - offset;
    trov::io_buf_ptr const head = handler->get_io_buf(offset, left < 16 ? 8 : 16);
    uint8_t const* const bytes = head->data();
    uint32_t const type = read_32(bytes + 4);
    uint64_t size = read_32(bytes);
    if(size == 1 && left >= 16)
      size = read_64(bytes + 8);
    if(type != make_fourcc("ftyp") && type != make_fourcc("uuid") &&
       type != make_fourcc("moov") && type != make_fourcc("free") &&
       type != make_fourcc("skip"))
      break;
    if(size < 8 || size > left)
      throw exception(TROV_415, "Stream header of " + media_url.to_string() +
                                  ": a box beyond the file");
    moov = moov || type == make_fourcc("moov");
    offset += size;
  }
  return moov ? offset : 0;
}

void insert_init_segment(meta_t& meta, db_t& db, std::string const& stream_name,
                         url_t const& media_url)
{
  db_statement_t select(
    db, "select sum(length(data)) from boxes where name=? and type in (?,?,?)");
  select << stream_name << int32_t(make_fourcc("ftyp")) << int32_t(make_fourcc("uuid"))
         << int32_t(make_fourcc("moov"));
  uint32_t const index = meta.dref_.insert(dref_entry_t(media_url));
  if(!select.step())
    return;
  int64_t size = 0;
  select >> size;
  if(size <= 0)
    throw exception(TROV_415, "Stream " + stream_name + ": Missing moov box");
  meta.iloc_.add_item(iloc_t::item_t(static_cast<uint16_t>(index), 0, uint64_t(size)));
}

sample_table_t load_recipe(mp4_process_context_t& context, traf_t const& recipe)
{
  traf_t const& traf = recipe;
  TROV_ASSERT(traf.tfdt_.base_media_decode_time_ == UINT64_MAX);
  time_span_t timespan(0, UINT64_MAX);
  if(traf.opt_tfxd_)
  {
    uint64_t const begin = traf.opt_tfxd_->fragment_absolute_time_;
    uint64_t const duration = traf.opt_tfxd_->fragment_duration_;
    timespan = {begin, duration > UINT64_MAX - begin ? UINT64_MAX : begin + duration};
  }
  TROV_ASSERT(traf.opt_meta_);
  meta_t const& meta = *traf.opt_meta_;
  TROV_ASSERT(!meta.iloc_.items_.empty());
  // The header's media file: every file of the recipe lies beside it.
  url_t const source = meta.dref_[meta.iloc_.items_.front().data_reference_index_].location_;

  // The header the file was begun with, which its fragments were written
  // under: a later announcement replaces the stored boxes, never the bytes
  // at the start of a file already begun.
  std::unique_ptr<meta_t> header_fixed;
  meta_t const* items = &meta;
  uint64_t const header = stored_header_size(context, source);
  if(header != 0 && !meta.iloc_.items_.front().extents_.empty() &&
     header != meta.iloc_.items_.front().extents_.front().length_)
  {
    header_fixed = std::make_unique<meta_t>(meta);
    header_fixed->iloc_.items_.front().extents_.front().length_ = header;
    items = header_fixed.get();
  }
  check_items_stored(context, *items);
  try
  {
    mp4_scanner_t const scanner(context, read_iloc_items(context, items->dref_, items->iloc_, source));
    sample_table_t table =
      load_track_samples(context, scanner, traf.tfhd_.track_id_, source, timespan);
    drop_samples_before_zero(table.fragment_samples_);
    return table;
  }
  catch(exception const& e)
  {
    trov_result const code = e.get_result();
    if(code == TROV_IO_NO_SUCH_FILE_OR_DIRECTORY || code == TROV_IO_READ_ERROR)
      throw_fragment_missing(e);
    throw;
  }
}

sample_table_t pubpoint_load_timespan(pubpoint_t& pubpoint,
                                      time_span_t const& window,
                                      delivery_request_t delivery)
{
  uint32_t const timescale = pubpoint.trak_.mdia_.mdhd_.timescale_;
  uint64_t const fragment =
    grid_slot_ticks(pubpoint.ism_->get_minimum_fragment_length(delivery), timescale,
                    pubpoint.stream_.track_name_);
  uint64_t const margin = fragment != 0 ? 2 * fragment : 8 * uint64_t(timescale);
  // Not stamped: an answer made from a span is kept by the database's
  // change mark only.
  note_provisional(*pubpoint.context_);
  std::unique_ptr<traf_t> const recipe = load_fragment_recipe(pubpoint, window, margin);
  if(recipe != nullptr)
    return load_recipe(*pubpoint.context_, *recipe);
  return sample_table_t(pubpoint.trak_, fragment_samples_t(UINT64_MAX));
}

} // namespace trov
