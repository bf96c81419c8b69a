/*
 * Wraps OpenSSL for keyed MACs, SHA-256 digests and random bytes. The HMAC templates forward to a
 * hidden impl, which passes the digest name to the shared hmac_context. That base class hands back
 * raw library results, and the public classes turn a failure into a TROV_500 exception. Both kinds
 * of hash object are used in the same order: construct, update any number of times, then final
 * once.
 */
#include "core/mp4_hash.h"

#include "core/mp4_exception.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>

namespace trov {

namespace {

// OpenSSL treats a null key as "keep the previous key", so the empty key is
// passed as a valid pointer with length 0.
unsigned char const empty_key = 0;

// Returns a keyed context that the caller owns and must release with EVP_MAC_CTX_free.
EVP_MAC_CTX* new_hmac_ctx(std::string const& key, char const* digest)
{
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  TROV_ASSERT(mac != nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  EVP_MAC_free(mac); // the context keeps its own reference
  TROV_ASSERT(ctx != nullptr);

  OSSL_PARAM params[] = {
    OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST,
                                     const_cast<char*>(digest), 0),
    OSSL_PARAM_construct_end()
  };
  unsigned char const* key_bytes = key.empty()
    ? &empty_key : reinterpret_cast<unsigned char const*>(key.data());
  int rc = EVP_MAC_init(ctx, key_bytes, key.size(), params);
  if(rc != 1)
  {
    // No object owns the context yet, so it is freed by hand before the throw. The assertion below
    // cannot pass here; it serves to raise the exception with its condition text.
    EVP_MAC_CTX_free(ctx);
    ERR_clear_error();
    TROV_ASSERT(rc == 1);
  }
  return ctx;
}

} // namespace

// hmac_context

hmac_context::hmac_context(std::string const& key, char const* digest)
  : ctx_(new_hmac_ctx(key, digest))
{
}

hmac_context::~hmac_context()
{
  EVP_MAC_CTX_free(ctx_);
}

int hmac_context::update(void const* data, std::size_t size)
{
  // Empty input counts as success without a library call, so data may be null when size is 0.
  if(size == 0)
    return 1;
  return EVP_MAC_update(ctx_, static_cast<unsigned char const*>(data), size);
}

int hmac_context::final(uint8_t* out, std::size_t capacity, std::size_t& len)
{
  len = 0;
  return EVP_MAC_final(ctx_, out, &len, capacity);
}

// hmac, hmac_sha256

template<class Digest>
struct basic_hmac_t<Digest>::impl : hmac_context
{
  explicit impl(std::string const& key) : hmac_context(key, Digest::name) { }
};

template<class Digest>
basic_hmac_t<Digest>::basic_hmac_t(std::string const& key) : impl_(new impl(key))
{
}

// The destructor and the moves are defined here because unique_ptr needs the complete impl to
// delete it, and the header only declares that type.
template<class Digest>
basic_hmac_t<Digest>::~basic_hmac_t() = default;

template<class Digest>
basic_hmac_t<Digest>::basic_hmac_t(basic_hmac_t&&) noexcept = default;

template<class Digest>
basic_hmac_t<Digest>& basic_hmac_t<Digest>::operator=(basic_hmac_t&&) noexcept = default;

template<class Digest>
void basic_hmac_t<Digest>::update(std::string const& data)
{
  int rc = impl_->update(data.data(), data.size());
  TROV_ASSERT(rc == 1);
}

// The buffer must hold DIGEST_LENGTH bytes, 20 for SHA1 and 32 for SHA256; that figure is also the
// capacity given to the library.
template<class Digest>
void basic_hmac_t<Digest>::final(uint8_t* out)
{
  std::size_t len = 0;
  int rc = impl_->final(out, DIGEST_LENGTH, len);
  TROV_ASSERT(rc == 1);
  TROV_ASSERT(len == DIGEST_LENGTH);
}

// These match the extern template declarations in the header. A further digest needs an
// instantiation here too, since the member bodies are visible only in this source.
template class basic_hmac_t<hmac_sha1_digest_t>;
template class basic_hmac_t<hmac_sha256_digest_t>;

// sha256_t

void sha256_t::ctx_deleter::operator()(EVP_MD_CTX* ctx) const
{
  EVP_MD_CTX_free(ctx);
}

sha256_t::sha256_t() : ctx_(EVP_MD_CTX_new())
{
  TROV_ASSERT(ctx_ != nullptr);
  // If this step fails, the throw still frees the context, as ctx_ is already constructed.
  int rc = EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
  TROV_ASSERT(rc == 1);
}

sha256_t::~sha256_t() = default;
sha256_t::sha256_t(sha256_t&&) noexcept = default;
sha256_t& sha256_t::operator=(sha256_t&&) noexcept = default;

void sha256_t::update(void const* data, std::size_t size)
{
  if(size == 0)
    return;
  int rc = EVP_DigestUpdate(ctx_.get(), data, size);
  TROV_ASSERT(rc == 1);
}

// Shifting makes the byte order independent of the host: 0x01020304 is added as 01 02 03 04.
void sha256_t::update_uint32(uint32_t value)
{
  uint8_t const bytes[4] = {
    static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
    static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)
  };
  update(bytes, sizeof bytes);
}

uint8_t* sha256_t::final(uint8_t* out)
{
  unsigned int len = 0;
  int rc = EVP_DigestFinal_ex(ctx_.get(), out, &len);
  TROV_ASSERT(rc == 1);
  TROV_ASSERT(len == DIGEST_LENGTH);
  return out;
}

// random bytes

void get_random_bytes(uint8_t* buffer, std::size_t count)
{
  while(count != 0)
  {
    // RAND_bytes counts in int: large requests go in several calls.
    int n = count > INT_MAX ? INT_MAX : static_cast<int>(count);
    if(RAND_bytes(buffer, n) != 1)
    {
      std::string text = "Error generating random bytes";
      // Takes the oldest queued error; its reason text can be null, in which case the message
      // stays without brackets. The rest of the queue is cleared before the throw so that later
      // calls do not find stale errors.
      unsigned long error = ERR_get_error();
      char const* reason = error != 0 ? ERR_reason_error_string(error)
                                      : nullptr;
      if(reason != nullptr)
      {
        text += " (";
        text += reason;
        text += ")";
      }
      ERR_clear_error();
      throw exception(TROV_500, text);
    }
    buffer += n;
    count -= static_cast<std::size_t>(n);
  }
}

} // namespace trov
