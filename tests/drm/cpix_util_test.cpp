/*
 * Checks the helpers that read IVs from text, choose the IV of a content key, find the protection
 * record of a track and print key ids. Text parsers are run over tables of good and refused input,
 * given as pointer ranges rather than terminated strings. Protection records start as hex strings
 * of whole boxes, which sinf_with wraps directly and entry_with puts into sample entries of a
 * track. The box strings that hold a key id share one value, so tenc_kid is the expected answer
 * whichever box form supplied it.
 */
#include "drm/cpix_util.h"

#include "core/cpix_content_key.h"
#include "core/mp4_read.h"
#include "core/mp4_types.h"
#include "drm/cenc_sinf.h"
#include "drm/cpix_result.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_records_protection.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using trov::uint128_t;
using trov_test::bytes_of_hex;
using trov_test::expect_failure;

// ---------------------------------------------------------------------------
// IVs from text
// ---------------------------------------------------------------------------

struct iv_case
{
  char const* name;
  std::string text;
  // The expected value as high and low halves. The first byte of the text is the top byte of the
  // high half, and an 8-byte IV leaves the low half zero.
  uint128_t iv;
};

// Two digits make one byte, in either letter case. Sixteen digits fill only the high half, so
// "0123456789abcdef" becomes (0x0123456789abcdef, 0) and not a small number in the low half.
TEST(cpix_util, parse_iv_hex_reads_8_and_16_bytes_most_significant_first)
{
  iv_case const cases[] = {
    { "16 digits: 8 bytes then 8 zero bytes", "0123456789abcdef",
      uint128_t(0x0123456789abcdefull, 0) },
    { "upper case", "FEDCBA9876543210", uint128_t(0xfedcba9876543210ull, 0) },
    { "32 digits", "00112233445566778899AABBCCDDEEFF",
      uint128_t(0x0011223344556677ull, 0x8899aabbccddeeffull) },
  };
  for(iv_case const& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trov::parse_iv_hex(c.text.data(), c.text.data() + c.text.size()),
              c.iv);
  }
}

// A text that must be refused. The code separates damaged text (TROV_415) from text that decodes
// well but to the wrong number of bytes (TROV_500).
struct iv_failure_case
{
  char const* name;
  std::string text;
  trov_result code;
  char const* message;
};

// An odd digit count is reported as a text fault, whatever the size: 15 digits give TROV_415. 24
// digits are 12 whole bytes and 34 digits are 17, so both fail on size instead. Empty text counts
// as zero bytes and is refused too, not read as "no IV".
TEST(cpix_util, parse_iv_hex_refuses_odd_digits_and_other_sizes)
{
  iv_failure_case const cases[] = {
    { "15 digits", "0123456789abcde", TROV_415, "Trailing hex16 character" },
    { "24 digits", "0123456789abcdef01234567", TROV_500,
      "unexpected IV size (must be 8 or 16)" },
    { "empty", "", TROV_500, "unexpected IV size (must be 8 or 16)" },
    { "34 digits", "0123456789abcdef0123456789abcdef01", TROV_500,
      "unexpected IV size (must be 8 or 16)" },
  };
  for(iv_failure_case const& c : cases)
  {
    SCOPED_TRACE(c.name);
    expect_failure(
      [&] { trov::parse_iv_hex(c.text.data(), c.text.data() + c.text.size()); },
      c.code, c.message);
  }
}

// The size rule is the same as for hex, applied to the decoded bytes. "AAECAwQFBgc=" has 12
// characters with one pad, which gives 9 - 1 = 8 bytes. White space between groups of four doesn't
// count.
TEST(cpix_util, parse_iv_base64)
{
  // Base64 texts of the byte runs 00 01 02 ... (RFC 4648 alphabet and
  // padding).
  iv_case const cases[] = {
    { "8 bytes", "AAECAwQFBgc=", uint128_t(0x0001020304050607ull, 0) },
    { "16 bytes", "AAECAwQFBgcICQoLDA0ODw==",
      uint128_t(0x0001020304050607ull, 0x08090a0b0c0d0e0full) },
    { "white space between groups", "AAEC AwQF\nBgc=",
      uint128_t(0x0001020304050607ull, 0) },
  };
  for(iv_case const& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
      trov::parse_iv_base64(c.text.data(), c.text.data() + c.text.size()),
      c.iv);
  }

  // Sixteen characters without padding decode to 12 bytes, between the two accepted sizes, so
  // valid base64 alone is not enough.
  iv_failure_case const failures[] = {
    { "12 bytes", "AAECAwQFBgcICQoL", TROV_500,
      "unexpected IV size (must be 8 or 16)" },
    { "empty", "", TROV_500, "unexpected IV size (must be 8 or 16)" },
  };
  for(iv_failure_case const& c : failures)
  {
    SCOPED_TRACE(c.name);
    expect_failure(
      [&] {
        trov::parse_iv_base64(c.text.data(), c.text.data() + c.text.size());
      },
      c.code, c.message);
  }
  // The asterisk is outside the base64 alphabet. Only the result code is compared here, so the
  // wording of the message stays free.
  std::string const bad = "AA*CAwQFBgc=";
  EXPECT_EQ(trov_test::thrown_by([&] {
              trov::parse_iv_base64(bad.data(), bad.data() + bad.size());
            }).get_result(),
            TROV_415);
}

// ---------------------------------------------------------------------------
// The IV of a key
// ---------------------------------------------------------------------------

TEST(cpix_util, iv_of_a_key_without_explicit_iv)
{
  // The three objects differ in key id, and the second has an empty second argument. None sets
  // explicit_iv_, so equal results below show that the built-in IV depends on neither.
  trov::cpix::content_key_t first(uint128_t(0, 1), uint128_t(0, 2));
  trov::cpix::content_key_t second(uint128_t(0, 3), trov::optional<uint128_t>());
  trov::cpix::cpix_result_t result;
  result.kid_ = uint128_t(0, 4);

  // The built-in IV: the same for every key, its last 8 bytes zero.
  uint128_t const base = trov::get_iv_or_default(first);
  EXPECT_EQ(base, trov::get_iv_or_default(second));
  EXPECT_EQ(base, trov::get_iv_or_default(result));
  EXPECT_EQ(base.high_, trov::default_base_iv_high);
  EXPECT_EQ(base.low_, 0u);

  // Random IVs: a new one on every call, for keys and results alike.
  uint128_t const a = trov::get_iv_or_random(first);
  uint128_t const b = trov::get_iv_or_random(first);
  uint128_t const c = trov::get_iv_or_random(result);
  // Whole values are compared, so the test does not fix which bits are random. It rests on three
  // draws not coinciding.
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(b, c);
}

// An explicit IV is returned unchanged by both lookups, for keys and results. The random variant
// must return the same value too, so it may draw only when no IV is set.
TEST(cpix_util, explicit_iv_wins)
{
  uint128_t const iv(0x1122334455667788ull, 0);
  trov::cpix::content_key_t key(uint128_t(0, 1), uint128_t(0, 2));
  key.explicit_iv_ = iv;
  trov::cpix::cpix_result_t result;
  result.explicit_iv_ = iv;
  EXPECT_EQ(trov::get_iv_or_default(key), iv);
  EXPECT_EQ(trov::get_iv_or_default(result), iv);
  EXPECT_EQ(trov::get_iv_or_random(key), iv);
  EXPECT_EQ(trov::get_iv_or_random(result), iv);
}

// ---------------------------------------------------------------------------
// Protection records
// ---------------------------------------------------------------------------

// Track-encryption boxes written out byte by byte as ISO/IEC 23001-7 lays
// them out, key id 00112233-4455-6677-8899-aabbccddeeff.
char const tenc_box[] =
  "00000020" "74656e63"                           // size 32, 'tenc'
  "00000000"                                      // version 0, flags
  "0000" "01" "08"                                // reserved, protected, IV 8
  "00112233445566778899aabbccddeeff";             // default key id
// The PIFF form: 'uuid' with the track-encryption extended type, then the
// same body.
char const piff_tenc_box[] =
  "00000030" "75756964"                           // size 48, 'uuid'
  "8974dbce7be74c5184f97148f9882554"              // extended type
  "00000000" "0000" "01" "08"
  "00112233445566778899aabbccddeeff";
// Twelve bytes: size, type, then version and flags. There is no key id in it.
char const adkm_box[] = "0000000c" "61646b6d" "00000000";
// A 'uuid' box of 8 + 16 = 24 bytes with no body, whose extended type is not the track-encryption
// one.
char const other_uuid_box[] =
  "00000018" "75756964" "0102030405060708090a0b0c0d0e0f10";

// The default key id of both track-encryption boxes above, first byte most significant.
uint128_t const tenc_kid(0x0011223344556677ull, 0x8899aabbccddeeffull);

using trov_test::sinf_with;

// Both forms of the track-encryption box give the same key id, and a 'uuid' box with another
// extended type is passed over. Where there is no such box the answer is a zero key id, not a
// failure, so callers must treat zero as "none named".
TEST(cpix_util, get_default_kid_of_a_protection_record)
{
  struct kid_case
  {
    char const* name;
    std::string schi;
    uint128_t kid;
  } const cases[] = {
    { "tenc", tenc_box, tenc_kid },
    { "PIFF track encryption", piff_tenc_box, tenc_kid },
    { "tenc after another uuid box", std::string(other_uuid_box) + tenc_box,
      tenc_kid },
    { "adkm only", adkm_box, uint128_t() },
    { "empty scheme information", "", uint128_t() },
  };
  for(kid_case const& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trov::get_default_kid(sinf_with(c.schi)), c.kid);
  }

  // The two forms count as the same box. One of each is therefore a duplicate, refused as damaged
  // input even though both name the same key id.
  std::string const what = trov_test::failure_text(
    [] {
      trov::get_default_kid(
        sinf_with(std::string(tenc_box) + piff_tenc_box));
    },
    TROV_415);
  EXPECT_NE(what.find("Need exactly zero or one tenc box"), std::string::npos)
    << what;
}

// Builds an 'encv' video entry. Null leaves it without a sinf, which is not the same as a sinf
// whose scheme information holds no useful box; the selection test needs both.
std::shared_ptr<trov::sample_entry_t> entry_with(char const* schi_hex)
{
  auto entry =
    std::make_shared<trov::video_sample_entry_t>(trov::make_fourcc("encv"));
  if(schi_hex != nullptr)
    entry->add_sinf(trov::make_fourcc("vide"),
                    trov::schm_t(trov::make_fourcc("cenc"), 1, 0),
                    bytes_of_hex(schi_hex));
  return entry;
}

TEST(cpix_util, get_opt_sinf_takes_the_first_entry_with_tenc_or_adkm)
{
  uint32_t const vide = trov::make_fourcc("vide");

  trov::trak_t clear(0, vide);
  // The 'encv' code alone does not make a track protected: without a sinf there is no record to
  // return.
  clear.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry_with(nullptr));
  EXPECT_FALSE(trov::get_opt_sinf(clear).has_value());

  // The first protected entry names no key: the walk goes on.
  trov::trak_t track(0, vide);
  auto& entries = track.mdia_.minf_.stbl_.stsd_.sample_entries_;
  // The first entry has no sinf and the second has one with neither box, so both are passed over.
  // The third matches in its PIFF form and ends the walk before the adkm entry is reached.
  entries.push_back(entry_with(nullptr));
  entries.push_back(entry_with(other_uuid_box));
  entries.push_back(entry_with(piff_tenc_box));
  entries.push_back(entry_with(adkm_box));
  trov::optional<trov::sinf_t> const sinf = trov::get_opt_sinf(track);
  ASSERT_TRUE(sinf.has_value());
  EXPECT_EQ(sinf->schi_, bytes_of_hex(piff_tenc_box));
  EXPECT_EQ(trov::get_default_kid(*sinf), tenc_kid);

  // An adkm box is enough to select a record although it gives no key id. A caller can thus hold a
  // record and still get a zero key id from it.
  trov::trak_t adobe(0, vide);
  adobe.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry_with(adkm_box));
  ASSERT_TRUE(trov::get_opt_sinf(adobe).has_value());
  EXPECT_EQ(trov::get_default_kid(*trov::get_opt_sinf(adobe)), uint128_t());
}

// ---------------------------------------------------------------------------
// Key ids as text
// ---------------------------------------------------------------------------

TEST(cpix_util, kid_to_hex_is_32_upper_case_digits_first_byte_first)
{
  // The first byte is 0a, so a printer that dropped leading zeros would show. The raw bytes and
  // the value read from them must print alike.
  std::vector<uint8_t> const bytes =
    bytes_of_hex("0a1b2c3d4e5f60718293a4b5c6d7e8f9");
  EXPECT_EQ(trov::kid_to_hex(bytes.data()), "0A1B2C3D4E5F60718293A4B5C6D7E8F9");
  EXPECT_EQ(trov::kid_to_hex(trov::read_uint128(bytes.data())),
            "0A1B2C3D4E5F60718293A4B5C6D7E8F9");
  EXPECT_EQ(trov::kid_to_hex(uint128_t()), std::string(32, '0'));
}

} // namespace
