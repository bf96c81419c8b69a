#ifndef QUILLON_REQUEST_OUTPUT_DISPATCH_H
#define QUILLON_REQUEST_OUTPUT_DISPATCH_H

// The output dispatcher: a request that names an output in its `file`
// option gets the server manifest of its URL loaded and the writer that the
// name selects.

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "core/mp4_uri.h"
#include "manifest/ism.h"

#include <string_view>

namespace trov {

/// Runs the writer that the `file` option names for a loaded server
/// manifest:
/// - an "events(<id>)/" prefix (any letter case) sets the manifest's
///   event_id and the rest of the name is served; a prefix without ")/"
///   throws TROV_PARSE_ERROR "Invalid event_id";
/// - "<name>.sitemap.xml", then the extensions of the writers (.ismc, .aac,
///   .ac3, .ec3, .bootstrap, .csm, .dash, .drmfaxs, .drmmeta, .f4m, .jpg,
///   .m3u8, .m4s, .mpd, .smptett, .ts, .ttml, .vtt), "Manifest" without
///   extension, "QualityLevels(" names, names holding "seg" and "-frag",
///   .ismv and .mp4 (both need the manifest option progressive_playout,
///   else TROV_403 "Progressive download is forbidden") and the commands of
///   a live publishing point (purge on POST, state, archive, settings,
///   statistics);
/// - anything else throws TROV_UNSUPPORTED_REQUEST_FOR_FILE with the `file`
///   text.
/// Before a writer other than the sitemap runs, the request's decryption
/// keys are installed (create_decrypt_cpix_provider), then the front of its
/// row (run_request: the response type, the tracks the name selects, the
/// playout switch of its delivery, the codes of its fragment failures) runs
/// once; the writer does only its own work. Returns the writer's
/// result code (always 0 for .m3u8, .ismv, .mp4, purge and statistics;
/// TROV_404 for settings). Requires a non-empty `file` option (TROV_500
/// "!options.file.empty()").
trov_result dispatch_output(mp4_process_context_t& context, ism_t& ism);

/// Whether the answer to the name `file` (a `file` option) may be kept, as
/// the row that answers it says: playlists and manifests may (.m3u8, .mpd,
/// .f4m, "Manifest"); no other answer, nor a name that no row answers.
/// What else decides (the request, its sources) is the answer cache's.
bool may_keep_answer_to(std::string_view file, bool live_point);

/// Loads the server manifest of `url` (a SMIL manifest, or a media file as
/// its only input) and runs dispatch_output. Requires the global context
/// (TROV_500 "context.global_context").
trov_result handle_output_streaming(mp4_process_context_t& context,
                                    url_t const& url);

} // namespace trov

#endif
