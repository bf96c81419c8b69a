#include "drm/cpix_hls_signaling.h"

#include "core/mp4_exception.h"

namespace trov {
namespace cpix {

namespace {

optional<hls::hls_signaling_data_t>
copy_or_generate(optional<hls::hls_signaling_data_t> const& signaling)
{
  if(!signaling || !signaling->empty())
    return signaling;
  TROV_NOT_YET("trov::cpix::detail::create_default_hls_signaling");
}

} // namespace

optional<hls::hls_signaling_data_t>
get_hls_media_signaling(drm_system_t const& system,
                        optional<uint32_t> const& /* scheme */)
{
  return copy_or_generate(system.hls_signaling_data_media_);
}

optional<hls::hls_signaling_data_t>
get_hls_master_signaling(drm_system_t const& system,
                         optional<uint32_t> const& /* scheme */)
{
  return copy_or_generate(system.hls_signaling_data_master_);
}

} // namespace cpix
} // namespace trov
