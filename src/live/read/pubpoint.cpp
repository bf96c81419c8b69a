#include "live/read/pubpoint.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "core/mp4_util.h"
#include "io/answer_sources.h"
#include "io/db_statement.h"
#include "live/ingest_path.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_views_fragment.h"
#include "mp4/mp4_views_movie.h"

#include <utility>

namespace trov {

namespace {

constexpr uint32_t stored_moov_type = make_fourcc("moov");

// Stored bytes that do not make the track ingest announced are the file's
// fault, not the server's: TROV_415 naming the stream. A missing track keeps
// its own code.
template <typename Read>
auto read_stored_track(stream_row_t const& row, Read&& read) -> decltype(read())
{
  try
  {
    return read();
  }
  catch(exception const& e)
  {
    if(e.get_result() == TROV_MISSING_TRAK)
      throw;
    throw exception(TROV_415, "Stream " + row.name_ + " track_id=" +
                                std::to_string(row.track_id_) +
                                ": invalid stored moov: " + e.what());
  }
}

// The stream name of a track URL: its path below the manifest's folder (a
// stream id may name a file in a folder of the publishing point), else its
// file name.
std::string stream_name_of(ism_t const& ism, url_t const& url)
{
  url_t track = url;
  track.resolve(ism.url_);
  std::string const folder = dirname(ism.url_.path_) + "/";
  bool const same_root = track.scheme_ == ism.url_.scheme_ &&
                         track.authority_ == ism.url_.authority_;
  if(same_root && track.path_.compare(0, folder.size(), folder) == 0)
  {
    std::string name = track.path_.substr(folder.size());
    if(is_safe_ingest_id(name))
      return name;
  }
  return basename(url.path_);
}

} // namespace

void check_stored_stream_name(std::string const& name)
{
  if(!is_safe_ingest_id(name))
    throw exception(TROV_415, "Invalid stream name in the publishing-point database: " + name);
}

std::vector<stream_row_t> load_streams(db_t& db)
{
  std::vector<stream_row_t> rows;
  db_statement_t select(db, stream_row_select);
  while(select.step())
  {
    stream_row_t row = read_stream_row(select);
    check_stored_stream_name(row.name_);
    row.moov_ = query_moov_box(db, row.name_);
    rows.push_back(std::move(row));
  }
  return rows;
}

trak_i get_stream_trak(stream_row_t const& row)
{
  return read_stored_track(row, [&row] {
    box_reader::box_t const box(row.moov_.data(), row.moov_.size(), stored_moov_type);
    trak_i trak = moov_i(box).find_trak(row.track_id_);
    // The track model needs exactly one hdlr, mdhd and minf: checked here,
    // while the failure can still name the stream.
    mdia_i const mdia(*trak.mdia_);
    (void)mdia;
    return trak;
  });
}

trak_t get_stream_trak_model(stream_row_t const& row)
{
  trak_i const trak = get_stream_trak(row);
  return read_stored_track(row, [&trak] { return trak_t(trak); });
}

bool is_meta_stream(stream_row_t const& row)
{
  return is_meta(get_stream_trak_model(row));
}

std::shared_ptr<pubpoint_t> pubpoint_open(mp4_process_context_t& context,
                                          ism_t& ism, url_t const& url,
                                          uint32_t track_id)
{
  // Read-only: a reader never takes a lock that ingest would wait for.
  // Kept connections spare every segment the opening of the file.
  db_lease_t db = db_read_pool().borrow(ism.get_database_url());
  note_database_read(context, *db);
  stream_row_t row = query_stream(*db, query_stream_id(*db, stream_name_of(ism, url), track_id));
  row.moov_ = query_moov_box(*db, row.name_);
  trak_t trak = get_stream_trak_model(row);
  media_layout_t const layout = query_media_layout(*db);
  return std::shared_ptr<pubpoint_t>(
    new pubpoint_t{&context, &ism, url, std::move(db), std::move(row), std::move(trak), layout},
    pubpoint_close);
}

void pubpoint_close(pubpoint_t* pubpoint)
{
  delete pubpoint;
}

} // namespace trov
