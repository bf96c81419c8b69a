#ifndef QUILLON_INPUT_MP4_SAMPLE_SOURCE_H
#define QUILLON_INPUT_MP4_SAMPLE_SOURCE_H

// Pulling the samples of one track one at a time, each with its own bytes,
// for consumers that never need a whole sample table: the fragment
// serializer, the sample transforms and the transcoding pipeline. A source
// is single-pass: samples come out once, in decode order, and their bytes
// move to whoever takes them.

#include "input/mp4_full_sample.h"
#include "io/output_buckets.h"
#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_sample_table.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_chunk_stream.h"

#include <cstdint>
#include <memory>
#include <vector>

struct mp4_process_context_t;

namespace trov {

/// The pull interface.
class sample_source_t
{
public:
  /// The track model whose sample entries the samples' description indexes
  /// refer to; valid while the source lives.
  virtual trak_t const& trak() const = 0;
  /// The decode time of the first sample (media timescale); UINT64_MAX when
  /// unknown.
  virtual uint64_t base_media_decode_time() const = 0;
  /// The next sample; absent at the end and on every call after it.
  virtual optional_full_sample_t next_sample() = 0;
  virtual ~sample_source_t();
};

using unique_sample_source_ptr = std::unique_ptr<sample_source_t>;

/// The samples of a fragment-sample list, in order. The media and
/// auxiliary chains must hold the samples' bytes back to back in sample
/// order (as the loaders produce them): the records' data offsets are not
/// used.
class fragment_samples_source_t : public sample_source_t
{
public:
  fragment_samples_source_t(trak_t trak, fragment_samples_t fragment_samples);

  trak_t const& trak() const override { return trak_; }
  uint64_t base_media_decode_time() const override;
  optional_full_sample_t next_sample() override;

private:
  trak_t trak_;
  fragment_samples_t fragment_samples_;
  std::size_t cursor_;
};

/// The samples of one track of a fragmented MP4 byte stream, read one
/// chunk (preamble and one fragment) at a time, so that memory stays about
/// one fragment however long the stream is.
class streaming_buckets_source_t : public sample_source_t
{
public:
  /// Fails like the chunk stream, the scanner and the loader on the first
  /// chunk, and with "buckets != nullptr" (TROV_500) for a stream without
  /// any chunk.
  streaming_buckets_source_t(mp4_process_context_t& context,
                             unique_buckets_ptr input, uint32_t track_id);

  /// The first chunk's track model.
  trak_t const& trak() const override { return trak_; }
  /// The base of the chunk that gave the first sample; UINT64_MAX when the
  /// stream holds no sample of the track.
  uint64_t base_media_decode_time() const override
  {
    return base_media_decode_time_;
  }
  /// Errors of a later chunk end the pull with that error.
  optional_full_sample_t next_sample() override;

private:
  // A source over the track's samples in one chunk, their composition
  // offsets shifted as in the chunk that gave the first sample.
  std::unique_ptr<fragment_samples_source_t> make_delegate(unique_buckets_ptr buckets);
  optional_full_sample_t pull_sample();

  mp4_process_context_t& context_;
  mp4_chunk_stream_t chunks_;
  uint32_t track_id_;
  // What the loader took off the stored composition offsets of the chunk
  // that gave the first sample; unknown until one did. Declared
  // before the delegate, which the constructor makes with it.
  optional<int64_t> cto_shift_;
  std::unique_ptr<fragment_samples_source_t> delegate_;
  trak_t trak_;
  uint64_t base_media_decode_time_;
  optional_full_sample_t lookahead_;
};

/// A source whose track has one self-contained data reference and merged
/// sample entries (see merge_sample_entries), its samples renumbered.
class dref_resolver_t : public sample_source_t
{
public:
  /// Fails with "input" (TROV_500) for a null input.
  explicit dref_resolver_t(unique_sample_source_ptr input);

  trak_t const& trak() const override { return trak_; }
  uint64_t base_media_decode_time() const override;
  /// A sample whose description index has no entry in the input's track
  /// fails with "... \"Invalid sample_description_index\"" (TROV_500).
  optional_full_sample_t next_sample() override;

private:
  unique_sample_source_ptr input_;
  trak_t trak_;
  std::vector<uint32_t> new_indexes_;
};

/// fragment_samples_source_t over `trak` and `fragment_samples`.
unique_sample_source_ptr create_fragment_samples_source(trak_t trak,
                                                        fragment_samples_t fragment_samples);

/// fragment_samples_source_t over a sample table's track and samples.
unique_sample_source_ptr create_fragment_samples_source_from_sample_table(
  sample_table_t sample_table);

/// streaming_buckets_source_t over `input` for `track_id`.
unique_sample_source_ptr create_streaming_buckets_source(mp4_process_context_t& context,
                                                         unique_buckets_ptr input,
                                                         uint32_t track_id);

/// dref_resolver_t over `input`.
unique_sample_source_ptr create_dref_resolver(unique_sample_source_ptr input);

} // namespace trov

#endif
