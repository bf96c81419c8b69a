#ifndef QUILLON_MP4_MODEL_MP4_SAMPLE_TABLE_H
#define QUILLON_MP4_MODEL_MP4_SAMPLE_TABLE_H

// A track model with its samples: what the sample loaders hand to the
// writers, always through a shared pointer.

#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_track.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace trov {

struct sample_table_t
{
  sample_table_t(trak_t trak, fragment_samples_t fragment_samples);
  sample_table_t(sample_table_t&&) noexcept = default;
  sample_table_t& operator=(sample_table_t&&) noexcept = default;

  /// Rescales every message to the track's timescale and keeps, in order,
  /// those in `timespan` (end exclusive). `emsgs` is consumed in all cases.
  void add_emsgs(std::vector<emsg_t> emsgs, std::pair<uint64_t, uint64_t> const& timespan);

  /// At least one but not all unconsumed samples are sync samples.
  bool is_mixed_sync() const;

  /// "[" start ", " end ">" as ISO 8601 UTC times, or "[empty>".
  std::string to_string() const;

  trak_t trak_;
  fragment_samples_t fragment_samples_;
};

/// Some table of `tables` is mixed (see is_mixed_sync).
bool any_mixed_sync(std::vector<std::shared_ptr<sample_table_t>> const& tables);

/// "[" first "," second ">" in decimal, UINT64_MAX printed by name.
std::string timespan_to_string(std::pair<uint64_t, uint64_t> const& timespan);

/// Appends the samples of `src` (of track `src_trak`) to `dst`, run by run
/// of sample descriptions: each run's description and data reference are
/// merged into `dst_trak` and the run renumbered to the merged description.
void fragment_samples_append(fragment_samples_t& dst, trak_t& dst_trak,
                             fragment_samples_t& src, trak_t const& src_trak);

/// Keeps only the first sample of a fragment that has samples, stretched
/// over the whole fragment: a trick-play fragment of one picture.
void xfrm_trickmode(fragment_samples_t& fragment_samples);

} // namespace trov

#endif
