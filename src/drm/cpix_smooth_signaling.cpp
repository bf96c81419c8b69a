#include "drm/cpix_smooth_signaling.h"

#include "core/mp4_util.h"
#include "drm/cpix_drm.h"

namespace trov {
namespace cpix {

optional<std::string> get_smooth_protection_header(drm_system_t const& system)
{
  optional<std::string> const& header = system.smooth_protection_header_;
  if(!header || !header->empty())
    return header;
  // For PlayReady the system data is the PlayReady Header Object that the
  // client manifest carries.
  pssh_t const& pssh =
    detail::get_pssh(system.system_id_, system.kid_, system.pssh_);
  return optional<std::string>(base64_encode_to_string(pssh.data_));
}

} // namespace cpix
} // namespace trov
