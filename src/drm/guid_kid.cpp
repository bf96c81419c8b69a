#include "drm/guid_kid.h"

namespace trov {
namespace cpix {

std::string guid_kid_base64(uint128_t const& kid)
{
  return uint128_to_base64(guid_byte_order(kid));
}

} // namespace cpix
} // namespace trov
