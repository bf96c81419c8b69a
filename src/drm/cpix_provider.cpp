#include "drm/cpix_provider.h"

#include "core/mp4_exception.h"
#include "mp4/mp4_sample_entry.h"

#include <utility>

namespace trov {

namespace {

// Hands out the document that decrypts the input; the span does not matter.
class decrypt_cpix_provider_t : public cpix_provider_t
{
public:
  decrypt_cpix_provider_t(optional<cpix::cpix_t> cpix,
                          mp4_process_context_t& context)
    : cpix_(std::move(cpix))
  {
    context.set_decrypt_keys(cpix_ ? cpix_->content_keys_
                                   : cpix::content_keys_t());
  }

  optional<cpix::cpix_t> get_cpix(scaled_timespan_t const&) override
  {
    return cpix_;
  }

private:
  optional<cpix::cpix_t> cpix_;
};

// Hands out the document built from the server manifest; asking for it
// installs its keys for encryption.
class encrypt_cpix_provider_from_ism_t : public cpix_provider_t
{
public:
  encrypt_cpix_provider_from_ism_t(optional<cpix::cpix_t> cpix,
                                   mp4_process_context_t& context)
    : cpix_(std::move(cpix)), context_(context)
  {
  }

  optional<cpix::cpix_t> get_cpix(scaled_timespan_t const&) override
  {
    context_.set_encrypt_keys(cpix_ ? cpix_->content_keys_
                                    : cpix::content_keys_t());
    return cpix_;
  }

private:
  optional<cpix::cpix_t> cpix_;
  mp4_process_context_t& context_;
};

bool has_cpix_url(ism_t const& ism)
{
  return !ism.cpix.empty() || !ism.mpd_cpix.empty() ||
         !ism.hls_cpix.empty() || !ism.iss_cpix.empty() ||
         !ism.hds_cpix.empty();
}

bool is_protected(smil_switch_t const& track)
{
  for(auto const& entry : track.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_)
  {
    if(entry != nullptr && !entry->sinfs_.empty())
      return true;
  }
  return false;
}

// Whether the manifest yields content keys for encryption: configured DRM
// systems do, and so does protected input whose keys the manifest does not
// give for decryption (its key ids are signalled again).
bool has_encryption_keys(ism_t const& ism)
{
  if(!ism.drm_.groups.empty())
    return true;
  if(!ism.drm_.keys.empty() || !ism.decrypt_cpix.empty())
    return false;
  for(smil_switch_t const& track : ism.tracks_)
  {
    if(is_protected(track))
      return true;
  }
  return false;
}

} // namespace

cpix_provider_t::~cpix_provider_t() = default;

std::shared_ptr<cpix_provider_t> create_decrypt_cpix_provider(
  url_t const& decrypt_url, std::vector<ism_key_pair_t> const& keys,
  mp4_process_context_t& context)
{
  if(!decrypt_url.empty())
    TROV_NOT_YET("trov::cpix::read_cpix");
  if(!keys.empty())
    TROV_NOT_YET("trov::cpix::create_decrypt_cpix");

  return std::make_shared<decrypt_cpix_provider_t>(optional<cpix::cpix_t>(),
                                                   context);
}

std::shared_ptr<cpix_provider_t> create_encrypt_cpix_provider(
  ism_t const& ism, uint32_t /* playout_format */,
  mp4_process_context_t& context, bool /* companion */)
{
  if(has_cpix_url(ism))
    TROV_NOT_YET("trov::encrypt_cpix_provider_from_url_t");
  if(has_encryption_keys(ism))
    TROV_NOT_YET("trov::cpix::create_encrypt_cpix");

  return std::make_shared<encrypt_cpix_provider_from_ism_t>(
    optional<cpix::cpix_t>(), context);
}

void xfrm_cpix(cpix::content_key_t const&, trak_t&, uint32_t)
{
  TROV_NOT_YET("trov::xfrm_cpix");
}

} // namespace trov
