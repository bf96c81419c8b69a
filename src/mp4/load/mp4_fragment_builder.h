#ifndef QUILLON_MP4_LOAD_MP4_FRAGMENT_BUILDER_H
#define QUILLON_MP4_LOAD_MP4_FRAGMENT_BUILDER_H

// Media chunks: the moof that describes a run of samples of one track, the
// mdat payload that carries their bytes, and the boxes that travel with
// them (event messages, a segment index, producer reference times). Every
// output that sends movie fragments builds them here with create_chunk,
// may add to the moof, and serialises them with write_chunk. Sample bytes
// are moved from bucket chain to bucket chain, never copied.

#include "core/mp4_memory_writer.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_movie.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_records.h"
#include "mp4/mp4_records_event.h"
#include "mp4/mp4_writer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace trov {

/// Chunks of this many bytes or more fail to write (TROV_415): sizes and
/// offsets of a fragment are signed 32-bit values for many readers.
constexpr uint64_t max_chunk_size = 0x80000000ull;

/// One media chunk, moved from the builder to the writer.
struct chunk_t
{
  chunk_t();

  /// The segment type taken over from the samples; write_chunk does not
  /// write it (a caller that sends styp writes it before the chunk).
  std::shared_ptr<ftyp_t> styp_;
  std::vector<prft_t> prfts_;
  std::vector<emsg_t> emsgs_;
  /// Null when there is no segment index.
  std::shared_ptr<sidx_t> sidx_;
  moof_t moof_;
  /// The payload of the mdat.
  unique_buckets_ptr mdat_;
};

/// Builds the chunk of the samples of `trak`, which are consumed: one traf
/// per run of samples that share a sample description. The brands of
/// `mp4_writer` decide the optional parts: iso6 keeps the segment type,
/// reference times and event messages and makes self-contained trafs count
/// from the moof, ccff writes version-1 runs and trick-play bytes for video,
/// isml adds the Smooth Streaming fragment time. Event messages must be in
/// the track's timescale ("emsg.timescale_ ==
/// trak.mdia_.mdhd_.timescale_", TROV_500). Samples left in an external
/// file must lie at or after the first one and within 2^31 bytes of it, the
/// reach of a trun data offset (TROV_500 otherwise).
chunk_t create_chunk(ftyp_t const& mp4_writer, trak_t const& trak,
                     fragment_samples_t samples);

/// Writes one box of `size` bytes through `write` (called with a writer of
/// exactly that room) into a fresh block of `writer`'s chain.
template<typename Write>
void write_sized_box(bucket_writer& writer, uint64_t size, Write write)
{
  memory_writer out(writer.allocate(size), size);
  write(out);
}

/// Appends the chunk to `writer`: emsg*, sidx?, prft*, moof, mdat. The data
/// offsets of the self-contained runs are set here, counted from the moof.
/// Event messages before the first traf's decode time are dropped. A chunk
/// of max_chunk_size bytes or more fails with "Media fragment is too
/// large." (TROV_415) after its bytes were appended.
void write_chunk(chunk_t chunk, ftyp_t const& mp4_writer, bucket_writer& writer);

/// The movie of an initialisation segment for `trak`: movie timescale the
/// media timescale, next track id one past the track's, one trex, a mehd
/// when `fragment_duration` is not UINT64_MAX, track durations 0.
moov_t create_init_moov(trak_t const& trak, uint64_t fragment_duration);

/// ftyp (padded) and the moov of create_init_moov.
void write_init_segment(ftyp_t const& mp4_writer, bucket_writer& writer,
                        trak_t const& trak, uint64_t fragment_duration);

/// A complete file of one fragment: ftyp and moov (brand iso6, the samples'
/// total duration as the fragment duration) and the chunk of all samples.
unique_buckets_ptr write_single_fragment_mp4(trak_t const& trak,
                                             fragment_samples_t samples);

} // namespace trov

#endif
