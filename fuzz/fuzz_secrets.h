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

/// `drm` as the point uses it: every pair of a key id with the first
/// content key given for that key id (a manifest stored before such
/// manifests were refused may give one key id several).
inline ism_drm_t as_used(ism_drm_t drm)
{
  for(ism_key_pair_t& pair : drm.keys)
  {
    if(!pair.first)
      continue;
    for(ism_key_pair_t const& first : drm.keys)
    {
      if(same(first.first, pair.first) && first.second)
      {
        pair.second = first.second;
        break;
      }
    }
  }
  return drm;
}

/// Whether some key id is given two different content keys.
inline bool has_key_id_with_two_keys(ism_drm_t const& drm)
{
  for(ism_key_pair_t const& pair : drm.keys)
    for(ism_key_pair_t const& other : drm.keys)
      if(pair.first && pair.second && other.second && same(pair.first, other.first) &&
         !same(pair.second, other.second))
        return true;
  return false;
}

} // namespace fuzz
} // namespace trov

#endif
