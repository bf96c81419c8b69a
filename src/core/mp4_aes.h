#ifndef QUILLON_CORE_MP4_AES_H
#define QUILLON_CORE_MP4_AES_H

#include "core/mp4_types.h"

#include <cstddef>
#include <cstdint>
#include <memory>

/// An AES decoder for one key and one mode. It keeps its cipher state from
/// one `code` call to the next until `set_iv` starts a new stream.
struct trov_aes_decoder
{
  virtual ~trov_aes_decoder();

  /// Sets the IV (CBC) or initial counter block (CTR), used big-endian: the
  /// most significant byte of the value is the first byte.
  virtual void set_iv(trov::uint128_t iv) = 0;

  /// Decrypts `len` bytes from `src` into `dst`. The two are the same
  /// pointer or do not overlap at all.
  virtual void code(uint8_t const* src, uint8_t* dst, std::size_t len) = 0;
};

/// An AES encoder for one key and one mode; the same contract as
/// trov_aes_decoder, with the IV readable again.
struct trov_aes_encoder
{
  virtual ~trov_aes_encoder();

  /// Sets the IV (CBC) or initial counter block (CTR), used big-endian.
  virtual void set_iv(trov::uint128_t iv) = 0;

  /// The IV last set (not the running chaining value or counter); zero
  /// before any `set_iv`.
  virtual trov::uint128_t get_iv() const = 0;

  /// Encrypts `len` bytes from `src` into `dst`. The two are the same
  /// pointer or do not overlap at all.
  virtual void code(uint8_t const* src, uint8_t* dst, std::size_t len) = 0;
};

namespace trov {

/// Cipher modes of the coder factories.
constexpr uint32_t aes_mode_none = 0; ///< pass-through copy
constexpr uint32_t aes_mode_ctr = 1;  ///< CTR, any length, key stream carries over
constexpr uint32_t aes_mode_cbc = 2;  ///< CBC without padding, whole blocks
constexpr uint32_t aes_mode_ecb = 3;  ///< ECB, whole blocks, encoders only

/// An AES-128 decoder for `mode` (none, CTR or CBC) and `key` (used
/// big-endian); null for any other mode, ECB included.
std::unique_ptr<trov_aes_decoder> create_aes_decoder(uint32_t mode,
                                                     uint128_t key);

/// An AES-128 encoder for `mode` (none, CTR, CBC or ECB) and `key`; null for
/// any other mode.
std::unique_ptr<trov_aes_encoder> create_aes_encoder(uint32_t mode,
                                                     uint128_t key);

namespace openssl {

/// The OpenSSL decoder of `type` (CTR or CBC) for a key of `key_len` bytes:
/// 16, 24 or 32 (AES-128, AES-192, AES-256). Another type or key length
/// fails an assertion (TROV_500).
std::unique_ptr<trov_aes_decoder> create_aes_decoder(uint32_t type,
                                                     uint8_t const* key,
                                                     std::size_t key_len);

/// The OpenSSL encoder of `type` (CTR, CBC or ECB). CTR and CBC take keys
/// of 16, 24 or 32 bytes, ECB only 16. Another type or key length fails an
/// assertion (TROV_500).
std::unique_ptr<trov_aes_encoder> create_aes_encoder(uint32_t type,
                                                     uint8_t const* key,
                                                     std::size_t key_len);

} // namespace openssl

} // namespace trov

#endif
