#include "drm/guid_kid.h"

#include <algorithm>

namespace trov {
namespace cpix {

uint128_t guid_byte_order(uint128_t const& kid)
{
  uint8_t bytes[16];
  write_uint128(bytes, kid);
  std::reverse(bytes, bytes + 4);
  std::reverse(bytes + 4, bytes + 6);
  std::reverse(bytes + 6, bytes + 8);
  return read_uint128(bytes);
}

std::string guid_kid_base64(uint128_t const& kid)
{
  return uint128_to_base64(guid_byte_order(kid));
}

} // namespace cpix
} // namespace trov
