#include "drm/hls_signaling.h"

#include "core/mp4_exception.h"

namespace trov {
namespace cpix {
namespace detail {

hls::hls_signaling_data_t parse_hls_signaling_data(std::string const&)
{
  TROV_NOT_YET("trov::cpix::detail::parse_hls_signaling_data");
}

} // namespace detail
} // namespace cpix
} // namespace trov
