#ifndef QUILLON_PROGRESSIVE_MOV_STORED_LAYOUT_H
#define QUILLON_PROGRESSIVE_MOV_STORED_LAYOUT_H

// A stored file whose samples already lie interleaved keeps its own layout:
// the media data of the answer is the span of the file that holds the
// samples, sent as one range of the file (one sendfile where httpd may), and
// only the movie box is made. Nothing of the media is read, and no record
// per chunk or sample is built besides the movie's own tables.

#include "core/mp4_types.h"
#include "io/mp4_handler_io.h"
#include "mp4/model/mp4_movie.h"
#include "progressive/mov_interleave.h"

#include <cstdint>
#include <vector>

namespace trov {

/// The bytes [offset_, offset_ + size_) of the resource behind `handler_`.
struct mov_stored_span_t
{
  trov_handler_io_t* handler_ = nullptr;
  uint64_t offset_ = 0;
  uint64_t size_ = 0;
};

/// How far, read front to back, the decode time of a stored sample may lie
/// behind the latest one of another track before the file counts as not
/// interleaved: a player that reads it in order would wait that long for
/// the lagging track.
constexpr uint64_t mov_stored_max_lag_ms = 2000;

/// Bytes of the span that no sample holds (another track's, a box between
/// samples) that the answer may carry along: at most this many plus one in
/// mov_stored_max_unused_part of the span.
constexpr uint64_t mov_stored_max_unused = 65536;
constexpr uint64_t mov_stored_max_unused_part = 1024;

/// The span of the stored file that holds every sample of `tracks` when it
/// can be sent as stored, else nothing (the samples are then interleaved
/// afresh):
/// - every track's data are unread ranges of one resource, one handler for
///   all tracks, that select exactly the bytes at the samples' positions,
///   in decode order (no transform, no other file);
/// - each track's samples follow each other in the file, and no two
///   samples share bytes;
/// - read front to back, no sample's decode time lies more than
///   mov_stored_max_lag_ms behind the latest decode time before it;
/// - the bytes of the span that no sample holds stay within
///   mov_stored_max_unused and mov_stored_max_unused_part.
/// At least one sample must hold bytes.
optional<mov_stored_span_t> mov_stored_span(std::vector<mov_track_t> const& tracks);

/// Writes the sample tables of each track of `tracks` into its output track
/// in `moov` (mov_append_sample_tables): one chunk per run of samples of
/// one description that follow each other in the file, its offset the run's
/// position in `span` (a payload position). Each track's samples and data
/// are released once its tables are written.
void mov_keep_stored_layout(moov_t& moov, std::vector<mov_track_t>& tracks,
                            mov_stored_span_t const& span);

} // namespace trov

#endif
