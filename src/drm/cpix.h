#ifndef QUILLON_DRM_CPIX_H
#define QUILLON_DRM_CPIX_H

// A content-protection document: the content keys that protect a
// presentation. Key providers hand it out; readers and builders fill it.

#include "drm/cpix_content_key.h"

namespace trov {
namespace cpix {

/// A document of content keys in document order. The DRM-system
/// signalling, key periods and usage rules join it with the key exchange
/// that reads and evaluates them; an empty document is valid.
struct cpix_t
{
  content_keys_t content_keys_;
};

} // namespace cpix
} // namespace trov

#endif
