#ifndef QUILLON_LIVE_ADMIN_PUBPOINT_REFUSED_OPTIONS_H
#define QUILLON_LIVE_ADMIN_PUBPOINT_REFUSED_OPTIONS_H

// Options whose value names a file, a directory or a URL that the server
// reads or writes. Whoever pushes into or manages a publishing point over
// HTTP may not point the server at them: an ingest query may not name them,
// and a SMIL body sent to the REST interface may not change them.

#include "manifest/ism.h"

#include <string>

namespace trov {

/// True for the name of a path- or URL-valued option.
bool is_refused_pubpoint_option(std::string const& name);

/// Throws TROV_400 "Option <name> may not be set by an ingest request" for
/// the first request option pair of the context with a refused name.
void check_ingest_query(mp4_process_context_t const& context);

/// Throws TROV_400 "Option <name> may not be set by a publishing-point
/// request" when a refused option of `body` differs from `reference` (the
/// stored manifest for an update, a new one for a creation), so that a
/// manifest read with GET may be sent back unchanged.
void check_refused_options_unchanged(ism_t const& body,
                                     ism_t const& reference);

} // namespace trov

#endif
