#ifndef QUILLON_MP4_LOAD_MOVIE_SAMPLE_BYTES_H
#define QUILLON_MP4_LOAD_MOVIE_SAMPLE_BYTES_H

// What the sample tables of a movie box claim of the file that holds it.
// Each sample of a self-contained track is a range of the file's bytes
// that no other sample shares: a chunk that runs past the end of the file,
// or tables that claim more bytes in all than the file has, are damage (a
// flipped bit, a file cut short) or hostile (one trak repeated many times
// would have every output repeat the media data once per copy). The scan of
// a file checks this once, so that every output over it, listings
// included, refuses such a file alike.

#include <cstdint>

namespace trov {

struct moov_i;
struct trak_i;

/// The bytes that the samples of `trak` in this file claim: those of the
/// chunks whose sample description names a self-contained data reference.
/// Fails with TROV_415 "Invalid stsz box: sample <n> runs past the end of
/// the file" when such a chunk's samples run past `filesize`, and "Invalid
/// stsc box" for chunk numbers out of order. The walk is by chunk; no
/// sample record is made.
uint64_t check_sample_extents(trak_i const& trak, uint64_t filesize);

/// The same for every track of the movie, and fails with TROV_415 "Invalid
/// stsz box: the tracks' samples claim more than the <n> bytes of the
/// file" when the tracks claim more bytes together than `filesize`.
void check_movie_samples(moov_i const& moov, uint64_t filesize);

} // namespace trov

#endif
