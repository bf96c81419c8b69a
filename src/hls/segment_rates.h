#ifndef QUILLON_HLS_SEGMENT_RATES_H
#define QUILLON_HLS_SEGMENT_RATES_H

// The bit rates of the segments that a media playlist lists, for the
// BANDWIDTH (the peak segment bit rate, which players choose variants by)
// and AVERAGE-BANDWIDTH of a master playlist: the samples each segment
// carries, with what the segment format adds to them, over the segment's
// duration. Variable-rate media run far above their average in their
// busiest segments; a BANDWIDTH below those makes players pick a variant
// they cannot sustain.

#include "core/mp4_process_context.h"
#include "core/mp4_types.h"
#include "manifest/client_manifest.h"
#include "manifest/ism.h"
#include "manifest/smil_switch.h"
#include "mp4/cache/track_index_cache.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace trov {
namespace hls {

/// Bits per second.
struct segment_rates_t
{
  uint64_t peak_ = 0;
  uint64_t average_ = 0;
};

/// What one track puts into one segment.
using segment_load_t = span_load_t;

/// The bytes of a segment or of what a track puts into it: as many as
/// expected, and at most.
struct segment_size_t
{
  uint64_t expected_ = 0;
  uint64_t most_ = 0;
};

/// The segment formats whose overhead differs.
enum class segment_format_t { ts, packed_audio, fmp4 };

/// The bytes (expected, and at least the most) that a segment of `format`
/// spends on `load` of a track (handler `handler_type`, `codec` its first sample entry's code,
/// `config_bytes` the size of its decoder configuration, which a transport
/// stream repeats before every sync sample): transport-stream packets with
/// their PES headers, access-unit delimiters, ADTS headers, the stuffing
/// that ends each PES and the packets that bring the continuity counter
/// back to 0; ADTS headers of packed audio; movie-fragment headers.
segment_size_t segment_bytes(segment_format_t format, uint32_t handler_type, uint32_t codec,
                             uint64_t config_bytes, segment_load_t const& load);

/// The bytes a segment spends besides its tracks: program tables, and the
/// tables repeated every `psi_ticks` of its `duration_ticks` (0: once).
uint64_t segment_bytes_besides_tracks(segment_format_t format, uint64_t duration_ticks,
                                      uint64_t psi_ticks);

/// The peak of the segments' bit rates, the most bytes of each over its
/// `durations[i]` ticks of `timescale`, and their mean, the expected bytes
/// of all over the total duration; both rounded up. Zeros without
/// segments.
segment_rates_t get_segment_rates(std::vector<segment_size_t> const& sizes,
                                  std::vector<uint64_t> const& durations, uint32_t timescale);

/// Measures the playlists of one master playlist request.
class segment_meter_t
{
public:
  segment_meter_t(mp4_process_context_t& context, ism_t& ism, create_client_manifest& builder);

  /// The rates of the media playlist whose segments carry `tracks` (one
  /// playlist of the variant: the audio and video it muxes, or one
  /// rendition), or nothing when they cannot be measured: a source other
  /// than a stored MP4 file, a looped presentation, text segments. A live
  /// point's are measured from the sizes of its stored fragments.
  /// The work is bounded by the samples of the listed segments, each track
  /// loaded once per request, and what each track puts into the segments
  /// is kept in the process's cache beside its file's index: the next
  /// request for this version of the file loads no samples.
  optional<segment_rates_t> measure(std::vector<smil_switch_t const*> const& tracks);

  /// Segments as start and duration.
  using segments_t = std::vector<std::pair<uint64_t, uint64_t>>;

private:
  struct track_samples_t;
  std::shared_ptr<track_samples_t> load(smil_switch_t const& track, uint64_t begin,
                                        uint64_t end, uint32_t timescale);
  std::shared_ptr<std::vector<segment_load_t> const> track_loads(smil_switch_t const& track,
                                                                 segments_t const& segments,
                                                                 bool lead, uint32_t timescale);
  std::vector<segment_load_t> compute_loads(smil_switch_t const& track,
                                            segments_t const& segments, bool lead,
                                            uint32_t timescale);

  mp4_process_context_t& context_;
  ism_t& ism_;
  create_client_manifest& builder_;
  std::map<std::string, std::shared_ptr<track_samples_t>> loaded_;
};

} // namespace hls
} // namespace trov

#endif
