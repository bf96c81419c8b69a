/*
 * Builds owning protection records, either from box views or, for one sample's encryption data,
 * from a raw byte range. Variable-length parts are copied into vectors, so a record does not
 * depend on the buffer it was read from. The sample constructor does its own bounds checks, while
 * the others take their values through the view accessors.
 */
#include "mp4/mp4_records_protection.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "mp4/mp4_views_stsd.h"

#include <cstring>
#include <utility>

namespace trov {

schm_t::schm_t(uint32_t scheme_type, uint16_t major_version,
               uint16_t minor_version)
  : scheme_type_(scheme_type),
    major_version_(major_version),
    minor_version_(minor_version)
{
}

sinf_t::sinf_t(sinf_i const& sinf)
{
  original_format_ = frma_i(*sinf.frma_).get_original_format();

  // An absent schm is the reader's end: reading it fails there, since a
  // scheme record without a scheme means nothing.
  schm_i const schm(*sinf.schm_);
  schm_ = schm_t(schm.get_scheme_type(), schm.get_major_version(),
                 schm.get_minor_version());

  box_reader::box_t const schi = *sinf.schi_;
  uint8_t const* data = schi.get_payload_data();
  schi_.assign(data, data + schi.get_payload_size());
}

tenc_t::tenc_t(uint8_t is_protected, uint8_t per_sample_iv_size,
               uint128_t const& default_kid)
  : is_protected_(is_protected),
    per_sample_iv_size_(per_sample_iv_size),
    default_kid_(default_kid)
{
}

tenc_t::tenc_t(tenc_i const& tenc)
  : version_(tenc.get_version()),
    is_protected_(tenc.is_protected()),
    per_sample_iv_size_(tenc.per_sample_iv_size()),
    default_kid_(tenc.default_kid())
{
  // Version 0 leaves both pattern blocks at their default of 0.
  if(version_ != 0)
  {
    crypt_byte_block_ = tenc.crypt_byte_block();
    skip_byte_block_ = tenc.skip_byte_block();
  }
  // With a per-sample IV size of 0 the samples carry no IV, so a protected track takes the
  // constant one; otherwise its size stays 0 and the vector empty.
  if(is_protected_ && per_sample_iv_size_ == 0)
  {
    constant_iv_size_ = tenc.constant_iv_size();
    uint8_t const* iv = tenc.constant_iv();
    constant_iv_.assign(iv, iv + constant_iv_size_);
  }
}

pssh_t::pssh_t(uint128_t const& system_id, std::vector<uint128_t> kids,
               std::vector<uint8_t> data)
  : system_id_(system_id), kids_(std::move(kids)), data_(std::move(data))
{
}

pssh_t::pssh_t(pssh_i const& pssh) : system_id_(pssh.get_system_id())
{
  table_i<be128_entry> const kids = pssh.get_kids();
  kids_.assign(kids.begin(), kids.end());
  pssh_i::system_data_t const data = pssh.get_system_data();
  data_.assign(data.data_, data.data_ + data.size_);
}

senc_t::sample_t::sample_t(uint8_t const* first, uint8_t const* last,
                           uint32_t iv_size, bool has_subsamples)
{
  // These sizes also keep the copy below within the 16-byte buffer.
  TROV_ASSERT((iv_size == 0 || iv_size == 8 || iv_size == 16) &&
              "Invalid IV size");
  uint64_t const available = static_cast<uint64_t>(last - first);
  // Running total of the bytes the entry needs, checked before each read. An 8-byte IV with two
  // sub-samples takes 8 + 2 + 12 = 22 bytes; bytes after that are ignored.
  uint64_t size = iv_size;
  TROV_ASSERT(size <= available && "Invalid senc entry");

  // An 8-byte IV is the most significant half of the 128-bit value.
  uint8_t iv[16] = {};
  // The rest of the buffer stays zero, so an IV size of 0 gives an IV of 0.
  std::memcpy(iv, first, iv_size);
  iv_ = read_128(iv);
  if(!has_subsamples)
    return;

  size += 2;
  TROV_ASSERT(size <= available && "Invalid senc entry");
  uint16_t const count = read_16(first + iv_size);
  size += static_cast<uint64_t>(count) * 6;
  TROV_ASSERT(size <= available && "Invalid senc entry");

  // Sized only after the check above, so the loop reads exactly count pairs that lie inside the
  // range.
  subsamples_.resize(count);
  uint8_t const* p = first + iv_size + 2;
  for(subsample_t& subsample : subsamples_)
  {
    subsample.clear_bytes_ = read_16(p);
    subsample.protected_bytes_ = read_32(p + 2);
    p += 6;
  }
}

} // namespace trov
