#ifndef QUILLON_DASH_OUTPUT_SITEMAP_H
#define QUILLON_DASH_OUTPUT_SITEMAP_H

// Sitemaps of a presentation's URLs (.sitemap.xml).

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "manifest/ism.h"

namespace trov {

/// Writes the sitemap; [first, last) is the name before ".sitemap.xml".
/// Returns 0.
trov_result output_sitemap_xml(mp4_process_context_t& context, ism_t& ism,
                               char const* first, char const* last);

} // namespace trov

#endif
