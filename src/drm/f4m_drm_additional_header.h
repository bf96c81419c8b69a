#ifndef QUILLON_DRM_F4M_DRM_ADDITIONAL_HEADER_H
#define QUILLON_DRM_F4M_DRM_ADDITIONAL_HEADER_H

// An HDS `drmAdditionalHeader`: how an F4M manifest signals the DRM header
// of its media. The F4M model of the HDS output holds this record; the key
// exchange reads and generates it, so it lives here.

#include "core/mp4_uri.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct mp4_process_context_t;

namespace trov {
namespace f4m {

struct drm_additional_header_t
{
  std::string id_;
  url_t url_;
  /// The decoded base64 text.
  std::vector<uint8_t> data_;

  bool empty() const { return id_.empty() && url_.empty() && data_.empty(); }
};

/// Parses a stand-alone "drmAdditionalHeader" document of `size` bytes.
drm_additional_header_t read_drm_additional_header(
  mp4_process_context_t& context, char const* text, std::size_t size);

} // namespace f4m
} // namespace trov

#endif
