// Adobe Access samples: a header byte, and for encrypted samples their IV
// and padded CBC data, made here with OpenSSL; the checks of the scheme
// information.

#include "drm/xfrm_trak.h"

#include "drm/cenc_test_media.h"
#include "mp4/entry/mp4_sample_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace trov;
using namespace trov_test::cenc;

namespace {

std::vector<uint8_t> box(char const* type, std::vector<uint8_t> const& payload)
{
  uint32_t const size = static_cast<uint32_t>(8 + payload.size());
  std::vector<uint8_t> out(size);
  for(int i = 0; i != 4; ++i)
  {
    out[i] = static_cast<uint8_t>(size >> (24 - 8 * i));
    out[4 + i] = static_cast<uint8_t>(type[i]);
  }
  std::copy(payload.begin(), payload.end(), out.begin() + 8);
  return out;
}

std::vector<uint8_t> join(std::vector<std::vector<uint8_t>> const& parts)
{
  std::size_t size = 0;
  for(auto const& part : parts)
    size += part.size();
  std::vector<uint8_t> out(size);
  auto at = out.begin();
  for(auto const& part : parts)
    at = std::copy(part.begin(), part.end(), at);
  return out;
}

// The scheme information of an Adobe Access entry: adkm with ahdr and an
// adaf of the given bytes.
std::vector<uint8_t> adkm_schi(std::vector<uint8_t> const& adaf)
{
  std::vector<uint8_t> const ahdr = box("ahdr", {0, 0, 0, 0});
  return box("adkm", join({{0, 0, 0, 0}, ahdr, box("adaf", adaf)}));
}

std::vector<uint8_t> const good_adaf = {0, 0, 0, 0, 0x80, 0, 16};

trak_t adkm_track(std::vector<uint8_t> const& schi)
{
  trak_t trak(0, make_fourcc("soun"));
  std::shared_ptr<sample_entry_t> entry =
    create_sample_entry(make_fourcc("soun"), make_fourcc("mp4a"));
  entry->add_sinf(make_fourcc("soun"), schm_t(make_fourcc("adkm"), 0, 1), schi);
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
  return trak;
}

// An encrypted sample: the header byte, the IV, the data with PKCS#7
// padding under AES-128-CBC.
std::vector<uint8_t> encrypted_sample(std::vector<uint8_t> const& clear, uint8_t iv_seed)
{
  std::vector<uint8_t> iv(16);
  for(std::size_t i = 0; i != 16; ++i)
    iv[i] = static_cast<uint8_t>(iv_seed + i);
  std::vector<uint8_t> const key = trov_test::bytes_of_hex(key_hex);
  std::vector<uint8_t> out(clear.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data()), 1);
  int n = 0;
  int tail = 0;
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, clear.data(), static_cast<int>(clear.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n, &tail), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + tail));
  return join({{0x80}, iv, out});
}

fragment_samples_t fragment_of(std::vector<std::vector<uint8_t>> const& samples)
{
  fragment_samples_t::samples_t records;
  unique_buckets_ptr data = buckets_create();
  bucket_writer writer(data.get(), 0);
  for(std::vector<uint8_t> const& bytes : samples)
  {
    sample_t sample;
    sample.duration_ = 1024;
    sample.sample_description_index_ = 1;
    sample.size_ = static_cast<uint32_t>(bytes.size());
    records.push_back(sample);
    writer.write_vector(bytes);
  }
  return fragment_samples_t(0, std::move(records), std::move(data), buckets_create());
}

} // namespace

// Clear samples lose their header byte; encrypted ones are decrypted and
// lose their padding, down to nothing for one block of padding only; the
// entry becomes the clear codec.
TEST(xfrm_trak, adobe_access_samples_are_decrypted)
{
  std::vector<std::vector<uint8_t>> const clear = {
    {1, 2, 3, 4, 5}, {}, std::vector<uint8_t>(16, 9), std::vector<uint8_t>(100, 7), {42}};
  std::vector<std::vector<uint8_t>> const stored = {
    join({{0x00}, clear[0]}), encrypted_sample(clear[1], 1), encrypted_sample(clear[2], 2),
    encrypted_sample(clear[3], 3), encrypted_sample(clear[4], 4)};
  EXPECT_EQ(stored[1].size(), 33u) << "header, IV and one block of padding";

  trak_t trak = adkm_track(adkm_schi(good_adaf));
  fragment_samples_t fragment = fragment_of(stored);
  key_context_t context;
  xfrm_decrypt_samples(context.get(), fragment, trak);
  EXPECT_EQ(sample_bytes(fragment), clear);
  EXPECT_EQ(trak.get_sample_entry(1).fourcc_, make_fourcc("mp4a"));
  EXPECT_TRUE(trak.get_sample_entry(1).sinfs_.empty());
}

// Without the key the run stays as it is; a damaged adaf or sample is
// damaged media.
TEST(xfrm_trak, adobe_access_checks)
{
  {
    trak_t trak = adkm_track(adkm_schi(good_adaf));
    fragment_samples_t fragment = fragment_of({encrypted_sample({1, 2, 3}, 0)});
    std::vector<std::vector<uint8_t>> const before = sample_bytes(fragment);
    key_context_t no_keys;
    no_keys.get().decrypt_key_callback_ = nullptr;
    xfrm_decrypt_samples(no_keys.get(), fragment, trak);
    EXPECT_EQ(sample_bytes(fragment), before);
    EXPECT_EQ(trak.get_sample_entry(1).fourcc_, make_fourcc("enca"));
  }
  struct case_t
  {
    char const* name_;
    std::vector<uint8_t> schi_;
    std::vector<uint8_t> sample_;
    char const* condition_;
  };
  std::vector<uint8_t> const short_cipher = join({{0x80}, std::vector<uint8_t>(16, 1), {1, 2, 3}});
  std::vector<case_t> const cases = {
    {"short adaf", adkm_schi({0, 0, 0, 0, 0x80, 0}), {0}, "Invalid adaf box"},
    {"adaf version 1", adkm_schi({1, 0, 0, 0, 0x80, 0, 16}), {0}, "Unsupported adaf version"},
    {"8-byte IVs", adkm_schi({0, 0, 0, 0, 0x80, 0, 8}), {0}, "Invalid IV size in adaf box"},
    {"no adkm", box("free", {}), {0}, "schi.adkm_ != schi.end()"},
    {"empty sample", adkm_schi(good_adaf), {}, "Invalid Adobe Access sample: no header byte"},
    {"encrypted sample without its IV", adkm_schi(good_adaf), {0x80, 1, 2},
     "Invalid Adobe Access sample: 3 bytes, too short for its IV"},
    {"data not in whole blocks", adkm_schi(good_adaf), short_cipher,
     "Invalid Adobe Access sample: 3 bytes of encrypted data, not whole padded blocks"},
    {"no data block", adkm_schi(good_adaf), join({{0x80}, std::vector<uint8_t>(16, 1)}),
     "Invalid Adobe Access sample: 0 bytes of encrypted data"},
    // Under the test key this block decrypts to a last byte of 0x78.
    {"bad padding", adkm_schi(good_adaf), join({{0x80}, std::vector<uint8_t>(32, 0xa5)}),
     "Invalid Adobe Access sample: padding of 120 bytes"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name_);
    trak_t trak = adkm_track(c.schi_);
    fragment_samples_t fragment = fragment_of({c.sample_});
    key_context_t context;
    std::string const text = trov_test::failure_text(
      [&] { xfrm_decrypt_samples(context.get(), fragment, trak); }, TROV_415);
    EXPECT_NE(text.find(c.condition_), std::string::npos) << text;
    EXPECT_EQ(trak.get_sample_entry(1).fourcc_, make_fourcc("enca"));
  }
}

namespace {

// One sample of `size` bytes with the auxiliary record `record` (IV size
// 8, the cenc default).
struct cenc_sample_t
{
  uint32_t size_;
  std::vector<uint8_t> record_;
};

fragment_samples_t cenc_fragment(std::vector<cenc_sample_t> const& samples)
{
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<uint8_t> records;
  for(cenc_sample_t const& s : samples)
  {
    bytes.emplace_back(s.size_, 0x33);
    records.insert(records.end(), s.record_.begin(), s.record_.end());
  }
  fragment_samples_t fragment = fragment_of(bytes);
  auto it = fragment.begin();
  for(cenc_sample_t const& s : samples)
    (it++)->aux_size_ = static_cast<uint32_t>(s.record_.size());
  if(!records.empty())
    buckets_insert_tail(fragment.aux_data_.get(),
                        bucket_heap_create(records.data(), records.size()));
  return fragment;
}

// An IV of 8 bytes and the (clear, protected) pairs as one record.
std::vector<uint8_t> cenc_record(std::vector<std::pair<uint16_t, uint32_t>> const& pairs,
                                 int count = -1)
{
  std::vector<uint8_t> out(8, 0x11);
  uint16_t const n = count < 0 ? static_cast<uint16_t>(pairs.size()) : static_cast<uint16_t>(count);
  out.push_back(static_cast<uint8_t>(n >> 8));
  out.push_back(static_cast<uint8_t>(n));
  for(auto const& pair : pairs)
  {
    out.push_back(static_cast<uint8_t>(pair.first >> 8));
    out.push_back(static_cast<uint8_t>(pair.first));
    for(int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<uint8_t>(pair.second >> shift));
  }
  return out;
}

} // namespace

// Records of stored samples that claim more than they hold, or ranges
// that leave their sample, are damaged media: refused before a byte is
// decrypted, the track left protected.
TEST(xfrm_trak, damaged_common_encryption_records)
{
  std::vector<uint8_t> const iv_only(8, 0x11);
  struct case_t
  {
    char const* name_;
    std::vector<cenc_sample_t> samples_;
    char const* text_;
  };
  std::vector<case_t> const cases = {
    {"record shorter than its IV", {{50, {1, 2, 3, 4}}},
     "sample 1: 4 bytes, shorter than its IV of 8 bytes"},
    {"sub-sample count cut short", {{50, {1, 2, 3, 4, 5, 6, 7, 8, 0}}},
     "sample 1: a sub-sample count cut short"},
    {"count beyond the record", {{50, cenc_record({{10, 40}}, 2)}},
     "sample 1: 2 sub-samples need 22 bytes, the record has 16"},
    {"count short of the record", {{50, iv_only}, {50, cenc_record({{10, 40}, {0, 0}}, 1)}},
     "sample 2: 1 sub-samples need 16 bytes, the record has 22"},
    {"ranges past the sample", {{50, cenc_record({{10, 40}, {1, 0}})}},
     "sample 1: sub-samples of 51 bytes run past the sample of 50 bytes"},
    {"protected bytes past the sample", {{50, cenc_record({{0, 0xffffffffu}})}},
     "run past the sample of 50 bytes"},
    {"ranges short of the sample", {{50, cenc_record({{10, 30}})}},
     "sample 1: sub-samples of 40 bytes do not cover the sample of 50 bytes"},
    {"a sample without its record", {{50, iv_only}, {50, {}}},
     "sample 2: 0 bytes, shorter than its IV of 8 bytes"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name_);
    trak_t trak(0, make_fourcc("soun"));
    trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
      create_sample_entry(make_fourcc("soun"), make_fourcc("mp4a")));
    xfrm_trak(trak, make_fourcc("cenc"), test_kid(), uint128_t());
    fragment_samples_t fragment = cenc_fragment(c.samples_);
    key_context_t context;
    std::string const text = trov_test::failure_text(
      [&] { xfrm_decrypt_samples(context.get(), fragment, trak); }, TROV_415);
    EXPECT_NE(text.find(c.text_), std::string::npos) << text;
    EXPECT_EQ(trak.get_sample_entry(1).fourcc_, make_fourcc("enca"));
  }

  // Without any record there is no IV to decrypt by.
  trak_t trak(0, make_fourcc("soun"));
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    create_sample_entry(make_fourcc("soun"), make_fourcc("mp4a")));
  xfrm_trak(trak, make_fourcc("cenc"), test_kid(), uint128_t());
  fragment_samples_t fragment = cenc_fragment({{50, {}}});
  key_context_t context;
  trov_test::expect_failure_containing(
    [&] { xfrm_decrypt_samples(context.get(), fragment, trak); }, TROV_415,
    "Protected samples without auxiliary information");

  // Records that hold what they claim decrypt.
  fragment_samples_t good = cenc_fragment({{50, iv_only}, {50, cenc_record({{10, 40}})}});
  xfrm_decrypt_samples(context.get(), good, trak);
  EXPECT_EQ(sample_bytes(good).size(), 2u);
  EXPECT_EQ(trak.get_sample_entry(1).fourcc_, make_fourcc("mp4a"));
}

namespace {

// `clear` under AES-128-CTR with the test key and an 8-byte IV of 0x11
// (the counter in the low half), as a whole-sample cenc sample.
std::vector<uint8_t> ctr_encrypted(std::vector<uint8_t> const& clear)
{
  std::vector<uint8_t> iv(16, 0);
  std::fill(iv.begin(), iv.begin() + 8, 0x11);
  std::vector<uint8_t> const key = trov_test::bytes_of_hex(key_hex);
  std::vector<uint8_t> out(clear.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key.data(), iv.data()), 1);
  int n = 0;
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, clear.data(), static_cast<int>(clear.size())),
            1);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

} // namespace

// The decryptor of one run of each scheme, as xfrm_decrypt_samples hands
// runs over: the run comes back clear, the entry loses its protection; an
// empty run changes nothing.
TEST(xfrm_trak, one_run_decryptors)
{
  key_context_t context;
  {
    SCOPED_TRACE("adkm");
    std::vector<std::vector<uint8_t>> const clear = { { 1, 2, 3 }, std::vector<uint8_t>(40, 5) };
    trak_t trak = adkm_track(adkm_schi(good_adaf));
    fragment_samples_t empty = fragment_of({});
    xfrm_decrypt_adkm(context.get(), trak, empty);
    EXPECT_FALSE(trak.get_sample_entry(1).sinfs_.empty());
    fragment_samples_t run =
      fragment_of({ encrypted_sample(clear[0], 7), encrypted_sample(clear[1], 8) });
    xfrm_decrypt_adkm(context.get(), trak, run);
    EXPECT_EQ(sample_bytes(run), clear);
    EXPECT_TRUE(trak.get_sample_entry(1).sinfs_.empty());
  }
  {
    SCOPED_TRACE("cenc");
    std::vector<uint8_t> const clear(50, 0x5a);
    trak_t trak(0, make_fourcc("soun"));
    trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
      create_sample_entry(make_fourcc("soun"), make_fourcc("mp4a")));
    xfrm_trak(trak, make_fourcc("cenc"), test_kid(), uint128_t());
    fragment_samples_t empty = fragment_of({});
    xfrm_decrypt_cenc(context.get(), trak, empty);
    EXPECT_EQ(trak.get_sample_entry(1).fourcc_, make_fourcc("enca"));
    fragment_samples_t run = fragment_of({ ctr_encrypted(clear) });
    run.begin()->aux_size_ = 8;
    std::vector<uint8_t> const iv(8, 0x11);
    buckets_insert_tail(run.aux_data_.get(), bucket_heap_create(iv.data(), iv.size()));
    xfrm_decrypt_cenc(context.get(), trak, run);
    EXPECT_EQ(sample_bytes(run), std::vector<std::vector<uint8_t>>{ clear });
    EXPECT_EQ(trak.get_sample_entry(1).fourcc_, make_fourcc("mp4a"));
  }
}
