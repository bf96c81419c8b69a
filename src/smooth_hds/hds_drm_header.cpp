/*
 * Looks up a track's Adobe Access data in a CPIX document. Both entry points select the key the
 * same way and then scan its DRM systems, but the header lookup tolerates absence, while the
 * metadata lookup requires exactly one match and throws otherwise.
 */
#include "smooth_hds/hds_drm_header.h"

#include "drm/cpix_drm.h"
#include "drm/cpix_evaluate.h"
#include "drm/cpix_hds_signaling.h"
#include "drm/cpix_util.h"
#include "drm/flashaccess_drm_header.h"
#include "mp4/model/sinf_schi.h"

namespace trov {

namespace {

optional<cpix::cpix_result_t> evaluate_hds_key(trak_t const& trak,
                                               cpix::cpix_t const& document,
                                               bool allow_unencrypted)
{
  // A protected track already names its key, so its KID decides here and not the usage rules.
  if(optional<sinf_t> const sinf = get_opt_sinf(trak))
    return cpix_evaluate_kid(document, get_default_kid(*sinf), allow_unencrypted);
  return cpix_evaluate(document, trak, allow_unencrypted);
}

} // namespace

f4m::drm_additional_header_t get_hds_drm_header(trak_t const& trak,
                                                cpix::cpix_t const& document,
                                                bool allow_unencrypted)
{
  optional<cpix::cpix_result_t> const key =
    evaluate_hds_key(trak, document, allow_unencrypted);
  if(!key)
    return f4m::drm_additional_header_t();
  for(cpix::drm_system_t const& system : key->drm_systems_)
  {
    if(system.system_id_ != adobe_access_system_id)
      continue;
    // A matching system without signalling data does not end the search; a later one may still
    // supply it.
    if(optional<f4m::drm_additional_header_t> header =
         cpix::get_hds_signaling(system))
      return std::move(*header);
  }
  return f4m::drm_additional_header_t();
}

std::vector<uint8_t> get_drmfaxs(trak_t const& trak,
                                 cpix::cpix_t const& document,
                                 bool allow_unencrypted)
{
  optional<cpix::cpix_result_t> const key =
    evaluate_hds_key(trak, document, allow_unencrypted);
  // Points into `key`, which must therefore outlive the final read.
  pssh_t const* found = nullptr;
  if(key)
  {
    // Runs through the whole list even after a match, so that a second one is detected.
    for(cpix::drm_system_t const& system : key->drm_systems_)
    {
      if(system.system_id_ != adobe_access_system_id || !system.pssh_)
        continue;
      if(found != nullptr)
        throw exception(TROV_404, "More than one Adobe Access system with a PSSH");
      found = &*system.pssh_;
    }
  }
  // Also reached when no key was selected, which gives the same TROV_404.
  if(found == nullptr)
    throw exception(TROV_404, "No Adobe Access system with a PSSH");
  return get_flxs_metadata(*found);
}

} // namespace trov
