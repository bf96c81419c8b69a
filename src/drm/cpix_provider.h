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
#include "manifest/ism.h"
#include "manifest/ism_drm.h"
#include "mp4/mp4_sample_time.h"
#include "mp4/mp4_track.h"

#include <cstdint>
#include <memory>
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
/// `keys`, the manifest's own decryption keys.
/// Reading a document from a URL, and keys listed in the manifest, fail
/// with TROV_NOT_IMPLEMENTED until the key exchange exists.
std::shared_ptr<cpix_provider_t> create_decrypt_cpix_provider(
  url_t const& decrypt_url, std::vector<ism_key_pair_t> const& keys,
  mp4_process_context_t& context);

/// The provider of an output's encryption keys for a playout format
/// (1 MPEG-DASH, 2 HLS, 3 Smooth Streaming, 4 HDS, 0 none in particular);
/// `companion` asks for the companion DRM systems of MPEG-DASH output. A
/// manifest that names no CPIX URL, configures no DRM system and lists no
/// protected input gives a provider without a document: its get_cpix
/// installs an empty encryption key list and returns nothing. Every other
/// manifest fails with TROV_NOT_IMPLEMENTED until the key exchange exists.
std::shared_ptr<cpix_provider_t> create_encrypt_cpix_provider(
  ism_t const& ism, uint32_t playout_format, mp4_process_context_t& context,
  bool companion);

/// Protects a track with a content key under `scheme_type` (cenc, cens,
/// cbc1, cbcs, piff or adkm). Fails with TROV_NOT_IMPLEMENTED until the
/// track transforms exist.
void xfrm_cpix(cpix::content_key_t const& key, trak_t& trak,
               uint32_t scheme_type);

} // namespace trov

#endif
