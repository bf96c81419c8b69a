/*
 * Looks up entries of the in-memory F4M model by id or bitrate with a linear scan, and resolves
 * URLs against its base URL. The lookups return references into the model's vectors, so adding
 * entries to those vectors can invalidate them.
 */
#include "manifest/f4m_manifest.h"

#include "core/mp4_exception.h"

#include <algorithm>

namespace trov {
namespace f4m {

manifest_t::manifest_t(url_t const& base_url) : base_url_(base_url) {}

bootstrap_info_t const&
manifest_t::find_bootstrap_info(std::string const& id) const
{
  auto const found =
    std::find_if(bootstrap_infos_.begin(), bootstrap_infos_.end(),
                 [&](bootstrap_info_t const& info) { return info.id_ == id; });
  if(found == bootstrap_infos_.end())
    throw exception(TROV_404, "bootstrap id " + id + " not found");
  return *found;
}

media_t const& manifest_t::find_media_by_bitrate(int32_t bitrate) const
{
  auto const found =
    std::find_if(media_.begin(), media_.end(), [&](media_t const& media) {
      // Only an exact match counts: asking for 1200 does not find 1199.
      return media.bitrate_ == bitrate;
    });
  if(found == media_.end())
    throw exception(TROV_404, "Media for bitrate " + std::to_string(bitrate) +
                                " not found");
  return *found;
}

bool manifest_t::resolve_url(url_t& url) const
{
  return url.resolve(base_url_);
}

} // namespace f4m
} // namespace trov
