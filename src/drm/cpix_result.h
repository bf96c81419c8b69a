#ifndef QUILLON_DRM_CPIX_RESULT_H
#define QUILLON_DRM_CPIX_RESULT_H

// The DRM systems of a content-protection document and the key that applies
// to one track, as the evaluation hands it to the outputs.

#include "core/mp4_types.h"
#include "manifest/f4m_manifest.h"
#include "mpd/mpd_content_protection_data.h"
#include "input/m3u8_types.h"
#include "mp4/mp4_records_protection.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov {
namespace cpix {

/// The signalling of one content key for one DRM system. Each signalling
/// member has three states: absent (no signalling for that delivery),
/// present and empty (generated from the PSSH when an output asks for it),
/// present with content (used unchanged).
struct drm_system_t
{
  drm_system_t() = default;
  /// The system's default name (default_drm_system_name), every optional
  /// member absent.
  drm_system_t(uint128_t const& system_id, uint128_t const& kid);

  uint128_t system_id_;
  /// The key id this entry signals.
  uint128_t kid_;
  std::string name_;
  /// The protection-system-specific header, when the document gives one.
  optional<pssh_t> pssh_;
  optional<mpd::content_protection_data_t> content_protection_data_;
  optional<hls::hls_signaling_data_t> hls_signaling_data_media_;
  optional<hls::hls_signaling_data_t> hls_signaling_data_master_;
  /// The URI of the key for HLS key tags (URIExtXKey), which stand for
  /// the system where the document gives no HLSSignalingData.
  optional<std::string> hls_key_uri_;
  /// Base64 text exactly as written.
  optional<std::string> smooth_protection_header_;
  optional<f4m::drm_additional_header_t> hds_signaling_data_;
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
