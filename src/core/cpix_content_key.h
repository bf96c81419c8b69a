#ifndef QUILLON_CORE_CPIX_CONTENT_KEY_H
#define QUILLON_CORE_CPIX_CONTENT_KEY_H

#include "core/mp4_types.h"

#include <cstdint>
#include <vector>

namespace trov {
namespace cpix {

/// One content key of a content-protection document.
struct content_key_t
{
  content_key_t() = default;
  content_key_t(uint128_t const& kid, optional<uint128_t> const& cek)
    : kid_(kid), cek_(cek)
  {
  }

  /// The key id; its first byte is the most significant.
  uint128_t kid_;

  /// The 16-byte content encryption key, first byte most significant;
  /// absent when only the key id is known.
  optional<uint128_t> cek_;

  /// The IV to start encrypting with: 16 bytes, or 8 bytes followed by 8
  /// zero bytes.
  optional<uint128_t> explicit_iv_;

  /// cenc, cens, cbc1 or cbcs when the document names the scheme.
  optional<uint32_t> common_encryption_scheme_;
};

/// A list of content keys in document order.
using content_keys_t = std::vector<content_key_t>;

} // namespace cpix
} // namespace trov

#endif
