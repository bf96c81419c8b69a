// Storing ingested fragments: the `fragments` row, the bytes appended to
// the stream's media file (or archive segment file), the caption track of
// a video stream found at its first fragment, and the index of a finished
// archive segment.
#include "live/ingest/pubpoint_stream_impl.h"

#include "core/mp4_math.h"
#include "core/mp4_named_mutex.h"
#include "core/mp4_platform.h"
#include "core/mp4_process_context.h"
#include "core/mp4_read.h"
#include "core/mp4_time.h"
#include "core/mp4_util.h"
#include "io/db_transaction.h"
#include "io/mp4_handler_io.h"
#include "io/output_buckets.h"
#include "live/admin/pubpoint_purge.h"
#include "live/pubpoint_arrival.h"
#include "manifest/caption_tracks.h"
#include "mp4/load/mp4_load_moov.h"
#include "mp4/load/mp4_scanner.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_writer.h"
#include "mp4/write/mp4_writer_event.h"
#include "mp4/write/mp4_writer_index.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace trov {

namespace {

constexpr uint64_t max_stored_time = std::numeric_limits<int64_t>::max();

std::string closed_text(char const* what, stream_row_t const& row,
                        fragment_row_t const& fragment)
{
  return std::string(what) + "track_name=" + row.track_name_ +
         " stream.time=" + std::to_string(row.duration_) +
         " fragment.time=" + std::to_string(fragment.time_) + ")";
}

// Video whose samples may carry CEA captions in their SEI.
bool may_carry_captions(trak_t const& trak)
{
  if(!is_video(trak))
    return false;
  uint32_t const fourcc = get_first_fourcc(trak);
  return fourcc == make_fourcc("avc1") || fourcc == make_fourcc("avc3") ||
         fourcc == make_fourcc("hev1") || fourcc == make_fourcc("hvc1");
}

// The (empty) table of `track_id`, in track order, unless it has one.
void add_empty_table(mfra_t& mfra, uint32_t track_id)
{
  auto const it = std::lower_bound(
    mfra.tfras_.begin(), mfra.tfras_.end(), track_id,
    [](tfra_t const& table, uint32_t id) { return table.track_id_ < id; });
  if(it == mfra.tfras_.end() || it->track_id_ != track_id)
    mfra.tfras_.insert(it, tfra_t(track_id));
}

} // namespace

uint32_t add_fragment_to_db(stream_row_t& row, fragment_row_t const& fragment,
                            ism_t const& ism, db_t& db, db_statement_t& insert)
{
  // Times are stored as signed 64-bit values: larger ones are the sender's
  // mistake, not ours.
  if(fragment.time_ > max_stored_time || fragment.duration_ > max_stored_time ||
     fragment.duration_ > max_stored_time - fragment.time_)
    throw exception(TROV_415, "Fragment time beyond the stored range (time=" +
                                std::to_string(fragment.time_) + " duration=" +
                                std::to_string(fragment.duration_) + ")");
  if(row.state_ != 0)
  {
    if(!ism.restart_on_encoder_reconnect)
      throw exception(TROV_409, closed_text("Stream is closed (", row, fragment));
    if(fragment.time_ < row.duration_)
      throw exception(TROV_409,
                      closed_text("Stream is closed, cannot restart (", row, fragment));
    row.state_ = 0;
  }

  // When it arrived: what anchors an encoder's times to the wall clock.
  insert << fragment.stream_id_ << fragment.time_ << fragment.duration_
         << fragment.offset_ << fragment.moof_size_ << fragment.mdat_size_
         << static_cast<int64_t>(get_current_time_us());
  if(fragment.session_start_)
    insert << int32_t(1);
  else
    insert << db_null;
  insert.execute();
  insert.reset();
  uint32_t const inserted = db.changes();
  if(inserted == 0)
    return 0;

  // A fragment that fills a gap earlier in the stream leaves its end alone;
  // one that ends after it (even one begun within the encoders' rounding
  // before it) moves it on: the end is the end of the stored media.
  if(fragment.time_ >= row.duration_ || fragment.time_ + fragment.duration_ > row.duration_)
  {
    uint64_t const now = get_current_time_us();
    row.duration_ = fragment.time_ + fragment.duration_;
    row.updated_at_ = now;
    uint64_t const lasting = row.timescale_ == 0
                               ? 0
                               : rescale_end_time(fragment.duration_, 1000000,
                                                  row.timescale_);
    row.expires_at_ = static_cast<int64_t>(now + lasting);
  }
  return inserted;
}

void pubpoint_stream_t::add_fragment(uint32_t track_id, uint64_t time,
                                     uint64_t duration, uint8_t const* moof_first,
                                     uint8_t const* moof_last,
                                     uint8_t const* mdat_first,
                                     uint8_t const* mdat_last)
{
  if(log_enabled(&context_, log_level_debug))
    context_.log_debug("Streams(" + stream_name_ + "): track_id=" +
                       std::to_string(track_id) + ", time=" + std::to_string(time) +
                       ", duration=" + std::to_string(duration));
  stream_row_t& row = get_stream(get_stream_id(track_id));

  // Held until the fragment is stored and its segments settled: a purge of
  // the stream waits, so it never removes bytes being appended nor leaves
  // a committed row whose bytes it removed.
  append_lock_->lock();
  struct release_t
  {
    named_mutex_t& lock_;
    ~release_t() { lock_.unlock(); }
  } const release{*append_lock_};
  bool const alone = batch_ == nullptr;
  if(alone)
  {
    if(row.duration_ == 0)
      detect_captions(row, moof_first, moof_last, mdat_first, mdat_last);
    begin_batch();
  }
  try
  {
    store_fragment(row, time, duration, moof_first, moof_last,
                   mdat_first, mdat_last);
  }
  catch(...)
  {
    if(alone)
      abandon_batch();
    throw;
  }
  if(alone)
    flush_batch();
}

bool pubpoint_stream_t::starts_session(stream_row_t const& row, uint64_t time,
                                       uint64_t duration)
{
  if(row.duration_ == 0)
    return true;
  // A fragment that fills a hole, or is sent again, begins nothing.
  if(time < row.duration_ || row.timescale_ == 0)
    return false;
  bool const first_of_body = extended_tracks_.insert(row.track_id_).second;
  uint64_t const hole_us = rescale_time(time - row.duration_, 1000000, row.timescale_);
  if(hole_us >= uint64_t(encoder_break_us))
    return true;
  if(row.updated_at_ != 0)
  {
    // When media time 0 was live by the stored end, and by this fragment.
    int64_t const before =
      int64_t(row.updated_at_) - int64_t(rescale_time(row.duration_, 1000000, row.timescale_));
    int64_t const now = int64_t(get_current_time_us()) -
                        int64_t(rescale_time(time + duration, 1000000, row.timescale_));
    if(now - before >= encoder_break_us)
      return true;
  }
  return first_of_body && moov_in_body_ && hole_us >= 1000;
}

void pubpoint_stream_t::store_fragment(stream_row_t& row, uint64_t time, uint64_t duration,
                                       uint8_t const* moof_first,
                                       uint8_t const* moof_last,
                                       uint8_t const* mdat_first,
                                       uint8_t const* mdat_last)
{
  uint64_t moof_size = static_cast<uint64_t>(moof_last - moof_first);
  for(prft_t const& prft : prfts_)
    moof_size += prft_size(prft);
  uint64_t const mdat_size = static_cast<uint64_t>(mdat_last - mdat_first);
  TROV_ASSERT(moof_size <= UINT32_MAX && mdat_size <= UINT32_MAX);
  fragment_row_t fragment;
  fragment.stream_id_ = row.id_;
  fragment.time_ = time;
  fragment.duration_ = duration;
  fragment.moof_size_ = static_cast<uint32_t>(moof_size);
  fragment.mdat_size_ = static_cast<uint32_t>(mdat_size);
  fragment.session_start_ = starts_session(current_row(row), time, duration);

  uint32_t const segment = segment_of_time(row, time);
  url_t const url = media_url(segment);
  bool const shared =
    appended_pair_.appended_ && appended_pair_.segment_ == segment;
  if(shared)
  {
    fragment.offset_ = appended_pair_.offset_;
    fragment.moof_size_ = appended_pair_.moof_size_;
  }

  // Changes go to a copy, made the cached row at the commit: a failed step
  // must not leave the cached row ahead of the database.
  stream_row_t updated = current_row(row);
  if(add_fragment_to_db(updated, fragment, *ism_, *db_, *insert_fragment_) == 0)
  {
    // Stored before, byte for byte (place_moof refused any other fragment
    // at a stored time): nothing written, the prft records wait.
    if(log_enabled(&context_, log_level_warning))
      context_.log_warning("Streams(" + stream_name_ + "): the fragment of track " +
                           std::to_string(row.track_id_) + " at time=" +
                           std::to_string(time) + " duration=" + std::to_string(duration) +
                           " is stored already: a retransmission, acknowledged and not "
                           "stored again");
    return;
  }
  if(!shared)
  {
    if(append_fragment(url, fragment, moof_first, moof_last, mdat_first, mdat_last))
      begun_segments_.push_back(segment);
    appended_pair_ = {true, segment, fragment.offset_, fragment.moof_size_};
  }
  *update_offset_ << fragment.offset_ << fragment.time_ << fragment.stream_id_;
  update_offset_->execute();
  update_offset_->reset();
  TROV_ASSERT(db_->changes() != 0);
  *update_stream_ << updated.name_ << updated.state_ << updated.duration_
                  << updated.system_bitrate_ << updated.track_id_
                  << updated.track_name_ << updated.timescale_
                  << updated.updated_at_ << updated.expires_at_ << updated.id_;
  update_stream_->execute();
  update_stream_->reset();
  updated.moov_.clear();
  uncommitted_rows_.emplace_back(&row, std::move(updated));
}

void pubpoint_stream_t::begin_batch()
{
  TROV_ASSERT(batch_ == nullptr);
  uncommitted_rows_.clear();
  begun_segments_.clear();
  batch_files_.clear();
  batch_bytes_ = 0;
  batch_begun_ = std::chrono::steady_clock::now();
  batch_ = std::make_unique<db_transaction_t>(*db_, db_transaction_t::deferred);
}

void pubpoint_stream_t::flush_batch()
{
  if(batch_ == nullptr)
    return;
  struct release_t
  {
    pubpoint_stream_t& stream_;
    ~release_t() { stream_.release_batch_lock(); }
  } const release{*this};
  try
  {
    // On the disk before the rows that point at them are committed: after
    // a power loss a row never names bytes that were lost.
    for(std::string const& file : batch_files_)
    {
      std::unique_ptr<trov_handler_io_t> handler(
        context_.open_handler_callback_(&context_, file.c_str(), io_mode_write));
      TROV_ASSERT(handler != nullptr);
      handler->sync();
    }
    batch_->commit();
  }
  catch(...)
  {
    abandon_batch();
    throw;
  }
  batch_.reset();
  for(auto& pending : uncommitted_rows_)
  {
    pending.second.moov_ = std::move(pending.first->moov_);
    *pending.first = std::move(pending.second);
  }
  uncommitted_rows_.clear();
  batch_files_.clear();
  std::vector<uint32_t> const begun = std::move(begun_segments_);
  begun_segments_.clear();
  for(uint32_t segment : begun)
    settle_segment(segment);
}

void pubpoint_stream_t::abandon_batch()
{
  // Rolled back by the transaction's destructor; the bytes already
  // appended stay without a row, where no reader looks.
  batch_.reset();
  uncommitted_rows_.clear();
  begun_segments_.clear();
  batch_files_.clear();
  release_batch_lock();
}

void pubpoint_stream_t::release_batch_lock()
{
  if(!batch_holds_lock_)
    return;
  batch_holds_lock_ = false;
  moof_append_lock_->unlock();
}

void pubpoint_stream_t::flush_full_batch()
{
  if(batch_ == nullptr)
    return;
  auto const age = std::chrono::steady_clock::now() - batch_begun_;
  if(batch_bytes_ >= batch_bytes_limit ||
     age >= std::chrono::milliseconds(batch_age_limit_ms))
    flush_batch();
}

void pubpoint_stream_t::settle_segment(uint32_t segment)
{
  if(segment > 0 && ism_->archiving)
    write_segment_index(segment - 1);
  // A new segment file: the archive beyond what the manifest keeps goes.
  if(ism_->archive_segment_length != 0 &&
     (!ism_->archiving || ism_->archive_length != 0))
    purge_stream_archive(*db_, *ism_, stream_name_, segment);
}

bool pubpoint_stream_t::append_fragment(url_t const& url, fragment_row_t& fragment,
                                        uint8_t const* moof_first,
                                        uint8_t const* moof_last,
                                        uint8_t const* mdat_first,
                                        uint8_t const* mdat_last)
{
  std::unique_ptr<trov_handler_io_t> handler(context_.open_handler_callback_(
    &context_, url.to_string().c_str(), io_mode_write));
  TROV_ASSERT(handler != nullptr);
  uint64_t size = handler->size_ == trov_handler_io_t::SIZE_UNKNOWN ? 0 : handler->size_;
  bool const begun = size == 0;
  if(begun)
  {
    std::vector<uint8_t> const header = get_stream_header();
    TROV_ASSERT(header.size() < UINT32_MAX);
    handler->write(0, header.data(), static_cast<uint32_t>(header.size()));
    size = header.size();
  }

  // The prft records and the moof are put together; the mdat, nearly all
  // of the bytes, is written from the cutter's buffer as it lies.
  fragment.offset_ = size;
  std::vector<uint8_t> front(fragment.moof_size_);
  memory_writer writer(front.data(), front.size());
  for(prft_t const& prft : prfts_)
    prft_write(prft, writer);
  writer.write(moof_first, moof_last);
  TROV_ASSERT(writer.tell() == front.size());
  TROV_ASSERT(static_cast<uint64_t>(mdat_last - mdat_first) == fragment.mdat_size_);
  handler->write(size, front.data(), fragment.moof_size_);
  handler->write(size + fragment.moof_size_, mdat_first, fragment.mdat_size_);
  // Synced when the batch is flushed, before its rows are committed; begun
  // now, so that the disk writes while the next fragments arrive and the
  // flush waits for little more than the last one.
  handler->start_sync(size, uint64_t(fragment.moof_size_) + fragment.mdat_size_);
  batch_files_.insert(url.to_string());
  batch_bytes_ += uint64_t(fragment.moof_size_) + fragment.mdat_size_;
  // A file begun is a new name in its folder: that too must outlive a
  // power loss, or the synced bytes would have no file to be found in.
  if(begun)
    sync_directory(dirname(create_path_from_url(url)));
  prfts_.clear();
  return begun;
}

void pubpoint_stream_t::detect_captions(stream_row_t& row,
                                        uint8_t const* moof_first,
                                        uint8_t const* moof_last,
                                        uint8_t const* mdat_first,
                                        uint8_t const* mdat_last)
{
  smil_switch_t const* const video =
    ism_->find_track_for_stream(row.track_id_, row.name_);
  if(video == nullptr || !may_carry_captions(video->trak_))
    return;
  if(row.moov_.empty())
    row.moov_ = query_moov_box(*db_, stream_name_);

  bool captions = false;
  try
  {
    std::vector<uint8_t> const header = get_stream_header();
    unique_buckets_ptr buckets = buckets_create();
    buckets_insert_tail(buckets.get(), bucket_t::heap_create(header.data(), header.size()));
    buckets_insert_tail(buckets.get(), bucket_t::heap_create(
                                         moof_first, static_cast<uint64_t>(moof_last - moof_first)));
    buckets_insert_tail(buckets.get(), bucket_t::heap_create(
                                         mdat_first, static_cast<uint64_t>(mdat_last - mdat_first)));
    mp4_scanner_t const scanner(context_, std::move(buckets));
    sample_table_t table = load_track_samples(context_, scanner, row.track_id_,
                                              media_url(0), {0, UINT64_MAX});
    captions = has_captions(table);
  }
  catch(exception const& e)
  {
    // The fragment is stored all the same; only its captions go unseen.
    if(log_enabled(&context_, log_level_warning))
      context_.log_warning("Streams(" + stream_name_ + "): looking for captions failed: " +
                           e.what());
    return;
  }
  if(!captions)
    return;

  smil_switch_t caption = *video;
  morph_captions(caption);
  named_mutex_t mutex(manifest_url_text_);
  mutex.lock();
  db_transaction_t transaction(*db_, db_transaction_t::immediate);
  std::unique_ptr<ism_t> merged = read_current_manifest();
  merged->tracks_.push_back(caption);
  replace_manifest(std::move(merged));
  transaction.commit();
}

void pubpoint_stream_t::write_segment_index(uint32_t segment)
{
  uint64_t const length = ism_->archive_segment_length;
  std::vector<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>> tracks;
  {
    db_statement_t select(*db_, "select id, track_id, timescale from streams where name=?");
    select << stream_name_;
    while(select.step())
    {
      int32_t id = 0;
      int32_t track_id = 0;
      int32_t timescale = 0;
      select >> id >> track_id >> timescale;
      tracks.push_back({static_cast<uint32_t>(id),
                        {static_cast<uint32_t>(track_id), static_cast<uint32_t>(timescale)}});
    }
  }

  mfra_t mfra;
  std::size_t entries = 0;
  for(auto const& track : tracks)
  {
    uint64_t const span = length * track.second.second;
    db_statement_t select(
      *db_, "select time, offset from fragments where time>=? and time<? and "
            "stream_id=? order by time asc");
    select << span * segment << span * (uint64_t(segment) + 1) << track.first;
    add_empty_table(mfra, track.second.first); // every track gets one
    while(select.step())
    {
      tfra_t::entry_t entry;
      select >> entry.time_ >> entry.moof_offset_;
      mfra.add_entry(track.second.first, entry);
      ++entries;
    }
  }
  if(entries == 0)
    return;
  std::vector<uint8_t> bytes(mfra_size(mfra));
  memory_writer writer(bytes.data(), bytes.size());
  mfra_write(mfra, writer);
  append_file(media_url(segment), bytes);
}

} // namespace trov
