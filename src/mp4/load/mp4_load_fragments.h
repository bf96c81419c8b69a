#ifndef QUILLON_MP4_LOAD_MP4_LOAD_FRAGMENTS_H
#define QUILLON_MP4_LOAD_MP4_LOAD_FRAGMENTS_H

// The fragment path of loading one track of a scanned MP4: the file ranges
// that hold the track's movie fragments for a time span (through the mfra,
// else the first sidx, else everything after the movie box), and the
// samples, event messages, producer reference times and segment brands of
// those fragments. Media bytes are never read here; the samples point into
// the file.

#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_views_fragment.h"

#include <cstdint>
#include <utility>
#include <vector>

struct mp4_process_context_t;

namespace trov {

class mp4_scanner_t;

/// A file range that holds whole fragments; time_ is the tfra time of its
/// first fragment (media timescale) or UINT64_MAX when not known.
struct chunk_range_t
{
  uint64_t time_ = UINT64_MAX;
  uint64_t offset_ = 0;
  uint64_t size_ = 0;
};

/// The track's fragment defaults, from its trex and then each tfhd.
struct sample_defaults_t
{
  uint32_t duration_ = 0;
  uint32_t size_ = 0;
  uint32_t flags_ = 0;
  int32_t cto_ = 0;
};

/// The ranges that hold the fragments of `trak` that cover `timespan`
/// (media timescale, end exclusive, UINT64_MAX open).
std::vector<chunk_range_t> create_chunks(mp4_process_context_t& context,
                                         mp4_scanner_t const& scanner,
                                         moov_i const& moov, trak_t const& trak,
                                         std::pair<uint64_t, uint64_t> const& timespan);

/// Appends the samples of the fragments of `trak` in `timespan` to `out`,
/// with their event messages, producer reference times and first styp.
/// When `out` has no base media decode time, the first fragment that
/// yields samples gives it.
void load_fragment_samples(mp4_process_context_t& context,
                           mp4_scanner_t const& scanner, moov_i const& moov,
                           trak_t const& trak,
                           std::pair<uint64_t, uint64_t> const& timespan,
                           fragment_samples_t& out);

/// The base media decode time of a track fragment: tfdt, else tfxd, else
/// the running time (0 when unknown); never behind the running time.
uint64_t get_traf_decode_time(mp4_process_context_t& context, traf_i const& traf,
                              sample_t const& running);

} // namespace trov

#endif
