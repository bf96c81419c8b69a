#include "drm/cpix_hls_signaling.h"

#include "core/mp4_read.h"
#include "drm/cpix_drm.h"
#include "drm/hls_signaling.h"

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

} // namespace

optional<hls::hls_signaling_data_t>
get_hls_media_signaling(drm_system_t const& system,
                        optional<uint32_t> const& scheme)
{
  optional<hls::hls_signaling_data_t> const& media =
    system.hls_signaling_data_media_;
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
  if(!master || !master->empty())
    return master;
  return default_pair(system, scheme).master_;
}

} // namespace cpix
} // namespace trov
