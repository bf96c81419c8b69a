#include "drm/cpix_hls_signaling.h"

#include "core/mp4_read.h"
#include "drm/cpix_drm.h"
#include "drm/cpix_provider.h"
#include "drm/hls_signaling.h"
#include "mp4/entry/mp4_writer_protection.h"

#include <string>

namespace trov {
namespace cpix {

namespace {

// The default signalling pair of the system, for the track's scheme or
// "cbcs" when none is known.
detail::hls_signaling_pair_t default_pair(drm_system_t const& system,
                                          optional<uint32_t> const& scheme)
{
  pssh_t const& pssh =
    detail::get_pssh(system.system_id_, system.kid_, system.pssh_);
  return detail::create_default_hls_signaling(
    system.kid_, pssh, scheme ? *scheme : make_fourcc("cbcs"));
}

// The key tags that the URI of the system's key stands for, under the
// track's scheme (whole-segment AES-128 when the key names none).
detail::hls_signaling_pair_t key_uri_pair(drm_system_t const& system,
                                          optional<uint32_t> const& scheme)
{
  return detail::hls_signaling_key_uri(system.system_id_, *system.hls_key_uri_,
                                       scheme);
}

// What keeps the system from announcing its key in HLS, in few words (the
// whole text of a failure has a bounded length); empty when nothing does.
std::string hls_signaling_lack(drm_system_t const& system)
{
  optional<hls::hls_signaling_data_t> const& media =
    system.hls_signaling_data_media_;
  if(!media)
    return system.hls_key_uri_ ? std::string() : "no HLSSignalingData nor URIExtXKey";
  if(!media->empty())
    return std::string();
  if(!detail::has_default_hls_signaling(system.system_id_))
    return "empty HLSSignalingData";
  if(!system.pssh_ || system.pssh_->system_id_ != system.system_id_)
    return "empty HLSSignalingData, no PSSH";
  return std::string();
}

// The system's name, or its id when it has no name here.
std::string system_text(drm_system_t const& system)
{
  std::string const name = get_drm_system_name(system.system_id_);
  return name.empty() ? uint128_to_uuid(system.system_id_) : name;
}

} // namespace

void require_hls_signaling(ism_t const& ism, cpix_result_t const& result)
{
  std::string lacks;
  for(drm_system_t const& system : result.drm_systems_)
  {
    std::string const lack = hls_signaling_lack(system);
    if(lack.empty())
      return;
    lacks += (lacks.empty() ? "" : "; ") + system_text(system) + ": " + lack;
  }
  std::string text = "No HLS signaling data for KID " + uint128_to_uuid(result.kid_);
  if(!has_cpix_url(ism))
    text += ": no DRM group of the server manifest signals it to HLS";
  else if(result.drm_systems_.empty())
    text += ": the CPIX document lists no DRMSystem for it";
  else
    text += " in the CPIX document (" + lacks + ")";
  refuse_keys(ism, playout_format_hls, text);
}

optional<hls::hls_signaling_data_t>
get_hls_media_signaling(drm_system_t const& system,
                        optional<uint32_t> const& scheme)
{
  optional<hls::hls_signaling_data_t> const& media =
    system.hls_signaling_data_media_;
  if(!media && system.hls_key_uri_)
    return key_uri_pair(system, scheme).media_;
  if(!media || !media->empty())
    return media;
  return default_pair(system, scheme).media_;
}

optional<hls::hls_signaling_data_t>
get_hls_master_signaling(drm_system_t const& system,
                         optional<uint32_t> const& scheme)
{
  optional<hls::hls_signaling_data_t> const& master =
    system.hls_signaling_data_master_;
  if(!master && !system.hls_signaling_data_media_ && system.hls_key_uri_)
    return key_uri_pair(system, scheme).master_;
  if(!master || !master->empty())
    return master;
  return default_pair(system, scheme).master_;
}

} // namespace cpix
} // namespace trov
