#ifndef QUILLON_DRM_HLS_SIGNALING_H
#define QUILLON_DRM_HLS_SIGNALING_H

// The HLS key signalling of each DRM scheme an HLS output supports: the
// key tag and extra lines for media playlists and, when there are any, for
// the master playlist; and the reading of signalling text that a
// content-protection document carries.

#include "core/mp4_types.h"
#include "input/m3u8_types.h"
#include "mp4/mp4_records_protection.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov {
namespace cpix {
namespace detail {

/// The signalling of one DRM system: for media playlists, and optionally
/// for the master playlist (absent: the master playlist carries nothing).
struct hls_signaling_pair_t
{
  hls_signaling_pair_t(hls::hls_signaling_data_t media,
                       optional<hls::hls_signaling_data_t> master)
    : media_(std::move(media)), master_(std::move(master))
  {
  }

  hls::hls_signaling_data_t media_;
  optional<hls::hls_signaling_data_t> master_;
};

/// The key URI of kind "faxs" when none is configured: the Flash Access
/// key service, in the "faxs" scheme that its clients resolve themselves
/// (so it never becomes a session key).
inline constexpr char default_faxs_key_uri[] = "faxs://faxs.adobe.com";

// Generators, one per HLS protection kind. `key_uri` is the key URI text
// (a license server URL), `iv` the key's explicit IV.
hls_signaling_pair_t hls_signaling_aes(std::string const& key_uri,
                                       optional<uint128_t> const& iv,
                                       std::string const& keyformat);
hls_signaling_pair_t hls_signaling_conax(std::string const& key_uri,
                                         optional<uint128_t> const& iv);
hls_signaling_pair_t hls_signaling_dxdrm(uint128_t const& kid,
                                         optional<uint128_t> const& iv,
                                         pssh_t const& pssh);
hls_signaling_pair_t hls_signaling_sample_aes(std::string const& key_uri,
                                              optional<uint128_t> const& iv);
hls_signaling_pair_t
hls_signaling_sample_aes_streamingkeydelivery(std::string const& key_uri);
hls_signaling_pair_t hls_signaling_faxs(std::string const& key_uri,
                                        optional<uint128_t> const& iv,
                                        pssh_t const& pssh,
                                        std::string const& presentation_name,
                                        bool inline_drm);
hls_signaling_pair_t
hls_signaling_faxs_sample_aes(std::string const& key_uri,
                              optional<uint128_t> const& iv,
                              pssh_t const& pssh,
                              std::string const& presentation_name,
                              bool inline_drm);
hls_signaling_pair_t hls_signaling_irdeto(std::string const& key_uri,
                                          optional<uint128_t> const& iv);
hls_signaling_pair_t hls_signaling_irdeto_playready(uint128_t const& kid,
                                                    optional<uint128_t> const& iv,
                                                    pssh_t const& pssh);
hls_signaling_pair_t hls_signaling_marlin(std::string const& key_uri);
/// `scheme`: the track's protection scheme fourcc.
hls_signaling_pair_t hls_signaling_playready(pssh_t const& pssh,
                                             uint32_t scheme);
hls_signaling_pair_t hls_signaling_playready_envelope();
hls_signaling_pair_t hls_signaling_widevine(uint128_t const& kid,
                                            pssh_t const& pssh,
                                            uint32_t scheme);

/// The key tag of a system that the document names by the URI of its key
/// (URIExtXKey): whole-segment "AES-128" for a key without a scheme,
/// "SAMPLE-AES" for cbcs and cbc1, "SAMPLE-AES-CTR" for cenc and cens, and
/// FairPlay's KEYFORMAT for FairPlay.
hls_signaling_pair_t hls_signaling_key_uri(uint128_t const& system_id,
                                           std::string const& key_uri,
                                           optional<uint32_t> const& scheme);

/// Whether create_default_hls_signaling knows the system: PlayReady and
/// Widevine.
bool has_default_hls_signaling(uint128_t const& system_id);

/// The signalling generated for a PlayReady or Widevine PSSH; any other
/// system fails with TROV_500 "Can't generate default HLS signaling data
/// for DRM system ...".
hls_signaling_pair_t create_default_hls_signaling(uint128_t const& kid,
                                                  pssh_t const& pssh,
                                                  uint32_t scheme);

/// Pairs media signalling with its session-key form; `copy_lines` copies
/// the extra lines into the master signalling too.
hls_signaling_pair_t make_hls_signaling_pair(hls::hls_signaling_data_t media,
                                             bool copy_lines);

/// A "SAMPLE-AES" key record.
hls::ext_x_key_t make_sample_aes_key(std::string const& key_uri,
                                     optional<uint128_t> const& iv);

/// The base64 WRMHEADER of a PlayReady PSSH: its header object's first
/// record. A header object that is malformed, or whose first record is not
/// a WRMHEADER, fails with TROV_415.
std::string get_wrmheader(pssh_t const& pssh);

std::vector<std::string>
faxs_content_metadata_tags(pssh_t const& pssh,
                           std::string const& presentation_name,
                           bool inline_drm);
std::vector<std::string> irdeto_license_tags(uint128_t const& kid,
                                             pssh_t const& pssh);
std::vector<std::string>
irdeto_protect_header_tags(pssh_t const& pssh, optional<uint128_t> const& iv);

/// The signalling that the text of an HLSSignalingData element gives: the
/// text is split at every line feed (a carriage return stays part of its
/// line) and each piece goes to add_hls_signaling_line.
hls::hls_signaling_data_t parse_hls_signaling_data(std::string const& text);

/// Adds the line [first, last) to `data`: a key tag replaces the key
/// record (the last key line wins), any other non-empty line is appended
/// to the extra tags, an empty line is dropped.
void add_hls_signaling_line(hls::hls_signaling_data_t& data,
                            char const* first, char const* last);

/// When [first, last) starts with "#EXT-X-KEY:", "#X-IRDETO-KEY:" or
/// "#EXT-X-SESSION-KEY:", moves `first` past that prefix (colon included)
/// and returns the tag name without colon; otherwise returns nullptr and
/// leaves `first` unchanged.
char const* match_key_tag(char const*& first, char const* last);

} // namespace detail
} // namespace cpix
} // namespace trov

#endif
