// Adobe Access samples: a header byte, and for encrypted samples their IV
// and padded CBC data, made here with OpenSSL; the checks of the scheme
// information.

#include "drm/xfrm_trak.h"

#include "drm/cenc_test_media.h"
#include "mp4/mp4_sample_entry.h"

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

// Without the key the run stays as it is; a damaged adaf or sample fails.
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
    {"encrypted sample without its IV", adkm_schi(good_adaf), {0x80, 1, 2}, "src_size >= 17"},
    {"data not in whole blocks", adkm_schi(good_adaf), short_cipher, "!(src_size & 15)"},
    {"no data block", adkm_schi(good_adaf), join({{0x80}, std::vector<uint8_t>(16, 1)}),
     "src_size >= 16"},
    // Under the test key this block decrypts to a last byte of 0x78.
    {"bad padding", adkm_schi(good_adaf), join({{0x80}, std::vector<uint8_t>(32, 0xa5)}),
     "padding >= 1 && padding <= 16"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name_);
    trak_t trak = adkm_track(c.schi_);
    fragment_samples_t fragment = fragment_of({c.sample_});
    key_context_t context;
    std::string const text = trov_test::failure_text(
      [&] { xfrm_decrypt_samples(context.get(), fragment, trak); }, TROV_500);
    EXPECT_NE(text.find(c.condition_), std::string::npos) << text;
    EXPECT_EQ(trak.get_sample_entry(1).fourcc_, make_fourcc("enca"));
  }
}
