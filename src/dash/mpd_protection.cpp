/*
 * Encrypts the clear audio and video tracks of a presentation and writes the matching
 * ContentProtection descriptors into the MPD. The two public functions share the track records and
 * the CPIX document: protect_mpd_tracks marks the tracks of the source as protected and returns
 * the document, and add_content_protection later reads the protection back from a track and looks
 * its key id up in that document. Protection therefore has to come first, since a track that is
 * still clear gets no descriptor.
 */
#include "dash/mpd_protection.h"

#include "core/mp4_read.h"
#include "core/mp4_util.h"
#include "drm/cpix_evaluate.h"
#include "drm/cpix_mpd_signaling.h"
#include "drm/cpix_provider.h"
#include "drm/cpix_util.h"
#include "manifest/client_manifest.h"
#include "mp4/entry/mp4_writer_protection.h"
#include "mp4/model/sinf_schi.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <string>

namespace trov {

namespace {

char const mp4protection_scheme[] = "urn:mpeg:dash:mp4protection:2011";

// Only the pictures and the sound are encrypted; subtitles and metadata
// stay readable to every player.
bool is_encryptable(trak_t const& trak)
{
  uint32_t const handler_type = trak.mdia_.hdlr_.handler_type_;
  return handler_type == fourcc::vide || handler_type == fourcc::soun;
}

// PIFF protection is Common Encryption under its older name.
std::string scheme_value(uint32_t scheme_type)
{
  if(scheme_type == make_fourcc("piff"))
    return "cenc";
  return fourcc_to_string(scheme_type);
}

void add_drm_system(mpd::adaptation_set_t& adaptation_set,
                    cpix::drm_system_t const& system, bool include_pssh,
                    sinf_t const& sinf)
{
  optional<mpd::content_protection_data_t> data =
    cpix::get_mpd_signaling(system, include_pssh, sinf);
  // A system with nothing to signal in an MPD is left out altogether, rather than announced by a
  // descriptor without data.
  if(!data)
    return;
  mpd::content_protection_t protection(
    "urn:uuid:" + uint128_to_uuid(system.system_id_), system.name_);
  protection.comment_ = get_drm_system_name(system.system_id_);
  protection.data_ = std::move(*data);
  adaptation_set.common_.content_protections_.push_back(std::move(protection));
}

} // namespace

optional<cpix::cpix_t> protect_mpd_tracks(mp4_process_context_t& context,
                                          ism_t const& ism,
                                          create_client_manifest& source)
{
  std::shared_ptr<cpix_provider_t> const provider =
    create_encrypt_cpix_provider(ism, playout_format_mpd, context, true);
  optional<cpix::cpix_t> document = provider->get_cpix(scaled_timespan_t());
  if(!document)
    return document;
  for(smil_switch_t& track : source.get_tracks())
  {
    trak_t& trak = track.trak_;
    // A track that already carries protection keeps its own key and scheme, so input that arrives
    // encrypted is not protected a second time.
    if(get_opt_sinf(trak) || !is_encryptable(trak))
      continue;
    optional<cpix::cpix_result_t> const key =
      cpix_evaluate(*document, trak, ism.allow_unencrypted);
    // Without a key this one track stays clear, and the loop goes on with the others.
    if(!key)
      continue;
    // Comes before xfrm_cpix, so a failure here leaves this track as it was; tracks handled
    // earlier in the loop are already changed by then.
    cpix::require_mpd_signaling(ism, *key);
    uint32_t const scheme_type = key->common_encryption_scheme_
                                   ? *key->common_encryption_scheme_
                                   : make_fourcc("cenc");
    xfrm_cpix(*key, trak, scheme_type);
  }
  return document;
}

void add_content_protection(mpd::adaptation_set_t& adaptation_set,
                            trak_t const& trak, cpix::cpix_t const& document,
                            bool include_pssh)
{
  optional<sinf_t> const sinf = get_opt_sinf(trak);
  if(!sinf)
    return;
  uint128_t const kid = get_default_kid(*sinf);
  mpd::content_protection_t cenc(mp4protection_scheme,
                                 scheme_value(sinf->schm_.scheme_type_));
  cenc.comment_ = "Common Encryption";
  cenc.default_kid_ = kid;
  // Added ahead of the key lookup, so the scheme and key id are announced whether or not the
  // document knows the key, and they precede the descriptors of the DRM systems.
  adaptation_set.common_.content_protections_.push_back(std::move(cenc));

  // A track protected in the input may use a key the document does not
  // know: it is announced, but no DRM system can be named for it.
  optional<cpix::cpix_result_t> const key = cpix_evaluate_kid(document, kid, true);
  if(!key)
    return;
  for(cpix::drm_system_t const& system : key->drm_systems_)
    add_drm_system(adaptation_set, system, include_pssh, *sinf);
}

} // namespace trov
