#ifndef QUILLON_MP4_MODEL_XFRM_TIMESCALE_H
#define QUILLON_MP4_MODEL_XFRM_TIMESCALE_H

// Moving samples to another timescale without letting rounding errors add
// up: the converted durations add up to the converted span, so converted
// fragments still meet their neighbours, and no sample gets duration 0; and
// the appending of a table of another timescale.

#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_sample_table.h"

#include <cstdint>

namespace trov {

/// Converts in place, from the first unconsumed sample: the base media
/// decode time, event messages and producer reference times by floor; the
/// durations rounded to nearest with the error carried from sample to
/// sample (each at least 1, the last one fixed up so that the fragment ends
/// at its converted end unless the minimum of one tick makes it longer);
/// decode times rebuilt from the durations; composition offsets rounded to
/// nearest with their sign. The timescales must differ
/// ("src_timescale != dst_timescale"); a value that does not fit fails the
/// check "r <= std::numeric_limits<uint32_t>::max()". On failure the
/// fragment is left partly converted.
void xfrm_timescale(fragment_samples_t& fragment_samples, uint32_t src_timescale,
                    uint32_t dst_timescale);

/// The samples converted to `dst_timescale` (which must differ from the
/// track's), the positive media times of the edit list converted by floor
/// and the track's media timescale set. Outside metadata tracks the
/// converted end may lie at most one tick past the floor of the original
/// end.
void xfrm_timescale(sample_table_t& table, uint32_t dst_timescale);

/// Appends the samples of `other`, first converted to the timescale of
/// `table` when it has another one, as fragment_samples_append does.
void sample_table_append(sample_table_t& table, sample_table_t other);

} // namespace trov

#endif
