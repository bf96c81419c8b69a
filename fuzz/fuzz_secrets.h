#ifndef QUILLON_FUZZ_FUZZ_SECRETS_H
#define QUILLON_FUZZ_FUZZ_SECRETS_H

// What the REST interface targets compare of a server manifest's DRM
// block: its secrets (content keys, IVs, DRM-system data) and the key ids
// they belong to.

#include "core/mp4_types.h"
#include "manifest/ism_drm.h"

#include <cstddef>

namespace trov {
namespace fuzz {

/// Both absent, or both present and equal.
inline bool same(optional<uint128_t> const& a, optional<uint128_t> const& b)
{
  return a ? b && *a == *b : !b;
}

/// The same key ids with the same secrets, in the same order.
inline bool same_secrets(ism_drm_t const& a, ism_drm_t const& b)
{
  if(a.keys.size() != b.keys.size() || a.groups.size() != b.groups.size())
    return false;
  for(std::size_t i = 0; i != a.keys.size(); ++i)
    if(!same(a.keys[i].first, b.keys[i].first) || !same(a.keys[i].second, b.keys[i].second))
      return false;
  for(auto const& [type, group] : a.groups)
  {
    auto const other = b.groups.find(type);
    if(other == b.groups.end() || !same(group.key_id, other->second.key_id) ||
       !same(group.content_key, other->second.content_key) ||
       !same(group.key_iv, other->second.key_iv) ||
       group.drm_specific_data != other->second.drm_specific_data)
      return false;
  }
  return true;
}

} // namespace fuzz
} // namespace trov

#endif
