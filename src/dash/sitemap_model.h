#ifndef QUILLON_DASH_SITEMAP_MODEL_H
#define QUILLON_DASH_SITEMAP_MODEL_H

// A sitemap: the URLs of a presentation, or of one of its playouts, that a
// crawler or a cache fetches in advance, and its XML form.

#include "core/delivery.h"
#include "core/mp4_uri.h"
#include "io/bucket_writer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace trov {

/// The namespace of the urlset element.
constexpr char const* sitemap_namespace = "http://www.google.com/schemas/sitemap/0.84";

/// The most URLs one sitemap lists: the sitemaps protocol's limit for one
/// file. A long live archive lists far more fragments; past this many the
/// rest are left out, so that one request never builds an unbounded
/// document.
constexpr std::size_t max_sitemap_urls = 50000;

struct sitemap_t
{
  /// Relative to the manifest's location, in order; duplicates allowed.
  std::vector<url_t> urls_;
  /// The delivery of a playout sitemap; none for the manifest sitemap.
  playout_format_t delivery_ = playout_format_none;

  /// True once max_sitemap_urls are listed: adders stop there.
  bool full() const { return urls_.size() >= max_sitemap_urls; }

  /// Appends a copy of `url` (nothing once full).
  void add_url(url_t const& url);

  /// The document: XML declaration, the generator comment with
  /// `created_with`, the stylesheet instruction naming `stylesheet`, then
  /// the urlset with a comment naming the playout (none for the manifest
  /// sitemap) and one url/loc per URL, and a final line break.
  void write(bucket_writer& writer, std::string const& created_with,
             std::string const& stylesheet) const;
};

} // namespace trov

#endif
