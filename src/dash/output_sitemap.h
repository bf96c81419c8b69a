#ifndef QUILLON_DASH_OUTPUT_SITEMAP_H
#define QUILLON_DASH_OUTPUT_SITEMAP_H

// Sitemaps of a presentation's URLs (.sitemap.xml): the manifest sitemap
// (the client manifests, each with its own sitemap) and the sitemap of one
// playout (every segment URL of that format). URLs are relative to the
// manifest's location.

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "dash/sitemap_model.h"
#include "manifest/client_manifest.h"
#include "manifest/ism.h"
#include "manifest/ism_enums.h"
#include "manifest/smil_switch.h"
#include "mp4/fragment_timeline.h"

#include <string>

namespace trov {

/// Writes the sitemap; [first, last) is the name before ".sitemap.xml":
/// empty for the manifest sitemap; "manifest" (any case) or a name ending
/// in .ismc, .f4m, .m3u8 or .mpd for that playout's sitemap; any other
/// name fails with TROV_404. A playout the manifest switches off is
/// refused with its forbidden code. Returns 0.
trov_result output_sitemap_xml(mp4_process_context_t& context, ism_t& ism,
                               char const* first, char const* last);

/// The client manifests of every playout the manifest does not switch off
/// (Smooth, MPEG-DASH, HLS, HDS), each followed by its sitemap.
sitemap_t create_manifest_sitemap(ism_t const& ism);

/// The segment URLs of the builder's tracks for one delivery (any other
/// than Smooth, HLS, HDS and MPEG-DASH fails with TROV_500). Smooth with look-ahead
/// leaves out the newest fragment of a running live presentation, which
/// is not served before its successor is stored.
sitemap_t output_sitemap(ism_t const& ism, create_client_manifest& source,
                         playout_format_t delivery);

/// The URLs of one track, its timeline in the playout's output timescale.
/// Runs of duration 0 are skipped.
void add_smooth_sitemap_urls(std::string const& presentation,
                             smil_switch_t const& track,
                             fragment_timeline_t const& timeline,
                             sitemap_t& sitemap);
void add_hls_sitemap_urls(std::string const& presentation,
                          smil_switch_t const& track,
                          fragment_timeline_t const& timeline,
                          sitemap_t& sitemap);
void add_dash_sitemap_urls(std::string const& presentation,
                           smil_switch_t const& track,
                           fragment_timeline_t const& timeline,
                           sitemap_t& sitemap,
                           mpd_segment_template_t segment_template);

} // namespace trov

#endif
