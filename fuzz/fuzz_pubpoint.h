#ifndef QUILLON_FUZZ_FUZZ_PUBPOINT_H
#define QUILLON_FUZZ_FUZZ_PUBPOINT_H

// What the ingest targets share: the processing context of one push into a
// publishing point in a scratch folder, and the check that what ingest
// stored reads back: every fragment row points at a moof and its mdat inside
// the media file, and every announced track reads through the live reader
// (or fails with trov::exception).

#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_options.h"
#include "core/mp4_read.h"
#include "core/mp4_uri.h"
#include "input/mp4_backend.h"
#include "input/output_track.h"
#include "io/post_handler.h"
#include "io/db.h"
#include "io/db_statement.h"
#include "io/process_context_life.h"
#include "live/ingest/pubpoint_ingest.h"
#include "live/pubpoint_media_path.h"
#include "live/read/pubpoint_reader.h"
#include "manifest/ism.h"
#include "manifest/track_description.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace trov {
namespace fuzz {

/// The processing context of one request against the server manifest
/// `isml` for the ingest path `file`, logging nothing.
struct ingest_context_t
{
  ingest_context_t(std::string const& isml, std::string const& file,
                   url_args_t const& args = {})
    : isml_(isml), context_(*mp4_process_context_init(&memory_, nullptr))
  {
    context_.filename_ = isml_.c_str();
    context_.options_->file = file;
    context_.options_->args = args;
    context_.log_level_ = log_level_error;
    context_.log_error_callback_ = [](void*, int, char const*) {};
  }
  ~ingest_context_t() { mp4_process_context_exit(&context_); }
  ingest_context_t(ingest_context_t const&) = delete;
  ingest_context_t& operator=(ingest_context_t const&) = delete;

  std::string isml_;
  alignas(mp4_process_context_t) unsigned char memory_[sizeof(mp4_process_context_t)];
  mp4_process_context_t& context_;
};

/// Feeds `body` to an ingest stream the web-server glue made (null: its
/// creation failed, the answer in the context) in chunks of `chunk` bytes
/// and the empty chunk that ends it, then frees the stream; a server
/// failure (5xx) of the creation or of any chunk aborts.
inline void push_to_stream(mp4_process_context_t& context, post_handler_t* handler,
                           uint8_t const* body, std::size_t size, std::size_t chunk)
{
  if(handler == nullptr)
  {
    if(trov_result_to_http_status(context.result_) >= 500)
      std::abort();
    return;
  }
  char error[256];
  for(std::size_t at = 0;; at += chunk)
  {
    std::size_t const begin = std::min(at, size);
    std::size_t const end = std::min(size, at + chunk);
    int32_t const status =
      post_handler_insert(handler, body + begin, body + end, error, sizeof error);
    if(status >= 500)
      std::abort();
    if(status != 200 || begin == end)
      break;
  }
  post_handler_free(handler);
}

/// push_to_stream into an ingest stream made by `pubpoint_mpegts_stream_init`
/// (`playlist` as it takes it).
inline void push_mpegts_stream(mp4_process_context_t& context, int playlist,
                               uint8_t const* body, std::size_t size, std::size_t chunk)
{
  push_to_stream(context, pubpoint_mpegts_stream_init(&context, playlist), body, size, chunk);
}

inline bool file_exists(std::string const& path)
{
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0;
}

inline std::vector<uint8_t> read_file_bytes(std::string const& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                              std::istreambuf_iterator<char>());
}

/// The size of the box at `at` in `bytes` when it is of `type` and fits.
inline uint64_t box_at(std::vector<uint8_t> const& bytes, uint64_t at, uint32_t type)
{
  if(at > bytes.size() || bytes.size() - at < 8 || read_32(bytes.data() + at + 4) != type)
    return 0;
  uint64_t size = read_32(bytes.data() + at);
  if(size == 1)
  {
    if(bytes.size() - at < 16)
      return 0;
    size = read_64(bytes.data() + at + 8);
  }
  return size <= bytes.size() - at ? size : 0;
}

/// The size of what a fragment row's moof part holds at `at`: the prft
/// boxes stored before the moof, and the moof; 0 when no moof follows them.
inline uint64_t moof_part_at(std::vector<uint8_t> const& bytes, uint64_t at)
{
  uint64_t size = 0;
  while(uint64_t const prft = box_at(bytes, at + size, make_fourcc("prft")))
    size += prft;
  uint64_t const moof = box_at(bytes, at + size, make_fourcc("moof"));
  return moof == 0 ? 0 : size + moof;
}

/// The first stored fragment time of each track id.
using first_times_t = std::map<uint32_t, uint64_t>;

/// Every fragment row of the database names a moof (after the prft boxes
/// kept with it) of its moof_size and an mdat of its mdat_size behind it,
/// inside the media file of the stream (and archive segment).
inline first_times_t check_fragment_rows(ism_t const& ism)
{
  db_t db(ism.get_database_url(), 0);
  media_layout_t const layout = query_media_layout(db);
  db_statement_t select(db, "select s.name, s.track_id, s.timescale, f.time, f.offset, "
                            "f.moof_size, f.mdat_size from fragments f join streams s "
                            "on s.id = f.stream_id");
  first_times_t first_times;
  std::string loaded_file;
  std::vector<uint8_t> media;
  while(select.step())
  {
    std::string name;
    int64_t track_id = 0;
    int64_t timescale = 0;
    uint64_t time = 0;
    uint64_t offset = 0;
    int64_t moof_size = 0;
    int64_t mdat_size = 0;
    select >> name >> track_id >> timescale >> time >> offset >> moof_size >> mdat_size;
    // With archive segments each fragment lies in the file of its segment.
    uint64_t const length = uint64_t(ism.archive_segment_length) * uint64_t(timescale);
    uint32_t const segment = length == 0 ? 0 : uint32_t(time / length);
    std::string const file = pubpoint_media_url(ism, layout, name, segment).path_;
    if(file != loaded_file)
    {
      media = read_file_bytes(file);
      loaded_file = file;
    }
    if(moof_size <= 0 || moof_part_at(media, offset) != uint64_t(moof_size))
      std::abort();
    if(mdat_size != 0 &&
       box_at(media, offset + uint64_t(moof_size), make_fourcc("mdat")) != uint64_t(mdat_size))
      std::abort();
    auto const at = first_times.emplace(uint32_t(track_id), time).first;
    at->second = std::min(at->second, time);
  }
  return first_times;
}

/// Reads every track of the server manifest as a player's requests would:
/// its first stored fragment by time and its whole stored time; only
/// trov::exception may leave.
inline void read_back_tracks(ism_t& ism, first_times_t const& first_times)
{
  static bool const registered = [] {
    register_pubpoint_reader();
    return true;
  }();
  (void)registered;
  ingest_context_t reader(ism.url_.path_, "");
  for(smil_switch_t& record : ism.tracks_)
  {
    auto const first = first_times.find(record.trak_.tkhd_.track_id_);
    guarded([&] {
      if(first == first_times.end())
        return;
      output_track_t track(playout_format_mpd, record);
      std::unique_ptr<fragment_backend> backend =
        create_backend(reader.context_, ism, record, playout_format_mpd);
      uint32_t const media_timescale = record.trak_.mdia_.mdhd_.timescale_;
      uint32_t const timescale = get_output_timescale(record.trak_, playout_format_mpd);
      if(media_timescale != 0)
        (void)backend->fragment_by_time(
          track, first->second / media_timescale * timescale +
                 first->second % media_timescale * timescale / media_timescale);
    });
    guarded([&] {
      std::unique_ptr<timespan_backend> backend =
        create_timespan_backend(reader.context_, ism, record, playout_format_mpd);
      (void)backend->samples_in_timespan(time_span_t(0, UINT64_MAX), 1000);
    });
  }
}

/// What the publishing point `isml` holds after the pushes: its manifest
/// (it must read back when ingest wrote it), its fragment rows and its
/// tracks.
inline void check_pubpoint(std::string const& isml)
{
  if(!file_exists(isml))
    return;
  ism_t ism{url_t("file://" + isml)};
  std::vector<uint8_t> const text = read_file_bytes(isml);
  try
  {
    ism.open_from_memory(nullptr, reinterpret_cast<char const*>(text.data()),
                         reinterpret_cast<char const*>(text.data() + text.size()));
  }
  catch(trov::exception const&)
  {
    // What ingest wrote must read back.
    std::abort();
  }
  first_times_t first_times;
  if(file_exists(ism.get_database_url().path_))
    first_times = check_fragment_rows(ism);
  read_back_tracks(ism, first_times);
}

} // namespace fuzz
} // namespace trov

#endif
