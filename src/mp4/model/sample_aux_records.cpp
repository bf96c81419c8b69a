#include "mp4/model/sample_aux_records.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/aux_record_checks.h"
#include "mp4/model/sinf_schi.h"

#include <algorithm>
#include <vector>

namespace trov {

namespace {

// A sub-sample table entry: 16-bit clear and 32-bit protected byte counts.
constexpr uint32_t subsample_entry_size = 6;

// Either every sample of the run has an auxiliary record or none has; a
// run of which none has one gets no senc at all, so that is the caller's
// mistake.
void check_every_sample_has_record(fragment_samples_t::const_iterator first,
                                   fragment_samples_t::const_iterator last)
{
  TROV_ASSERT(first != last && "no samples");
  bool const has_aux = first->aux_size_ != 0;
  for(auto it = first; it != last; ++it)
    TROV_ASSERT_CODE(TROV_415, (it->aux_size_ != 0) == has_aux &&
                                 "cannot mix clear/encrypted samples");
  TROV_ASSERT(has_aux && "missing aux data for samples");
}

// Whether the record of `size` bytes at `data` carries a sub-sample table
// after its IV, and that the table is as long as its count says.
bool has_subsample_table(uint8_t const* data, uint32_t size, uint32_t iv_size)
{
  TROV_PARSE_ASSERT(size >= iv_size && "Invalid CencSampleAuxiliaryDataFormat");
  if(size == iv_size)
    return false;
  TROV_PARSE_ASSERT(size >= iv_size + 2 && "Invalid CencSampleAuxiliaryDataFormat");
  uint32_t const subsample_count = read_16(data + iv_size);
  TROV_PARSE_ASSERT(size == iv_size + 2 + subsample_count * subsample_entry_size);
  return true;
}

void append_subs_entry(subs_t& subs, uint32_t sample_index,
                       std::vector<subs_t::subsample_t> const& subsamples)
{
  for(subs_t::subsample_t const& subsample : subsamples)
  {
    if(subsample.size_ > 0xFFFF)
      subs.version_ = 1;
  }
  subs.entries_.push_back(subs_t::entry_t{sample_index, subsamples});
}

} // namespace

sinf_t const* get_fragment_sinf(trak_t const& trak,
                                fragment_samples_t const& fragment_samples)
{
  if(fragment_samples.empty())
    return nullptr;
  sample_entry_t const& entry =
    trak.get_sample_entry(fragment_samples.begin()->sample_description_index_);
  return entry.sinfs_.empty() ? nullptr : &entry.sinfs_.front();
}

uint32_t get_per_sample_iv_size(sinf_t const& sinf)
{
  TROV_ASSERT(is_sample_encryption_scheme(sinf.schm_.scheme_type_));
  sinf_schi_t const schi(sinf);
  TROV_ASSERT_WHERE(TROV_415, schi.has_tenc(), "Missing tenc box");
  return schi.get_tenc().per_sample_iv_size();
}

sample_aux_info_t xfrm_aux_to_senc(sinf_t const& sinf,
                                   fragment_samples_t::const_iterator first,
                                   fragment_samples_t::const_iterator last,
                                   buckets_t* aux_data)
{
  check_every_sample_has_record(first, last);
  uint32_t const iv_size = get_per_sample_iv_size(sinf);
  check_aux_records(first, last, aux_data, iv_size, aux_records_use_t::senc);
  uint64_t aux_size = buckets_size(aux_data);
  uint8_t const* data = buckets_flatten(aux_data);
  sample_aux_info_t senc;
  senc.samples_.reserve(static_cast<std::size_t>(last - first));
  for(auto it = first; it != last; ++it)
  {
    uint32_t const size = it->aux_size_;
    TROV_PARSE_ASSERT(aux_size >= size && "Invalid auxiliary data");
    // The senc flag tells the reader of every record whether a table
    // follows the IV, so records with and without one cannot share it.
    // An empty table still counts: its count field is in the record.
    bool const has_table = has_subsample_table(data, size, iv_size);
    if(it == first)
      senc.senc_version_flags_ = has_table ? 0x2 : 0;
    TROV_PARSE_ASSERT(has_table == ((senc.senc_version_flags_ & 0x2) != 0) &&
                      "records with and without sub-sample tables");
    senc.samples_.emplace_back(data, data + size);
    data += size;
    aux_size -= size;
  }
  return senc;
}

subs_t make_subs(fragment_samples_t::const_iterator first,
                 fragment_samples_t::const_iterator last)
{
  subs_t subs;
  uint32_t index = 1;
  for(auto it = first; it != last; ++it, ++index)
  {
    if(it->subsamples_.has_value() && !it->subsamples_->empty())
      append_subs_entry(subs, index, *it->subsamples_);
  }
  return subs;
}

subs_t subs_list_every_sample(subs_t const& compact, uint32_t sample_count)
{
  subs_t subs;
  auto const& entries = compact.entries_;
  for(std::size_t i = 0; i != entries.size(); ++i)
  {
    uint32_t const end = i + 1 != entries.size()
                           ? std::min(entries[i + 1].sample_index_, sample_count + 1)
                           : sample_count + 1;
    for(uint32_t index = entries[i].sample_index_; index < end; ++index)
      append_subs_entry(subs, index, entries[i].subsamples_);
  }
  return subs;
}

sample_aux_info_t get_run_senc(trak_t const& trak, fragment_samples_t const& samples)
{
  bool const has_records = std::any_of(samples.begin(), samples.end(),
                                       [](sample_t const& s) { return s.aux_size_ != 0; });
  sinf_t const* const sinf = get_fragment_sinf(trak, samples);
  if(!has_records || sinf == nullptr || !is_sample_encryption_scheme(sinf->schm_.scheme_type_))
    return sample_aux_info_t();
  return xfrm_aux_to_senc(*sinf, samples.begin(), samples.end(), samples.aux_data_.get());
}

} // namespace trov
