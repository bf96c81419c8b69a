#ifndef QUILLON_DRM_CPIX_INTERNAL_H
#define QUILLON_DRM_CPIX_INTERNAL_H

// What building a content-protection document from the server manifest
// rests on: the PSSH record each configured DRM type contributes for a key,
// the tables that say which DRM types and system ids take part in which
// delivery, the HLS signalling builder of each, and the DRM-system records
// with their per-delivery signalling markers. Used by cpix_ism.cpp; kept
// in a header of their own so that each rule can be tested alone.

#include "core/cpix_content_key.h"
#include "core/mp4_types.h"
#include "drm/cpix.h"
#include "drm/cpix_drm.h"
#include "drm/cpix_result.h"
#include "drm/hls_signaling.h"
#include "manifest/ism.h"
#include "manifest/ism_drm.h"
#include "mp4/mp4_records_protection.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov {
namespace cpix {
namespace detail {

// ---------------------------------------------------------------------------
// PSSH records per DRM type
// ---------------------------------------------------------------------------

/// The PSSH record that DRM type `drm_type` with `settings` contributes for
/// `key`: a `pssh` box given as the type's drm_specific_data (any type),
/// else the record generated for the type; none for types without one.
/// Fails with TROV_500 "No PSSH box found in DRM-specific data for latens"
/// for latens without such a box, and passes on the errors below.
optional<pssh_t> create_drm_pssh(content_key_t const& key, drm_type_t drm_type,
                                 ism_drm_group_t const& settings);

/// The record of a `pssh` box (version 0 or 1) held whole in the settings'
/// drm_specific_data; none when the data do not start like one. A box that
/// lists key ids, none of them the key's, fails with TROV_500 "Provided
/// PSSH box for <type> has no KID that points to content key".
optional<pssh_t> pssh_from_drm_specific_data(content_key_t const& key,
                                             drm_type_t drm_type,
                                             ism_drm_group_t const& settings);

/// A PlayReady record: the settings' drm_specific_data as they are when
/// given, else a generated header object (WRMHEADER with key id, checksum
/// and license URL), which needs the key's CEK (TROV_500 "No content
/// encryption key specified for DRM type <type>" without one).
pssh_t create_playready_pssh(content_key_t const& key, drm_type_t drm_type,
                             ism_drm_group_t const& settings);

/// The 12-character base64 checksum of a PlayReady header: the first 8
/// bytes of the key id (GUID byte order) encrypted with AES-128-ECB under
/// `cek`.
std::string playready_checksum(content_key_t const& key, uint128_t const& cek);

/// The UTF-16LE bytes (no byte-order mark) of a version 4.0.0.0 WRMHEADER
/// for the key's id; `checksum` and `license_server_url` are left out when
/// empty.
std::vector<uint8_t> create_wrmheader(content_key_t const& key,
                                      std::string const& checksum,
                                      std::string const& license_server_url);

/// A PlayReady Header Object with one rights-management record (type 1)
/// holding `header`.
std::vector<uint8_t> create_playready_header_object(
  std::vector<uint8_t> const& header);

/// A ViewRight Web/DASH record: the license URL with its "p" argument moved
/// to the end ("&p=" + value), prefixed by its 32-bit big-endian length.
pssh_t create_verimatrix_pssh(content_key_t const& key,
                              ism_drm_group_t const& settings);

/// A Widevine record without key ids: `data` when not empty, else the
/// Widevine header generated for the key's id.
pssh_t create_widevine_pssh(content_key_t const& key,
                            std::vector<uint8_t> const& data);

/// An Adobe Access record from the settings' drm_specific_data; none when
/// there are none.
optional<pssh_t> create_faxs_pssh(content_key_t const& key,
                                  ism_drm_group_t const& settings);

/// An Adobe Access record from an AMF0 "|AdditionalHeader" (its Metadata
/// property: base64 of the metadata) or from a whole `amet` box. `kids`
/// must hold one key id and the data must not be empty (TROV_500
/// preconditions). Fails with TROV_404 "Metadata not found in drm specific
/// config" for an additional header without Metadata.
pssh_t create_faxs_pssh_data(std::vector<uint8_t> const& drm_specific_data,
                             std::vector<uint128_t> const& kids);

// ---------------------------------------------------------------------------
// HLS signalling dispatch
// ---------------------------------------------------------------------------

/// A builder of the HLS signalling of one DRM system: server manifest,
/// content key, system id, the system's PSSH, the row's DRM type and that
/// type's settings (null when the manifest has none).
using hls_signaling_builder_t = hls_signaling_pair_t (*)(
  ism_t const& ism, content_key_t const& key, uint128_t const& system_id,
  optional<pssh_t> const& pssh, drm_type_t drm_type,
  ism_drm_group_t const* settings);

/// One row of a mapping table: a configured DRM type stands for a DRM
/// system. A row without builder takes part in the delivery tests but
/// produces no signalling.
struct drm_mapping_t
{
  drm_type_t drm_type_;
  uint128_t system_id_;
  hls_signaling_builder_t create_signaling_ = nullptr;
};

using drm_mappings_t = std::vector<drm_mapping_t>;

/// The HLS rows of the manifest's hls_playout value (constants shared by
/// every request).
drm_mappings_t const& hls_drm_mappings(ism_t const& ism);

/// The HLS signalling of `system_id` for `key`: the builder of the first
/// row of hls_drm_mappings with that system id and a builder, handed that
/// row's DRM settings; none for playout formats other than 0 and 2 and for
/// a system id without such a row. Passes on the builder's errors.
optional<hls_signaling_pair_t> create_hls_signaling(
  ism_t const& ism, playout_format_t playout_format, content_key_t const& key,
  uint128_t const& system_id, optional<pssh_t> const& pssh);

/// `settings` when not null; else TROV_500 "No DRM specifics found for DRM
/// type <type>".
ism_drm_group_t const& require_drm_settings(drm_type_t drm_type,
                                            ism_drm_group_t const* settings);

// ---------------------------------------------------------------------------
// DRM systems per playout format
// ---------------------------------------------------------------------------

/// Whether the configured DRM type takes part in the playout format (0:
/// cenc, or any of the formats 1 to 4).
bool drm_type_in_playout(ism_t const& ism, playout_format_t playout_format,
                         drm_type_t drm_type);

/// Whether the DRM system takes part in the playout format (0: any of the
/// formats 1 to 4).
bool system_id_in_playout(ism_t const& ism, playout_format_t playout_format,
                          uint128_t const& system_id);

/// The DRM systems a configured DRM type stands for in the playout format,
/// in first-seen order without duplicates.
std::vector<uint128_t> system_ids_for_drm_type(ism_t const& ism,
                                               playout_format_t playout_format,
                                               drm_type_t drm_type);

/// The MPEG-DASH rows: nine when mpd_playout is "true", none otherwise.
drm_mappings_t const& mpd_drm_mappings(ism_t const& ism);

/// The record of `system_id` for the key, with `pssh` and the signalling
/// of each delivery the system takes part in: present but empty (generated
/// at output time) for MPD, Smooth and HDS, the built pair for HLS.
drm_system_t create_drm_system(ism_t const& ism,
                               playout_format_t playout_format,
                               content_key_t const& key,
                               uint128_t const& system_id,
                               optional<pssh_t> const& pssh);

/// An empty ContentProtection marker for formats 0 and 1 when the system
/// has an MPEG-DASH row; else none.
optional<mpd::content_protection_data_t> mark_mpd_signaling(
  ism_t const& ism, playout_format_t playout_format, uint128_t const& system_id,
  optional<pssh_t> const& pssh);

/// An empty protection header for formats 0 and 3 when the system is
/// PlayReady and iss_playout is not "false"; else none.
optional<std::string> mark_smooth_signaling(ism_t const& ism,
                                            playout_format_t playout_format,
                                            uint128_t const& system_id,
                                            optional<pssh_t> const& pssh);

/// An empty additional header for formats 0 and 4 when the system is Adobe
/// Access, hds_playout is not "false" and there is a PSSH; else none.
optional<f4m::drm_additional_header_t> mark_hds_signaling(
  ism_t const& ism, playout_format_t playout_format, uint128_t const& system_id,
  optional<pssh_t> const& pssh);

/// With exactly one key and one DRM system, that system PlayReady: appends
/// a Widevine system (generated Widevine PSSH) and a Marlin system (no
/// PSSH) for the key. Otherwise nothing.
void add_companion_systems(std::vector<drm_system_t>& drm_systems,
                           ism_t const& ism, playout_format_t playout_format,
                           content_keys_t const& content_keys);

} // namespace detail
} // namespace cpix
} // namespace trov

#endif
