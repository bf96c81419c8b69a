/*
 * Rebuilds a whole schi box from the payload a protection record keeps, so that the checked view
 * can read it. The two lookups below build such a wrapper on the stack for each record they
 * examine and return values, not references into it.
 */
#include "mp4/model/sinf_schi.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_track.h"

namespace trov {

namespace {

std::vector<uint8_t> make_schi_box(std::vector<uint8_t> const& payload)
{
  // A payload this large never comes from a real sample entry; refusing it
  // keeps the 32-bit size field honest.
  TROV_ASSERT(payload.size() <= UINT32_MAX - 8);
  // The size field counts the 8-byte header too: a 32-byte payload gives a box of 40.
  std::vector<uint8_t> box(8 + payload.size());
  write_32(box.data(), static_cast<uint32_t>(box.size()));
  write_32(box.data() + 4, make_fourcc("schi"));
  std::copy(payload.begin(), payload.end(), box.begin() + 8);
  return box;
}

} // namespace

// The view reads the bytes of box_, so box_ must stay declared before schi_: members are
// initialised in declaration order.
sinf_schi_t::sinf_schi_t(sinf_t const& sinf)
  : box_(make_schi_box(sinf.schi_)),
    schi_(box_reader::box_t(box_.data(), box_.size()))
{
}

tenc_i sinf_schi_t::get_tenc() const
{
  schi_i const& schi = schi_;
  TROV_ASSERT(schi.tenc_ != schi.end());
  return tenc_i(*schi.tenc_);
}

uint128_t get_default_kid(sample_entry_t const& entry)
{
  if(entry.sinfs_.empty())
    return uint128_t();
  sinf_schi_t const schi(entry.sinfs_.front());
  return schi.has_tenc() ? schi.get_tenc().default_kid() : uint128_t();
}

optional<sinf_t> get_opt_sinf(trak_t const& trak)
{
  for(auto const& entry : trak.mdia_.minf_.stbl_.stsd_.sample_entries_)
  {
    if(entry == nullptr || entry->sinfs_.empty())
      continue;
    // Only an entry's first record is examined; if it has neither box, the search goes on to the
    // next entry.
    sinf_t const& sinf = entry->sinfs_.front();
    sinf_schi_t const schi(sinf);
    if(schi.has_tenc() || schi.view().adkm_ != schi.view().end())
      return sinf;
  }
  return optional<sinf_t>();
}

} // namespace trov
