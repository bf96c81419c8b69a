// The fragmented-MP4 ingest stream: creation (path, manifest, database),
// the server manifest under its named mutex, the kept statements, the
// dispatch of the boxes the cutter delivers, and the end of a stream.
#include "live/ingest/pubpoint_stream_impl.h"

#include "core/mp4_options.h"
#include "core/mp4_platform.h"
#include "core/mp4_process_context.h"
#include "core/mp4_read.h"
#include "core/mp4_url_file.h"
#include "core/mp4_util.h"
#include "io/db_transaction.h"
#include "io/mp4_handler_io.h"
#include "io/output_buckets_file.h"
#include "live/ingest/ingest_announcement.h"
#include "live/ingest/ingest_hls_init.h"
#include "live/ingest/ingest_moof.h"
#include "live/ingest/pubpoint_database.h"
#include "live/ingest/pubpoint_ingest.h"
#include "live/ingest_path.h"
#include "live/pubpoint_locks.h"
#include "live/pubpoint_media_path.h"
#include "live/admin/pubpoint_refused_options.h"
#include "manifest/output_ism.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_views_event.h"
#include "mp4/mp4_writer.h"
#include "mp4/write/mp4_writer_index.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <chrono>
#include <thread>

namespace trov {

namespace {

constexpr uint32_t fourcc_ftyp = 0x66747970;
constexpr uint32_t fourcc_uuid = 0x75756964;
constexpr uint32_t fourcc_moov = 0x6d6f6f76;
constexpr uint32_t fourcc_prft = 0x70726674;
constexpr uint32_t fourcc_moof = 0x6d6f6f66;
constexpr uint32_t fourcc_mdat = 0x6d646174;
constexpr uint32_t fourcc_mfra = 0x6d667261;
constexpr uint32_t fourcc_styp = 0x73747970;

/// How long the first segment (a body that begins with styp, as HLS and
/// CMAF segments do) of a stream without tracks waits for an init segment
/// posted outside a stream: 20 looks 100 ms apart.
constexpr int hls_init_polls = 20;
constexpr int hls_init_poll_ms = 100;

/// The extended type of the stream box (a SMIL description of the tracks).
constexpr uint8_t stream_box_uuid[16] = {0xa5, 0xd4, 0x0b, 0x30, 0xe8, 0x14,
                                         0x11, 0xdd, 0xba, 0x2f, 0x08, 0x00,
                                         0x20, 0x0c, 0x9a, 0x66};

void apply_ingest_query(mp4_process_context_t const& context, ism_t& ism)
{
  for(auto const& pair : get_request_option_pairs(context))
    ism.set_value(pair.first.c_str(),
                  pair.second.empty() ? nullptr : pair.second.c_str());
}

/// The header size of a whole box held in `box` (8 or 16).
std::size_t box_header_size(std::vector<uint8_t> const& box)
{
  return box_reader::box_t(box.data(), box.size()).preamble();
}

using held_boxes_t = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

/// Whether `announcement` announces tracks, each of which the stream
/// `name` holds media of already: what it would change is held back until
/// the request is taken (see held_boxes_). A new track, or one without
/// media, is announced at once: its fragments need its row, and the
/// stream's first fragment its moov. (The rows are read, not cached: an
/// announcement may still change them.)
bool announces_stored_tracks(db_t& db, std::string const& name, ism_t const& announcement)
{
  if(announcement.tracks_.empty())
    return false;
  db_statement_t select(db, "select 1 from streams where name=? and track_id=? and duration!=0");
  for(smil_switch_t const& track : announcement.tracks_)
  {
    select << name << track.trak_.tkhd_.track_id_;
    bool const stored = select.step();
    select.reset();
    if(!stored)
      return false;
  }
  return true;
}

/// The request taken: the boxes it held back are handed to `take`, in the
/// order they came, and no later one is held.
template<typename take_t>
void take_held_boxes(bool& taken, held_boxes_t& held, take_t const& take)
{
  taken = true;
  held_boxes_t boxes;
  boxes.swap(held);
  for(auto const& box : boxes)
    take(box.first, box.second);
}

/// The database URL with its path cut before the last '/': the folder of
/// the database.
url_t database_folder(url_t url)
{
  std::size_t const slash = url.path_.rfind('/');
  url.path_ = slash == std::string::npos ? std::string(".") : url.path_.substr(0, slash);
  return url;
}

} // namespace

pubpoint_stream_t::pubpoint_stream_t(mp4_process_context_t& context,
                                     std::string const& event_id,
                                     std::string const& stream_name,
                                     uint32_t writer_wait_ms,
                                     std::string const& hls_init_key)
  : context_(context), event_id_(event_id), stream_name_(stream_name),
    hls_init_key_(hls_init_key)
{
  TROV_ASSERT(context.filename_ != nullptr);
  url_t const url = pubpoint_manifest_url(context.filename_);
  ism_ = std::make_unique<ism_t>(url);
  manifest_url_text_ = url.to_string();
  ism_->clientManifestRelativePath =
    replace_extension(basename(url.path_), ".ismc");

  bool const existed = read_server_manifest();
  // An init segment belongs to whatever event the point's streams are in.
  if(!hls_init_key_.empty())
    event_id_ = ism_->event_id;
  bool const event_changed = ism_->event_id != event_id_;
  if(event_changed)
    ism_->event_id = event_id_;
  url_t const database_url = ism_->get_database_url();

  // One writer per stream name: a second request for it waits a bounded
  // time for the first to end, so that two never interleave their appends
  // or overwrite each other's rows.
  writer_lock_ = std::make_unique<named_mutex_t>(
    stream_writer_lock_name(database_url, stream_name_));
  append_lock_ = std::make_unique<named_mutex_t>(
    stream_append_lock_name(database_url, stream_name_));
  if(!writer_lock_->try_lock_for(writer_wait_ms))
    throw exception(TROV_409, "Stream " + stream_name_ +
                                " is being written by another request");

  if(event_changed)
    mkdir(database_folder(database_url));
  if(!existed)
    apply_ingest_query(context_, *ism_);
  db_ = open_pubpoint_database(database_url);
  // The manifest's mutex before the database's write lock, in the order
  // announcements take them, so that neither waits for the other's holder.
  named_mutex_t manifest_mutex(manifest_url_text_);
  manifest_mutex.lock();
  create_pubpoint_schema(*db_, [&] {
    if(!existed || event_changed)
    {
      ism_->tracks_.clear();
      write_server_manifest();
    }
  });
  prepare_statements();
  media_layout_ = query_media_layout(*db_);
  make_pubpoint_media_folders(*ism_, media_layout_, stream_name_);
}

pubpoint_stream_t::~pubpoint_stream_t()
{
  // The whole fragments of a body cut short are kept, as they would have
  // been had the batch been flushed before the cut (the encoder sends
  // them again, and repeats are ignored); a failure here leaves them
  // without rows.
  try
  {
    flush_batch();
  }
  catch(...)
  {
    abandon_batch();
  }
  // Statements before their connection; nothing else is written here: a
  // stream stops only at its end-of-stream box.
  select_covering_.reset();
  select_following_.reset();
  update_state_.reset();
  update_stream_.reset();
  update_offset_.reset();
  insert_fragment_.reset();
  db_.reset();
}

void pubpoint_stream_t::prepare_statements()
{
  insert_fragment_ = std::make_unique<db_statement_t>(
    *db_, "insert or ignore into fragments (stream_id, time, duration, "
          "offset, moof_size, mdat_size, created_at, user_index) values(?,?,?,?,?,?,?,?)");
  update_offset_ = std::make_unique<db_statement_t>(
    *db_, "update fragments set offset=? where time=? and stream_id=?");
  update_stream_ = std::make_unique<db_statement_t>(
    *db_, "update streams set name=?, state=?, duration=?, system_bitrate=?, "
          "track_id=?, track_name=?, timescale=?, updated_at=?, expires_at=? "
          "where id=?");
  update_state_ = std::make_unique<db_statement_t>(
    *db_, "update streams set state=?, expires_at=? where id=?");
  prepare_restart_statements();
}

bool pubpoint_stream_t::read_server_manifest()
{
  named_mutex_t mutex(manifest_url_text_);
  mutex.lock();
  try
  {
    std::unique_ptr<trov_handler_io_t> handler(context_.open_handler_callback_(
      &context_, manifest_url_text_.c_str(), io_mode_read));
    TROV_ASSERT(handler != nullptr);
    ism_->open(&context_, *handler);
    return true;
  }
  catch(exception const& e)
  {
    if(e.get_result() == TROV_IO_NO_SUCH_FILE_OR_DIRECTORY)
      return false;
    throw;
  }
}

std::unique_ptr<ism_t> pubpoint_stream_t::read_current_manifest()
{
  auto merged = std::make_unique<ism_t>(ism_->url_);
  std::unique_ptr<trov_handler_io_t> handler(context_.open_handler_callback_(
    &context_, manifest_url_text_.c_str(), io_mode_read));
  TROV_ASSERT(handler != nullptr);
  merged->open(&context_, *handler);
  return merged;
}

void pubpoint_stream_t::write_server_manifest()
{
  unique_buckets_ptr buckets =
    output_ism(context_, *ism_, ism_output_t::for_storage);
  named_mutex_t mutex(manifest_url_text_);
  mutex.lock();
  buckets_write_file(&context_, buckets.get(), ism_->url_);
}

void pubpoint_stream_t::replace_manifest(std::unique_ptr<ism_t> merged)
{
  std::sort(merged->tracks_.begin(), merged->tracks_.end(), smil_switch_less);
  ism_ = std::move(merged);
  write_server_manifest();
}

void pubpoint_stream_t::insert(uint8_t const* first, uint8_t const* last)
{
  if(first == last)
  {
    end_of_body();
    return;
  }
  cutter_.insert(first, last, *this);
}

void pubpoint_stream_t::flush()
{
  flush_batch();
}

void pubpoint_stream_t::end_of_body()
{
  if(!hls_init_key_.empty())
  {
    // Kept only once the whole body has read as an init segment: a body
    // of fragments posted without a stream id is refused, not kept.
    if(hls_init_moov_.empty())
      throw exception(TROV_PARSE_ERROR, "Missing stream id");
    read_moov(hls_init_moov_);
    if(!hls_init_ftyp_.empty())
      store_box(fourcc_ftyp, hls_init_ftyp_.data(), hls_init_ftyp_.data() + hls_init_ftyp_.size());
    store_box(fourcc_moov, hls_init_moov_.data(), hls_init_moov_.data() + hls_init_moov_.size());
    return;
  }
  flush_batch();
  if(held_boxes_.empty())
    store_pending_ftyp();
  // The encoder takes the answer to mean that its last fragment was stored:
  // a fragment cut short must be refused, not dropped.
  std::string const unfinished = cutter_.unfinished_box();
  if(!unfinished.empty())
    throw exception(TROV_400, "Streams(" + stream_name_ +
                                "): the body ended inside a box (" + unfinished + ")");
  if(moof_pending_)
    throw exception(TROV_400, "Streams(" + stream_name_ +
                                "): the body ended with a moof without its mdat");
  // A body of tracks the stream has, and no fragment (an init segment, an
  // encoder that announced itself again): taken as it ends.
  take_held_boxes(request_taken_, held_boxes_,
                  [this](uint32_t type, std::vector<uint8_t> const& box) {
                    type == fourcc_moov ? add_moov(box) : add_uuid(box);
                  });
  store_pending_ftyp();
  // An encoder that stops cleanly ends a fragmented file with its index and
  // then the body: it has ended its stream as surely as with an empty mfra.
  // A body cut short (an encoder killed, a connection lost) never gets
  // here, so its stream stays running for the encoder to come back.
  if(trailer_last_)
    end_of_stream();
}

void pubpoint_stream_t::on_box(uint32_t type, std::vector<uint8_t>& box)
{
  if(!hls_init_key_.empty())
  {
    keep_hls_init_box(type, box);
    return;
  }
  if(!box_seen_)
    segment_body_ = type == fourcc_styp;
  box_seen_ = true;
  // Fragments are batched; any other box (an announcement, the end of the
  // stream) works on what is stored, in transactions of its own.
  if(type != fourcc_moof && type != fourcc_mdat && type != fourcc_prft)
    flush_batch();
  // The ftyp waits with what the body holds back (add_uuid, add_moov).
  if(type != fourcc_ftyp && type != fourcc_moov && type != fourcc_uuid && held_boxes_.empty())
    store_pending_ftyp();
  trailer_last_ = type == fourcc_mfra && box.size() != box_header_size(box);
  switch(type)
  {
  case fourcc_ftyp:
    pending_ftyp_ = std::move(box);
    break;
  case fourcc_uuid:
    add_uuid(box);
    break;
  case fourcc_moov:
    moov_in_body_ = true;
    add_moov(box);
    break;
  case fourcc_prft:
    add_prft(box);
    break;
  case fourcc_moof:
    if(moof_pending_ && log_enabled(&context_, log_level_warning))
      context_.log_warning("found moof box without following mdat box, ignoring it");
    moof_ = std::move(box);
    moof_pending_ = true;
    break;
  case fourcc_mdat:
    add_mdat(box);
    break;
  case fourcc_mfra:
    if(box.size() != box_header_size(box))
      break;
    take_held_boxes(request_taken_, held_boxes_,
                    [this](uint32_t held, std::vector<uint8_t> const& bytes) {
                      held == fourcc_moov ? add_moov(bytes) : add_uuid(bytes);
                    });
    end_of_stream();
    break;
  default:
    break;
  }
}

void pubpoint_stream_t::store_box(uint32_t type, uint8_t const* first,
                                  uint8_t const* last)
{
  db_statement_t replace(
    *db_, "insert or replace into boxes (name, type, data) values(?,?,?)");
  replace << stream_name_ << static_cast<int32_t>(type) << db_bytes_t{first, last};
  replace.execute();
}

void pubpoint_stream_t::add_uuid(std::vector<uint8_t> const& box)
{
  std::size_t const header = box_header_size(box);
  if(box.size() < header + sizeof stream_box_uuid ||
     std::memcmp(box.data() + header, stream_box_uuid, sizeof stream_box_uuid) != 0)
    return; // other uuid boxes carry nothing ingest keeps
  uint8_t const* const payload = box.data() + header + sizeof stream_box_uuid;
  std::unique_ptr<ism_t> announcement = announcement_from_stream_box(
    context_, ism_->url_, stream_name_, payload, box.data() + box.size());
  if(!request_taken_ && announces_stored_tracks(*db_, stream_name_, *announcement))
  {
    held_boxes_.emplace_back(fourcc_uuid, box);
    return;
  }
  store_pending_ftyp();
  store_box(fourcc_uuid, box.data(), box.data() + box.size());
  announce_tracks(*announcement);
}

std::unique_ptr<ism_t> pubpoint_stream_t::read_moov(std::vector<uint8_t> const& box)
{
  try
  {
    return announcement_from_moov(context_, ism_->url_, stream_name_, box.data(),
                                  box.data() + box.size());
  }
  catch(exception const& e)
  {
    // Whatever in the moov fails to read is the encoder's to mend.
    bool const clients = trov_result_to_http_status(e.get_result()) / 100 == 4;
    // The holder of an init posted outside a stream has no stream to name.
    std::string const what = hls_init_key_.empty() ? "Streams(" + stream_name_ + "): the moov"
                                                   : "The init segment's moov";
    throw exception(clients ? e.get_result() : TROV_415,
                    what + " cannot be read, nothing of it stored: " + e.what());
  }
}

void pubpoint_stream_t::store_pending_ftyp()
{
  if(pending_ftyp_.empty())
    return;
  store_box(fourcc_ftyp, pending_ftyp_.data(), pending_ftyp_.data() + pending_ftyp_.size());
  pending_ftyp_.clear();
}

void pubpoint_stream_t::add_moov(std::vector<uint8_t> const& box)
{
  std::unique_ptr<ism_t> announcement = read_moov(box);
  refuse_changed_moov(box.data(), box.data() + box.size());
  bool const stored_tracks = announces_stored_tracks(*db_, stream_name_, *announcement);
  if(!request_taken_ && stored_tracks)
  {
    held_boxes_.emplace_back(fourcc_moov, box);
    return;
  }
  store_pending_ftyp();
  // Tracks that hold media keep the moov they were stored with: one the
  // guard lets through has their codec settings, and differs only in what
  // the outputs name the tracks by (a bitrate declared now where none was),
  // which must not change while players read them.
  if(!stored_tracks)
    store_box(fourcc_moov, box.data(), box.data() + box.size());
  announce_tracks(*announcement);
}

void pubpoint_stream_t::add_prft(std::vector<uint8_t> const& box)
{
  try
  {
    prfts_.emplace_back(prft_i(box_reader::box_t(box.data(), box.size())));
  }
  catch(exception const& e)
  {
    throw exception(TROV_415, std::string("Invalid prft box: ") + e.what());
  }
}

void pubpoint_stream_t::keep_hls_init_box(uint32_t type, std::vector<uint8_t>& box)
{
  switch(type)
  {
  case fourcc_ftyp:
    hls_init_ftyp_ = std::move(box);
    break;
  case fourcc_moov:
    hls_init_moov_ = std::move(box);
    break;
  case fourcc_moof:
  case fourcc_mdat:
    throw exception(TROV_PARSE_ERROR, "Missing stream id (a fragment is posted into its "
                                      "stream's path, Streams(<id>))");
  default:
    break;
  }
}

void pubpoint_stream_t::take_hls_init(std::vector<ingest_traf_t> const& trafs)
{
  hls_init_tried_ = true;
  bool const known = std::all_of(trafs.begin(), trafs.end(), [this](ingest_traf_t const& traf) {
    return find_stream(traf.track_id_) != nullptr;
  });
  if(known)
    return;
  flush_batch();
  // An encoder posts its init segment and its first segment on
  // connections of their own without waiting for the answers: the init
  // may still be on its way. Only a segment waits: another body of
  // fragments without a moov has no init to come. The wait stays below the writer lock's, for
  // which the stream's next segment waits meanwhile.
  std::vector<std::string> inits = stored_hls_inits(*db_);
  for(int poll = 0; inits.empty() && segment_body_ && poll != hls_init_polls; ++poll)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(hls_init_poll_ms));
    inits = stored_hls_inits(*db_);
  }
  if(inits.empty())
    return; // the stream is not found, as without any init
  if(inits.size() != 1)
    throw exception(TROV_404, "Stream not found (name=" + stream_name_ + "): its tracks were "
                              "never announced, and the point holds " +
                                std::to_string(inits.size()) +
                                " init segments posted outside a stream; post each variant's "
                                "playlist into its stream's path (Streams(<id>)/...)");
  hls_init_boxes_t const init = read_hls_init(*db_, inits.front());
  auto const bytes = [](std::string const& text) {
    return reinterpret_cast<uint8_t const*>(text.data());
  };
  std::vector<uint8_t> const moov(init.moov.begin(), init.moov.end());
  std::unique_ptr<ism_t> announcement = read_moov(moov);
  if(!init.ftyp.empty())
    store_box(fourcc_ftyp, bytes(init.ftyp), bytes(init.ftyp) + init.ftyp.size());
  store_box(fourcc_moov, moov.data(), moov.data() + moov.size());
  note_hls_init_taken(*db_, stream_name_, inits.front());
  announce_tracks(*announcement);
}

std::vector<std::string> pubpoint_stream_t::streams_of_hls_init()
{
  if(hls_init_key_.empty())
    return {};
  return trov::streams_of_hls_init(*db_, hls_init_key_);
}

void pubpoint_stream_t::forget_hls_init()
{
  if(!hls_init_key_.empty())
    trov::forget_hls_init(*db_, hls_init_key_);
}

void pubpoint_stream_t::add_mdat(std::vector<uint8_t> const& box)
{
  if(!moof_pending_)
  {
    if(log_enabled(&context_, log_level_warning))
      context_.log_warning("found mdat box without any preceding moof box, ignoring it");
    return;
  }
  moof_pending_ = false;
  std::vector<uint8_t> moof = std::move(moof_);
  moof_.clear();
  std::vector<ingest_traf_t> trafs = read_ingest_trafs(moof.data(), moof.data() + moof.size());
  if(!moov_in_body_ && !hls_init_tried_)
    take_hls_init(trafs);
  if(!moov_in_body_ && !refused_moov_checked_)
    refuse_after_refused_moov();
  decide_placement(trafs, box);
  moof = place_moof(std::move(moof), trafs, box);
  uint8_t const* const moof_first = moof.data();
  uint8_t const* const moof_last = moof_first + moof.size();
  // The first fragment of a track is looked at for captions, which may
  // rewrite the manifest in a transaction of its own: not inside a batch.
  std::vector<stream_row_t*> first_of_track;
  for(ingest_traf_t const& traf : trafs)
  {
    stream_row_t& row = get_stream(get_stream_id(traf.track_id_));
    if(row.duration_ == 0)
      first_of_track.push_back(&row);
  }
  if(!first_of_track.empty())
  {
    flush_batch();
    for(stream_row_t* row : first_of_track)
      detect_captions(*row, moof_first, moof_last, box.data(), box.data() + box.size());
  }
  store_moof(trafs, moof_first, moof_last, box);
  if(!request_taken_)
  {
    // The request's first fragment is taken (stored, or acknowledged as a
    // retransmission): what its body announced is stored now, after it.
    if(!held_boxes_.empty())
      flush_batch();
    take_held_boxes(request_taken_, held_boxes_,
                    [this](uint32_t type, std::vector<uint8_t> const& bytes) {
                      type == fourcc_moov ? add_moov(bytes) : add_uuid(bytes);
                    });
  }
  flush_full_batch();
}

void pubpoint_stream_t::store_moof(std::vector<ingest_traf_t> const& trafs,
                                   uint8_t const* moof_first, uint8_t const* moof_last,
                                   std::vector<uint8_t> const& mdat)
{
  // A moof of several tracks (audio and video muxed) is stored once: its
  // trafs' rows share the bytes, which halves what a muxed push writes, and
  // they are committed together, so that no reader (and no crash) ever
  // finds one track's row of it without the other's. A purge may not come
  // between the bytes and their rows: the append lock, which add_fragment
  // takes and releases per traf through its own object, is held for the
  // batch through this one.
  if(!moof_append_lock_)
    moof_append_lock_ = std::make_unique<named_mutex_t>(append_lock_->name());
  if(batch_ == nullptr)
  {
    moof_append_lock_->lock();
    batch_holds_lock_ = true;
    try
    {
      begin_batch();
    }
    catch(...)
    {
      release_batch_lock();
      throw;
    }
  }
  // Each moof is a savepoint of the batch: a moof that fails takes back only
  // its own rows, and the moofs before it are stored all the same.
  std::size_t const rows_before = uncommitted_rows_.size();
  std::size_t const segments_before = begun_segments_.size();
  db_statement_t(*db_, "savepoint moof").execute();
  appended_pair_ = appended_pair_t();
  try
  {
    for(ingest_traf_t const& traf : trafs)
      add_fragment(traf.track_id_, traf.time_, traf.duration_, moof_first,
                   moof_last, mdat.data(), mdat.data() + mdat.size());
  }
  catch(...)
  {
    appended_pair_ = appended_pair_t();
    uncommitted_rows_.resize(rows_before);
    begun_segments_.resize(segments_before);
    db_statement_t(*db_, "rollback to moof").execute();
    db_statement_t(*db_, "release moof").execute();
    flush_batch();
    throw;
  }
  appended_pair_ = appended_pair_t();
  db_statement_t(*db_, "release moof").execute();
}

url_t pubpoint_stream_t::media_url(uint32_t segment) const
{
  return pubpoint_media_url(*ism_, media_layout_, stream_name_, segment);
}

void pubpoint_stream_t::append_file(url_t const& url,
                                    std::vector<uint8_t> const& bytes)
{
  if(bytes.empty())
    return;
  unique_buckets_ptr buckets = buckets_create();
  buckets_insert_tail(buckets.get(), bucket_t::heap_create(bytes.data(), bytes.size()));
  buckets_write_url(&context_, buckets.get(), url);
}

std::vector<uint8_t> pubpoint_stream_t::get_stream_header()
{
  std::map<uint32_t, std::string> boxes;
  db_statement_t select(*db_, "select type,data from boxes where name=?");
  select << stream_name_;
  while(select.step())
  {
    int32_t type = 0;
    std::string data;
    select >> type >> data;
    boxes[static_cast<uint32_t>(type)] = data;
  }
  std::vector<uint8_t> header;
  for(uint32_t type : {fourcc_ftyp, fourcc_uuid, fourcc_moov})
  {
    auto const it = boxes.find(type);
    if(it != boxes.end())
      header.insert(header.end(), it->second.begin(), it->second.end());
  }
  return header;
}

void pubpoint_stream_t::end_of_stream()
{
  url_t const url = media_url(0);
  bool const index = ism_->archive_segment_length == 0 && exists(url) == TROV_OK;

  std::vector<std::pair<uint32_t, uint32_t>> running; // row id, track id
  {
    db_statement_t select(*db_, "select id, track_id from streams where name=? and state!=?");
    select << stream_name_ << int32_t(1);
    while(select.step())
    {
      int32_t id = 0;
      int32_t track_id = 0;
      select >> id >> track_id;
      running.emplace_back(static_cast<uint32_t>(id), static_cast<uint32_t>(track_id));
    }
  }
  {
    db_transaction_t transaction(*db_, db_transaction_t::deferred);
    for(auto const& track : running)
    {
      *update_state_ << int32_t(1) << int64_t(0) << track.first;
      update_state_->execute();
      update_state_->reset();
      auto const cached = stream_rows_.find(track.first);
      if(cached != stream_rows_.end())
      {
        cached->second.state_ = 1;
        cached->second.expires_at_ = 0;
      }
    }
    transaction.commit();
  }
  if(!index || running.empty())
    return;

  mfra_t mfra;
  for(auto const& track : running)
  {
    db_statement_t select(
      *db_, "select time, offset from fragments where stream_id=? order by time asc");
    select << track.first;
    while(select.step())
    {
      tfra_t::entry_t entry;
      select >> entry.time_ >> entry.moof_offset_;
      mfra.add_entry(track.second, entry);
    }
  }
  if(mfra.tfras_.empty())
    return;
  std::vector<uint8_t> bytes(mfra_size(mfra));
  memory_writer writer(bytes.data(), bytes.size());
  mfra_write(mfra, writer);
  append_file(url, bytes);
}

uint64_t pubpoint_stream_t::stored_fragment_count()
{
  flush_batch();
  // A restarted encoder's segments lie after what the stream held before
  // it, moved on by the shift the stream keeps for its session: only the
  // fragments whose middle lies past the session's zero are its own.
  // Counting the earlier ones too, its ended playlist would end the stream
  // before its last segments came, and each of those would start it again.
  std::map<uint32_t, uint64_t> const shift = query_kept_shift();
  std::vector<std::pair<uint32_t, uint64_t>> tracks; // row id, session's zero
  {
    db_statement_t select(*db_, "select id, track_id from streams where name=?");
    select << stream_name_;
    while(select.step())
    {
      int32_t id = 0;
      int32_t track_id = 0;
      select >> id >> track_id;
      auto const kept = shift.find(static_cast<uint32_t>(track_id));
      tracks.emplace_back(static_cast<uint32_t>(id), kept == shift.end() ? 0 : kept->second);
    }
  }
  db_statement_t count(
    *db_, "select count(*) from fragments where stream_id=? and time + duration / 2 >= ?");
  uint64_t most = 0;
  for(auto const& track : tracks)
  {
    count << track.first << static_cast<int64_t>(std::min<uint64_t>(track.second, INT64_MAX));
    uint64_t n = 0;
    if(count.step())
      count >> n;
    count.reset();
    most = std::max(most, n);
  }
  return most;
}

stream_row_t const* pubpoint_stream_t::find_stream(uint32_t track_id)
{
  uint32_t id = 0;
  try
  {
    id = get_stream_id(track_id);
  }
  catch(exception const& e)
  {
    if(e.get_result() != TROV_404)
      throw;
    return nullptr;
  }
  return &get_stream(id);
}

uint32_t pubpoint_stream_t::get_stream_id(uint32_t track_id)
{
  std::string const key = stream_name_ + std::to_string(track_id);
  auto const it = stream_ids_.find(key);
  if(it != stream_ids_.end())
    return it->second;
  uint32_t const id = query_stream_id(*db_, stream_name_, track_id);
  stream_ids_.emplace(key, id);
  return id;
}

stream_row_t& pubpoint_stream_t::get_stream(uint32_t id)
{
  auto it = stream_rows_.find(id);
  if(it == stream_rows_.end())
    it = stream_rows_.emplace(id, query_stream(*db_, id)).first;
  return it->second;
}

namespace {

/// The most an init segment posted where no stream is named may hold: a
/// moov of a few tracks is a few kilobytes.
constexpr std::size_t hls_init_body_limit = 1 << 20;

// Whether the top-level boxes of `body` are an init segment's: a moov, and
// no fragment. A box that does not fit (or a size that cannot be read) is
// no init segment either.
bool is_init_segment(std::vector<uint8_t> const& body)
{
  bool moov = false;
  std::size_t offset = 0;
  while(offset != body.size())
  {
    if(body.size() - offset < 8)
      return false;
    uint8_t const* const box = body.data() + offset;
    uint64_t size = read_32(box);
    uint32_t const type = read_32(box + 4);
    if(size == 1 && body.size() - offset >= 16)
      size = read_64(box + 8);
    else if(size == 0)
      size = body.size() - offset;
    if(size < 8 || size > body.size() - offset)
      return false;
    if(type == fourcc_moof || type == fourcc_mdat)
      return false;
    moov = moov || type == fourcc_moov;
    offset += static_cast<std::size_t>(size);
  }
  return moov;
}

// The request of an init segment posted where no stream is named
// (live/ingest/ingest_hls_init.h). Nothing of the point is made or opened until
// the whole body has read as an init segment; then the holder of its key
// keeps its boxes.
class hls_init_stream_t : public pubpoint_input_stream_t
{
public:
  hls_init_stream_t(mp4_process_context_t& context, std::string const& path,
                    uint32_t writer_wait_ms)
    : context_(context), key_(hls_init_key(path)), writer_wait_ms_(writer_wait_ms)
  {
  }

  void insert(uint8_t const* first, uint8_t const* last) override
  {
    if(first != last)
    {
      if(static_cast<std::size_t>(last - first) > hls_init_body_limit - body_.size())
        throw exception(TROV_API_REQUEST_ENTITY_TOO_LARGE,
                        "An init segment posted outside a stream is larger than " +
                          std::to_string(hls_init_body_limit) + " bytes");
      body_.insert(body_.end(), first, last);
      return;
    }
    if(!is_init_segment(body_))
      throw exception(TROV_PARSE_ERROR, "Missing stream id (only an init segment may be "
                                        "posted outside a stream's path, Streams(<id>))");
    pubpoint_stream_t& stream = holder();
    stream.insert(body_.data(), body_.data() + body_.size());
    stream.insert(nullptr, nullptr);
  }

  stream_row_t const* find_stream(uint32_t) override { return nullptr; }
  void end_of_stream() override {}
  uint64_t stored_fragment_count() override { return 0; }
  std::vector<std::string> streams_of_hls_init() override
  {
    return holder().streams_of_hls_init();
  }
  void forget_hls_init() override { holder().forget_hls_init(); }

private:
  pubpoint_stream_t& holder()
  {
    if(!holder_)
      holder_ = std::make_unique<pubpoint_stream_t>(context_, std::string(), key_,
                                                    writer_wait_ms_, key_);
    return *holder_;
  }

  mp4_process_context_t& context_;
  std::string key_;
  uint32_t writer_wait_ms_;
  std::vector<uint8_t> body_;
  std::unique_ptr<pubpoint_stream_t> holder_;
};

std::unique_ptr<pubpoint_input_stream_t>
create_stream_of_path(mp4_process_context_t& context, std::string const& path,
                      uint32_t writer_wait_ms)
{
  check_ingest_query(context);
  if(is_hls_init_path(path))
    return std::make_unique<hls_init_stream_t>(context, path, writer_wait_ms);
  std::string event_id;
  std::string stream_id;
  parse_ingest_path(path.data(), path.data() + path.size(), event_id, stream_id);
  return std::make_unique<pubpoint_stream_t>(
    context, event_id, add_default_extension(stream_id), writer_wait_ms);
}

} // namespace

std::unique_ptr<pubpoint_input_stream_t>
create_pubpoint_stream(mp4_process_context_t& context, uint32_t writer_wait_ms)
{
  std::string const& path = context.options_ == nullptr ? std::string() : context.options_->file;
  return create_stream_of_path(context, path, writer_wait_ms);
}

std::unique_ptr<pubpoint_input_stream_t>
create_pubpoint_input_stream(mp4_process_context_t& context)
{
  return create_pubpoint_stream(context, default_stream_writer_wait_ms);
}

std::unique_ptr<pubpoint_input_stream_t>
create_pubpoint_input_stream(mp4_process_context_t& context, std::string const& ingest_path)
{
  return create_stream_of_path(context, ingest_path, default_stream_writer_wait_ms);
}

pubpoint_input_stream_t::~pubpoint_input_stream_t() = default;

post_handler_t* pubpoint_input_stream_init(mp4_process_context_t* context)
{
  if(context == nullptr)
    return nullptr;
  try
  {
    return create_pubpoint_input_stream(*context).release();
  }
  catch(...)
  {
    store_exception_result(*context);
    return nullptr;
  }
}

} // namespace trov
