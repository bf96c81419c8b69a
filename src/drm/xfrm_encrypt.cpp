/*
 * Gates sample encryption on the scheme in the fragment's protection record, then hands supported
 * schemes to xfrm_encrypt_cenc.
 */
#include "drm/xfrm_encrypt.h"

#include "core/mp4_exception.h"
#include "drm/cenc_aux.h"
#include "drm/cenc_scheme.h"
#include "drm/xfrm_trak.h"

namespace trov {

void xfrm_encrypt(mp4_process_context_t& context, fragment_samples_t& samples,
                  trak_t const& trak, uint128_t& iv,
                  mp4_writer_options_t const& options)
{
  sinf_t const* const sinf = get_fragment_sinf(trak, samples);
  if(sinf == nullptr)
    return;
  // Needed before the call because check_tenc lets a scheme it does not list pass its switch.
  if(!cenc::is_sample_encryption_scheme(sinf->schm_.scheme_type_))
    throw exception(TROV_500, "Unsupported encryption scheme");
  xfrm_encrypt_cenc(context, samples, trak, iv, options);
}

} // namespace trov
