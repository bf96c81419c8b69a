#include "drm/cpix_smooth_signaling.h"

#include "core/mp4_exception.h"

namespace trov {
namespace cpix {

optional<std::string> get_smooth_protection_header(drm_system_t const&)
{
  TROV_NOT_YET("trov::cpix::get_smooth_protection_header");
}

} // namespace cpix
} // namespace trov
