#ifndef QUILLON_INPUT_MP4_SAMPLE_STREAM_H
#define QUILLON_INPUT_MP4_SAMPLE_STREAM_H

// The cursor over a sample source: it stands one sample ahead, keeps the
// running decode time that samples do not carry, and turns the samples it
// passes back into the records and byte chains of a fragment-sample list.

#include "input/mp4_full_sample.h"
#include "input/mp4_sample_source.h"
#include "io/bucket_writer.h"
#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_sample_table.h"
#include "mp4/model/mp4_track.h"

#include <cstdint>

namespace trov {

class sample_stream_t
{
public:
  /// Reads the first sample. A null source fails with "source != nullptr"
  /// (TROV_500); errors of the source pass through.
  explicit sample_stream_t(unique_sample_source_ptr input);

  sample_stream_t(sample_stream_t const&) = delete;
  sample_stream_t& operator=(sample_stream_t const&) = delete;

  /// The source has no more samples; stays true.
  bool at_end() const { return !current_; }

  /// The sample the stream stands on. Fails with "!this->at_end()"
  /// (TROV_500) at the end.
  full_sample_t const& current_sample() const;

  /// The current sample, moved out; the stream then stands on the next
  /// one. Fails with "!this->at_end()" (TROV_500) at the end.
  full_sample_t bump_sample();

  /// Appends the current sample as a record to `samples` (decode time,
  /// offsets = the writers' running sizes before its bytes) and its bytes
  /// and auxiliary bytes to the writers, then advances. Fails with
  /// "!this->at_end()" at the end, and with "data_size <=
  /// std::numeric_limits<uint32_t>::max()" or "aux_data_size <=
  /// std::numeric_limits<uint32_t>::max()" for 2^32 bytes or more
  /// (TROV_500).
  void move_sample(fragment_samples_t::samples_t& samples, bucket_writer& data_writer,
                   bucket_writer& aux_writer);

  /// The remaining samples as a table over a copy of the track model; the
  /// offsets count from the start of the drained bytes and the base media
  /// decode time is the current decode time (the source's when no sample
  /// was taken before).
  sample_table_t move_all_samples();

  /// A copy of the source's track model.
  trak_t const& trak() const { return trak_; }
  /// The source's base media decode time.
  uint64_t start_decode_time() const { return start_decode_time_; }
  /// The decode time of the current sample.
  uint64_t decode_time() const { return decode_time_; }
  /// The first sample's composition offset; 0 when there was none.
  int32_t first_cto() const { return first_cto_; }
  /// The number of samples taken so far.
  uint64_t count() const { return count_; }

private:
  // Declared so that destruction frees the current sample, then the track
  // model, then the source.
  unique_sample_source_ptr source_;
  trak_t trak_;
  optional_full_sample_t current_;
  uint64_t start_decode_time_;
  uint64_t decode_time_;
  int32_t first_cto_;
  uint64_t count_;
};

} // namespace trov

#endif
