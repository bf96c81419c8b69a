/*
 * Looks up the content key for one track and, when there is one, rewrites the track for it and
 * gathers its PlayReady header on the movie. Successive calls for a file's tracks share the
 * caller's iv and movie.
 */
#include "progressive/mp4_fragment_file_keys.h"

#include "core/mp4_exception.h"
#include "drm/cpix_evaluate.h"
#include "drm/cpix_provider.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_views_stsd.h"

namespace trov {

namespace {

sinf_t const* first_sinf(trak_t const& trak)
{
  for(auto const& entry : trak.mdia_.minf_.stbl_.stsd_.sample_entries_)
  {
    // The first protected entry speaks for the whole track; null and clear entries are passed
    // over.
    if(entry != nullptr && !entry->sinfs_.empty())
      return &entry->sinfs_.front();
  }
  return nullptr;
}

} // namespace

void apply_cpix_keys(moov_t& moov, trak_t& trak, ism_t const& ism,
                     playout_format_t playout_format,
                     cpix::cpix_t const& document, uint128_t& iv)
{
  sinf_t const* const sinf = first_sinf(trak);
  optional<cpix::cpix_result_t> const key =
    sinf != nullptr ? cpix_evaluate_kid(document, get_default_kid(*sinf), ism.allow_unencrypted)
                    : cpix_evaluate(document, trak, ism.allow_unencrypted);
  if(!key)
    return;
  xfrm_piff_key(ism, playout_format, *key, trak);
  // All zero means no IV is settled yet, so a non-zero one passed in is kept whatever the key
  // holds.
  if(iv == uint128_t())
    iv = get_iv_or_random(*key);
  add_key_pssh(moov.psshs_, *key);
}

void add_key_pssh(std::vector<pssh_t>& psshs, cpix::cpix_result_t const& key)
{
  for(cpix::drm_system_t const& system : key.drm_systems_)
  {
    if(system.system_id_ == playready_system_id && system.pssh_)
      insert_pssh(psshs, *system.pssh_);
  }
}

} // namespace trov
