#ifndef QUILLON_SUBTITLE_KEPT_TTML_DOCUMENT_H
#define QUILLON_SUBTITLE_KEPT_TTML_DOCUMENT_H

// The side-car TTML document of one manifest track, kept in the process's
// cache (mp4/cache/track_index_cache.h) under the identity of its source's
// version and the record: making it reads the whole track -- every sample
// of a video track for the CEA-608 captions in it, the whole of a subtitle
// file -- which would otherwise be paid per request.

#include "core/mp4_process_context.h"
#include "manifest/smil_switch.h"
#include "timed_text/ttml_util.h"

#include <functional>
#include <memory>

namespace trov {

/// The document of `record`: the kept one, else the one `make` makes, kept
/// when the source has an identity and the document carries no image (its
/// bytes lie in buckets, which are never shared between requests). A
/// failure of `make` propagates and nothing is kept.
std::shared_ptr<ttml_t const> load_kept_ttml_document(mp4_process_context_t& context,
                                                      smil_switch_t const& record,
                                                      std::function<ttml_t()> const& make);

} // namespace trov

#endif
