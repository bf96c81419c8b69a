#ifndef QUILLON_MP4_LOAD_VIDEO_PREP_RUNS_H
#define QUILLON_MP4_LOAD_VIDEO_PREP_RUNS_H

// The walk over a loaded video track that the AVC and HEVC preparations
// share: samples taken run by run of sample descriptions, each sample made
// contiguous once to read its NAL units while its bytes move (not copy)
// from the input chain to a new output chain, its description index found
// in a fresh description list. What happens to each NAL unit is the
// codec's.

#include "io/bucket_writer.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_sample_table.h"

#include <cstdint>
#include <memory>

struct mp4_process_context_t;

namespace trov {

/// The codec side of the walk.
class video_prep_codec_i
{
public:
  virtual ~video_prep_codec_i() = default;

  /// A run of samples described by `entry` starts.
  virtual void begin_run(video_sample_entry_t const& entry) = 0;

  /// Walks the NAL units of the sample's bytes [first, last): a unit that
  /// stays is moved from the front of `input` to `output`, one that goes is
  /// dropped from `input`. May change the sample's sync flag.
  virtual void prep_sample(sample_t& sample, uint8_t const* first,
                           uint8_t const* last, buckets_t* input,
                           bucket_writer& output) = 0;

  /// The entry that the sample just walked is described by.
  virtual std::shared_ptr<sample_entry_t> const& sample_entry() = 0;

  /// The sample just walked got its description index; from now on the
  /// codec's current entry may be shared with the output's list.
  virtual void end_sample(sample_t& sample) = 0;

  /// Logs what was done, once all samples were walked.
  virtual void log_summary(mp4_process_context_t& context) const = 0;

  /// Whether units were removed or shortened, so that sub-sample lists no
  /// longer match the bytes.
  virtual bool layout_changed() const = 0;
};

/// The code a run is written with: `wanted` (the options' video code) when
/// it is one of the codec's two, `out_of_band` (parameter sets in the
/// entry) or `in_band` (in the samples); else the input's own code.
uint32_t get_prep_target_fourcc(uint32_t wanted, uint32_t out_of_band,
                                uint32_t in_band, uint32_t input);

/// The hash by which the parameter sets seen are told apart: FNV-1a of the
/// unit's bytes [first, last).
uint32_t hash_nal_unit(uint8_t const* first, uint8_t const* last);

/// Writes `value` big-endian in `size` bytes (1 to 4) at the end of
/// `output`; a value that does not fit fails with TROV_415.
void write_nal_unit_length(bucket_writer& output, uint32_t size,
                           uint64_t value);

/// Walks every sample of `input` through `codec` and returns the track with
/// the new samples, their new chain, an empty auxiliary chain and the
/// descriptions the codec handed out. `input` is consumed.
sample_table_t prep_video_runs(mp4_process_context_t& context,
                               sample_table_t input,
                               video_prep_codec_i& codec);

} // namespace trov

#endif
