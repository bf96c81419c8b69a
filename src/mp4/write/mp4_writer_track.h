#ifndef QUILLON_MP4_WRITE_MP4_WRITER_TRACK_H
#define QUILLON_MP4_WRITE_MP4_WRITER_TRACK_H

// Writers of a track (trak) and everything under it down to the media
// information: track header, references, edit list, media with its header,
// handler and extended language, media information with its media header,
// data information and sample table, and the track's user data.

#include "mp4/model/mp4_track.h"
#include "mp4/mp4_writer.h"

#include <cstdint>

namespace trov {

/// trak: tkhd (version 1 when a time passes 32 bits), tref when there are
/// references, edts with a version-1 elst when there are edits, mdia, and
/// udta when it holds a notice or (without brand 'f4v ') a kind.
uint64_t trak_size(ftyp_t const& mp4_writer, trak_t const& trak);
uint64_t trak_write(ftyp_t const& mp4_writer, trak_t const& trak,
                    memory_writer& writer);

} // namespace trov

#endif
