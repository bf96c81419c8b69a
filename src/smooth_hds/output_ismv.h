#ifndef QUILLON_SMOOTH_HDS_OUTPUT_ISMV_H
#define QUILLON_SMOOTH_HDS_OUTPUT_ISMV_H

// Smooth Streaming fragment requests:
// QualityLevels(<bitrate>)/<noun>(<track>=<time>).

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "core/mp4_types.h"
#include "core/mp4_uri.h"
#include "io/output_buckets.h"
#include "manifest/ism.h"
#include "mp4/fragment_timeline.h"

#include <array>
#include <cstdint>
#include <string>

namespace trov {

/// Writes one fragment of one track; [first, last) is the requested name.
/// Returns 0, or the Smooth fragment code when the fragment cannot be
/// opened (no body is written then; the reason is the context's result
/// text).
trov_result output_ismv(mp4_process_context_t& context, ism_t& ism,
                        char const* first, char const* last);

/// The stored moof and mdat of the fragment of `track_id` that starts at
/// `start_time`, found in the file's random-access index. Without an index
/// entry of exactly that time fails with TROV_404 "Fragment <time> not
/// available"; an entry that points at anything but a moof followed by an
/// mdat fails with TROV_500.
unique_buckets_ptr get_fragment_byterange(mp4_process_context_t& context,
                                          url_t const& url, uint32_t track_id,
                                          uint64_t start_time);

/// The Link header value that names the fragment after the first one of
/// `timeline` (a relative URL: <noun>(<track_name>=<time>)) with
/// rel="next"; empty when the timeline holds fewer than two fragments.
std::string make_next_link(fragment_timeline_t const& timeline, uint32_t noun,
                           std::string const& track_name);

/// The IV of one fragment of a protected track: `iv` with its upper 64 bits
/// XORed with the fragment's start time plus the first 8 bytes of the
/// track digest (big-endian), modulo 2^64.
uint128_t get_fragment_iv(uint128_t const& iv, uint64_t start_pts,
                          std::array<uint8_t, 32> const& digest);

} // namespace trov

#endif
