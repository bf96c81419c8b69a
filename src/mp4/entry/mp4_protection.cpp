/*
 * Supplies track-encryption defaults for a scheme, turns a sample entry into its protected form,
 * and merges protection-system headers into a list sorted by system id. For marking,
 * add_sinf_from_tenc serialises the tenc record into the schi payload and passes it to add_sinf,
 * which wraps the entry's current code in a sinf and swaps in the protected one. For headers,
 * insert_pssh normalises the incoming record first, so its comparisons see PlayReady data without
 * license stores.
 */
#include "mp4/entry/mp4_protection.h"

#include "core/mp4_memory_writer.h"
#include "core/mp4_read.h"
#include "core/mp4_util.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/entry/mp4_writer_protection.h"
#include "mp4/playready_header.h"

#include <algorithm>

namespace trov {

namespace {

constexpr uint32_t scheme_cenc = make_fourcc("cenc");
constexpr uint32_t scheme_cens = make_fourcc("cens");
constexpr uint32_t scheme_cbc1 = make_fourcc("cbc1");
constexpr uint32_t scheme_cbcs = make_fourcc("cbcs");
constexpr uint32_t scheme_piff = make_fourcc("piff");

// A PlayReady header object record that carries an embedded license store.
constexpr uint16_t playready_embedded_license_store = 3;

template<typename T>
int three_way(T const& a, T const& b)
{
  // Needs nothing but operator< of T, so integers, vectors and uint128_t all order the same way.
  return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

tenc_t get_default_tenc(uint32_t scheme_type, uint128_t const& default_kid,
                        uint128_t const& iv)
{
  tenc_t tenc(1, 8, default_kid);
  switch(scheme_type)
  {
  case scheme_cenc:
  case scheme_piff:
    break;
  case scheme_cbc1:
    tenc.per_sample_iv_size_ = 16;
    break;
  case scheme_cens:
    // The pattern fields exist only from version 1 of the tenc box on. 1 and 9 mean that one
    // 16-byte block in ten is encrypted.
    tenc.version_ = 1;
    tenc.crypt_byte_block_ = 1;
    tenc.skip_byte_block_ = 9;
    break;
  case scheme_cbcs:
    tenc.version_ = 1;
    tenc.crypt_byte_block_ = 1;
    tenc.skip_byte_block_ = 9;
    tenc.per_sample_iv_size_ = 0;
    tenc.constant_iv_size_ = 16;
  {
    // Sized before the writer takes the pointer; the two 64-bit writes then fill exactly these 16
    // bytes, high half first.
    tenc.constant_iv_.resize(16);
    memory_writer writer(tenc.constant_iv_.data(), tenc.constant_iv_.size());
    writer.write_u64(iv.high_);
    writer.write_u64(iv.low_);
    break;
  }
  default:
    TROV_ASSERT(!"Unsupported scheme_type");
  }
  return tenc;
}

bool is_cenc_scheme(uint32_t scheme_type)
{
  return scheme_type == scheme_cenc || scheme_type == scheme_cens ||
         scheme_type == scheme_cbc1 || scheme_type == scheme_cbcs;
}

bool is_sample_encryption_scheme(uint32_t scheme_type)
{
  return is_cenc_scheme(scheme_type) || scheme_type == scheme_piff;
}

uint32_t parse_scheme_type(std::string const& text)
{
  uint32_t const scheme_type = fourcc_from_string(text);
  // piff is refused here although get_default_tenc accepts it.
  if(!is_cenc_scheme(scheme_type))
    throw exception(TROV_500,
                    "Invalid scheme type " + fourcc_to_string(scheme_type));
  return scheme_type;
}

void sample_entry_t::add_sinf(uint32_t handler_type, schm_t const& schm,
                              std::vector<uint8_t> schi)
{
  // An unsupported handler throws in the switch, before the entry is touched.
  uint32_t protected_fourcc = 0;
  switch(handler_type)
  {
  case make_fourcc("meta"):
    protected_fourcc = make_fourcc("encm");
    break;
  case make_fourcc("soun"):
    protected_fourcc = make_fourcc("enca");
    break;
  case make_fourcc("subt"):
  case make_fourcc("text"):
    protected_fourcc = make_fourcc("enct");
    break;
  case make_fourcc("vide"):
    protected_fourcc = make_fourcc("encv");
    break;
  default:
    throw exception(TROV_500, "Unsupported handler_type");
  }
  sinf_t sinf;
  // Must run before fourcc_ is overwritten below, or the codec is lost: a video entry 'avc1'
  // becomes 'encv' with 'avc1' kept here.
  sinf.original_format_ = fourcc_;
  sinf.schm_ = schm;
  sinf.schi_ = std::move(schi);
  sinfs_.push_back(std::move(sinf));
  fourcc_ = protected_fourcc;
}

void sample_entry_t::add_sinf_from_tenc(uint32_t handler_type,
                                        schm_t const& schm, tenc_t const& tenc)
{
  // Stays empty for a scheme that is neither Common Encryption nor piff; the sinf is still added.
  std::vector<uint8_t> schi;
  if(is_cenc_scheme(schm.scheme_type_))
    schi = dash_tenc_to_bin(tenc);
  else if(schm.scheme_type_ == scheme_piff)
    schi = piff_tenc_to_bin(tenc);
  add_sinf(handler_type, schm, std::move(schi));
}

int pssh_t::compare(pssh_t const& other) const
{
  if(int const c = three_way(system_id_, other.system_id_))
    return c;
  if(int const c = three_way(kids_, other.kids_))
    return c;
  return three_way(data_, other.data_);
}

trov_result normalize_playready_pssh(pssh_t& pssh)
{
  if(!(pssh.system_id_ == playready_system_id) || pssh.data_.empty())
    return TROV_NOP;
  playready_header_object_t object;
  playready_header_object_read(object, pssh.data_.data(),
                               pssh.data_.data() + pssh.data_.size());
  auto const is_license_store = [](playready_record_t const& record) {
    return record.type_ == playready_embedded_license_store;
  };
  auto& records = object.records_;
  // Returning here leaves the data byte for byte as it came; the object is serialised again only
  // when a record is dropped.
  if(std::none_of(records.begin(), records.end(), is_license_store))
    return TROV_NOP;
  records.erase(std::remove_if(records.begin(), records.end(), is_license_store),
                records.end());
  // Measured after the erase, so the buffer fits the remaining records.
  std::vector<uint8_t> data(playready_header_object_size(object));
  memory_writer writer(data.data(), data.size());
  playready_header_object_write(object, writer);
  pssh.data_ = std::move(data);
  return TROV_OK;
}

std::vector<pssh_t>::iterator insert_pssh(std::vector<pssh_t>& psshs,
                                          pssh_t pssh)
{
  normalize_playready_pssh(pssh);
  // The search looks at system ids alone, so it yields the first record of that system, or the
  // place where one belongs.
  auto const found = std::lower_bound(
    psshs.begin(), psshs.end(), pssh.system_id_,
    [](pssh_t const& p, uint128_t const& id) { return p.system_id_ < id; });
  if(found == psshs.end() || !(found->system_id_ == pssh.system_id_))
    return psshs.insert(found, std::move(pssh));
  if(found->compare(pssh) == 0)
    return psshs.end();
  if(found->data_ != pssh.data_)
    return psshs.insert(found, std::move(pssh));
  // Reached when system and data agree but the key ids differ. With {A, B} in the list and {B, C}
  // coming in, the kept record ends as {A, B, C}.
  for(uint128_t const& kid : pssh.kids_)
    if(std::find(found->kids_.begin(), found->kids_.end(), kid) ==
       found->kids_.end())
      found->kids_.push_back(kid);
  return found;
}

} // namespace trov
