#ifndef QUILLON_CORE_MP4_PROGRESS_H
#define QUILLON_CORE_MP4_PROGRESS_H

// A one-line text progress bar for long passes over media, shown through
// the processing context's progress callback.

#include <cstdint>

struct mp4_process_context_t;

namespace trov {

/// Computes the percentage and rate of a pass and decides when to redraw.
/// Shows nothing unless the context's log level is exactly 3 (info) and it
/// has a progress callback, nor during the first second.
class progress_meter_t
{
public:
  /// A meter for a pass of `total` units (0 is taken as 1), started now.
  progress_meter_t(mp4_process_context_t& context, uint64_t total);

  /// The same, started at `start_time_us` (microseconds since 1970).
  progress_meter_t(mp4_process_context_t& context, uint64_t total,
                   uint64_t start_time_us);

  /// Sets the byte count from which a rate is shown (0: no rate).
  void set_bytes(uint64_t bytes);

  /// Redraws for `position` (same unit as the total) when the percentage
  /// changed or `force` is set; `force` is handed on to the callback.
  void update(uint64_t position, bool force);

  /// update() at the time `now_us` (microseconds since 1970).
  void update(uint64_t position, bool force, uint64_t now_us);

private:
  mp4_process_context_t& context_;
  uint64_t total_;
  uint64_t start_time_;
  int32_t last_percentage_;
  uint64_t bytes_;
};

} // namespace trov

#endif
