#ifndef QUILLON_MP4_WRITE_MP4_WRITER_MOVIE_H
#define QUILLON_MP4_WRITE_MP4_WRITER_MOVIE_H

// Writers of the movie box (moov) and of the stand-alone boxes written next
// to it: protection system headers in Common Encryption and PIFF form, base
// location (bloc) and progressive download information (pdin); and the
// relocation of chunk offsets once the bytes before the media are known.

#include "mp4/model/mp4_movie.h"
#include "mp4/mp4_writer.h"

#include <cstdint>
#include <vector>

namespace trov {

/// The largest movie box a request may write: its bytes are made in memory
/// as a whole, and a day of 60 fps video with its audio needs under
/// 100 MiB.
constexpr uint64_t max_moov_size = uint64_t(256) << 20;

/// moov: mvhd (version 1 when a time passes 32 bits); with brand 'ccff'
/// ainf and a 'cfmd' meta; with brand 'piff' a PIFF pssh uuid box per
/// record, with 'iso6' a pssh box per record (PIFF ones first); every
/// track; mvex when there are trex records (mehd, version 1, unless the
/// fragment duration is unknown). moov_size fails with TROV_415 "movie box
/// too large" past max_moov_size.
uint64_t moov_size(ftyp_t const& mp4_writer, moov_t const& moov);
uint64_t moov_write(ftyp_t const& mp4_writer, moov_t const& moov,
                    memory_writer& writer);

/// A Common Encryption pssh: version 1 with the key IDs when there are
/// any, else version 0.
uint64_t dash_pssh_size(pssh_t const& pssh);
uint64_t dash_pssh_write(pssh_t const& pssh, memory_writer& writer);

/// Base location: both texts zero-padded to 256 bytes ("size <= 256"
/// otherwise), then the reserved bytes; always 1036 bytes.
uint64_t bloc_size(bloc_t const& bloc);
uint64_t bloc_write(bloc_t const& bloc, memory_writer& writer);

/// Progressive download information: pairs of rate and initial delay.
struct pdin_t
{
  struct entry_t
  {
    uint32_t rate_ = 0;
    uint32_t initial_delay_ = 0;
  };
  std::vector<entry_t> entries_;
};

uint64_t pdin_size(pdin_t const& pdin);
uint64_t pdin_write(pdin_t const& pdin, memory_writer& writer);

/// Adds `delta` to the chunk offsets of the chunks whose sample description
/// refers to a self-contained data reference; chunks in other files keep
/// their offsets.
void relocate_chunk_offsets(trak_t& trak, int32_t delta);

} // namespace trov

#endif
