#include "core/mp4_aes.h"

#include <openssl/crypto.h>

#include <cstring>

trov_aes_decoder::~trov_aes_decoder() = default;

trov_aes_encoder::~trov_aes_encoder() = default;

namespace trov {

namespace {

// Pass-through coders: the bytes are moved, so that src == dst is harmless.
void move_bytes(uint8_t const* src, uint8_t* dst, std::size_t len)
{
  if(len != 0 && src != dst)
    std::memmove(dst, src, len);
}

class aes_decoder_none final : public trov_aes_decoder
{
public:
  void set_iv(uint128_t /* iv */) override { }

  void code(uint8_t const* src, uint8_t* dst, std::size_t len) override
  {
    move_bytes(src, dst, len);
  }
};

class aes_encoder_none final : public trov_aes_encoder
{
public:
  void set_iv(uint128_t /* iv */) override { }

  uint128_t get_iv() const override { return uint128_t(); }

  void code(uint8_t const* src, uint8_t* dst, std::size_t len) override
  {
    move_bytes(src, dst, len);
  }
};

// The 16 big-endian bytes of a key, wiped when they go out of scope so that
// no copy of the key is left on the stack.
struct key_bytes_t
{
  explicit key_bytes_t(uint128_t const& key) { write_uint128(bytes_, key); }
  ~key_bytes_t() { OPENSSL_cleanse(bytes_, sizeof bytes_); }
  key_bytes_t(key_bytes_t const&) = delete;
  key_bytes_t& operator=(key_bytes_t const&) = delete;

  uint8_t bytes_[16];
};

} // namespace

std::unique_ptr<trov_aes_decoder> create_aes_decoder(uint32_t mode,
                                                     uint128_t key)
{
  if(mode == aes_mode_none)
    return std::unique_ptr<trov_aes_decoder>(new aes_decoder_none);
  if(mode != aes_mode_ctr && mode != aes_mode_cbc)
    return nullptr;
  key_bytes_t bytes(key);
  return openssl::create_aes_decoder(mode, bytes.bytes_, sizeof bytes.bytes_);
}

std::unique_ptr<trov_aes_encoder> create_aes_encoder(uint32_t mode,
                                                     uint128_t key)
{
  if(mode == aes_mode_none)
    return std::unique_ptr<trov_aes_encoder>(new aes_encoder_none);
  if(mode != aes_mode_ctr && mode != aes_mode_cbc && mode != aes_mode_ecb)
    return nullptr;
  key_bytes_t bytes(key);
  return openssl::create_aes_encoder(mode, bytes.bytes_, sizeof bytes.bytes_);
}

} // namespace trov
