// The content-protection documents of a server manifest that names no CPIX
// URL. The first source that creates a (system id, key id) pair wins: the
// manifest's PSSH list before the DRM groups, earlier DRM types before
// later ones.

#include "drm/cpix_ism.h"

#include "core/mp4_exception.h"
#include "drm/cpix_drm.h"
#include "drm/cpix_evaluator.h"
#include "drm/cpix_internal.h"
#include "drm/cpix_util.h"
#include "manifest/ism_enums.h"
#include "manifest/playout_switch.h"
#include "mp4/entry/mp4_protection.h"

#include <algorithm>

namespace trov {
namespace cpix {

namespace {

using drm_group_t = std::pair<drm_type_t const, ism_drm_group_t>;

// Key ids of protected input count only when the manifest does not say
// itself how to decrypt that input.
bool input_keys_from_tracks(ism_t const& ism)
{
  return ism.drm_.keys.empty() && ism.decrypt_cpix.empty();
}

bool has_key(content_keys_t const& keys, uint128_t const& kid)
{
  return std::any_of(keys.begin(), keys.end(), [&](content_key_t const& key) {
    return key.kid_ == kid;
  });
}

content_key_t const* find_key(content_keys_t const& keys, uint128_t const& kid)
{
  auto const key = std::find_if(
    keys.begin(), keys.end(),
    [&](content_key_t const& candidate) { return candidate.kid_ == kid; });
  return key == keys.end() ? nullptr : &*key;
}

bool has_system(std::vector<drm_system_t> const& systems,
                uint128_t const& system_id, uint128_t const& kid)
{
  return std::any_of(systems.begin(), systems.end(),
                     [&](drm_system_t const& system) {
                       return system.system_id_ == system_id &&
                              system.kid_ == kid;
                     });
}

// Calls `f` with the settings of each DRM group that serves the playout
// format and whose key id is `kid`, in ascending order of DRM type.
template <typename F>
void for_each_group_of_kid(ism_t const& ism, playout_format_t playout_format,
                           uint128_t const& kid, F&& f)
{
  for(drm_group_t const& group : ism.drm_.groups)
  {
    if(!detail::drm_type_in_playout(ism, playout_format, group.first))
      continue;
    optional<uint128_t> const group_kid =
      detail::resolve_drm_kid(ism, group.first);
    if(group_kid && *group_kid == kid)
      f(group.second);
  }
}

// The scheme of the first protected input track of key id `kid` with a
// Common Encryption scheme.
optional<uint32_t> input_scheme_of(ism_t const& ism, uint128_t const& kid)
{
  if(!input_keys_from_tracks(ism))
    return optional<uint32_t>();
  for(smil_switch_t const& track : ism.tracks_)
  {
    optional<sinf_t> const sinf = get_opt_sinf(track.trak_);
    if(sinf && get_default_kid(*sinf) == kid &&
       is_cenc_scheme(sinf->schm_.scheme_type_))
    {
      return sinf->schm_.scheme_type_;
    }
  }
  return optional<uint32_t>();
}

void append_key(content_keys_t& keys, ism_t const& ism,
                playout_format_t playout_format, uint128_t const& kid)
{
  if(!has_key(keys, kid))
    keys.push_back(detail::resolve_content_key(ism, playout_format, kid));
}

void append_system(std::vector<drm_system_t>& systems, ism_t const& ism,
                   playout_format_t playout_format, content_key_t const& key,
                   uint128_t const& system_id, optional<pssh_t> const& pssh)
{
  if(!has_system(systems, system_id, key.kid_))
  {
    systems.push_back(
      detail::create_drm_system(ism, playout_format, key, system_id, pssh));
  }
}

// The systems of the manifest's PSSH list: each for the keys it lists, or
// for every key when it lists none.
void add_manifest_pssh_systems(std::vector<drm_system_t>& systems,
                               ism_t const& ism, playout_format_t playout_format,
                               content_keys_t const& keys)
{
  for(pssh_t const& pssh : ism.drm_.pssh)
  {
    if(!detail::system_id_in_playout(ism, playout_format, pssh.system_id_))
      continue;
    if(pssh.kids_.empty())
    {
      for(content_key_t const& key : keys)
        append_system(systems, ism, playout_format, key, pssh.system_id_, pssh);
      continue;
    }
    for(uint128_t const& kid : pssh.kids_)
    {
      if(content_key_t const* key = find_key(keys, kid))
        append_system(systems, ism, playout_format, *key, pssh.system_id_,
                      pssh);
    }
  }
}

// The systems each configured DRM type stands for in the playout format.
void add_drm_group_systems(std::vector<drm_system_t>& systems,
                           ism_t const& ism, playout_format_t playout_format,
                           content_keys_t const& keys)
{
  for(drm_group_t const& group : ism.drm_.groups)
  {
    drm_type_t const drm_type = group.first;
    ism_drm_group_t const& settings = group.second;
    // Resolved for every type, serving or not: a key-id conflict anywhere
    // in the manifest fails every request.
    optional<uint128_t> const kid = detail::resolve_drm_kid(ism, drm_type);
    for(uint128_t const& system_id :
        detail::system_ids_for_drm_type(ism, playout_format, drm_type))
    {
      auto const add = [&](content_key_t const& key) {
        // The PSSH is made only for a pair that is still missing.
        if(!has_system(systems, system_id, key.kid_))
        {
          systems.push_back(detail::create_drm_system(
            ism, playout_format, key, system_id,
            detail::create_drm_pssh(key, drm_type, settings)));
        }
      };
      if(kid)
      {
        if(content_key_t const* key = find_key(keys, *kid))
          add(*key);
      }
      else
      {
        for(content_key_t const& key : keys)
          add(key);
      }
    }
  }
}

// A format whose playout option is "false", or that has no DRM system and
// is not "clear", refuses requests once the manifest configures DRM.
void check_playout_allowed(ism_t const& ism, playout_format_t playout_format,
                           std::vector<drm_system_t> const& systems)
{
  playout_switch_t const* const rule = find_playout_switch(playout_format);
  if(ism.drm_.groups.empty() || rule == nullptr)
    return;
  check_playout(ism, playout_format);
  if(systems.empty() && ism.*rule->option_ != playout_type_clear)
    throw exception(rule->forbidden_, nullptr);
}

} // namespace

namespace detail {

optional<uint128_t> resolve_drm_kid(ism_t const& ism, drm_type_t drm_type)
{
  auto const own = ism.drm_.groups.find(drm_type);
  if(own == ism.drm_.groups.end())
    return optional<uint128_t>();
  ism_drm_group_t const& settings = own->second;
  if(settings.key_id)
    return settings.key_id;
  if(!settings.content_key)
    return optional<uint128_t>();

  // Borrow the key id of the DRM types that use the same CEK.
  optional<uint128_t> kid;
  for(drm_group_t const& group : ism.drm_.groups)
  {
    ism_drm_group_t const& other = group.second;
    if(!other.key_id || !same_kid(other.content_key, settings.content_key))
      continue;
    if(kid && *kid != *other.key_id)
    {
      throw exception(TROV_500,
                      "Conflicting KIDs found while trying to resolve CEK");
    }
    kid = other.key_id;
  }
  return kid ? kid : optional<uint128_t>(uint128_t());
}

optional<optional<uint128_t>> resolve_iv_for_playout(ism_t const& ism,
                                                     playout_format_t playout_format,
                                                     uint128_t const& kid)
{
  optional<optional<uint128_t>> result;
  for_each_group_of_kid(
    ism, playout_format, kid, [&](ism_drm_group_t const& settings) {
      optional<uint128_t> const& iv = settings.key_iv;
      if(!result)
        result = iv;
      else if(!*result)
        *result = iv;
      else if(iv && **result != *iv)
      {
        throw exception(TROV_500, "Conflicting IVs for KID " +
                                    uint128_to_uuid(kid) +
                                    " in playout format " +
                                    playout_format_name(playout_format));
      }
    });
  return result;
}

optional<uint128_t> resolve_iv(ism_t const& ism,
                               playout_format_t playout_format,
                               uint128_t const& kid)
{
  if(playout_format != playout_format_none)
  {
    optional<optional<uint128_t>> const iv =
      resolve_iv_for_playout(ism, playout_format, kid);
    return iv ? *iv : optional<uint128_t>();
  }

  // Format 0 serves every format: they must all agree.
  optional<optional<uint128_t>> kept;
  for(playout_format_t format : all_playout_formats)
  {
    optional<optional<uint128_t>> const iv =
      resolve_iv_for_playout(ism, format, kid);
    if(!iv)
      continue;
    if(!kept)
      kept = iv;
    else if(!same_kid(*kept, *iv))
    {
      throw exception(TROV_500,
                      "Conflicting IV settings between playout formats for "
                      "KID " +
                        uint128_to_uuid(kid));
    }
  }
  return kept ? *kept : optional<uint128_t>();
}

content_key_t resolve_content_key(ism_t const& ism,
                                  playout_format_t playout_format,
                                  uint128_t const& kid)
{
  content_key_t key;
  key.kid_ = kid;
  key.common_encryption_scheme_ = input_scheme_of(ism, kid);
  for_each_group_of_kid(
    ism, playout_format, kid, [&](ism_drm_group_t const& settings) {
      if(!settings.content_key)
        return;
      if(!key.cek_)
        key.cek_ = settings.content_key;
      else if(*key.cek_ != *settings.content_key)
      {
        // The key id only: the CEKs themselves are secret.
        throw exception(TROV_500,
                        "Conflicting CEKs for KID " + uint128_to_uuid(kid));
      }
    });
  key.explicit_iv_ = resolve_iv(ism, playout_format, kid);
  return key;
}

} // namespace detail

optional<cpix_t> create_encrypt_cpix(ism_t const& ism,
                                     playout_format_t playout_format,
                                     bool companion)
{
  content_keys_t keys;
  std::vector<drm_system_t> systems;

  // Input that is already protected keeps its key ids.
  if(input_keys_from_tracks(ism))
  {
    for(smil_switch_t const& track : ism.tracks_)
    {
      optional<sinf_t> const sinf = get_opt_sinf(track.trak_);
      if(sinf)
        append_key(keys, ism, playout_format, get_default_kid(*sinf));
    }
  }

  for(drm_group_t const& group : ism.drm_.groups)
  {
    if(!detail::drm_type_in_playout(ism, playout_format, group.first))
      continue;
    optional<uint128_t> const kid = detail::resolve_drm_kid(ism, group.first);
    if(!kid)
      continue;
    // MPEG-DASH and Smooth Streaming signal the key id: it must be real.
    bool const needs_kid = playout_format == playout_format_mpd ||
                           playout_format == playout_format_iss;
    if(needs_kid && *kid == uint128_t())
      continue;
    append_key(keys, ism, playout_format, *kid);
  }

  if(input_keys_from_tracks(ism))
    add_manifest_pssh_systems(systems, ism, playout_format, keys);
  add_drm_group_systems(systems, ism, playout_format, keys);
  if(companion)
    detail::add_companion_systems(systems, ism, playout_format, keys);

  std::sort(keys.begin(), keys.end(),
            [](content_key_t const& a, content_key_t const& b) {
              return a.kid_ < b.kid_;
            });
  std::sort(systems.begin(), systems.end(),
            [](drm_system_t const& a, drm_system_t const& b) {
              return a.system_id_ != b.system_id_ ? a.system_id_ < b.system_id_
                                                  : a.kid_ < b.kid_;
            });

  check_playout_allowed(ism, playout_format, systems);

  if(keys.empty())
    return optional<cpix_t>();
  cpix_t cpix;
  cpix.content_keys_ = std::move(keys);
  cpix.drm_systems_ = std::move(systems);
  return cpix;
}

optional<cpix_t> create_decrypt_cpix(std::vector<ism_key_pair_t> const& keys)
{
  content_keys_t content_keys;
  for(ism_key_pair_t const& entry : keys)
  {
    uint128_t const kid = entry.first ? *entry.first : uint128_t();
    // The first entry of a key id wins.
    if(!has_key(content_keys, kid))
      content_keys.emplace_back(kid, entry.second);
  }
  if(content_keys.empty())
    return optional<cpix_t>();

  std::sort(content_keys.begin(), content_keys.end(),
            [](content_key_t const& a, content_key_t const& b) {
              return a.kid_ < b.kid_;
            });
  cpix_t cpix;
  cpix.content_keys_ = std::move(content_keys);
  return cpix;
}

} // namespace cpix
} // namespace trov
