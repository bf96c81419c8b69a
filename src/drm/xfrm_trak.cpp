#include "drm/xfrm_trak.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "drm/bucket_xfrm.h"
#include "drm/cenc_aux.h"
#include "drm/cenc_scheme.h"
#include "io/bucket_writer.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/entry/mp4_writer_protection.h"
#include "mp4/model/aux_record_checks.h"
#include "mp4/model/sinf_schi.h"
#include "mp4/mp4_views_asset.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace trov {

namespace {

using namespace cenc;

// The name the Adobe Access checks give the scheme.
constexpr uint32_t FOURCC_adkm = scheme_adkm;

using entries_t = std::vector<std::shared_ptr<sample_entry_t>>;

entries_t& entries_of(trak_t& trak)
{
  return trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
}

// The track-encryption box must fit its scheme: version, and the IV form
// the scheme's cipher mode needs. A box of a stored file that does not is
// damaged media (`code` TROV_415), one made here an internal fault.
void check_tenc(uint32_t scheme, tenc_i const& tenc, trov_result code)
{
  switch(scheme)
  {
  case scheme_cenc:
  case scheme_piff:
    TROV_ASSERT_WHERE(code, tenc.get_version() == 0, "Invalid tenc box");
    break;
  case scheme_cens:
    TROV_ASSERT_WHERE(code, tenc.get_version() == 1, "Invalid tenc box");
    break;
  case scheme_cbc1:
    TROV_ASSERT_WHERE(code, tenc.get_version() == 0, "Invalid tenc box");
    TROV_ASSERT_WHERE(code, tenc.per_sample_iv_size() == 16, "Invalid tenc box");
    break;
  case scheme_cbcs:
    TROV_ASSERT_WHERE(code, tenc.get_version() == 1, "Invalid tenc box");
    TROV_ASSERT_WHERE(code, tenc.per_sample_iv_size() == 0, "Invalid tenc box");
    break;
  default:
    break;
  }
  tenc.per_sample_iv_size();
}

// The entry of the run's first sample, held while the run is decrypted
// (unwrapping replaces it in the track).
std::shared_ptr<sample_entry_t> run_entry(trak_t& trak, fragment_samples_t const& run)
{
  entries_t& entries = entries_of(trak);
  uint32_t const index = run.begin()->sample_description_index_;
  TROV_ASSERT(index >= 1 && index <= entries.size());
  return entries[index - 1];
}

// Entries are shared read-only: the clear form is a new entry.
void unwrap_entry(trak_t& trak, uint32_t sample_description_index)
{
  entries_t& entries = entries_of(trak);
  TROV_ASSERT(sample_description_index >= 1 &&
              sample_description_index <= entries.size());
  std::shared_ptr<sample_entry_t>& entry = entries[sample_description_index - 1];
  std::shared_ptr<sample_entry_t> clear(entry->clone());
  clear->fourcc_ = clear->get_original_fourcc();
  clear->sinfs_.clear();
  entry = std::move(clear);
}

std::unique_ptr<trov_aes_decoder> find_decoder(mp4_process_context_t const& context,
                                               uint32_t mode, uint128_t const& kid)
{
  if(context.decrypt_key_callback_ == nullptr)
    return nullptr;
  return context.decrypt_key_callback_(context.decrypt_keys_, mode, kid);
}

// The decryption of a run whose samples were described by `entry` (the
// entry as it was before any run was decrypted).
void decrypt_cenc_run(mp4_process_context_t& context, trak_t& trak,
                      fragment_samples_t& run, sample_entry_t const& entry)
{
  if(run.empty() || entry.sinfs_.empty())
    return;
  sinf_t const& sinf = entry.sinfs_.front();
  uint32_t const scheme = sinf.schm_.scheme_type_;
  sinf_schi_t const schi(sinf);
  tenc_i const tenc = schi.get_tenc();
  if(!tenc.is_protected())
    return;
  check_tenc(scheme, tenc, TROV_415);
  fragment_samples_t const& fragment_samples = run;
  bool const has_aux = !buckets_empty(fragment_samples.aux_data_.get());
  // Only cbcs has a constant IV in the track-encryption box to do without.
  if(scheme != scheme_cbcs && !has_aux)
    throw exception(TROV_415, "Protected samples without auxiliary information");

  std::shared_ptr<trov_aes_decoder> aes = find_decoder(
    context, static_cast<uint32_t>(get_encryption_mode(scheme)), tenc.default_kid());
  if(!aes)
    return;

  uint32_t const index = run.begin()->sample_description_index_;
  if(scheme == scheme_cbcs && !has_aux)
  {
    // Only the ranges are missing: the constant IV is in the box. The
    // ranges follow from the units of the samples, read through a track
    // that still describes them as protected.
    trak_t described(trak);
    entries_of(described)[index - 1] =
      std::shared_ptr<sample_entry_t>(entry.clone());
    uint128_t iv;
    create_aux_info(described, run, iv, mp4_writer_options_t());
  }
  check_aux_records(run.begin(), run.end(), run.aux_data_.get(), tenc.per_sample_iv_size(),
                    aux_records_use_t::decryption);
  xfrm_aes_buckets(run, std::move(aes), sinf.schm_, tenc_t(tenc));
  unwrap_entry(trak, index);
}

constexpr uint64_t adkm_header_size = 1;
constexpr uint64_t adkm_iv_size = 16;

[[noreturn]] void throw_invalid_adkm_sample(std::string const& what)
{
  throw exception(TROV_415, "Invalid Adobe Access sample: " + what);
}

// One Adobe Access sample: a header byte whose top bit marks encryption,
// then the IV and CBC data with padding.
void decrypt_adkm_sample(trov_aes_decoder& aes, uint8_t const* src,
                         uint64_t src_size, bucket_writer& writer)
{
  if(src_size < adkm_header_size)
    throw_invalid_adkm_sample("no header byte");
  if((src[0] & 0x80) == 0)
  {
    writer.write_bytes(src + 1, src + src_size);
    return;
  }
  if(src_size < adkm_header_size + adkm_iv_size)
    throw_invalid_adkm_sample(std::to_string(src_size) + " bytes, too short for its IV");
  aes.set_iv(read_128(src + 1));
  src += adkm_header_size + adkm_iv_size;
  src_size -= adkm_header_size + adkm_iv_size;
  // CBC with padding: at least the block that holds the padding.
  if(src_size % 16 != 0 || src_size < 16)
  {
    throw_invalid_adkm_sample(std::to_string(src_size) +
                              " bytes of encrypted data, not whole padded blocks");
  }
  uint64_t const body = src_size - 16;
  if(body != 0)
    aes.code(src, writer.allocate(body), body);
  uint8_t block[16];
  aes.code(src + body, block, 16);
  uint8_t const padding = block[15];
  if(padding < 1 || padding > 16)
    throw_invalid_adkm_sample("padding of " + std::to_string(padding) + " bytes");
  writer.write_bytes(block, block + 16 - padding);
}

void decrypt_adkm_run(mp4_process_context_t& context, trak_t& trak,
                      fragment_samples_t& run, sample_entry_t const& entry)
{
  if(run.empty() || entry.sinfs_.empty())
    return;
  sinf_t const& sinf = entry.sinfs_.front();
  TROV_ASSERT(sinf.schm_.scheme_type_ == FOURCC_adkm);
  sinf_schi_t const holder(sinf);
  schi_i const& schi = holder.view();
  TROV_PARSE_ASSERT(schi.adkm_ != schi.end());
  adkm_i const adkm(*schi.adkm_);
  full_box_i const adaf(*adkm.adaf_);
  TROV_PARSE_ASSERT(adaf.size_ >= 7 && "Invalid adaf box");
  TROV_PARSE_ASSERT(adaf.get_version() == 0 && "Unsupported adaf version");
  TROV_PARSE_ASSERT(adaf.data_[6] == 16 && "Invalid IV size in adaf box");

  std::unique_ptr<trov_aes_decoder> aes = find_decoder(context, aes_mode_cbc, uint128_t());
  if(!aes)
    return;

  // Everything is read before the track changes, so that a damaged sample
  // leaves both as they were.
  unique_buckets_ptr data = buckets_create();
  std::vector<sample_t> samples(run.begin(), run.end());
  {
    bucket_writer writer(data.get(), 32768);
    unique_buckets_ptr source = buckets_clone(run.data_.get());
    for(sample_t& sample : samples)
    {
      unique_buckets_ptr bytes = buckets_split(source.get(), sample.size_);
      uint8_t const* src = buckets_flatten(bytes.get());
      uint64_t const before = writer.written();
      decrypt_adkm_sample(*aes, src, sample.size_, writer);
      sample.pos_ = before;
      sample.size_ = static_cast<uint32_t>(writer.written() - before);
      sample.aux_pos_ = 0;
      sample.aux_size_ = 0;
    }
  }
  std::copy(samples.begin(), samples.end(), run.begin());
  run.data_ = std::move(data);
  unwrap_entry(trak, run.begin()->sample_description_index_);
}

} // namespace

void xfrm_trak(trak_t& trak, uint32_t scheme_type, uint128_t const& kid,
               uint128_t const& iv)
{
  schm_t schm;
  switch(scheme_type)
  {
  case scheme_adkm:
    schm = schm_t(scheme_type, 0, 1);
    break;
  case scheme_cenc:
  case scheme_cens:
  case scheme_cbc1:
  case scheme_cbcs:
    schm = schm_t(scheme_type, 1, 0);
    break;
  case scheme_piff:
    schm = schm_t(scheme_type, 1, 1);
    break;
  default:
    TROV_ASSERT(!"Unsupported scheme_type");
  }
  tenc_t tenc = get_default_tenc(scheme_type, kid, iv);
  if((scheme_type == scheme_cens || scheme_type == scheme_cbcs) &&
     !has_video_handler(trak))
  {
    tenc.crypt_byte_block_ = 0;
    tenc.skip_byte_block_ = 0;
  }
  entries_t protected_entries = entries_of(trak);
  for(std::shared_ptr<sample_entry_t>& entry : protected_entries)
  {
    std::shared_ptr<sample_entry_t> copy(entry->clone());
    copy->add_sinf_from_tenc(trak.mdia_.hdlr_.handler_type_, schm, tenc);
    entry = std::move(copy);
  }
  entries_of(trak) = std::move(protected_entries);
}

void xfrm_encrypt_cenc(mp4_process_context_t& context,
                       fragment_samples_t& fragment_samples,
                       trak_t const& trak, uint128_t& iv,
                       mp4_writer_options_t const& options)
{
  TROV_ASSERT(buckets_empty(fragment_samples.aux_data_.get()));
  sinf_t const* const protection = get_fragment_sinf(trak, fragment_samples);
  if(protection == nullptr)
    return;
  sinf_t const& sinf = *protection;
  uint32_t const scheme = sinf.schm_.scheme_type_;
  sinf_schi_t const schi(sinf);
  tenc_i const tenc = schi.get_tenc();
  if(!tenc.is_protected())
    return;
  check_tenc(scheme, tenc, TROV_500);

  std::shared_ptr<trov_aes_encoder> aes;
  if(context.encrypt_key_callback_ != nullptr)
    aes = context.encrypt_key_callback_(
      context.encrypt_keys_, static_cast<uint32_t>(get_encryption_mode(scheme)),
      tenc.default_kid());
  TROV_ASSERT(aes);

  create_aux_info(trak, fragment_samples, iv, options);
  xfrm_aes_buckets(fragment_samples, std::move(aes), sinf.schm_, tenc_t(tenc));
}

void xfrm_decrypt_cenc(mp4_process_context_t& context, trak_t& trak,
                       fragment_samples_t& run)
{
  if(!run.empty())
    decrypt_cenc_run(context, trak, run, *run_entry(trak, run));
}

void xfrm_decrypt_adkm(mp4_process_context_t& context, trak_t& trak,
                       fragment_samples_t& run)
{
  if(!run.empty())
    decrypt_adkm_run(context, trak, run, *run_entry(trak, run));
}

void xfrm_decrypt_samples(mp4_process_context_t& context,
                          fragment_samples_t& fragment_samples, trak_t& trak)
{
  // A description may come back in a later run: each run is decrypted by
  // the entry as the fragment described it, not as an earlier run left it.
  entries_t const originals = entries_of(trak);
  fragment_samples_t result(fragment_samples.base_media_decode_time_);
  result.styp_ = fragment_samples.styp_;
  while(!fragment_samples.empty())
  {
    fragment_samples_t run =
      fragment_samples.extract(fragment_samples.end_of_description_run());
    uint32_t const index = run.begin()->sample_description_index_;
    TROV_ASSERT(index >= 1 && index <= originals.size());
    sample_entry_t const& entry = *originals[index - 1];
    if(!entry.sinfs_.empty())
    {
        uint32_t const scheme = entry.sinfs_.front().schm_.scheme_type_;
      if(scheme == scheme_adkm)
        decrypt_adkm_run(context, trak, run, entry);
      else if(is_sample_encryption_scheme(scheme))
        decrypt_cenc_run(context, trak, run, entry);
    }
    result.append(std::move(run));
  }
  // Runs carry samples only; the fragment's own records stay with it.
  result.prfts_ = std::move(fragment_samples.prfts_);
  result.emsgs_ = std::move(fragment_samples.emsgs_);
  fragment_samples = std::move(result);
}

} // namespace trov
