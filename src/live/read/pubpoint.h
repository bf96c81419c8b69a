#ifndef QUILLON_LIVE_READ_PUBPOINT_H
#define QUILLON_LIVE_READ_PUBPOINT_H

// The read side of a publishing point: its stream rows with their stored
// moov boxes, and one open track of it (a stream name and track id) that
// the database backends and the event loading read fragments through.
// Readers open the database read-only and hold no transaction across media
// reads, so they never block ingest.

#include "core/mp4_process_context.h"
#include "core/mp4_uri.h"
#include "io/db.h"
#include "io/db_read_pool.h"
#include "live/pubpoint_media_path.h"
#include "live/stream_row.h"
#include "manifest/ism.h"
#include "mp4/model/mp4_track.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trov {

struct trak_i;

/// Every row of table `streams`, in table order, each with its stream's
/// stored moov box. A stream name without one: TROV_MISSING_MOOV.
std::vector<stream_row_t> load_streams(db_t& db);

/// Refuses a stream name read from a database that ingest could not have
/// written (a scheme, an absolute path, "..", anything but the ingest
/// grammar's components): TROV_415 naming it. Such a name never becomes a
/// URL.
void check_stored_stream_name(std::string const& name);

/// The trak of the row's track id in the row's moov bytes (which must
/// outlive the view). Bytes that are not a moov box, or an mdia without
/// exactly one hdlr, mdhd and minf: TROV_415 naming the stream; no such
/// trak: TROV_MISSING_TRAK "TrackBox:<id>".
trak_i get_stream_trak(stream_row_t const& row);

/// The track model of the row's trak (get_stream_trak).
trak_t get_stream_trak_model(stream_row_t const& row);

/// True when the row's track is timed metadata (handler 'meta').
bool is_meta_stream(stream_row_t const& row);

/// One open track of a publishing point.
struct pubpoint_t
{
  /// The request's context and server manifest; not owned.
  mp4_process_context_t* context_ = nullptr;
  ism_t* ism_ = nullptr;
  /// A copy of the track record's source URL; its path below the server
  /// manifest's folder (its last component for a URL elsewhere) is the
  /// stream name.
  url_t url_;
  /// Read-only connection to the publishing point's database, borrowed
  /// from the process's pool for as long as the track is open.
  db_lease_t db_;
  /// The stream's row as read at opening: its track name and bitrate
  /// select the fragments, the rest is a snapshot.
  stream_row_t stream_;
  /// Built from the stream's stored moov; its media timescale is the
  /// timescale of every time of this track.
  trak_t trak_;
  /// Where the point's media files lie.
  media_layout_t media_layout_ = media_layout_t::own_folder;
};

/// Opens the track `track_id` of the stream named by `url` (see
/// pubpoint_t::url_): the database of ism.get_database_url() read-only
/// (TROV_404 when it is missing), the stream's row (TROV_404 "Stream not
/// found (name=<name> track_id=<id>)") and its stored moov
/// (TROV_MISSING_MOOV; bytes that are not the track: TROV_415). The
/// pointer's deleter is pubpoint_close.
std::shared_ptr<pubpoint_t> pubpoint_open(mp4_process_context_t& context,
                                          ism_t& ism, url_t const& url,
                                          uint32_t track_id);

/// Destroys a pubpoint (null is allowed).
void pubpoint_close(pubpoint_t* pubpoint);

} // namespace trov

#endif
