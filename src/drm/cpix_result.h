#ifndef QUILLON_DRM_CPIX_RESULT_H
#define QUILLON_DRM_CPIX_RESULT_H

// The key that applies to one track, as the evaluation of a
// content-protection document hands it to the outputs, with the DRM
// systems that signal it. Only what the outputs read so far is here; the
// per-delivery signalling joins it with the key exchange.

#include "core/mp4_types.h"
#include "input/m3u8_types.h"
#include "mp4/mp4_records_protection.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov {
namespace cpix {

/// The signalling of one content key for one DRM system.
struct drm_system_t
{
  drm_system_t() = default;
  drm_system_t(uint128_t const& system_id, uint128_t const& kid)
    : system_id_(system_id), kid_(kid)
  {
  }

  uint128_t system_id_;
  /// The key id this entry signals.
  uint128_t kid_;
  std::string name_;
  /// The protection-system-specific header, when the document gives one.
  optional<pssh_t> pssh_;
  /// The HLS key signalling of this system for media and master playlists:
  /// absent when the document gives none, empty when it is to be generated
  /// from the PSSH (cpix::get_hls_media_signaling and
  /// cpix::get_hls_master_signaling hand them out).
  optional<hls::hls_signaling_data_t> hls_signaling_data_media_;
  optional<hls::hls_signaling_data_t> hls_signaling_data_master_;
};

/// The key of one track: the content key's fields and every DRM system of
/// that key in document order. An absent result means the track stays
/// clear.
struct cpix_result_t
{
  uint128_t kid_;
  optional<uint128_t> cek_;
  optional<uint128_t> explicit_iv_;
  /// cenc, cens, cbc1 or cbcs when the document names the scheme.
  optional<uint32_t> common_encryption_scheme_;
  std::vector<drm_system_t> drm_systems_;
};

} // namespace cpix
} // namespace trov

#endif
