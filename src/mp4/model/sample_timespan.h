#ifndef QUILLON_MP4_MODEL_SAMPLE_TIMESPAN_H
#define QUILLON_MP4_MODEL_SAMPLE_TIMESPAN_H

// Which loaded samples serve a time span: the samples from the one whose
// presentation covers the span's start, widened back to a sync sample so
// that a decoder can start there, up to the span's end.

#include "core/mp4_process_context.h"
#include "mp4/model/mp4_sample_table.h"

#include <cstdint>
#include <utility>

namespace trov {

using const_sample_range_t =
  std::pair<fragment_samples_t::const_iterator, fragment_samples_t::const_iterator>;

/// The samples of [first, last) (decode order) that serve `timespan`: its
/// start is a presentation time (0: none), its end a decode time
/// (UINT64_MAX: none). The range begins at a sync sample (or at `first`)
/// and ends before one (or at `first`, or at `last`). `search_from` lets a
/// caller that measures many spans skip samples it knows to present before
/// the start; the widening back still reaches `first`.
const_sample_range_t find_samples_in_timespan(fragment_samples_t::const_iterator first,
                                              fragment_samples_t::const_iterator search_from,
                                              fragment_samples_t::const_iterator last,
                                              std::pair<uint64_t, uint64_t> const& timespan);

/// The unconsumed samples of `table` that serve `timespan` (see
/// find_samples_in_timespan); a range whose found start had to move back to
/// a sync sample, while the table does start with one, is logged
/// (log_missing_sync_sample).
std::pair<fragment_samples_t::iterator, fragment_samples_t::iterator> get_samples_in_timespan(
  mp4_process_context_t const& context, sample_table_t& table,
  std::pair<uint64_t, uint64_t> const& timespan);

/// At log level info or more, logs that `sample` (an unconsumed sample of
/// `table`) is not a sync sample, with its presentation time and how far
/// back and ahead the nearest sync samples lie.
void log_missing_sync_sample(mp4_process_context_t const& context,
                             sample_table_t const& table,
                             fragment_samples_t::const_iterator sample);

} // namespace trov

#endif
