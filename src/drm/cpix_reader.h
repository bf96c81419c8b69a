#ifndef QUILLON_DRM_CPIX_READER_H
#define QUILLON_DRM_CPIX_READER_H

// Reads a content-protection (CPIX) document into its model. The reader
// checks what one element can check by itself: required and forbidden
// attributes, duplicates, sizes and the PSSH box. Relations between
// elements (keys that a DRM system or a usage rule names, periods that a
// filter names) are the evaluator's to check.

#include "drm/cpix.h"

struct buckets_t;
struct mp4_process_context_t;

namespace trov {
namespace cpix {

/// The document held in `buckets` (a file or an HTTP response). Every
/// failure is a trov::exception and no partial document is returned: the
/// XML reader's TROV_400 for malformed XML and for a root other than CPIX
/// in "urn:dashif:org:cpix"; TROV_500 for the checks of the elements; the
/// shared converters' own codes (UUIDs, scheme names, times, base64). The
/// context is only handed on to the XML reader (its log of skipped
/// elements) and to the readers of embedded documents.
cpix_t read_cpix(mp4_process_context_t& context, buckets_t const& buckets);

} // namespace cpix
} // namespace trov

#endif
