#ifndef QUILLON_CORE_MP4_HASH_H
#define QUILLON_CORE_MP4_HASH_H

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

#include <openssl/types.h>

namespace trov {

/// Owner of a keyed OpenSSL HMAC context. The key and the digest algorithm
/// are set at construction; the destructor releases the context.
class hmac_context
{
public:
  hmac_context(hmac_context const&) = delete;
  hmac_context& operator=(hmac_context const&) = delete;
  virtual ~hmac_context();

  /// Adds `size` bytes to the MAC; returns the library's result (1 on
  /// success).
  int update(void const* data, std::size_t size);

  /// Writes the MAC into `out` (room for `capacity` bytes); returns the
  /// library's result and stores the number of bytes written in `len`.
  int final(uint8_t* out, std::size_t capacity, std::size_t& len);

protected:
  /// `digest` is the OpenSSL name of the digest ("SHA1", "SHA256"). The key
  /// may hold any bytes, the empty key included.
  hmac_context(std::string const& key, char const* digest);

private:
  EVP_MAC_CTX* ctx_;
};

/// The digest of an HMAC: its OpenSSL name and the length of its MAC.
struct hmac_sha1_digest_t
{
  static constexpr char const* name = "SHA1";
  static constexpr std::size_t length = 20;
};

struct hmac_sha256_digest_t
{
  static constexpr char const* name = "SHA256";
  static constexpr std::size_t length = 32;
};

/// HMAC (RFC 2104) over the digest `Digest`.
template<class Digest>
class basic_hmac_t
{
public:
  static constexpr std::size_t DIGEST_LENGTH = Digest::length;

  struct impl;

  /// A MAC context over the digest keyed with the bytes of `key`.
  explicit basic_hmac_t(std::string const& key);
  ~basic_hmac_t();
  basic_hmac_t(basic_hmac_t&&) noexcept;
  basic_hmac_t& operator=(basic_hmac_t&&) noexcept;

  /// Adds the bytes of `data`.
  void update(std::string const& data);
  /// Writes the DIGEST_LENGTH-byte MAC into `out`.
  void final(uint8_t* out);

private:
  std::unique_ptr<impl> impl_;
};

extern template class basic_hmac_t<hmac_sha1_digest_t>;
extern template class basic_hmac_t<hmac_sha256_digest_t>;

/// HMAC-SHA-1, used by S3 version 2 signatures.
using hmac = basic_hmac_t<hmac_sha1_digest_t>;

/// HMAC-SHA-256, used by S3 version 4 signatures.
using hmac_sha256 = basic_hmac_t<hmac_sha256_digest_t>;

/// SHA-256 (FIPS 180-4) of byte data added in any number of steps.
class sha256_t
{
public:
  static constexpr std::size_t DIGEST_LENGTH = 32;

  /// A fresh digest context.
  sha256_t();
  ~sha256_t();
  sha256_t(sha256_t&&) noexcept;
  sha256_t& operator=(sha256_t&&) noexcept;

  /// Adds `size` bytes starting at `data`.
  void update(void const* data, std::size_t size);

  /// Adds the bytes of the contiguous range [first, last) of byte-sized
  /// elements.
  template<typename Iterator>
  void update(Iterator first, Iterator last)
  {
    static_assert(sizeof(*first) == 1, "sha256_t::update takes bytes");
    if(first != last)
      update(&*first, static_cast<std::size_t>(std::distance(first, last)));
  }

  /// Adds `value` as 4 bytes, most significant first.
  void update_uint32(uint32_t value);

  /// Writes the 32-byte digest into `out`; returns `out`.
  uint8_t* final(uint8_t* out);

private:
  struct ctx_deleter
  {
    void operator()(EVP_MD_CTX* ctx) const;
  };
  std::unique_ptr<EVP_MD_CTX, ctx_deleter> ctx_;
};

/// Fills `count` bytes at `buffer` from OpenSSL's cryptographic random
/// generator; throws TROV_500 "Error generating random bytes" when it fails.
void get_random_bytes(uint8_t* buffer, std::size_t count);

/// 32-bit FNV-1a: a fast, non-cryptographic fingerprint of byte data.
class fnv1a_hash_t
{
public:
  static constexpr uint32_t OFFSET_BASIS = 0x811C9DC5u;
  static constexpr uint32_t PRIME = 0x01000193u;

  /// Folds in the bytes of [first, last) in order.
  template<typename Iterator>
  void update(Iterator first, Iterator last)
  {
    static_assert(sizeof(*first) == 1, "fnv1a_hash_t::update takes bytes");
    uint32_t value = value_;
    for(; first != last; ++first)
      value = (value ^ static_cast<uint8_t>(*first)) * PRIME;
    value_ = value;
  }

  /// Folds in the bytes of `text`.
  void update_string(std::string const& text)
  {
    update(text.begin(), text.end());
  }

  /// The hash of everything folded in so far.
  uint32_t value() const { return value_; }

private:
  uint32_t value_ = OFFSET_BASIS;
};

} // namespace trov

#endif
