#ifndef QUILLON_INPUT_MP4_BACKEND_H
#define QUILLON_INPUT_MP4_BACKEND_H

// The two questions an output asks of a track's input, whatever its format:
// the samples of one fragment (by number or by start time), and the samples
// of a stretch of time. Each input format answers through its own backend;
// the factories here choose it by the track's source. A backend is made for
// one call and destroyed right after it.

#include "input/output_track.h"
#include "manifest/ism.h"
#include "manifest/smil_switch.h"
#include "mp4/load/fragment_boundaries.h"
#include "mp4/model/mp4_sample_table.h"

#include <cstdint>
#include <memory>

struct mp4_process_context_t;

namespace trov {

/// A track's fragments.
class fragment_backend
{
public:
  virtual ~fragment_backend() = default;

  /// The fragment at the 0-based `index`. May fill the output track's
  /// last-fragment flag, times, fragment index and timeline. A missing
  /// fragment fails with TROV_FRAGMENT_NOT_FOUND.
  virtual sample_table_t fragment_by_index(output_track_t& track,
                                           uint64_t index) = 0;

  /// The fragment that starts at `time`, given in the track's output
  /// timescale for the backend's output kind (get_output_timescale).
  virtual sample_table_t fragment_by_time(output_track_t& track,
                                          uint64_t time) = 0;
};

/// A track's samples over a time span.
class timespan_backend
{
public:
  virtual ~timespan_backend() = default;

  /// The samples within `timespan` (end exclusive, UINT64_MAX open), given
  /// in `timescale`.
  virtual sample_table_t samples_in_timespan(time_span_t timespan,
                                             uint32_t timescale) = 0;
};

/// The fragment backend of a track record: by the source's extension the
/// HLS (.m3u8), HDS (.f4m), subtitle-file or transport-stream (.ts)
/// backend, the publishing-point database for a
/// live server manifest without vod2live, else the MP4 backend. For the MP4
/// backend a track id of 0 is first resolved to the file's first track of
/// the record's handler type and written back into the record.
std::unique_ptr<fragment_backend> create_backend(mp4_process_context_t& context,
                                                 ism_t& ism,
                                                 smil_switch_t& smil_switch,
                                                 delivery_request_t delivery);

/// The timespan backend of a track record, chosen the same way.
std::unique_ptr<timespan_backend> create_timespan_backend(
  mp4_process_context_t& context, ism_t& ism, smil_switch_t& smil_switch,
  delivery_request_t delivery);

} // namespace trov

#endif
