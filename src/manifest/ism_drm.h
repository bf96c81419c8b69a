#ifndef QUILLON_MANIFEST_ISM_DRM_H
#define QUILLON_MANIFEST_ISM_DRM_H

// The DRM block of a server manifest as a record: PSSH records to announce,
// explicit keys and one option group per DRM system, and the names of the
// DRM systems. Filling it from option texts is ism_keys.h.

#include "core/mp4_types.h"
#include "mp4/mp4_records_protection.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace trov {

/// The DRM systems that a manifest can configure on the fly (the `id` of a
/// `paramGroup`).
enum drm_type_t : uint32_t
{
  drm_type_cenc = 0,
  drm_type_clearkey = 1,
  drm_type_conax = 2,
  drm_type_dxdrm = 3,
  drm_type_hds = 4,
  drm_type_hls = 5,
  drm_type_irdeto = 6,
  drm_type_irdeto_cenc = 7,
  drm_type_irdeto_playready = 8,
  drm_type_iss = 9,
  drm_type_latens = 10,
  drm_type_marlin = 11,
  drm_type_verimatrix_hls = 12,
  drm_type_vodrm = 13,
  drm_type_widevine = 14
};

/// The DRM type of a `paramGroup` id (exact text); any other text throws
/// TROV_500 "Invalid DRM type".
drm_type_t parse_drm_type(char const* text);

/// Whether `text` names a DRM type; when it does, its value is stored.
bool find_drm_type(char const* text, drm_type_t& value);

/// The id text of a DRM type; a value above 14 throws TROV_500
/// "Invalid DRM type".
char const* get_drm_type_name(drm_type_t value);

/// The options of one DRM system.
struct ism_drm_group_t
{
  /// Sets key_id from 32 hex digits (as written, in every group), 36
  /// characters of UUID text (always byte-swapped as a GUID) or
  /// base64 of 16 bytes. Another size throws TROV_415 "key_id must be 128
  /// bits". The text never appears in an error.
  void set_key_id(char const* group_id, std::string const& text);

  optional<uint128_t> key_id;
  optional<uint128_t> content_key;
  optional<uint128_t> key_iv;
  std::string license_server_url;
  std::string key_format;
  std::vector<uint8_t> drm_specific_data;
  /// Whether an option was read from a file beside the manifest (a content
  /// key, key seed or system data given by file name): the manifest's own
  /// version then no longer says whether the group changed.
  bool read_from_files = false;
};

/// A key id and a content key, either of which may be absent.
using ism_key_pair_t = std::pair<optional<uint128_t>, optional<uint128_t>>;

/// The DRM block of a server manifest.
struct ism_drm_t
{
  /// Kept sorted by system id (insert_pssh).
  std::vector<pssh_t> pssh;
  /// In document order.
  std::vector<ism_key_pair_t> keys;
  std::map<drm_type_t, ism_drm_group_t> groups;

  /// Whether `groups` holds that DRM type.
  bool has_type(drm_type_t drm_type) const;
};

} // namespace trov

#endif
