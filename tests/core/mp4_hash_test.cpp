/*
 * Checks the keyed MACs, SHA-256, the random byte source and the FNV-1a hash against published
 * values and against themselves. The digest objects share one order of calls: construct, update
 * any number of times, then final, which writes the raw digest into the caller's array. Small
 * helpers run that sequence in one go and return hex text. The tests for chunked input and moved
 * objects then compare their own longer sequences with the helpers' results or with the same
 * published values.
 */
#include "core/mp4_hash.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"

#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// Two lower-case digits per byte, so a 32-byte digest becomes 64 characters. The expected texts
// are in lower case too, and the comparisons are exact.
std::string to_hex(uint8_t const* data, std::size_t size)
{
  return trov::encode(data, data + size, trov::encode_lower_case);
}

// Taking an int lets the tables pass values such as 0xaa without a cast; the conversion to char
// keeps the eight bits.
std::string repeat(int byte, std::size_t count)
{
  return std::string(count, static_cast<char>(byte));
}

// The bytes count up from 1, not 0: a count of 25 gives 0x01 to 0x19, the key of test case 4 in
// both tables.
std::string counting_key(std::size_t count)
{
  std::string key;
  for(std::size_t i = 1; i <= count; ++i)
    key += static_cast<char>(i);
  return key;
}

struct mac_vector_t
{
  char const* name;
  // A std::string carries its own length, so a key may hold bytes of any value, zero included.
  std::string key;
  std::string data;
  char const* mac; // hex; shorter than the digest for truncated outputs
};

std::string hmac_sha256_hex(std::string const& key, std::string const& data)
{
  trov::hmac_sha256 mac(key);
  mac.update(data);
  uint8_t out[trov::hmac_sha256::DIGEST_LENGTH];
  mac.final(out);
  // sizeof gives the digest length here because out is an array; on a pointer it would give the
  // pointer's size.
  return to_hex(out, sizeof out);
}

std::string hmac_sha1_hex(std::string const& key, std::string const& data)
{
  trov::hmac mac(key);
  mac.update(data);
  uint8_t out[trov::hmac::DIGEST_LENGTH];
  mac.final(out);
  return to_hex(out, sizeof out);
}

// RFC 4231 section 4, test cases 1 to 7. Case 5 publishes only the first
// 128 bits; cases 6 and 7 use a 131-byte key, longer than the block size,
// which the MAC hashes first.
TEST(hmac_sha256, rfc4231_vectors)
{
  mac_vector_t const vectors[] = {
    { "case 1", repeat(0x0b, 20), "Hi There",
      "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7" },
    { "case 2", "Jefe", "what do ya want for nothing?",
      "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843" },
    { "case 3", repeat(0xaa, 20), repeat(0xdd, 50),
      "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe" },
    { "case 4", counting_key(25), repeat(0xcd, 50),
      "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b" },
    { "case 5", repeat(0x0c, 20), "Test With Truncation",
      "a3b6167473100ee06e0c796c2955552b" },
    { "case 6", repeat(0xaa, 131),
      "Test Using Larger Than Block-Size Key - Hash Key First",
      "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54" },
    { "case 7", repeat(0xaa, 131),
      "This is a test using a larger than block-size key and a larger than "
      "block-size data. The key needs to be hashed before being used by the "
      "HMAC algorithm.",
      "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2" },
  };
  for(auto const& v : vectors)
  {
    SCOPED_TRACE(v.name);
    std::string mac = hmac_sha256_hex(v.key, v.data);
    std::string expected = v.mac;
    // Compares as many digits as the vector publishes. For case 5 these are 32 digits, or 128
    // bits, and the size check below makes sure that the MAC itself still has its full 64.
    EXPECT_EQ(mac.substr(0, expected.size()), expected);
    EXPECT_EQ(mac.size(), 64u);
  }
}

// RFC 2202 section 3, test cases 1 to 7; case 5 also publishes the 96-bit
// truncation, a prefix of the full MAC.
TEST(hmac_sha1, rfc2202_vectors)
{
  mac_vector_t const vectors[] = {
    { "case 1", repeat(0x0b, 20), "Hi There",
      "b617318655057264e28bc0b6fb378c8ef146be00" },
    { "case 2", "Jefe", "what do ya want for nothing?",
      "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79" },
    { "case 3", repeat(0xaa, 20), repeat(0xdd, 50),
      "125d7342b9ac11cd91a39af48aa17b4f63f175d3" },
    { "case 4", counting_key(25), repeat(0xcd, 50),
      "4c9007f4026250c6bc8414f9bf50c86c2d7235da" },
    { "case 5", repeat(0x0c, 20), "Test With Truncation",
      "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04" },
    { "case 5 truncated", repeat(0x0c, 20), "Test With Truncation",
      "4c1a03424b55e07fe7f27be1" },
    { "case 6", repeat(0xaa, 80),
      "Test Using Larger Than Block-Size Key - Hash Key First",
      "aa4ae5e15272d00e95705637ce8a3b55ed402112" },
    { "case 7", repeat(0xaa, 80),
      "Test Using Larger Than Block-Size Key and Larger Than One Block-Size "
      "Data",
      "e8e99d0f45237d786d6bbaa7965c7808bbff1a91" },
  };
  for(auto const& v : vectors)
  {
    SCOPED_TRACE(v.name);
    std::string mac = hmac_sha1_hex(v.key, v.data);
    std::string expected = v.mac;
    // The truncated row has 24 digits, which are 96 bits, and is compared with the start of a full
    // 40-digit MAC. The 80-byte keys of cases 6 and 7 exceed the 64-byte block of SHA-1, so they
    // are hashed first.
    EXPECT_EQ(mac.substr(0, expected.size()), expected);
    EXPECT_EQ(mac.size(), 40u);
  }
}

// The empty key and the empty message are valid; a key with zero bytes
// inside must not be cut at the first zero.
TEST(hmac, empty_and_binary_keys)
{
  EXPECT_EQ(hmac_sha256_hex("", ""),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  EXPECT_EQ(hmac_sha1_hex("", ""),
            "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
  // The explicit length 2 keeps the byte after the zero. HMAC pads a short key with zero bytes, so
  // a key cut at its first zero would be empty and give the same MAC as the single zero byte
  // below; the two results differ only if the 0x01 was used.
  std::string key("\0\x01", 2);
  EXPECT_NE(hmac_sha256_hex(key, "x"), hmac_sha256_hex(std::string(1, '\0'), "x"));
}

TEST(hmac, chunks_give_the_same_mac_as_one_update)
{
  std::string const data = "what do ya want for nothing?";
  trov::hmac_sha256 mac256("Jefe");
  trov::hmac mac1("Jefe");
  // The 28 characters go in as five chunks of 5 and a last one of 3, as substr stops at the end of
  // the text.
  for(std::size_t i = 0; i < data.size(); i += 5)
  {
    mac256.update(data.substr(i, 5));
    mac1.update(data.substr(i, 5));
  }
  // An empty update between the last data and final must leave the MAC as it is.
  mac256.update("");
  uint8_t out256[32];
  uint8_t out1[20];
  mac256.final(out256);
  mac1.final(out1);
  EXPECT_EQ(to_hex(out256, 32), hmac_sha256_hex("Jefe", data));
  EXPECT_EQ(to_hex(out1, 20), hmac_sha1_hex("Jefe", data));
}

TEST(hmac, moved_object_keeps_its_key_and_state)
{
  trov::hmac_sha256 a("Jefe");
  a.update("what do ya ");
  trov::hmac_sha256 b(std::move(a));
  trov::hmac_sha256 c("other key");
  // The target already holds another key, which the assignment must replace together with the
  // state. The text absorbed before the first move has to survive both moves, or the result would
  // not be the MAC of case 2.
  c = std::move(b);
  c.update("want for nothing?");
  uint8_t out[32];
  c.final(out);
  EXPECT_EQ(to_hex(out, 32),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

  trov::hmac s1("Jefe");
  // Moved before the first update, so here the key alone has to come along.
  trov::hmac s2(std::move(s1));
  s2.update("what do ya want for nothing?");
  uint8_t out1[20];
  s2.final(out1);
  EXPECT_EQ(to_hex(out1, 20), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

std::string sha256_hex(std::string const& data)
{
  trov::sha256_t sha;
  sha.update(data.begin(), data.end());
  uint8_t out[32];
  // Compares addresses: final returns the pointer it was given. ASSERT_EQ could not stand here,
  // since it returns without a value and this function returns a string.
  EXPECT_EQ(sha.final(out), out);
  return to_hex(out, 32);
}

// FIPS 180-2 appendix B: the one-block "abc", the two-block 448-bit message
// and one million 'a'; the empty message as published with SHA-256.
TEST(sha256, fips180_vectors)
{
  EXPECT_EQ(sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes fit one 64-byte block, but the padding byte and the 8-byte length do not: 56 +
  // 1 + 8 = 65, so a second block is needed.
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // One million bytes are exactly 15625 blocks, which leaves the padding a block of its own.
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(sha256_hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(sha256, several_updates_equal_one_update)
{
  std::string const message =
    "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  auto const* bytes = reinterpret_cast<uint8_t const*>(message.data());
  // Pointer and length, first and last, and empty chunks mixed.
  trov::sha256_t sha;
  // The chunks hold 0, 3, 0, 37 and 16 bytes, together the 56 of the message. The last one passes
  // a char pointer with a length, the earlier ones uint8_t pointers.
  sha.update(bytes, 0);
  sha.update(bytes, 3);
  sha.update(bytes + 3, bytes + 3);
  sha.update(bytes + 3, bytes + 40);
  sha.update(message.data() + 40, message.size() - 40);
  uint8_t out[32];
  sha.final(out);
  EXPECT_EQ(to_hex(out, 32), sha256_hex(message));
}

TEST(sha256, update_uint32_is_big_endian)
{
  trov::sha256_t a;
  a.update_uint32(1);
  uint8_t da[32];
  a.final(da);

  uint8_t const bytes[] = { 0, 0, 0, 1 };
  trov::sha256_t b;
  b.update(bytes, sizeof bytes);
  uint8_t db[32];
  b.final(db);
  EXPECT_EQ(to_hex(da, 32), to_hex(db, 32));

  trov::sha256_t c;
  // Four different bytes, so any mix-up of their order shows; with the value 1 above, swapped
  // middle bytes would go unnoticed.
  c.update_uint32(0x61626364); // "abcd"
  uint8_t dc[32];
  c.final(dc);
  EXPECT_EQ(to_hex(dc, 32), sha256_hex("abcd"));
}

TEST(sha256, moved_context_continues)
{
  trov::sha256_t a;
  std::string const ab = "ab";
  a.update(ab.begin(), ab.end());
  trov::sha256_t b(std::move(a));
  trov::sha256_t c;
  c = std::move(b);
  std::string const rest = "c";
  // The digest of "abc" comes out only if the "ab" hashed before the two moves is still in the
  // state.
  c.update(rest.begin(), rest.end());
  uint8_t out[32];
  c.final(out);
  EXPECT_EQ(to_hex(out, 32),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(random_bytes, fills_the_buffer_with_fresh_bytes)
{
  // Both buffers start as zeros, so bytes left unwritten remain visible as zeros. Random output
  // would fail these checks by chance with odds of 1 in 2^512 and 1 in 2^128.
  std::vector<uint8_t> a(64, 0);
  std::vector<uint8_t> b(64, 0);
  trov::get_random_bytes(a.data(), a.size());
  trov::get_random_bytes(b.data(), b.size());
  EXPECT_NE(a, b);
  // A run of 16 zero bytes at the end would mean the count was cut short.
  EXPECT_NE(std::vector<uint8_t>(a.end() - 16, a.end()),
            std::vector<uint8_t>(16, 0));
  // A null pointer with a count of zero is accepted; an exception here would fail the test.
  trov::get_random_bytes(nullptr, 0);
}

// A generator that cannot be made: RAND_bytes fails and the exception names
// the library's reason. Runs in a fresh process, before the default
// generator of the test process exists.
TEST(random_bytes_death, failure_throws_with_the_library_reason)
{
  // The threadsafe style runs the test binary again for the child, instead of just forking a
  // process in which earlier tests have already drawn random bytes.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
    {
      RAND_set_DRBG_type(nullptr, "NO-SUCH-DRBG", nullptr, nullptr, nullptr);
      uint8_t buffer[16];
      try
      {
        trov::get_random_bytes(buffer, sizeof buffer);
      }
      catch(trov::exception const& e)
      {
        std::fprintf(stderr, "code=%d text=%s\n", e.get_result(), e.what());
        // The exit code tells the outcomes apart: 3 for the expected result code, 4 for another
        // one, and 5 below when nothing was thrown. The parent accepts 3 alone, and also matches
        // the printed text, with a reason in parentheses that starts with a lower-case letter.
        std::exit(e.get_result() == TROV_500 ? 3 : 4);
      }
      std::exit(5);
    },
    ::testing::ExitedWithCode(3),
    "code=13 text=Error generating random bytes \\([a-z][^)]*\\)\n");
}

TEST(fnv1a, published_values)
{
  struct row_t { char const* text; uint32_t value; };
  // The empty text leaves the hash at its start value, so the first row checks that value by
  // itself.
  row_t const rows[] = {
    { "", 0x811c9dc5u },
    { "a", 0xe40c292cu },
    { "foobar", 0xbf9cf968u },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.text);
    trov::fnv1a_hash_t h;
    h.update_string(row.text);
    EXPECT_EQ(h.value(), row.value);
  }
}

TEST(fnv1a, ranges_chain_and_bytes_are_unsigned)
{
  trov::fnv1a_hash_t whole;
  whole.update_string("foobar");
  trov::fnv1a_hash_t parts;
  uint8_t const foo[] = { 'f', 'o', 'o' };
  parts.update(foo, foo + 3);
  parts.update(foo, foo); // nothing
  parts.update_string("bar");
  EXPECT_EQ(parts.value(), whole.value());

  // A char above 0x7F must be folded in as its byte value, not sign-extended.
  trov::fnv1a_hash_t from_char;
  from_char.update_string("\xff");
  trov::fnv1a_hash_t from_byte;
  uint8_t const ff = 0xff;
  from_byte.update(&ff, &ff + 1);
  EXPECT_EQ(from_char.value(), from_byte.value());
  // One step written out: xor the byte in, then multiply, wrapping at 32 bits. The xor turns
  // 0x811c9dc5 into 0x811c9d3a; a sign-extended 0xff would flip the upper 24 bits as well.
  EXPECT_EQ(from_byte.value(), (0x811c9dc5u ^ 0xffu) * 16777619u);
}

} // namespace
