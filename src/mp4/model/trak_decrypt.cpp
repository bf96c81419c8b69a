#include "mp4/model/trak_decrypt.h"

#include "mp4/entry/mp4_writer_protection.h"
#include "mp4/model/sinf_schi.h"

#include <memory>
#include <vector>

namespace trov {

namespace {

// The key id under which an entry's key is looked up; nothing to look up
// for an entry without a scheme of a known cipher mode.
bool find_kid(sample_entry_t const& entry, uint32_t& mode, uint128_t& kid)
{
  if(entry.sinfs_.empty())
    return false;
  sinf_t const& sinf = entry.sinfs_.front();
  uint32_t const scheme = sinf.schm_.scheme_type_;
  int const cipher_mode = get_encryption_mode(scheme);
  if(cipher_mode == 0)
    return false;
  mode = static_cast<uint32_t>(cipher_mode);
  if(scheme == make_fourcc("adkm"))
  {
    // Adobe Access keys have no id: the one key of the request serves.
    kid = uint128_t();
    return true;
  }
  sinf_schi_t const schi(sinf);
  kid = schi.get_tenc().default_kid();
  return true;
}

} // namespace

void xfrm_decrypt(mp4_process_context_t const& context, trak_t& trak)
{
  std::vector<std::shared_ptr<sample_entry_t>>& entries =
    trak.mdia_.minf_.stbl_.stsd_.sample_entries_;

  // Every entry is checked before any changes, so that a damaged one
  // leaves the whole track as it was.
  std::vector<std::shared_ptr<sample_entry_t>> result = entries;
  for(std::shared_ptr<sample_entry_t>& entry : result)
  {
    uint32_t mode = 0;
    uint128_t kid;
    if(!find_kid(*entry, mode, kid))
      continue;
    if(context.decrypt_key_callback_ == nullptr)
      continue;
    // Only whether a key exists matters here; the decoder goes at once.
    if(context.decrypt_key_callback_(context.decrypt_keys_, mode, kid) ==
       nullptr)
      continue;
    // Entries are shared read-only: the clear form is a new entry.
    std::shared_ptr<sample_entry_t> clear(entry->clone());
    clear->fourcc_ = clear->get_original_fourcc();
    clear->sinfs_.clear();
    entry = std::move(clear);
  }
  entries = std::move(result);
}

} // namespace trov
