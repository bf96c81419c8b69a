// Publishing points that hold hours of a live stream, made in seconds (see
// pubpoint_generator.h).
#include "pubpoint_generator.h"

#include "core/mp4_exception.h"
#include "core/mp4_memory_writer.h"
#include "core/mp4_options.h"
#include "core/mp4_read.h"
#include "core/mp4_time.h"
#include "core/mp4_uri.h"
#include "io/db.h"
#include "io/db_statement.h"
#include "io/db_transaction.h"
#include "io/process_context_life.h"
#include "live/ingest/pubpoint_database.h"
#include "live/ingest/pubpoint_input_stream.h"
#include "live/ingest_path.h"
#include "live/pubpoint_media_path.h"
#include "manifest/ism.h"
#include "mp4/model/mp4_sample_time.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_views_fragment.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using trov::exception;

constexpr uint32_t fourcc_moof = 0x6d6f6f66;
constexpr uint32_t fourcc_traf = 0x74726166;
/// What an encoder's POST hands the ingest stream at a time.
constexpr std::size_t ingest_chunk = 8192;
/// Offsets of the decode time inside the payload of a tfdt and of a tfxd
/// (after the version and flags; a tfxd's user type comes first).
constexpr std::size_t tfdt_time_offset = 4;
constexpr std::size_t tfxd_time_offset = 16 + 4;

std::vector<uint8_t> read_file(std::string const& path)
{
  std::ifstream in(path, std::ios::binary);
  if(!in)
    throw exception(TROV_404, "Cannot open " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                              std::istreambuf_iterator<char>());
}

/// The processing context of one request, released with it.
struct generator_context_t
{
  generator_context_t() : context(*mp4_process_context_init(memory, nullptr)) {}
  ~generator_context_t() { mp4_process_context_exit(&context); }
  generator_context_t(generator_context_t const&) = delete;
  generator_context_t& operator=(generator_context_t const&) = delete;

  alignas(mp4_process_context_t) unsigned char memory[sizeof(mp4_process_context_t)];
  mp4_process_context_t& context;
};

// The body pushed to <isml>/Streams(<stream>) in one request, in pieces of
// an encoder's chunk size and the empty piece that ends the body.
void ingest_body(std::string const& isml, std::string const& stream,
                 std::vector<uint8_t> const& body)
{
  generator_context_t request;
  request.context.filename_ = isml.c_str();
  request.context.options_->file = "Streams(" + stream + ")";
  auto input = trov::create_pubpoint_input_stream(request.context);
  uint8_t const* const data = body.data();
  for(std::size_t at = 0; at < body.size(); at += ingest_chunk)
    input->insert(data + at, data + std::min(body.size(), at + ingest_chunk));
  input->insert(data + body.size(), data + body.size());
}

/// One `streams` row of the stream: one of its tracks.
struct generated_track_t
{
  uint32_t row_id_ = 0;
  uint32_t track_id_ = 0;
  uint32_t timescale_ = 0;
  /// The first stored time and the stored end, in timescale_ ticks.
  uint64_t begin_ = UINT64_MAX;
  uint64_t end_ = 0;
};

/// One `fragments` row of the stream.
struct generated_fragment_t
{
  uint32_t row_id_ = 0;
  uint64_t time_ = 0;
  uint64_t duration_ = 0;
  uint64_t offset_ = 0;
  uint32_t moof_size_ = 0;
  uint32_t mdat_size_ = 0;
};

std::map<uint32_t, generated_track_t> read_tracks(trov::db_t& db,
                                                  std::string const& name)
{
  std::map<uint32_t, generated_track_t> tracks; // by track id
  trov::db_statement_t select(db, "select id, track_id, timescale from streams where name=?");
  select << name;
  while(select.step())
  {
    int32_t id = 0;
    int32_t track_id = 0;
    int32_t timescale = 0;
    select >> id >> track_id >> timescale;
    if(timescale <= 0)
      throw exception(TROV_415, "Track " + std::to_string(track_id) + " has no timescale");
    generated_track_t& track = tracks[static_cast<uint32_t>(track_id)];
    track.row_id_ = static_cast<uint32_t>(id);
    track.track_id_ = static_cast<uint32_t>(track_id);
    track.timescale_ = static_cast<uint32_t>(timescale);
  }
  if(tracks.empty())
    throw exception(TROV_415, "The push stored no track for " + name);
  return tracks;
}

// The stored fragments in the order of their bytes in the media file; the
// tracks' first and last times on the way.
std::vector<generated_fragment_t>
read_fragments(trov::db_t& db, std::map<uint32_t, generated_track_t>& tracks)
{
  std::map<uint32_t, generated_track_t*> by_row;
  for(auto& entry : tracks)
    by_row[entry.second.row_id_] = &entry.second;
  std::vector<generated_fragment_t> fragments;
  trov::db_statement_t select(
    db, "select stream_id, time, duration, offset, moof_size, mdat_size "
        "from fragments order by offset asc");
  while(select.step())
  {
    int32_t row_id = 0;
    generated_fragment_t fragment;
    int32_t moof_size = 0;
    int32_t mdat_size = 0;
    select >> row_id >> fragment.time_ >> fragment.duration_ >> fragment.offset_ >>
      moof_size >> mdat_size;
    auto const track = by_row.find(static_cast<uint32_t>(row_id));
    if(track == by_row.end())
      continue; // another stream's
    fragment.row_id_ = static_cast<uint32_t>(row_id);
    fragment.moof_size_ = static_cast<uint32_t>(moof_size);
    fragment.mdat_size_ = static_cast<uint32_t>(mdat_size);
    track->second->begin_ = std::min(track->second->begin_, fragment.time_);
    track->second->end_ = std::max(track->second->end_, fragment.time_ + fragment.duration_);
    fragments.push_back(fragment);
  }
  if(fragments.empty())
    throw exception(TROV_415, "The push stored no fragment");
  return fragments;
}

// The tracks must span the same time: each copy of the pushed stream then
// follows the one before it in every track alike.
void check_equal_spans(std::map<uint32_t, generated_track_t> const& tracks)
{
  generated_track_t const& first = tracks.begin()->second;
  for(auto const& entry : tracks)
  {
    generated_track_t const& track = entry.second;
    if(track.end_ <= track.begin_)
      throw exception(TROV_415, "Track " + std::to_string(track.track_id_) + " is empty");
    trov::scaled_time_t const a{first.end_ - first.begin_, first.timescale_};
    trov::scaled_time_t const b{track.end_ - track.begin_, track.timescale_};
    if(trov::compare_scaled_time(a, b) != 0)
      throw exception(TROV_415, "Tracks " + std::to_string(first.track_id_) + " and " +
                                  std::to_string(track.track_id_) +
                                  " span different times: push a file whose tracks "
                                  "end together (or video alone)");
  }
}

// Moves a decode time field (64-bit for version 1, else 32-bit) on by
// `shift`.
void shift_time_field(uint8_t* field, uint8_t version, uint64_t shift)
{
  if(version == 1)
  {
    trov::memory_writer(field, 8).write_u64(trov::read_64(field) + shift);
    return;
  }
  uint64_t const moved = uint64_t(trov::read_32(field)) + shift;
  if(moved > UINT32_MAX)
    throw exception(TROV_415, "A 32-bit decode time cannot hold " + std::to_string(moved));
  trov::memory_writer(field, 4).write_u32(static_cast<uint32_t>(moved));
}

// The decode times (tfdt, tfxd) of every track fragment of the moof among
// the stored boxes [first, first + size) moved on by their track's shift.
void shift_decode_times(uint8_t* first, uint64_t size,
                        std::map<uint32_t, uint64_t> const& shifts)
{
  trov::box_reader const boxes(first, size);
  for(auto box : boxes)
  {
    if(box.type() != fourcc_moof)
      continue; // a prft before it
    trov::moof_i const moof(box);
    for(auto it = moof.traf_; it != moof.end(); ++it)
    {
      if((*it).type() != fourcc_traf)
        continue;
      trov::traf_i const traf(*it);
      auto const shift = shifts.find(trov::tfhd_i(*traf.tfhd_).get_track_id());
      if(shift == shifts.end())
        throw exception(TROV_415, "A fragment of an unknown track");
      // The views read; the field is written through the caller's bytes.
      auto const at = [first](trov::full_box_i const& view, std::size_t offset) {
        return first + (view.data_ - first) + offset;
      };
      if(traf.tfdt_ != traf.end())
      {
        trov::tfdt_i const tfdt(*traf.tfdt_);
        shift_time_field(at(tfdt, tfdt_time_offset), tfdt.get_version(), shift->second);
      }
      if(traf.tfxd_ != traf.end())
      {
        trov::tfxd_i const tfxd(*traf.tfxd_);
        shift_time_field(at(tfxd, tfxd_time_offset), tfxd.get_version(), shift->second);
      }
    }
  }
}

/// Where the copies go and what they are copied from.
struct generated_stream_t
{
  std::map<uint32_t, generated_track_t> tracks_;
  std::vector<generated_fragment_t> fragments_;
  std::vector<uint8_t> media_;
  std::string media_path_;
  uint64_t seconds_ = 0;
};

/// What the copies added, per `streams` row id.
struct added_t
{
  uint64_t fragments_ = 0;
  uint64_t offset_ = 0; // where the next copy goes in the media file
  std::map<uint32_t, uint64_t> ends_;
  std::map<uint32_t, uint64_t> last_durations_;
};

generated_track_t const& track_of(generated_stream_t const& stream, uint32_t row_id)
{
  for(auto const& entry : stream.tracks_)
    if(entry.second.row_id_ == row_id)
      return entry.second;
  throw exception(TROV_500, "A fragment without its stream row");
}

// Copy `copy` of the pushed stream: each fragment that ends within the
// asked-for length, its times moved on by `copy` spans of its track.
void append_copy(generated_stream_t const& stream, uint64_t copy, std::ofstream& out,
                 trov::db_statement_t& insert, added_t& added)
{
  std::map<uint32_t, uint64_t> shifts; // by track id
  for(auto const& entry : stream.tracks_)
    shifts[entry.first] = copy * (entry.second.end_ - entry.second.begin_);
  std::vector<uint8_t> bytes;
  for(generated_fragment_t const& fragment : stream.fragments_)
  {
    generated_track_t const& track = track_of(stream, fragment.row_id_);
    uint64_t const time = fragment.time_ + shifts.at(track.track_id_);
    if(time + fragment.duration_ > stream.seconds_ * track.timescale_)
      continue;
    uint64_t const size = uint64_t(fragment.moof_size_) + fragment.mdat_size_;
    if(fragment.offset_ > stream.media_.size() || size > stream.media_.size() - fragment.offset_)
      throw exception(TROV_415, "A stored fragment lies beyond its media file");
    auto const source = stream.media_.begin() + static_cast<std::ptrdiff_t>(fragment.offset_);
    bytes.assign(source, source + static_cast<std::ptrdiff_t>(size));
    shift_decode_times(bytes.data(), fragment.moof_size_, shifts);
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(size));
    insert << fragment.row_id_ << time << fragment.duration_ << added.offset_
           << fragment.moof_size_ << fragment.mdat_size_;
    insert.execute();
    added.offset_ += size;
    ++added.fragments_;
    uint64_t& end = added.ends_[fragment.row_id_];
    end = std::max(end, time + fragment.duration_);
    added.last_durations_[fragment.row_id_] = fragment.duration_;
  }
}

// The stream's rows moved on to their new ends, as storing the last
// fragment would have left them.
void update_stream_rows(trov::db_t& db, generated_stream_t const& stream,
                        added_t const& added)
{
  uint64_t const now = trov::get_current_time_us();
  trov::db_statement_t update(
    db, "update streams set duration=?, updated_at=?, expires_at=? where id=?");
  for(auto const& entry : stream.tracks_)
  {
    generated_track_t const& track = entry.second;
    auto const end = added.ends_.find(track.row_id_);
    if(end == added.ends_.end())
      continue;
    uint64_t const lasting =
      added.last_durations_.at(track.row_id_) * 1000000 / track.timescale_;
    update << end->second << now << static_cast<int64_t>(now + lasting) << track.row_id_;
    update.execute();
  }
}

// Appends the copies of the pushed stream until each track holds the
// asked-for length (a fragment that would end beyond it is left out), with
// their rows and the stream's new end, in one transaction. Returns the
// number of fragments added.
uint64_t add_copies(trov::db_t& db, generated_stream_t const& stream)
{
  std::ofstream out(stream.media_path_, std::ios::binary | std::ios::app);
  if(!out)
    throw exception(TROV_500, "Cannot append to " + stream.media_path_);
  added_t added;
  added.offset_ = stream.media_.size();

  trov::db_transaction_t transaction(db, trov::db_transaction_t::deferred);
  trov::db_statement_t insert(
    db, "insert into fragments (stream_id, time, duration, offset, moof_size, "
        "mdat_size) values(?,?,?,?,?,?)");
  generated_track_t const& first = stream.tracks_.begin()->second;
  uint64_t const limit = stream.seconds_ * first.timescale_;
  uint64_t const copies =
    limit > first.end_ ? (limit - first.begin_) / (first.end_ - first.begin_) : 0;
  for(uint64_t copy = 1; copy <= copies; ++copy)
    append_copy(stream, copy, out, insert, added);
  out.flush();
  if(!out)
    throw exception(TROV_500, "Writing " + stream.media_path_ + " failed");
  update_stream_rows(db, stream, added);
  transaction.commit();
  return added.fragments_;
}

// Where ingest put the stream's media file and database.
void locate_files(std::string const& isml, std::string const& name,
                  std::string& media_path, trov::url_t& database_url)
{
  std::vector<uint8_t> const text = read_file(isml);
  trov::ism_t ism(trov::create_url_from_path(isml));
  ism.open_from_memory(nullptr, reinterpret_cast<char const*>(text.data()),
                       reinterpret_cast<char const*>(text.data() + text.size()));
  if(ism.archive_segment_length != 0)
    throw exception(TROV_400, "Archive segments are not generated");
  database_url = ism.get_database_url();
  // The layout the ingest recorded in the database decides the folder.
  trov::db_t db(database_url, 0);
  trov::url_t media =
    trov::pubpoint_media_url(ism, trov::query_media_layout(db), name, 0);
  media.resolve(ism.url_);
  media_path = media.path_;
}

} // namespace

namespace trov_bench {

private_lock_dir_t::private_lock_dir_t()
{
  if(std::getenv("QUILLON_LOCK_DIR") != nullptr)
    return;
  char pattern[] = "/tmp/pubpoint-generator-XXXXXX";
  if(::mkdtemp(pattern) == nullptr)
    throw exception(TROV_500, "mkdtemp failed");
  path_ = pattern;
  ::setenv("QUILLON_LOCK_DIR", pattern, 1);
}

private_lock_dir_t::~private_lock_dir_t()
{
  if(path_.empty())
    return;
  ::unsetenv("QUILLON_LOCK_DIR");
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

generated_pubpoint_t generate_pubpoint(std::string const& source, std::string const& isml,
                                       std::string const& stream_id, uint64_t seconds)
{
  if(std::filesystem::exists(isml))
    throw exception(TROV_409, isml + " exists: the generator makes a new publishing point");
  std::string const manifest = std::filesystem::absolute(isml).string();
  std::string const name = trov::add_default_extension(stream_id);
  ingest_body(manifest, stream_id, read_file(source));

  generated_stream_t stream;
  stream.seconds_ = seconds;
  trov::url_t database_url;
  locate_files(manifest, name, stream.media_path_, database_url);
  std::unique_ptr<trov::db_t> db = trov::open_pubpoint_database(database_url);
  stream.tracks_ = read_tracks(*db, name);
  stream.fragments_ = read_fragments(*db, stream.tracks_);
  check_equal_spans(stream.tracks_);
  stream.media_ = read_file(stream.media_path_);
  uint64_t const added = add_copies(*db, stream);
  db.reset();

  generated_pubpoint_t result;
  result.tracks_ = stream.tracks_.size();
  result.fragments_ = stream.fragments_.size() + added;
  result.media_bytes_ = std::filesystem::file_size(stream.media_path_);
  return result;
}

} // namespace trov_bench
