#ifndef QUILLON_INPUT_FRAGMENT_STREAM_H
#define QUILLON_INPUT_FRAGMENT_STREAM_H

// Cutting the samples of one track, pulled from a sample source, into
// fragments of about a target duration that start on sync samples, and
// writing them as fragmented MP4 (an initialisation segment, then one
// moof/mdat chunk per fragment) while the source is read lazily.

#include "core/mp4_types.h"
#include "input/mp4_sample_source.h"
#include "input/mp4_sample_stream.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_writer.h"

#include <cstdint>
#include <memory>

namespace trov {

class fragment_stream_t
{
public:
  /// Stands on the source's first sample. A null source fails with
  /// "source", a target of 0 with "target_duration != frac64_t(0, 1)"
  /// (TROV_500); errors of the source pass through.
  fragment_stream_t(unique_sample_source_ptr source, frac64_t target_duration);

  fragment_stream_t(fragment_stream_t const&) = delete;
  fragment_stream_t& operator=(fragment_stream_t const&) = delete;

  /// The next fragment: samples from the current one up to the first grid
  /// point after it (the grid runs from the first decode time in steps of
  /// the target, points inside an earlier fragment skipped), extended up to
  /// the next sync sample, and never across a change of sample
  /// description. Empty, with the current decode time as its base, at the
  /// end of the source.
  fragment_samples_t next();

  /// The source's track model.
  trak_t const& trak() const { return stream_->trak(); }

private:
  // The grid point k steps after the first decode time, and a decode time,
  // both in units of 1 / (timescale * target denominator) seconds: exact,
  // and far from the limits of 128 bits (see the .cpp).
  unsigned __int128 scaled_boundary() const;
  unsigned __int128 scaled_time(uint64_t decode_time) const;
  // Moves the boundary to the first grid point after `decode_time`, unless
  // it already lies after it.
  void advance_boundary(uint64_t decode_time);

  std::unique_ptr<sample_stream_t> stream_;
  uint32_t timescale_;
  uint64_t first_decode_time_;
  // Grid steps from the first decode time to the next boundary.
  unsigned __int128 boundary_steps_;
  frac64_t target_duration_;
  unique_buckets_ptr data_;
  bucket_writer data_writer_;
  unique_buckets_ptr aux_data_;
  bucket_writer aux_writer_;
};

class fragment_serializer_t
{
public:
  /// A null source fails with "source", a target of 0 as the fragment
  /// stream does.
  fragment_serializer_t(unique_sample_source_ptr source, frac64_t target_duration);

  /// ftyp and moov (no mehd, durations 0, one trex); call once, first.
  unique_buckets_ptr get_init_segment();

  /// The next fragment's moof and mdat (default-base-is-moof); null when
  /// the source is exhausted.
  unique_buckets_ptr next_fragment();

private:
  // Hands over what the writer wrote since its reset.
  unique_buckets_ptr take_output();

  fragment_stream_t stream_;
  // The stream's track with one self-contained data reference: every
  // sample's bytes go into the fragment's mdat, wherever the source found
  // them.
  trak_t trak_;
  unique_buckets_ptr output_;
  bucket_writer writer_;
  ftyp_t ftyp_;
};

} // namespace trov

#endif
