#ifndef QUILLON_LIVE_INGEST_INGEST_HLS_INIT_H
#define QUILLON_LIVE_INGEST_INGEST_HLS_INIT_H

// The init segment of an HLS push with fragmented-MP4 segments, posted
// where no stream is named. An encoder writes its init segment (the
// playlist's EXT-X-MAP) beside its media playlist, so a playlist posted
// outside the stream's path (…/point.isml/master.m3u8, with segments to
// …/Streams(cam)/seg-0.m4s) sends it where no Streams() names a stream,
// while its segments, moofs without a moov, go to the stream. The init is
// kept in the point's database under a name of its own (a stream name
// never begins with '#'), and the first segment of a stream whose tracks
// are unknown takes its tracks from it: when the point holds exactly one
// such init, which one is plain. The stream that took it is noted, so that
// the playlist's end (naming its EXT-X-MAP) ends that stream.

#include "io/db.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov {

/// Whether an ingest path (the request's `file` option) names no stream
/// but a file an encoder may post its init segment to: a relative path of
/// safe components (as a stream id has), no '(' anywhere, its name ending
/// in ".mp4", ".m4i" or ".cmfi".
bool is_hls_init_path(std::string const& path);

/// The name the init segment posted at `path` is kept under in the
/// `boxes` table.
std::string hls_init_key(std::string const& path);

/// The names of the init segments the point keeps (each with a moov).
std::vector<std::string> stored_hls_inits(db_t& db);

/// The ftyp and moov kept under `key` (either empty when absent).
struct hls_init_boxes_t
{
  std::string ftyp;
  std::string moov;
};
hls_init_boxes_t read_hls_init(db_t& db, std::string const& key);

/// Notes that stream `stream_name` took its tracks from the init `key`.
void note_hls_init_taken(db_t& db, std::string const& stream_name,
                         std::string const& key);

/// The streams that took their tracks from the init `key`.
std::vector<std::string> streams_of_hls_init(db_t& db, std::string const& key);

/// Forgets the init `key` and the streams that took it: their push ended,
/// and a later push posts its own.
void forget_hls_init(db_t& db, std::string const& key);

} // namespace trov

#endif
