#ifndef QUILLON_HLS_MASTER_PLAYLIST_H
#define QUILLON_HLS_MASTER_PLAYLIST_H

// The master playlist of a presentation: built as a playlist model from the
// presentation's variant sets (renditions, variants, I-frame variants,
// session keys and the playlist URIs) and printed as text.

#include "core/mp4_process_context.h"
#include "core/mp4_types.h"
#include "core/mp4_uri.h"
#include "drm/cpix.h"
#include "drm/cpix_evaluator.h"
#include "hls/segment_rates.h"
#include "input/m3u8_types.h"
#include "io/bucket_writer.h"
#include "manifest/ism.h"
#include "manifest/smil_switch.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov {
namespace hls {


/// The master playlist of `tracks` (the client-manifest builder's selected
/// tracks) with the keys of `cpix` when present, its URIs below `base_url`,
/// the variants' bandwidths measured by `meter` where it can (null: from
/// the nominal bitrates). Expression and key-evaluation errors pass
/// through.
master_playlist_t build_master_playlist(mp4_process_context_t const& context,
                                        ism_t const& ism,
                                        optional<cpix::cpix_t> const& cpix,
                                        std::vector<smil_switch_t> const& tracks,
                                        url_t const& base_url,
                                        segment_meter_t* meter = nullptr);

/// Prints `playlist` with the context's generator text; every session key
/// and every extra key line is printed once.
void write_master_playlist(mp4_process_context_t const& context,
                           bucket_writer& writer,
                           master_playlist_t const& playlist);

/// The master-playlist signalling of every key that protects one of
/// `tracks` over the whole presentation, per track and key period (the same
/// key may appear many times). A key that would encrypt a clear track
/// without its content key is refused here already (require_cek).
std::vector<hls_signaling_data_t>
get_session_keys(ism_t const& ism, cpix::cpix_evaluator_t const& evaluator,
                 std::vector<smil_switch_t> const& tracks);

/// The base of the playlist URIs: `base_url` with "events(<id>)/" for an
/// event, and the request's vbegin and vend as query arguments unless the
/// manifest suppresses query parameters.
url_t get_playlist_base_url(mp4_process_context_t const& context,
                            ism_t const& ism, url_t const& base_url);

/// `playlist_base` with name + "-" (when the name is not empty), `spec` and
/// ".m3u8" appended to its path.
url_t make_playlist_url(url_t const& playlist_base, std::string const& name,
                        std::string const& spec);

} // namespace hls
} // namespace trov

#endif
