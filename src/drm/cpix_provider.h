#ifndef QUILLON_DRM_CPIX_PROVIDER_H
#define QUILLON_DRM_CPIX_PROVIDER_H

// Key providers: where an output gets the content-protection document for
// a time span, and where the request gets the keys that decrypt protected
// input. Creating or asking a provider installs the document's content keys
// in the processing context, where the encryption and decryption lookups
// find them by key id.

#include "core/mp4_process_context.h"
#include "core/mp4_types.h"
#include "core/mp4_uri.h"
#include "drm/cpix.h"
#include "drm/cpix_drm.h"
#include "drm/cpix_result.h"
#include "manifest/ism.h"
#include "manifest/ism_drm.h"
#include "mp4/model/mp4_sample_time.h"
#include "mp4/model/mp4_track.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trov {

/// The source of a request's content-protection document.
class cpix_provider_t
{
public:
  virtual ~cpix_provider_t();

  /// A copy of the document that applies to `span`; empty when there is
  /// nothing to encrypt or decrypt.
  virtual optional<cpix::cpix_t> get_cpix(scaled_timespan_t const& span) = 0;
};

/// The provider of the keys that decrypt protected input, held by the
/// output dispatcher for the request. Its creation installs the document's
/// content keys (an empty list when there is no document) as the context's
/// decryption keys (mp4_process_context_t::set_decrypt_keys).
/// `decrypt_url` is the manifest's `decrypt_cpix` option, already resolved
/// against the manifest's URL; when it is empty the document is built from
/// `keys`, the manifest's own decryption keys. Otherwise the whole resource
/// at the URL is read as a CPIX document: a file or data URL through the
/// I/O layer, whose read and parse failures end the request with their own
/// codes; an http or https URL from a key server under the installation's
/// rules (fetch_key_server_document), whose failures, an invalid document
/// included, end it with TROV_502 naming the server's host only.
std::shared_ptr<cpix_provider_t> create_decrypt_cpix_provider(
  url_t const& decrypt_url, std::vector<ism_key_pair_t> const& keys,
  mp4_process_context_t& context);

/// The provider of an output's encryption keys for a playout format
/// (1 MPEG-DASH, 2 HLS, 3 Smooth Streaming, 4 HDS, 0 none in particular);
/// `companion` asks for the companion DRM systems of MPEG-DASH output.
/// Without any CPIX URL option the document is built from the manifest
/// once, and every get_cpix installs its keys (an empty list without a
/// document) as the context's encryption keys. With one, the format's URL
/// (get_cpix_url) is fetched again on every get_cpix for the span asked
/// (cpix_span_url), as the decrypt provider fetches its URL, and its keys
/// are installed.
std::shared_ptr<cpix_provider_t> create_encrypt_cpix_provider(
  ism_t const& ism, playout_format_t playout_format,
  mp4_process_context_t& context, bool companion);

/// The CPIX URL of a playout format, resolved against the manifest's URL:
/// `mpd_cpix`, `hls_cpix`, `iss_cpix` or `hds_cpix` for formats 1 to 4,
/// else (empty, or another format) `cpix`. Fails with TROV_403 "No CPIX URL
/// specified for playout format " + the format's name when both are empty.
url_t get_cpix_url(ism_t const& ism, playout_format_t playout_format);

/// A start time in microseconds for a key server: rounded down, after one
/// tick is added when the timescale is finer than a microsecond (9 ticks at
/// 10 MHz give 1 µs).
uint64_t cpix_span_start_us(scaled_time_t const& start);

/// An end time in microseconds for a key server, rounded up (1 tick at
/// 10 MHz gives 1 µs).
uint64_t cpix_span_end_us(scaled_time_t const& end);

/// `url` with the query arguments of `span` after its own: "start" (ISO
/// 8601) unless the span starts at 0, "end" (ISO 8601) unless it is open
/// (UINT64_MAX at timescale 1).
url_t cpix_span_url(url_t const& url, scaled_timespan_t const& span);

/// Refuses the key an output would encrypt a track with when the manifest
/// or the CPIX document of `playout_format` names its key id without the
/// content key. Outputs ask as soon as they know the key, so that a
/// playlist or manifest never announces a protection that no segment can
/// deliver. The operator's configuration is at fault, not the request:
/// TROV_400 "No CEK specified for KID " + key id, as for the other faults
/// of a server manifest, or TROV_502 naming the host only when a key
/// server handed out the document. Key ids are no secret; they tell the
/// operator which key is missing.
void require_cek(ism_t const& ism, playout_format_t playout_format,
                 uint128_t const& kid, optional<uint128_t> const& cek);

/// Refuses what the keys of `playout_format` lack for an output, as
/// require_cek does: TROV_400 `text` when the server manifest or a CPIX file
/// of this installation holds them, TROV_502 "Key server <host>: " + `text`
/// when a key server handed them out.
[[noreturn]] void refuse_keys(ism_t const& ism, playout_format_t playout_format,
                              std::string const& text);

/// Whether the keys come from a CPIX document (a file or key server named
/// by `cpix` or a per-output option) rather than the manifest's groups.
bool has_cpix_url(ism_t const& ism);

/// Protects a track with a content key under `scheme_type` (cenc, cens,
/// cbc1, cbcs, piff or adkm): the track must not be protected yet (check
/// "!get_opt_sinf(trak)"), the key must have a CEK (TROV_400 "No CEK
/// specified for KID " + key id; callers that know the manifest ask
/// require_cek first), and the IV is the key's explicit IV or the built-in
/// default. The CEK stays in the context's key list.
void xfrm_cpix(cpix::content_key_t const& key, trak_t& trak,
               uint32_t scheme_type);

/// The same for the key of an evaluation.
void xfrm_cpix(cpix::cpix_result_t const& key, trak_t& trak,
               uint32_t scheme_type);

/// Protects a track with PIFF under the key id and CEK of `key` once
/// require_cek has found the CEK for `playout_format`; the key's own IV
/// is left out, so the track carries the built-in default and the caller
/// sets the IVs of its samples.
void xfrm_piff_key(ism_t const& ism, playout_format_t playout_format,
                   cpix::cpix_result_t const& key, trak_t& trak);

} // namespace trov

#endif
