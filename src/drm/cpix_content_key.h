#ifndef QUILLON_DRM_CPIX_CONTENT_KEY_H
#define QUILLON_DRM_CPIX_CONTENT_KEY_H

#include "core/mp4_types.h"

#include <vector>

namespace trov {
namespace cpix {

/// One content key: its key id and, when known, the content encryption key.
struct content_key_t
{
  /// The key id; its first byte is the most significant.
  uint128_t kid_;

  /// The 16-byte content encryption key, first byte most significant;
  /// absent when only the key id is known.
  optional<uint128_t> cek_;
};

/// A list of content keys in document order.
using content_keys_t = std::vector<content_key_t>;

} // namespace cpix
} // namespace trov

#endif
