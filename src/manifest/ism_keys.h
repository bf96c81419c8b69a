#ifndef QUILLON_MANIFEST_ISM_KEYS_H
#define QUILLON_MANIFEST_ISM_KEYS_H

// Keys and DRM options as the manifest's author writes them: key ids and
// content keys as hex, UUID or base64 text, "KEY_ID:CONTENT_KEY" pairs, and
// the options of a DRM system's group, some of which name a file beside
// the manifest. Key texts are secrets: no error text ever quotes them.

#include "core/mp4_types.h"
#include "manifest/ism_drm.h"

#include <string>

struct mp4_process_context_t;

namespace trov {

struct ism_t;

/// 32 hexadecimal digits; another length or a non-digit throws TROV_415
/// "<what> must be 128-bit".
uint128_t parse_key_hex(std::string const& text, char const* what);

/// 36 characters of UUID text (hex digits around four separators, which
/// are not examined); anything else throws
/// TROV_415 "<what> must be 128-bit".
uint128_t parse_key_uuid(std::string const& text, char const* what);

/// Base64 of exactly 16 bytes, big-endian; another size throws TROV_415
/// "<what> must be 128 bits" (bad characters as base64_decode).
uint128_t parse_key_base64(std::string const& text, char const* what);

/// "KEY_ID:CONTENT_KEY", either half empty for absent (not both). Throws
/// TROV_415 "key must be KEY_ID:CONTENT_KEY (missing :)", "key has no
/// key_id or cek", "key_id must be 128-bit" or "cek must be 128-bit".
ism_key_pair_t parse_key_pair(char const* first, char const* last);

/// Sets group.content_key from `text`, the value of option `option`
/// ("content_key" or "key_seed"): a value with a '.' names a file beside
/// the manifest (resolve_option_file_url), read whole; 32 characters are
/// hex; anything else base64. The bytes must be 16 (TROV_415 "<option> must
/// be 128 bits").
void set_content_key(mp4_process_context_t* context, ism_drm_group_t& group,
                     std::string const& text, ism_t const& manifest,
                     char const* option = "content_key");

/// Sets one option of a DRM system's group from a `meta` element of its
/// `paramGroup` (`group_id` is the group's id). Unknown names are skipped.
void set_drm_group_option(mp4_process_context_t* context,
                          ism_drm_group_t& group, char const* group_id,
                          char const* name, std::string const& value,
                          ism_t const& manifest);

} // namespace trov

#endif
