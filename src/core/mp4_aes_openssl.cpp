// AES coders over OpenSSL's EVP cipher interface.

#include "core/mp4_aes.h"

#include "core/mp4_exception.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>

namespace trov {
namespace openssl {

namespace {

bool is_overlapping(uint8_t const* src, uint8_t const* dst, std::size_t len)
{
  // Compared as addresses: the two ranges need not belong to one object.
  auto const s = reinterpret_cast<std::uintptr_t>(src);
  auto const d = reinterpret_cast<std::uintptr_t>(dst);
  return s < d + len && d < s + len;
}

struct cipher_ctx_deleter
{
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

using cipher_ctx_ptr = std::unique_ptr<EVP_CIPHER_CTX, cipher_ctx_deleter>;

EVP_CIPHER const* create_aes_ctr(std::size_t key_len)
{
  switch(key_len)
  {
  case 16: return EVP_aes_128_ctr();
  case 24: return EVP_aes_192_ctr();
  case 32: return EVP_aes_256_ctr();
  }
  TROV_ASSERT(!"invalid key length");
  return nullptr;
}

EVP_CIPHER const* create_aes_cbc(std::size_t key_len)
{
  switch(key_len)
  {
  case 16: return EVP_aes_128_cbc();
  case 24: return EVP_aes_192_cbc();
  case 32: return EVP_aes_256_cbc();
  }
  TROV_ASSERT(!"invalid key length");
  return nullptr;
}

// EVP counts bytes in int: longer ranges go in runs of whole blocks, which
// keeps the CBC chain and the CTR key stream intact.
constexpr std::size_t max_update = std::size_t(1) << 30;

// One keyed cipher context and the IV last set. The key lives only inside
// the OpenSSL context, which wipes it when freed.
class evp_coder_t
{
public:
  evp_coder_t(EVP_CIPHER const* cipher, uint8_t const* key, bool encrypt,
              bool uses_iv)
    : ctx_(EVP_CIPHER_CTX_new())
    , uses_iv_(uses_iv)
  {
    TROV_ASSERT(ctx_ != nullptr);
    // The zero IV is given explicitly rather than left to the library: a
    // coder used without set_iv runs with an all-zero IV or counter.
    int rc = EVP_CipherInit_ex(ctx_.get(), cipher, nullptr, key,
                               uses_iv_ ? iv_ : nullptr, encrypt ? 1 : 0);
    if(rc != 1)
      ERR_clear_error();
    TROV_ASSERT(rc == 1);
  }

  void disable_padding()
  {
    EVP_CIPHER_CTX_set_padding(ctx_.get(), 0);
  }

  void set_iv(uint128_t const& iv)
  {
    write_uint128(iv_, iv);
    restart();
  }

  uint128_t get_iv() const
  {
    return read_uint128(iv_);
  }

  /// One update over [src, src + len) into dst, then the final call when
  /// `run_final`; a library failure throws `error`.
  void code(uint8_t const* src, uint8_t* dst, std::size_t len, bool run_final,
            trov_result error)
  {
    TROV_ASSERT(src == dst || !is_overlapping(src, dst, len));
    try
    {
      std::size_t out_len1 = 0;
      for(std::size_t done = 0; done != len;)
      {
        int const n = static_cast<int>(std::min(len - done, max_update));
        int out = 0;
        if(EVP_CipherUpdate(ctx_.get(), dst + out_len1, &out, src + done, n)
           != 1)
        {
          throw exception(error);
        }
        done += static_cast<std::size_t>(n);
        out_len1 += static_cast<std::size_t>(out);
      }
      int out_len2 = 0;
      if(run_final &&
         EVP_CipherFinal_ex(ctx_.get(), dst + out_len1, &out_len2) != 1)
      {
        throw exception(error);
      }
      TROV_ASSERT(static_cast<std::size_t>(out_len1 + out_len2) == len);
    }
    catch(...)
    {
      // Drop a partial block the library may still hold, so that a coder
      // used again after a failure never writes more bytes than it was
      // given, and leave no stale error for other library users.
      restart();
      ERR_clear_error();
      throw;
    }
  }

private:
  // Re-initialises with the stored IV, keeping the cipher and the key: the
  // stream starts again at a block boundary.
  void restart()
  {
    int rc = EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr,
                               uses_iv_ ? iv_ : nullptr, -1);
    if(rc != 1)
      ERR_clear_error();
    TROV_ASSERT(rc == 1);
  }

  cipher_ctx_ptr ctx_;
  bool uses_iv_;
  // Kept on a 16-byte boundary; the coders carry this alignment, and the
  // aligned operator new of C++17 allocates them on it.
  alignas(16) uint8_t iv_[16] = {};
};

template<trov_result Error, bool RunFinal>
class evp_decoder final : public trov_aes_decoder
{
public:
  evp_decoder(EVP_CIPHER const* cipher, uint8_t const* key)
    : coder_(cipher, key, false, true)
  {
    if(RunFinal)
      coder_.disable_padding();
  }

  void set_iv(uint128_t iv) override { coder_.set_iv(iv); }

  void code(uint8_t const* src, uint8_t* dst, std::size_t len) override
  {
    coder_.code(src, dst, len, RunFinal, Error);
  }

private:
  evp_coder_t coder_;
};

template<trov_result Error, bool RunFinal>
class evp_encoder final : public trov_aes_encoder
{
public:
  evp_encoder(EVP_CIPHER const* cipher, uint8_t const* key)
    : coder_(cipher, key, true, true)
  {
    if(RunFinal)
      coder_.disable_padding();
  }

  void set_iv(uint128_t iv) override { coder_.set_iv(iv); }

  uint128_t get_iv() const override { return coder_.get_iv(); }

  void code(uint8_t const* src, uint8_t* dst, std::size_t len) override
  {
    coder_.code(src, dst, len, RunFinal, Error);
  }

private:
  evp_coder_t coder_;
};

// CBC runs the final call, which without padding only checks that no
// partial block is pending; CTR has no final call.
using aes_decoder_ctr = evp_decoder<TROV_ERROR_DECRYPTING_USING_AES_CTR, false>;
using aes_decoder_cbc = evp_decoder<TROV_ERROR_DECRYPTING_USING_AES_CBC, true>;
using aes_encoder_ctr = evp_encoder<TROV_ERROR_ENCRYPTING_USING_AES_CTR, false>;
using aes_encoder_cbc = evp_encoder<TROV_ERROR_ENCRYPTING_USING_AES_CBC, true>;

class aes_encoder_ecb final : public trov_aes_encoder
{
public:
  explicit aes_encoder_ecb(uint8_t const* key)
    : coder_(EVP_aes_128_ecb(), key, true, false)
  {
  }

  void set_iv(uint128_t /* iv */) override
  {
    TROV_ASSERT(!"aes_encoder_ecb::set_iv()");
  }

  uint128_t get_iv() const override
  {
    TROV_ASSERT(!"aes_encoder_ecb::get_iv()");
    return uint128_t();
  }

  // A length that is not a multiple of 16 leaves a partial block behind:
  // fewer bytes come out than went in, which the length check reports.
  void code(uint8_t const* src, uint8_t* dst, std::size_t len) override
  {
    coder_.code(src, dst, len, false, TROV_ERROR_ENCRYPTING_USING_AES_ECB);
  }

private:
  evp_coder_t coder_;
};

} // namespace

std::unique_ptr<trov_aes_decoder> create_aes_decoder(uint32_t type,
                                                     uint8_t const* key,
                                                     std::size_t key_len)
{
  switch(type)
  {
  case aes_mode_ctr:
    return std::make_unique<aes_decoder_ctr>(create_aes_ctr(key_len), key);
  case aes_mode_cbc:
    return std::make_unique<aes_decoder_cbc>(create_aes_cbc(key_len), key);
  }
  TROV_ASSERT(!"invalid AES decoder type");
  return nullptr;
}

std::unique_ptr<trov_aes_encoder> create_aes_encoder(uint32_t type,
                                                     uint8_t const* key,
                                                     std::size_t key_len)
{
  switch(type)
  {
  case aes_mode_ctr:
    return std::make_unique<aes_encoder_ctr>(create_aes_ctr(key_len), key);
  case aes_mode_cbc:
    return std::make_unique<aes_encoder_cbc>(create_aes_cbc(key_len), key);
  case aes_mode_ecb:
    TROV_ASSERT(key_len == 16);
    return std::make_unique<aes_encoder_ecb>(key);
  }
  TROV_ASSERT(!"invalid AES encoder type");
  return nullptr;
}

} // namespace openssl
} // namespace trov
