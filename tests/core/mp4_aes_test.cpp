/*
 * Checks AES coders in ECB, CBC and CTR mode, and a pass-through mode, against published vectors
 * and the openssl command line program. Coders usually come from make_encoder or make_decoder, get
 * an IV where the mode takes one, and are fed through code_in_chunks, so results also show whether
 * state carries over from call to call. A CBC or CTR coder continues its chain or counter until
 * set_iv restarts it, so the order of these calls matters. failure_of turns a thrown
 * trov::exception into a code and a text to compare. The peer tests need a POSIX shell, a writable
 * /tmp and openssl on the path.
 */
#include "core/mp4_aes.h"

#include "core/mp4_exception.h"
#include "core/mp4_types.h"
#include "core/mp4_util.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes_t = std::vector<uint8_t>;

bytes_t from_hex(std::string const& hex)
{
  bytes_t bytes;
  // Comparing i + 1 with the size avoids an unsigned underflow on an empty string. A last odd
  // digit is dropped without an error: "abc" gives the one byte 0xab.
  for(std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(trov::decode(hex.data() + i, hex.data() + i + 2));
  return bytes;
}

std::string to_hex(bytes_t const& bytes)
{
  // The expected vectors are written in lower case and compared as strings, so upper case digits
  // would fail the comparisons.
  return trov::encode(bytes, trov::encode_lower_case);
}

trov::uint128_t u128(std::string const& hex)
{
  // The callers here pass 32 digits, which fill the 128 bits exactly.
  return trov::uint128_t::uint128_t_from_hex(hex.data(),
                                             hex.data() + hex.size());
}

// Codes `in` in consecutive calls whose lengths cycle through `chunks`
// (one call over everything when `chunks` is empty).
template<class Coder>
bytes_t code_in_chunks(Coder& coder, bytes_t const& in,
                       std::vector<std::size_t> const& chunks = {})
{
  // Sized like the input and filled with zeros, so bytes that a coder fails to write show up as
  // zeros in the comparison.
  bytes_t out(in.size(), 0);
  std::size_t pos = 0;
  for(std::size_t i = 0; pos < in.size(); ++i)
  {
    // The length is cut to what is left: 64 bytes with chunks { 3 } make 21 calls of 3 bytes and a
    // last one of 1. A list of only zeros would never advance pos and would loop forever.
    std::size_t n = chunks.empty() ? in.size() : chunks[i % chunks.size()];
    n = std::min(n, in.size() - pos);
    coder.code(in.data() + pos, out.data() + pos, n);
    pos += n;
  }
  return out;
}

// The code and the text of the trov::exception that `f` throws.
template<class F>
std::pair<trov_result, std::string> failure_of(F&& f)
{
  // Only trov::exception is caught; other exceptions pass through to the test runner. A run
  // without an exception gives TROV_OK, so success and failure can be checked through the same
  // pair.
  try
  {
    f();
  }
  catch(trov::exception const& e)
  {
    // The text is copied into the std::string of the pair, because the pointer from what() does
    // not outlive the exception object.
    return { e.get_result(), e.what() };
  }
  return { TROV_OK, "no exception" };
}

std::string precondition(char const* expression)
{
  // Builds only the start of the message, up to the closing quote. Callers look for it with
  // find(), so they do not depend on the text around it.
  return std::string("precondition failed '") + expression + "'";
}

// 16-byte keys go through the public factories (the key as a 128-bit value
// used big-endian); others through the backend.
std::unique_ptr<trov_aes_encoder> make_encoder(uint32_t mode, bytes_t const& key)
{
  // The public factories take the key as a 128-bit value, which cannot hold 24 or 32 bytes. Longer
  // keys therefore go to the backend, which takes a pointer and a length and uses the same mode
  // numbers as its types.
  if(key.size() == 16)
    return trov::create_aes_encoder(mode, trov::read_uint128(key.data()));
  return trov::openssl::create_aes_encoder(mode, key.data(), key.size());
}

std::unique_ptr<trov_aes_decoder> make_decoder(uint32_t mode, bytes_t const& key)
{
  // Callers must not ask for ECB here: the public factory answers it with null, and the backend
  // throws for that type.
  if(key.size() == 16)
    return trov::create_aes_decoder(mode, trov::read_uint128(key.data()));
  return trov::openssl::create_aes_decoder(mode, key.data(), key.size());
}

// NIST SP 800-38A appendix F: the common four-block plaintext.
std::string const nist_plain =
  "6bc1bee22e409f96e93d7e117393172a"
  "ae2d8a571e03ac9c9eb76fac45af8e51"
  "30c81c46a35ce411e5fbc1191a0a52ef"
  "f69f2445df4f9b17ad2b417be66c3710";

// Lengths here are in digits, two per byte. zero_length_calls_change_nothing selects its rows by a
// key string of 32 digits, which is 16 bytes.
std::string const nist_key128 = "2b7e151628aed2a6abf7158809cf4f3c";
std::string const nist_key192 =
  "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
std::string const nist_key256 =
  "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";

// One expected result of encrypting nist_plain. The decrypt tests use the same row the other way
// round, from cipher back to nist_plain.
struct nist_vector_t
{
  char const* name;
  uint32_t mode;
  std::string key;
  std::string iv; // empty for ECB
  std::string cipher;
};

// Other tests take rows by position: 0 is ECB, 1 is CBC and 4 is CTR, each with the 128-bit key.
// Add new rows at the end, or those tests compare against the wrong cipher text.
std::vector<nist_vector_t> const nist_vectors = {
  { "F.1.1/F.1.2 ECB-AES128", trov::aes_mode_ecb, nist_key128, "",
    "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
    "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4" },
  { "F.2.1/F.2.2 CBC-AES128", trov::aes_mode_cbc, nist_key128,
    "000102030405060708090a0b0c0d0e0f",
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7" },
  { "F.2.3/F.2.4 CBC-AES192", trov::aes_mode_cbc, nist_key192,
    "000102030405060708090a0b0c0d0e0f",
    "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
    "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd" },
  { "F.2.5/F.2.6 CBC-AES256", trov::aes_mode_cbc, nist_key256,
    "000102030405060708090a0b0c0d0e0f",
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b" },
  { "F.5.1/F.5.2 CTR-AES128", trov::aes_mode_ctr, nist_key128,
    "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
    "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
    "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee" },
  { "F.5.3/F.5.4 CTR-AES192", trov::aes_mode_ctr, nist_key192,
    "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
    "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
    "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050" },
  { "F.5.5/F.5.6 CTR-AES256", trov::aes_mode_ctr, nist_key256,
    "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
    "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
    "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6" },
};

// Call patterns: one call; for CTR calls of 1, 15, 17 and 31 bytes; for the
// block modes calls of one and of three blocks.
std::vector<std::vector<std::size_t>> chunks_for(uint32_t mode)
{
  // CTR takes calls of arbitrary length, so these lists make calls end inside a block. With { 1,
  // 15, 17, 31 } the calls over 64 bytes end at 1, 16, 33 and 64, so both aligned and unaligned
  // starts occur.
  if(mode == trov::aes_mode_ctr)
    return { {}, { 1, 15, 17, 31 }, { 1 }, { 15 }, { 17 }, { 31 } };
  // The block modes throw on a partial block, so these lengths stay multiples of 16. { 16, 48 }
  // splits the 64 bytes into exactly two calls.
  return { {}, { 16 }, { 16, 48 } };
}

TEST(aes_nist, sp800_38a_encrypt_and_decrypt)
{
  for(auto const& v : nist_vectors)
  {
    bytes_t const key = from_hex(v.key);
    bytes_t const plain = from_hex(nist_plain);
    bytes_t const cipher = from_hex(v.cipher);
    for(auto const& chunks : chunks_for(v.mode))
    {
      SCOPED_TRACE(std::string(v.name) + " in chunks of " +
                   (chunks.empty() ? std::string("all")
                                   : std::to_string(chunks[0]) + "..."));
      // A new coder for each call pattern keeps the counter or chain of the previous pattern out
      // of this one.
      auto encoder = make_encoder(v.mode, key);
      ASSERT_NE(encoder, nullptr);
      // The empty string is what keeps set_iv away from ECB, where the call throws.
      if(!v.iv.empty())
        encoder->set_iv(u128(v.iv));
      EXPECT_EQ(to_hex(code_in_chunks(*encoder, plain, chunks)), v.cipher);

      if(v.mode == trov::aes_mode_ecb)
        continue; // no ECB decoder
      auto decoder = make_decoder(v.mode, key);
      ASSERT_NE(decoder, nullptr);
      decoder->set_iv(u128(v.iv));
      EXPECT_EQ(to_hex(code_in_chunks(*decoder, cipher, chunks)), nist_plain);
    }
  }
}

TEST(aes_nist, in_place_coding_gives_the_same_bytes)
{
  for(auto const& v : nist_vectors)
  {
    SCOPED_TRACE(v.name);
    bytes_t buffer = from_hex(nist_plain);
    auto encoder = make_encoder(v.mode, from_hex(v.key));
    if(!v.iv.empty())
      encoder->set_iv(u128(v.iv));
    // Equal source and destination is the one kind of overlap that code() accepts. The buffer then
    // holds the cipher text, which the decoder below turns back in the same storage.
    encoder->code(buffer.data(), buffer.data(), buffer.size());
    EXPECT_EQ(to_hex(buffer), v.cipher);
    if(v.mode == trov::aes_mode_ecb)
      continue;
    auto decoder = make_decoder(v.mode, from_hex(v.key));
    decoder->set_iv(u128(v.iv));
    decoder->code(buffer.data(), buffer.data(), buffer.size());
    EXPECT_EQ(to_hex(buffer), nist_plain);
  }
}

// FIPS-197 appendix C.1: the key written as 32 digits is used in the order
// of the digits.
TEST(aes_ecb, fips197_c1)
{
  // The key goes from digits straight to the 128-bit value, not through read_uint128 as in
  // make_encoder. A byte order mistake that read_uint128 and the factory shared would cancel out
  // there, but would show here.
  auto encoder = trov::create_aes_encoder(
    trov::aes_mode_ecb, u128("000102030405060708090a0b0c0d0e0f"));
  ASSERT_NE(encoder, nullptr);
  bytes_t const plain = from_hex("00112233445566778899aabbccddeeff");
  EXPECT_EQ(to_hex(code_in_chunks(*encoder, plain)),
            "69c4e0d86a7b0430d8cdb78070b4c55a");
}

TEST(aes_ecb, iv_operations_and_partial_blocks_fail)
{
  auto encoder = trov::create_aes_encoder(trov::aes_mode_ecb, u128(nist_key128));
  // ECB has no IV, so setting or reading one must fail loudly and not be ignored.
  auto set = failure_of([&] { encoder->set_iv(trov::uint128_t()); });
  EXPECT_EQ(set.first, TROV_500);
  EXPECT_NE(set.second.find(precondition("!\"aes_encoder_ecb::set_iv()\"")),
            std::string::npos) << set.second;
  auto get = failure_of([&] { encoder->get_iv(); });
  EXPECT_EQ(get.first, TROV_500);
  EXPECT_NE(get.second.find(precondition("!\"aes_encoder_ecb::get_iv()\"")),
            std::string::npos) << get.second;

  bytes_t in(20, 0x11);
  bytes_t out(20, 0);
  // 20 bytes are one block and 4 bytes more. A block cipher gives out whole blocks only, so the
  // output lengths in the expression cannot add up to 20.
  auto partial = failure_of([&] { encoder->code(in.data(), out.data(), 20); });
  EXPECT_EQ(partial.first, TROV_500);
  EXPECT_NE(partial.second.find(precondition(
              "static_cast<std::size_t>(out_len1 + out_len2) == len")),
            std::string::npos) << partial.second;

  // The failed call leaves no partial block behind: the next call gives
  // exactly as many bytes as it was given, equal to a fresh encoder's.
  bytes_t const plain = from_hex(nist_plain);
  EXPECT_EQ(to_hex(code_in_chunks(*encoder, plain)), nist_vectors[0].cipher);
}

TEST(aes_ctr, counter_carries_through_all_16_bytes)
{
  bytes_t const key = from_hex(nist_key128);
  // In CTR mode coding zeros yields the bare key stream, and each block of it is the ECB
  // encryption of the counter. Encrypting the expected counter with ECB therefore shows which
  // counter value was used, without a published vector.
  bytes_t const zeros(16, 0);
  auto ecb = make_encoder(trov::aes_mode_ecb, key);
  bytes_t const block_of_zero = code_in_chunks(*ecb, zeros);

  // FF...FF is followed by the all-zero counter block.
  auto ctr = make_encoder(trov::aes_mode_ctr, key);
  ctr->set_iv(trov::uint128_t(~uint64_t(0), ~uint64_t(0)));
  bytes_t const stream = code_in_chunks(*ctr, bytes_t(32, 0));
  EXPECT_EQ(to_hex(bytes_t(stream.begin() + 16, stream.end())),
            to_hex(block_of_zero));

  // The carry from the low half reaches the high half.
  ctr->set_iv(trov::uint128_t(0, ~uint64_t(0)));
  // The counter starts with a zero high half and a low half of all ones, so adding 1 gives high 1
  // and low 0, the block that ecb2 encrypts below. With calls of 7 bytes the third one covers
  // bytes 14 to 20, so the carry happens in the middle of a call.
  bytes_t const stream2 = code_in_chunks(*ctr, bytes_t(32, 0), { 7 });
  auto ecb2 = make_encoder(trov::aes_mode_ecb, key);
  bytes_t const next = code_in_chunks(
    *ecb2, from_hex("00000000000000010000000000000000"));
  EXPECT_EQ(to_hex(bytes_t(stream2.begin() + 16, stream2.end())), to_hex(next));
}

TEST(aes_ctr, set_iv_restarts_at_a_block_boundary)
{
  auto encoder = make_encoder(trov::aes_mode_ctr, from_hex(nist_key128));
  bytes_t const plain = from_hex(nist_plain);
  encoder->set_iv(u128("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"));
  uint8_t scratch[5];
  encoder->code(plain.data(), scratch, 5); // leaves the stream mid-block
  // After 5 bytes, 11 bytes of the first key stream block are still unused. set_iv has to drop
  // them: if it reset only the counter, the next output would start with those leftovers and miss
  // the vector.
  encoder->set_iv(u128("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"));
  EXPECT_EQ(to_hex(code_in_chunks(*encoder, plain, { 3 })),
            nist_vectors[4].cipher);
}

// Without set_iv the coders run with an all-zero IV or counter.
TEST(aes_coders, default_iv_is_zero)
{
  for(uint32_t mode : { trov::aes_mode_ctr, trov::aes_mode_cbc })
  {
    SCOPED_TRACE(mode);
    bytes_t const plain = from_hex(nist_plain);
    auto fresh = make_encoder(mode, from_hex(nist_key128));
    auto zeroed = make_encoder(mode, from_hex(nist_key128));
    zeroed->set_iv(trov::uint128_t());
    EXPECT_EQ(fresh->get_iv(), trov::uint128_t());
    // Neither this encoder nor the decoder below gets a set_iv call. Comparing with the zeroed
    // encoder shows that the default is zero, and the round trip shows that the decoder has the
    // same default.
    bytes_t const coded = code_in_chunks(*fresh, plain);
    EXPECT_EQ(coded, code_in_chunks(*zeroed, plain));
    auto decoder = make_decoder(mode, from_hex(nist_key128));
    EXPECT_EQ(code_in_chunks(*decoder, coded), plain);
  }
}

TEST(aes_cbc, chain_carries_over_calls_until_set_iv)
{
  bytes_t const key = from_hex(nist_key128);
  trov::uint128_t const iv = u128("000102030405060708090a0b0c0d0e0f");
  // 64 digits are 32 bytes, or two blocks: the smallest input in which one block depends on the
  // block before it.
  bytes_t const plain = from_hex(nist_plain.substr(0, 64));

  auto one = make_encoder(trov::aes_mode_cbc, key);
  one->set_iv(iv);
  bytes_t const whole = code_in_chunks(*one, plain);

  auto two = make_encoder(trov::aes_mode_cbc, key);
  two->set_iv(iv);
  // The second call must chain from the cipher block that the first call produced. If each call
  // started from the IV again, the second block would differ from the one in whole.
  EXPECT_EQ(code_in_chunks(*two, plain, { 16 }), whole);
  // Same IV again: the chain starts over.
  two->set_iv(iv);
  EXPECT_EQ(code_in_chunks(*two, plain, { 16 }), whole);

  auto decoder = make_decoder(trov::aes_mode_cbc, key);
  decoder->set_iv(iv);
  // To decode the second block the decoder needs the first cipher block, which it has to remember
  // from the previous call.
  EXPECT_EQ(code_in_chunks(*decoder, whole, { 16 }), plain);
  decoder->set_iv(iv);
  EXPECT_EQ(code_in_chunks(*decoder, whole), plain);
}

TEST(aes_cbc, partial_block_fails_with_the_mode_code)
{
  bytes_t const key = from_hex(nist_key128);
  bytes_t in(20, 0x5a);
  bytes_t out(20, 0);
  auto encoder = make_encoder(trov::aes_mode_cbc, key);
  auto enc = failure_of([&] { encoder->code(in.data(), out.data(), 20); });
  // Where ECB reports TROV_500 for a partial block, CBC has a code of its own for each direction,
  // and the exception text is the name of that code.
  EXPECT_EQ(enc.first, TROV_ERROR_ENCRYPTING_USING_AES_CBC);
  EXPECT_EQ(enc.second, "TROV_ERROR_ENCRYPTING_USING_AES_CBC");
  // The mode code still maps to HTTP status 500.
  EXPECT_EQ(trov_result_to_http_status(enc.first), 500u);

  auto decoder = make_decoder(trov::aes_mode_cbc, key);
  auto dec = failure_of([&] { decoder->code(in.data(), out.data(), 20); });
  EXPECT_EQ(dec.first, TROV_ERROR_DECRYPTING_USING_AES_CBC);
  EXPECT_EQ(dec.second, "TROV_ERROR_DECRYPTING_USING_AES_CBC");

  // Used again after the failure, the coder starts over from its IV and
  // writes no stale bytes.
  trov::uint128_t const iv = u128("000102030405060708090a0b0c0d0e0f");
  // The failed calls had 4 bytes beyond the first block. If these stayed buffered in the coder,
  // they would go in front of the next input and shift all of its blocks.
  encoder->set_iv(iv);
  EXPECT_EQ(to_hex(code_in_chunks(*encoder, from_hex(nist_plain))),
            nist_vectors[1].cipher);
  decoder->set_iv(iv);
  EXPECT_EQ(to_hex(code_in_chunks(*decoder, from_hex(nist_vectors[1].cipher))),
            nist_plain);
}

TEST(aes_coders, encoder_get_iv_returns_the_iv_last_set)
{
  trov::uint128_t const v = u128("0123456789abcdeffedcba9876543210");
  bytes_t const plain = from_hex(nist_plain);
  for(uint32_t mode : { trov::aes_mode_ctr, trov::aes_mode_cbc })
  {
    SCOPED_TRACE(mode);
    auto encoder = make_encoder(mode, from_hex(nist_key128));
    encoder->set_iv(v);
    EXPECT_EQ(encoder->get_iv(), v);
    // Coding moves the counter or the chain forward, but get_iv must keep reporting the value
    // given to set_iv and not the current state.
    code_in_chunks(*encoder, plain, { 16 });
    code_in_chunks(*encoder, plain);
    EXPECT_EQ(encoder->get_iv(), v);
  }
  auto none = trov::create_aes_encoder(trov::aes_mode_none, u128(nist_key128));
  none->set_iv(v);
  // The pass-through encoder accepts set_iv without an error but does not keep the value, so it
  // reports zero.
  EXPECT_EQ(none->get_iv(), trov::uint128_t());
}

TEST(aes_coders, factories_refuse_unknown_modes_with_null)
{
  trov::uint128_t const key = u128(nist_key128);
  // The public factories refuse a mode by returning null, so their callers have to test the
  // pointer. The backend throws for a type it does not know.
  EXPECT_EQ(trov::create_aes_decoder(trov::aes_mode_ecb, key), nullptr);
  // Modes 0 to 2 make a decoder and 0 to 3 an encoder, as checked below. So 4 lies just past the
  // range, and ~0 is the largest value the type can hold.
  EXPECT_EQ(trov::create_aes_decoder(4, key), nullptr);
  EXPECT_EQ(trov::create_aes_decoder(~uint32_t(0), key), nullptr);
  EXPECT_EQ(trov::create_aes_encoder(4, key), nullptr);
  EXPECT_EQ(trov::create_aes_encoder(~uint32_t(0), key), nullptr);
  for(uint32_t mode : { 0u, 1u, 2u })
    EXPECT_NE(trov::create_aes_decoder(mode, key), nullptr) << mode;
  for(uint32_t mode : { 0u, 1u, 2u, 3u })
    EXPECT_NE(trov::create_aes_encoder(mode, key), nullptr) << mode;
}

TEST(aes_coders, pass_through_copies_in_place_or_not)
{
  bytes_t const plain = from_hex(nist_plain);
  auto decoder = trov::create_aes_decoder(trov::aes_mode_none, u128(nist_key128));
  auto encoder = trov::create_aes_encoder(trov::aes_mode_none, u128(nist_key128));
  decoder->set_iv(u128("000102030405060708090a0b0c0d0e0f"));
  EXPECT_EQ(code_in_chunks(*decoder, plain), plain);
  // Pass-through has no block size, so calls of 5 bytes are accepted.
  EXPECT_EQ(code_in_chunks(*encoder, plain, { 5 }), plain);
  bytes_t buffer = plain;
  decoder->code(buffer.data(), buffer.data(), buffer.size());
  encoder->code(buffer.data(), buffer.data(), buffer.size());
  EXPECT_EQ(buffer, plain);
  // Null pointers are allowed when the length is 0. There is no result to compare: the test fails
  // if the call throws or crashes.
  decoder->code(nullptr, nullptr, 0);
}

TEST(aes_coders, partial_overlap_is_refused)
{
  bytes_t buffer(64, 0x33);
  bytes_t const before = buffer;
  std::string const expected =
    precondition("src == dst || !is_overlapping(src, dst, len)");
  auto encoder = make_encoder(trov::aes_mode_ctr, from_hex(nist_key128));
  auto decoder = make_decoder(trov::aes_mode_cbc, from_hex(nist_key128));
  auto ecb = make_encoder(trov::aes_mode_ecb, from_hex(nist_key128));
  // The three calls cover different overlaps of 32-byte ranges: a destination 1 byte after the
  // source, one a whole block before it, and one 31 bytes after it, where the ranges share only
  // byte 31.
  auto e1 = failure_of([&] { encoder->code(buffer.data(), buffer.data() + 1, 32); });
  auto e2 = failure_of([&] { decoder->code(buffer.data() + 16, buffer.data(), 32); });
  auto e3 = failure_of([&] { ecb->code(buffer.data(), buffer.data() + 31, 32); });
  for(auto const& e : { e1, e2, e3 })
  {
    EXPECT_EQ(e.first, TROV_500);
    EXPECT_NE(e.second.find(expected), std::string::npos) << e.second;
  }
  // The overlap check has to run before the first byte is written, so the refused calls leave the
  // buffer as it was.
  EXPECT_EQ(buffer, before);
  // Touching ranges do not overlap.
  encoder->code(buffer.data(), buffer.data() + 32, 32);
  // The reverse order of the call above: the source is bytes 32 to 63 and the destination bytes 0
  // to 31. Both calls pass by not throwing.
  decoder->code(buffer.data() + 32, buffer.data(), 32);
}

TEST(aes_coders, zero_length_calls_change_nothing)
{
  bytes_t const plain = from_hex(nist_plain);
  for(auto const& v : nist_vectors)
  {
    // 32 digits are a 16-byte key, which leaves one row for each of ECB, CBC and CTR.
    if(v.key.size() != 32)
      continue;
    SCOPED_TRACE(v.name);
    auto encoder = make_encoder(v.mode, from_hex(v.key));
    if(!v.iv.empty())
      encoder->set_iv(u128(v.iv));
    uint8_t unused = 0;
    // An empty call must not move the counter or the chain, or the full run after it would no
    // longer give the expected cipher text.
    encoder->code(&unused, &unused, 0);
    EXPECT_EQ(to_hex(code_in_chunks(*encoder, plain)), v.cipher);
  }
}

TEST(aes_backend, key_lengths_and_types)
{
  // Longer than the largest length tried below, which is 33, so the pointer covers key_len bytes
  // even in the rows that must be refused.
  bytes_t const key(40, 0x42);
  struct row_t
  {
    bool encoder;
    uint32_t type;
    std::size_t key_len;
    char const* expression; // nullptr: accepted
  };
  // Types 1 and 2 take keys of 16, 24 and 32 bytes; type 3 exists for encoders only and takes 16
  // bytes. Type 0 is refused here, although the public factories accept it as a mode.
  row_t const rows[] = {
    { false, 1, 16, nullptr }, { false, 1, 24, nullptr }, { false, 1, 32, nullptr },
    { false, 2, 16, nullptr }, { false, 2, 24, nullptr }, { false, 2, 32, nullptr },
    { true, 1, 16, nullptr }, { true, 1, 24, nullptr }, { true, 1, 32, nullptr },
    { true, 2, 16, nullptr }, { true, 2, 24, nullptr }, { true, 2, 32, nullptr },
    { true, 3, 16, nullptr },
    { false, 0, 16, "!\"invalid AES decoder type\"" },
    { false, 3, 16, "!\"invalid AES decoder type\"" },
    { true, 0, 16, "!\"invalid AES encoder type\"" },
    { true, 4, 16, "!\"invalid AES encoder type\"" },
    { false, 1, 0, "!\"invalid key length\"" },
    { false, 2, 15, "!\"invalid key length\"" },
    { true, 1, 17, "!\"invalid key length\"" },
    { true, 2, 33, "!\"invalid key length\"" },
    { true, 3, 24, "key_len == 16" },
    { true, 3, 32, "key_len == 16" },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(std::string(row.encoder ? "encoder" : "decoder") + " type " +
                 std::to_string(row.type) + " key " +
                 std::to_string(row.key_len));
    // An accepted row must give a coder that is not null, which is checked inside the lambda. A
    // refused row throws before that check and comes back as a code and a text.
    auto result = failure_of([&] {
      if(row.encoder)
        EXPECT_NE(trov::openssl::create_aes_encoder(row.type, key.data(),
                                                    row.key_len), nullptr);
      else
        EXPECT_NE(trov::openssl::create_aes_decoder(row.type, key.data(),
                                                    row.key_len), nullptr);
    });
    if(row.expression == nullptr)
    {
      EXPECT_EQ(result.first, TROV_OK) << result.second;
      continue;
    }
    EXPECT_EQ(result.first, TROV_500);
    EXPECT_NE(result.second.find(precondition(row.expression)),
              std::string::npos) << result.second;
    // The key bytes never appear in a failure text.
    EXPECT_EQ(result.second.find("4242"), std::string::npos);
    // The key byte 0x42 is the letter B, so this line looks for the key as raw characters and the
    // one before it for the key as hex digits.
    EXPECT_EQ(result.second.find("BBBB"), std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// openssl enc as a peer
// ---------------------------------------------------------------------------

class temp_file_t
{
public:
  // Writes the data to a new file that lives as long as the object: the destructor unlinks it. The
  // object must therefore outlive the command that reads the file by its path.
  explicit temp_file_t(bytes_t const& data)
  {
    // mkstemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char path[] = "/tmp/quillon_aes_XXXXXX";
    int fd = ::mkstemp(path);
    // The ASSERT macros return from the function, which gtest does not allow in a constructor. The
    // failure is only recorded here, and the checks of fd below skip the work on a bad descriptor.
    EXPECT_GE(fd, 0);
    path_ = path;
    std::size_t done = 0;
    // write() may take fewer bytes than asked for, so the loop goes on from done. An error ends it
    // early, and the comparison with the data size then reports the short file.
    while(fd >= 0 && done < data.size())
    {
      ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if(n <= 0)
        break;
      done += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(done, data.size());
    if(fd >= 0)
      ::close(fd);
  }
  ~temp_file_t() { ::unlink(path_.c_str()); }
  std::string const& path() const { return path_; }

private:
  std::string path_;
};

// Runs `openssl enc` over `in` and returns what it writes.
bytes_t openssl_enc(std::string const& cipher, bool encrypt,
                    bytes_t const& key, bytes_t const& iv, bytes_t const& in)
{
  // Must stay alive until pclose has returned, because the child process opens the file by name.
  temp_file_t input(in);
  // With -nopad the output is as long as the input and can be compared byte for byte. In return,
  // CBC and ECB input has to be a multiple of 16 bytes.
  std::string command = "openssl enc -" + cipher + (encrypt ? " -e" : " -d") +
                        " -nopad -K " + to_hex(key);
  // ECB callers pass an empty iv, which leaves the option out.
  if(!iv.empty())
    command += " -iv " + to_hex(iv);
  // The error text is discarded; a failed run is noticed by its exit status below.
  command += " -in " + input.path() + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  // A function that returns a value cannot use ASSERT, so the failure is recorded here and the
  // null pipe is handled by an early return.
  EXPECT_NE(pipe, nullptr);
  bytes_t out;
  if(pipe == nullptr)
    return out;
  uint8_t buffer[4096];
  std::size_t n;
  while((n = std::fread(buffer, 1, sizeof buffer, pipe)) != 0)
    out.insert(out.end(), buffer, buffer + n);
  int status = ::pclose(pipe);
  // The shell passes on the exit status of openssl, or 127 if there is no such command. A machine
  // without openssl therefore fails these tests and does not skip them.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
    << command << " failed";
  return out;
}

// Gives each peer test its own random generator with a new seed. The tests put the seed in their
// trace, so a failing run can be repeated by seeding rng_ with the printed number.
class aes_peer : public ::testing::Test
{
protected:
  void SetUp() override
  {
    std::random_device device;
    seed_ = device();
    rng_.seed(seed_);
  }

  bytes_t random_bytes(std::size_t n)
  {
    bytes_t bytes(n);
    // Takes one draw per byte and keeps the low 8 bits. The same seed gives the same data only
    // while the calls keep their order and sizes.
    for(auto& b : bytes)
      b = static_cast<uint8_t>(rng_());
    return bytes;
  }

  uint32_t seed_ = 0;
  std::mt19937 rng_;
};

TEST_F(aes_peer, ctr_matches_openssl_across_calls_of_odd_lengths)
{
  SCOPED_TRACE("seed " + std::to_string(seed_));
  // One round of these lengths is 1397 bytes. The 4099 bytes below take two full rounds and part
  // of a third, whose seventh call is cut from 1001 to 926 bytes. None of the listed lengths is a
  // multiple of 16, so calls begin at changing offsets within a block.
  std::vector<std::size_t> const odd = { 1, 7, 13, 100, 255, 3, 1001, 17 };
  for(std::size_t key_len : { 16, 24, 32 })
  {
    SCOPED_TRACE("key bytes " + std::to_string(key_len));
    std::string const cipher = "aes-" + std::to_string(key_len * 8) + "-ctr";
    bytes_t const key = random_bytes(key_len);
    bytes_t iv = random_bytes(16);
    // A counter close to the 64-bit boundary makes the carry matter.
    for(int i = 8; i != 16; ++i)
      iv[i] = 0xff;
    // The low half of the counter now ends in f0, so 16 steps make it wrap to zero and carry into
    // the high half. That happens at byte 256, well inside the 4099 bytes.
    iv[15] = 0xf0;
    bytes_t const plain = random_bytes(4099);

    auto encoder = make_encoder(trov::aes_mode_ctr, key);
    encoder->set_iv(trov::read_uint128(iv.data()));
    bytes_t const ours = code_in_chunks(*encoder, plain, odd);
    EXPECT_EQ(ours, openssl_enc(cipher, true, key, iv, plain));
    EXPECT_EQ(openssl_enc(cipher, false, key, iv, ours), plain);

    auto decoder = make_decoder(trov::aes_mode_ctr, key);
    decoder->set_iv(trov::read_uint128(iv.data()));
    // The decoder gets cipher text made by openssl, not by the encoder above, so an error common
    // to both coders cannot cancel out.
    bytes_t const theirs = openssl_enc(cipher, true, key, iv, plain);
    EXPECT_EQ(code_in_chunks(*decoder, theirs, { 31, 2, 64, 5 }), plain);
  }
}

TEST_F(aes_peer, cbc_matches_openssl_across_calls)
{
  SCOPED_TRACE("seed " + std::to_string(seed_));
  for(std::size_t key_len : { 16, 24, 32 })
  {
    SCOPED_TRACE("key bytes " + std::to_string(key_len));
    std::string const cipher = "aes-" + std::to_string(key_len * 8) + "-cbc";
    bytes_t const key = random_bytes(key_len);
    bytes_t const iv = random_bytes(16);
    bytes_t const plain = random_bytes(4096);

    auto encoder = make_encoder(trov::aes_mode_cbc, key);
    encoder->set_iv(trov::read_uint128(iv.data()));
    // One round is 1120 bytes, so after three rounds 736 bytes remain: calls of 16 and 48, then
    // one cut from 1024 to 672. That is 42 whole blocks, because the total and the listed lengths
    // are all multiples of 16.
    bytes_t const ours = code_in_chunks(*encoder, plain, { 16, 48, 1024, 32 });
    EXPECT_EQ(ours, openssl_enc(cipher, true, key, iv, plain));
    EXPECT_EQ(openssl_enc(cipher, false, key, iv, ours), plain);

    auto decoder = make_decoder(trov::aes_mode_cbc, key);
    decoder->set_iv(trov::read_uint128(iv.data()));
    bytes_t const theirs = openssl_enc(cipher, true, key, iv, plain);
    EXPECT_EQ(code_in_chunks(*decoder, theirs, { 32, 16, 256 }), plain);
  }
}

TEST_F(aes_peer, ecb_matches_openssl)
{
  SCOPED_TRACE("seed " + std::to_string(seed_));
  // ECB is tried with 16 bytes only, since the backend refuses longer keys for this type.
  bytes_t const key = random_bytes(16);
  bytes_t const plain = random_bytes(4096);
  auto encoder = make_encoder(trov::aes_mode_ecb, key);
  bytes_t const ours = code_in_chunks(*encoder, plain, { 16, 160, 64 });
  EXPECT_EQ(ours, openssl_enc("aes-128-ecb", true, key, bytes_t(), plain));
  // There is no ECB decoder to compare, so openssl alone does the way back.
  EXPECT_EQ(openssl_enc("aes-128-ecb", false, key, bytes_t(), ours), plain);
}

} // namespace
