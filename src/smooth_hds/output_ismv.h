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
#include "manifest/request_front.h"
#include "manifest/track_spec.h"
#include "mp4/fragment_timeline.h"

#include <cstdint>
#include <string>

namespace trov {

/// The record of a fragment name [first, last) (parse_ismv_request,
/// get_ismv_noun): the track it selects, by name and bitrate
/// (QualityLevels(0) takes the name alone), its noun's code and its start
/// time. A malformed name is refused.
request_name_t read_ismv_request(ism_t const& ism, char const* first,
                                 char const* last);

/// The front of the fragment writer: the name read and the Smooth playout
/// switch.
inline constexpr request_front_t ismv_front =
  request_front_t(nullptr, read_select_check)
    .with_name_reader(read_ismv_request)
    .with_forbidden_text("Smooth Streaming playout is forbidden");

/// Writes the fragment that the name's record asks for, of its one track.
/// Runs after ismv_front (the dispatcher's row runs it). A fragment that
/// cannot be opened is answered with its Smooth code, without a body;
/// returns 0 otherwise.
trov_result output_ismv(mp4_process_context_t& context, ism_t& ism,
                        request_name_t const& name);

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

} // namespace trov

#endif
