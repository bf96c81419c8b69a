#ifndef QUILLON_HLS_HLS_ENCRYPTION_H
#define QUILLON_HLS_HLS_ENCRYPTION_H

// HLS content protection per content key: the METHODs and their AES modes,
// the per-segment IV rule shared by playlists and segments, the encryption
// context that turns a key's DRM systems into key tags, the encoding
// context that encrypts one segment, the choice of key for a segment's
// tracks, and whole-segment encryption (AES-128 with PKCS#7 padding, the CTR
// methods and the PlayReady envelope).
//
// Content keys stay inside the AES encoders: no text made here (key tags,
// errors, log lines) carries one, only key IDs and key URIs.

#include "core/mp4_aes.h"
#include "core/mp4_process_context.h"
#include "core/mp4_types.h"
#include "drm/cpix_result.h"
#include "input/m3u8_types.h"
#include "io/output_buckets.h"
#include "manifest/ism.h"
#include "mp4/model/mp4_sample_table.h"
#include "mp4/mp4_records_protection.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trov {
namespace hls {

/// The containers of HLS media segments, which decide what a SAMPLE-AES
/// method may be used with.
enum segment_container_t : uint32_t
{
  segment_container_ts = 0,
  segment_container_packed_audio = 1,
  segment_container_fmp4 = 2
};

/// METHOD is "SAMPLE-AES" or "SAMPLE-AES-CTR".
bool is_sample_aes(std::string const& method);

/// The AES mode of a METHOD's encoder: aes_mode_cbc for "AES-128" and
/// "SAMPLE-AES", aes_mode_ctr for "SAMPLE-AES-CTR", "AES-128-CTR",
/// "AES128CTR", "AES-128-CX" and "AES-128-ENVELOPE". Any other METHOD fails
/// with TROV_500 "Unsupported METHOD in EXT-X-KEY".
uint32_t get_aes_mode(std::string const& method);

/// Refuses (TROV_400, naming the METHOD) "SAMPLE-AES-CTR" for MPEG-TS and
/// packed-audio segments: it is defined for fragmented MP4 only, where the
/// counter runs on from sample to sample as in Common Encryption; in the
/// other containers every NAL unit or frame would restart the counter and
/// reuse its key stream.
void check_segment_method(std::string const& method,
                          segment_container_t container);

/// The first 8 bytes of a track-selection digest as a big-endian
/// number.
uint64_t get_digest_head(std::array<uint8_t, 32> const& digest);

/// The IV of segment `n` (its media sequence number):
/// - "AES-128": the initial IV (zero without one) plus n, as 128-bit
///   big-endian numbers: n itself is the IV that RFC 8216 has players use
///   when the key tag has none;
/// - "SAMPLE-AES" without an initial IV: n as a 128-bit big-endian number,
///   the IV players use for a key tag without one;
/// - other METHODs: the initial IV (or zero) with its high half XORed with
///   `digest_head`, then n in the upper 32 bits of the low half for
///   "AES-128-CX", else n added to the high half.
/// "#X-IRDETO-KEY" without an initial IV gives zero for SAMPLE-AES methods;
/// for whole-segment CTR methods, where one key stream for every segment
/// would expose the plaintext, it fails with TROV_400. Unknown METHODs fail
/// with TROV_500 "Unsupported METHOD in EXT-X-KEY".
uint128_t get_segment_iv(std::string const& tag, std::string const& method,
                         optional<uint128_t> const& initial_iv,
                         uint64_t digest_head, uint64_t n);

/// One content key as HLS announces it: METHOD, tag, initial IV, the HLS
/// version its key tags need and the key tags of every DRM system.
class encryption_context_t
{
public:
  /// From the key of a content-protection evaluation; every DRM system
  /// with media signalling must agree on IV, tag and METHOD (TROV_500
  /// "conflicting ..." naming the system otherwise), and at least one must
  /// have it (TROV_500 "No HLS signaling data found for KID ...").
  explicit encryption_context_t(cpix::cpix_result_t const& result);
  virtual ~encryption_context_t();

  encryption_context_t(encryption_context_t const&) = default;
  encryption_context_t& operator=(encryption_context_t const&) = default;

  /// The media signalings for segment `n`, each key tag that carries an IV
  /// attribute with the IV of that segment.
  std::vector<hls_signaling_data_t> get_media_signalings(uint64_t n,
                                                         uint64_t digest_head) const;

  /// Whether a key tag carries an IV attribute: its own IV, or the
  /// context's initial IV unless the KEYFORMAT is PlayReady, Widevine or
  /// FairPlay (their clients take the IV from the license or the media).
  bool has_iv_attribute(ext_x_key_t const& key) const;

  optional<uint128_t> const& get_initial_iv() const { return initial_iv_; }
  std::string const& get_tag() const { return tag_; }
  std::string const& get_method() const { return method_; }
  uint32_t get_version() const { return version_; }
  optional<pssh_t> const& get_envelope_pssh() const { return envelope_pssh_; }
  std::vector<hls_signaling_data_t> const& get_media_signaling_list() const
  {
    return media_signalings_;
  }
  std::vector<hls_signaling_data_t> const& get_master_signalings() const
  {
    return master_signalings_;
  }

private:
  optional<uint128_t> initial_iv_;
  std::string tag_;
  std::string method_;
  uint32_t version_ = 1;
  optional<pssh_t> envelope_pssh_;
  std::vector<hls_signaling_data_t> media_signalings_;
  std::vector<hls_signaling_data_t> master_signalings_;
};

/// An encryption context with the encoder of one segment's tracks.
class encoding_context_t : public encryption_context_t
{
public:
  /// The encoder comes from the context's key lookup for the METHOD's mode
  /// and the key ID; without one: TROV_500 "Could not create aes encoder
  /// for KID ...". `digest` is the SHA-256 of the segment's track-selection
  /// text.
  encoding_context_t(mp4_process_context_t const& context,
                     cpix::cpix_result_t const& result,
                     std::array<uint8_t, 32> const& digest);

  /// For whole-segment METHODs: the encoder with the IV of segment `n`;
  /// null for SAMPLE-AES methods.
  trov_aes_encoder* get_segment_encoder(uint64_t n);

  /// For SAMPLE-AES METHODs: the encoder with the IV of segment `n`, after
  /// check_segment_method for `container`; null for other METHODs.
  trov_aes_encoder* get_sample_aes_encoder(uint64_t n,
                                           segment_container_t container);

  std::array<uint8_t, 32> const& get_digest() const { return digest_; }
  bool is_sample_aes() const { return sample_aes_; }

private:
  std::array<uint8_t, 32> digest_;
  bool sample_aes_;
  std::unique_ptr<trov_aes_encoder> encoder_;
};

/// The encoding context of a segment made of `tables` (first table
/// leading), or null when the segment stays clear: the first table has no
/// samples, is neither audio nor video, or the manifest's keys give none
/// for its span. Every other audio or video table must have the same key
/// (TROV_500 "Conflicting content keys", with the details logged).
std::unique_ptr<encoding_context_t>
evaluate_sample_tables(mp4_process_context_t& context, ism_t const& ism,
                       std::vector<std::shared_ptr<sample_table_t>> const& tables,
                       std::array<uint8_t, 32> const& digest);

/// Encrypts a whole segment in place with a whole-segment METHOD (TROV_500
/// for SAMPLE-AES methods): CBC with PKCS#7 padding for "AES-128", the CTR
/// methods without padding; "AES-128-ENVELOPE" puts the envelope header
/// (with the PlayReady header object of `envelope_pssh`) in front.
void encrypt_hls(buckets_t* buckets, trov_aes_encoder& encoder,
                 std::string const& method,
                 optional<pssh_t> const& envelope_pssh);

} // namespace hls
} // namespace trov

#endif
