/*
 * Derives a fragment's first IV by adding its start time and eight digest bytes to the key IV's
 * high half.
 */
#include "drm/fragment_iv.h"

#include "core/mp4_read.h"

namespace trov {

uint128_t get_fragment_iv(uint128_t const& key_iv, uint64_t start_time,
                          std::array<uint8_t, 32> const& digest)
{
  // Unsigned arithmetic wraps modulo 2^64.
  uint64_t const high = key_iv.high_ + read_64(digest.data()) + start_time;
  return uint128_t(high, key_iv.low_);
}

} // namespace trov
