/*
 * Turns IV text, a key's optional IV and key ids into the 128-bit values and hex text that
 * encryption works with. Both text parsers decode to bytes first and then meet in one size check.
 * The overloads for the two key types share one pair of fallback helpers, so the rule for an
 * absent IV stands in one place.
 */
#include "drm/cpix_util.h"

#include "core/hex16_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_hash.h"
#include "core/mp4_util.h"

#include <algorithm>
#include <vector>

namespace trov {

namespace {

// 8 bytes stand for an IV whose last 8 bytes are zero.
uint128_t iv_of_bytes(std::vector<uint8_t> const& bytes)
{
  if(bytes.size() != 8 && bytes.size() != 16)
    throw exception(TROV_500, "unexpected IV size (must be 8 or 16)");
  // The zero fill supplies the low half for short input: bytes 01 to 08 give 0x0102030405060708
  // followed by eight zero bytes.
  uint8_t iv[16] = {};
  std::copy(bytes.begin(), bytes.end(), iv);
  return read_uint128(iv);
}

uint128_t random_iv()
{
  uint8_t bytes[16];
  get_random_bytes(bytes, sizeof bytes);
  return read_uint128(bytes);
}

// A key's own IV, else the one a key without one takes.
uint128_t iv_or_default(optional<uint128_t> const& explicit_iv)
{
  return explicit_iv ? *explicit_iv : uint128_t(default_base_iv_high, 0);
}

uint128_t iv_or_random(optional<uint128_t> const& explicit_iv)
{
  // Without an explicit IV two calls for the same key differ, so a caller that needs the value
  // again must keep it.
  return explicit_iv ? *explicit_iv : random_iv();
}

} // namespace

uint128_t parse_iv_hex(char const* first, char const* last)
{
  return iv_of_bytes(hex_to_bytes(first, last));
}

uint128_t parse_iv_base64(char const* first, char const* last)
{
  std::vector<uint8_t> bytes;
  base64_decode_to_vector(first, last, bytes);
  return iv_of_bytes(bytes);
}

uint128_t get_iv_or_default(cpix::content_key_t const& key)
{
  return iv_or_default(key.explicit_iv_);
}

uint128_t get_iv_or_default(cpix::cpix_result_t const& key)
{
  return iv_or_default(key.explicit_iv_);
}

uint128_t get_iv_or_random(cpix::content_key_t const& key)
{
  return iv_or_random(key.explicit_iv_);
}

uint128_t get_iv_or_random(cpix::cpix_result_t const& key)
{
  return iv_or_random(key.explicit_iv_);
}

uint128_t get_default_kid(sinf_t const& sinf)
{
  sinf_schi_t const schi(sinf);
  // A zero result can also come from a tenc whose default key id is zero.
  return schi.has_tenc() ? schi.get_tenc().default_kid() : uint128_t();
}

std::string kid_to_hex(uint8_t const* kid)
{
  return encode(kid, kid + 16);
}

std::string kid_to_hex(uint128_t const& kid)
{
  uint8_t bytes[16];
  write_uint128(bytes, kid);
  return kid_to_hex(bytes);
}

} // namespace trov
