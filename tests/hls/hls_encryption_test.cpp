// HLS encryption: METHODs, the per-segment IV rule, the contexts built
// from a key's DRM systems, and whole-segment encryption checked against
// outside peers (openssl decrypts our segments with the IV that RFC 8216
// gives players; ffmpeg plays an AES-128 playlist of ffmpeg-made segments).

#include "hls/hls_encryption.h"

#include "core/mp4_aes.h"
#include "core/mp4_read.h"
#include "core/mp4_types.h"
#include "drm/counter_ranges.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "manifest/ism.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/mp4_test_media.h"
#include "mp4/playready_header.h"
#include "hls/hls_test_media.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using trov::uint128_t;
using trov::hls::hls_signaling_data_t;
using trov_test::expect_failure;
using trov_test::failure_text;

// The key "0123456789abcdef" as a big-endian number; it must never show in
// a text.
uint128_t const content_key(0x3031323334353637ull, 0x3839616263646566ull);
// The same 16 bytes in hexadecimal, for openssl's command line and for searching failure texts.
// All its digits are decimal, so the search finds the key whether a text prints hexadecimal in
// upper or lower case.
std::string const content_key_hex = "30313233343536373839616263646566";
uint128_t const kid(0x1111222233334444ull, 0x5555666677778888ull);
// The value of kid as failure texts print it, grouped as a UUID.
std::string const kid_uuid = "11112222-3333-4444-5555-666677778888";
uint128_t const widevine_id(0xedef8ba979d64aceull, 0xa3c827dcd51d21edull);
uint128_t const fairplay_id(0x94ce86fb07ff4f43ull, 0xadb893d2fa968ca2ull);

// The URI is made from the method, so it is present and readable in every signaling built here. No
// IV is set; tests that need one in the key add it themselves.
hls_signaling_data_t signaling(std::string const& method,
                               std::string const& keyformat = std::string(),
                               std::string const& tag = "#EXT-X-KEY")
{
  hls_signaling_data_t s;
  s.key_.tag_ = tag;
  s.key_.method_ = method;
  s.key_.uri_ = trov::url_t("skd://keys/" + method);
  s.key_.keyformat_ = keyformat;
  return s;
}

// Only the media playlist signaling is filled in. Master signaling and the PSSH stay unset, and
// tests that depend on them assign them afterwards.
trov::cpix::drm_system_t drm_system(uint128_t const& system_id,
                                    hls_signaling_data_t const& media)
{
  trov::cpix::drm_system_t system(system_id, kid);
  system.hls_signaling_data_media_ = media;
  return system;
}

// The result has no explicit IV, which is the case where the segment number or the digest has to
// supply one. Tests set explicit_iv_ on the returned value to cover the other case.
trov::cpix::cpix_result_t key_result(std::vector<trov::cpix::drm_system_t> systems)
{
  trov::cpix::cpix_result_t result;
  result.kid_ = kid;
  result.cek_ = content_key;
  result.drm_systems_ = std::move(systems);
  return result;
}

// A key lookup that knows one key, as the request's key list would.
std::unique_ptr<trov_aes_encoder> test_key_lookup(trov::cpix::content_keys_t const*,
                                                  uint32_t mode,
                                                  uint128_t const& key_id)
{
  // Null tells the caller that the key is unknown, so a context built for any other KID could not
  // get an encoder.
  if(key_id != kid)
    return nullptr;
  return trov::create_aes_encoder(mode, content_key);
}

std::unique_ptr<trov_aes_encoder> no_key_lookup(trov::cpix::content_keys_t const*,
                                                uint32_t, uint128_t const&)
{
  // Finds no key at all, which drives encoding_context_t into its failure path.
  return nullptr;
}

std::vector<uint8_t> bytes_of(trov::unique_buckets_ptr const& buckets)
{
  // The buffer is sized from the chain first, because the flattening call writes into memory the
  // caller provides. An empty chain is left alone, as an empty vector need not have a valid data
  // pointer.
  std::vector<uint8_t> bytes(::buckets_size(buckets.get()));
  if(!bytes.empty())
    trov::buckets_flatten_to_buffer(buckets.get(), bytes.data());
  return bytes;
}

// A chain of several heap links, so that blocks straddle links.
trov::unique_buckets_ptr chain_of(std::vector<uint8_t> const& data)
{
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  {
    trov::bucket_writer writer(buckets.get(), 0);
    std::size_t pos = 0;
    // Pieces of 7, 20, 33 and so on end at offsets 7, 27, 60 and 106, none of them a multiple of
    // the 16-byte AES block. An encoder that restarted its block at each piece would give wrong
    // bytes. Empty input skips the loop and leaves the chain empty.
    for(std::size_t chunk = 7; pos < data.size(); chunk += 13)
    {
      std::size_t const n = std::min(chunk, data.size() - pos);
      writer.write_bytes(data.data() + pos, data.data() + pos + n);
      pos += n;
    }
  }
  return buckets;
}

// IVs are compared and printed in this form so that a failing test shows readable digits. The same
// text goes to openssl, which fills a short value with zeros at its end, so leading zeros must be
// there.
std::string iv_hex(uint128_t const& iv)
{
  return trov::uint128_to_hex(iv, 1);
}

std::string const key_hex_lower = content_key_hex;

// openssl's decryption of `data` ("aes-128-cbc" or "aes-128-ctr"); with
// `padding` false no PKCS#7 padding is removed.
std::vector<uint8_t> openssl_decrypt(std::string const& cipher,
                                     std::vector<uint8_t> const& data,
                                     uint128_t const& iv)
{
  // For CBC, openssl removes the PKCS#7 padding and fails if it is malformed, so the output can be
  // compared with the clear bytes directly; CTR has no padding. The result is read before the
  // directory object goes out of scope.
  trov_test::temp_dir_t dir;
  trov_test::write_bytes(dir.file("in"), data);
  trov_test::run_command("openssl enc -d -" + cipher + " -K " + key_hex_lower +
                         " -iv " + iv_hex(iv) + " -in '" + dir.file("in") +
                         "' -out '" + dir.file("out") + "'");
  return trov_test::read_bytes(dir.file("out"));
}

// ---------------------------------------------------------------------------
// METHODs and IVs

TEST(hls_encryption, methods_and_their_modes)
{
  struct row_t
  {
    char const* method;
    uint32_t mode;
    bool sample_aes;
  };
  // Two independent answers per METHOD: the cipher mode, and whether single samples are encrypted
  // instead of the whole segment. SAMPLE-AES-CTR is the row where both differ from AES-128.
  row_t const rows[] = {
    {"AES-128", trov::aes_mode_cbc, false},
    {"SAMPLE-AES", trov::aes_mode_cbc, true},
    {"SAMPLE-AES-CTR", trov::aes_mode_ctr, true},
    {"AES-128-CTR", trov::aes_mode_ctr, false},
    {"AES128CTR", trov::aes_mode_ctr, false},
    {"AES-128-CX", trov::aes_mode_ctr, false},
    {"AES-128-ENVELOPE", trov::aes_mode_ctr, false},
  };
  for(row_t const& row : rows)
  {
    EXPECT_EQ(trov::hls::get_aes_mode(row.method), row.mode) << row.method;
    EXPECT_EQ(trov::hls::is_sample_aes(row.method), row.sample_aes) << row.method;
  }
  // Names must match exactly, so lower case fails. NONE fails as well: it has no cipher mode, and
  // a caller has to deal with clear segments before asking for one.
  for(char const* method : {"NONE", "aes-128", "SAMPLE-AES-CENC", ""})
  {
    expect_failure([&] { trov::hls::get_aes_mode(method); }, TROV_500,
                   "Unsupported METHOD in EXT-X-KEY");
  }
}

TEST(hls_encryption, segment_ivs)
{
  uint128_t const initial(0x0102030405060708ull, 0x1112131415161718ull);
  // The head is the first 64 bits of the digest. It is passed in for each row, so rows whose
  // expected value lacks it prove that the method ignores it.
  uint64_t const head = 0xa0a0a0a0a0a0a0a0ull;
  struct row_t
  {
    char const* tag;
    char const* method;
    bool with_initial;
    uint64_t n;
    uint128_t expected;
  };
  // AES-128 adds to all 128 bits: ...1718 + 9 is ...1721, and adding 2^64 - 1 lowers the low half
  // by one and carries into the high half. The other methods with their own IV mix in the head and
  // number segments in the high half, except AES-128-CX. In the wrapping row a0a0... + 6060...
  // exceeds 64 bits and leaves 0101010101010100.
  row_t const rows[] = {
    // RFC 8216 5.2: without an IV the media sequence number is the IV.
    {"#EXT-X-KEY", "AES-128", false, 0, uint128_t(0, 0)},
    {"#EXT-X-KEY", "AES-128", false, 9, uint128_t(0, 9)},
    {"#EXT-X-KEY", "AES-128", false, 0xffffffffffffffffull, uint128_t(0, 0xffffffffffffffffull)},
    // An IV given with the key counts on by n alike.
    {"#EXT-X-KEY", "AES-128", true, 9, uint128_t(0x0102030405060708ull, 0x1112131415161721ull)},
    {"#EXT-X-KEY", "AES-128", true, 0xffffffffffffffffull,
     uint128_t(0x0102030405060709ull, 0x1112131415161717ull)},
    // (high XOR digest head) + n, low half kept.
    {"#EXT-X-KEY", "SAMPLE-AES", true, 5,
     uint128_t((0x0102030405060708ull ^ head) + 5, 0x1112131415161718ull)},
    // Without an IV the key tag names none: n, as players assume.
    {"#EXT-X-KEY", "SAMPLE-AES", false, 5, uint128_t(0, 5)},
    {"#EXT-X-KEY", "SAMPLE-AES-CTR", false, 5, uint128_t(head + 5, 0)},
    {"#EXT-X-KEY", "AES-128-CTR", true, 1,
     uint128_t((0x0102030405060708ull ^ head) + 1, 0x1112131415161718ull)},
    // The high half wraps.
    {"#EXT-X-KEY", "AES128CTR", false, 0x6060606060606060ull, uint128_t(0x0101010101010100ull, 0)},
    // n replaces the upper 32 bits of the low half.
    {"#EXT-X-KEY", "AES-128-CX", true, 0x2a,
     uint128_t(0x0102030405060708ull ^ head, 0x0000002a15161718ull)},
    {"#X-IRDETO-KEY", "SAMPLE-AES", false, 7, uint128_t()},
    {"#X-IRDETO-KEY", "AES-128-CTR", true, 1,
     uint128_t((0x0102030405060708ull ^ head) + 1, 0x1112131415161718ull)},
    {"#X-IRDETO-KEY", "AES-128", false, 7, uint128_t(0, 7)},
  };
  for(row_t const& row : rows)
  {
    trov::optional<uint128_t> const iv =
      row.with_initial ? trov::optional<uint128_t>(initial) : trov::optional<uint128_t>();
    uint128_t const got = trov::hls::get_segment_iv(row.tag, row.method, iv, head, row.n);
    EXPECT_EQ(iv_hex(got), iv_hex(row.expected)) << row.tag << " " << row.method << " " << row.n;
  }

  // The method is refused even though an IV is supplied, so an unknown METHOD cannot fall through
  // to one of the other rules.
  expect_failure(
    [&] { trov::hls::get_segment_iv("#EXT-X-KEY", "NONE", initial, head, 1); },
    TROV_500, "Unsupported METHOD in EXT-X-KEY");
}

TEST(hls_encryption, irdeto_key_without_iv_is_refused_for_whole_segment_ctr)
{
  // One all-zero counter for every segment would give every segment the
  // same key stream.
  for(char const* method : {"AES-128-CTR", "AES128CTR", "AES-128-CX", "AES-128-ENVELOPE"})
  {
    // The segment number 3 does not help here: without an IV this tag would leave the counter at
    // zero for each segment. SAMPLE-AES under the same tag is accepted with a zero IV, as the
    // table of segment IVs above shows.
    expect_failure(
      [&] { trov::hls::get_segment_iv("#X-IRDETO-KEY", method, {}, 0, 3); }, TROV_400,
      std::string("#X-IRDETO-KEY without IV cannot use METHOD ") + method);
  }
  // The same combination is already refused when the context is built, before any segment is
  // requested. The message then also names the KID, so the entry in the key document can be found.
  std::string const text = failure_text(
    [] {
      trov::hls::encryption_context_t(key_result(
        {drm_system(widevine_id, signaling("AES-128-CTR", "", "#X-IRDETO-KEY"))}));
    },
    TROV_400);
  EXPECT_NE(text.find("#X-IRDETO-KEY without IV cannot use METHOD AES-128-CTR in DRM system KID " +
                      kid_uuid),
            std::string::npos)
    << text;
}

TEST(hls_encryption, sample_aes_ctr_is_for_fragmented_mp4_only)
{
  using trov::hls::check_segment_method;
  struct row_t
  {
    char const* method;
    trov::hls::segment_container_t container;
    bool refused;
  };
  // Refusal depends on the method and the container together: SAMPLE-AES-CTR passes for fragmented
  // MP4, and SAMPLE-AES passes for the two containers where the CTR variant fails. The status is
  // TROV_400, a fault of the request.
  row_t const rows[] = {
    {"SAMPLE-AES-CTR", trov::hls::segment_container_ts, true},
    {"SAMPLE-AES-CTR", trov::hls::segment_container_packed_audio, true},
    {"SAMPLE-AES-CTR", trov::hls::segment_container_fmp4, false},
    {"SAMPLE-AES", trov::hls::segment_container_ts, false},
    {"SAMPLE-AES", trov::hls::segment_container_packed_audio, false},
    {"AES-128", trov::hls::segment_container_ts, false},
  };
  for(row_t const& row : rows)
  {
    if(row.refused)
    {
      expect_failure([&] { check_segment_method(row.method, row.container); }, TROV_400,
                     "METHOD SAMPLE-AES-CTR requires fragmented MP4 segments");
    }
    else
    {
      EXPECT_NO_THROW(check_segment_method(row.method, row.container)) << row.method;
    }
  }
}

// ---------------------------------------------------------------------------
// Encryption contexts

TEST(hls_encryption, context_takes_method_tag_iv_and_version_from_the_systems)
{
  struct row_t
  {
    char const* method;
    char const* keyformat;
    bool key_iv;
    bool result_iv;
    uint32_t version;
  };
  // The version follows from what the tag has to say: 1 for plain AES-128, 2 once it carries an IV
  // attribute, 5 for the SAMPLE-AES methods whether or not there is an IV. The result's explicit
  // IV counts like one in the key, unless the KEYFORMAT belongs to a client that ignores it.
  row_t const rows[] = {
    {"AES-128", "", false, false, 1},
    // The CPIX IV makes the tag carry an IV attribute.
    {"AES-128", "", false, true, 2},
    {"AES-128", "identity", true, false, 2},
    // PlayReady, Widevine and FairPlay clients take no IV from the tag.
    {"AES-128", "com.apple.streamingkeydelivery", false, true, 1},
    {"SAMPLE-AES", "", false, false, 5},
    {"SAMPLE-AES-CTR", "com.microsoft.playready", false, true, 5},
  };
  uint128_t const iv(0, 0x42);
  for(row_t const& row : rows)
  {
    hls_signaling_data_t s = signaling(row.method, row.keyformat);
    if(row.key_iv)
      s.key_.iv_ = iv;
    // Each row uses the FairPlay system ID, yet with an explicit IV the empty KEYFORMAT gives
    // version 2 and FairPlay's own gives 1. The KEYFORMAT therefore decides about the IV
    // attribute, not the system ID.
    trov::cpix::cpix_result_t result = key_result({drm_system(fairplay_id, s)});
    if(row.result_iv)
      result.explicit_iv_ = iv;
    trov::hls::encryption_context_t const context(result);
    EXPECT_EQ(context.get_method(), row.method);
    EXPECT_EQ(context.get_tag(), "#EXT-X-KEY");
    EXPECT_EQ(context.get_version(), row.version) << row.method << " " << row.keyformat;
    // The initial IV is known even in rows whose tag omits it, because segments still have to be
    // encrypted from it.
    EXPECT_EQ(context.get_initial_iv().has_value(), row.key_iv || row.result_iv);
    EXPECT_EQ(context.get_media_signaling_list().size(), 1u);
  }
}

TEST(hls_encryption, media_signalings_carry_the_segment_iv)
{
  uint128_t const initial(0x0102030405060708ull, 0x1112131415161718ull);
  // Both systems share one key and one method and differ in their KEYFORMAT, so the IV has to be
  // decided separately for each signaling of the same segment.
  trov::cpix::drm_system_t playready =
    drm_system(trov::playready_system_id, signaling("SAMPLE-AES", "com.microsoft.playready"));
  trov::cpix::drm_system_t other = drm_system(widevine_id, signaling("SAMPLE-AES", "identity"));
  trov::cpix::cpix_result_t result = key_result({playready, other});
  result.explicit_iv_ = initial;
  trov::hls::encryption_context_t const context(result);

  uint64_t const head = 0x00000000000000ffull;
  // For segment 5 the high half is 0102030405060708 XOR ff, which ends in 07f7, plus 5, which ends
  // in 07fc; the low half is unchanged. The PlayReady entry gets no IV, the identity entry gets
  // this one.
  std::vector<hls_signaling_data_t> const s5 = context.get_media_signalings(5, head);
  ASSERT_EQ(s5.size(), 2u);
  EXPECT_FALSE(s5[0].key_.iv_.has_value());
  ASSERT_TRUE(s5[1].key_.iv_.has_value());
  EXPECT_EQ(iv_hex(*s5[1].key_.iv_),
            iv_hex(uint128_t((0x0102030405060708ull ^ head) + 5, 0x1112131415161718ull)));
  // The stored signalings keep no per-segment IV.
  EXPECT_FALSE(context.get_media_signaling_list()[1].key_.iv_.has_value());
}

TEST(hls_encryption, disagreeing_systems_are_refused)
{
  hls_signaling_data_t const base = signaling("SAMPLE-AES");
  hls_signaling_data_t other_method = base;
  other_method.key_.method_ = "AES-128";
  hls_signaling_data_t other_tag = base;
  other_tag.key_.tag_ = "#X-IRDETO-KEY";
  // The first system has no IV and this one has, which already counts as a conflict: one segment
  // is encrypted once, so all systems must describe the same IV, method and tag.
  hls_signaling_data_t other_iv = base;
  other_iv.key_.iv_ = uint128_t(0, 1);

  struct row_t
  {
    hls_signaling_data_t second;
    char const* lead;
  };
  row_t const rows[] = {
    {other_method, "conflicting EXT-X-KEY method"},
    {other_tag, "conflicting EXT-X-KEY tag"},
    {other_iv, "conflicting initial IV"},
  };
  for(row_t const& row : rows)
  {
    std::string const text = failure_text(
      [&] {
        // The differing system is placed second, so the first one sets the expectation and the
        // message has to name the system that departs from it.
        trov::hls::encryption_context_t(
          key_result({drm_system(widevine_id, base), drm_system(fairplay_id, row.second)}));
      },
      TROV_500);
    EXPECT_TRUE(trov_test::starts_with(text, row.lead)) << text;
    // The second system is named.
    EXPECT_NE(text.find(" in DRM system KID " + kid_uuid +
                        " system ID 94CE86FB-07FF-4F43-ADB8-93D2FA968CA2 ("),
              std::string::npos)
      << text;
    // Failure texts may end up in logs or responses, so the message may identify the key by its
    // KID but must not contain the key itself.
    EXPECT_EQ(text.find(content_key_hex), std::string::npos);
  }
}

TEST(hls_encryption, a_key_needs_media_signalling)
{
  // This system has no signaling value at all, in contrast to the default-constructed one further
  // down. A key whose systems are all like this, or which has no systems, gives a player nothing
  // to find the key with, and both cases fail with the same message.
  trov::cpix::drm_system_t silent(widevine_id, kid);
  expect_failure([&] { trov::hls::encryption_context_t(key_result({silent})); },
                 TROV_500, "No HLS signaling data found for KID " + kid_uuid);
  expect_failure([&] { trov::hls::encryption_context_t(key_result({})); }, TROV_500,
                 "No HLS signaling data found for KID " + kid_uuid);

  // Systems without signalling are passed over; master signalling is kept
  // apart.
  trov::cpix::drm_system_t with = drm_system(fairplay_id, signaling("AES-128"));
  // Master signaling uses a different tag from media signaling in the same system. The tag
  // conflict check must therefore not compare the two, and the context has to return them through
  // separate lists.
  with.hls_signaling_data_master_ = signaling("AES-128");
  with.hls_signaling_data_master_->key_.tag_ = "#EXT-X-SESSION-KEY";
  trov::hls::encryption_context_t const context(key_result({silent, with}));
  ASSERT_EQ(context.get_master_signalings().size(), 1u);
  EXPECT_EQ(context.get_master_signalings()[0].key_.tag_, "#EXT-X-SESSION-KEY");

  // An empty entry asks for signalling generated from the system's PSSH;
  // without one it fails as the document's fault, naming the system.
  trov::cpix::drm_system_t empty = drm_system(widevine_id, hls_signaling_data_t());
  trov_test::expect_failure_containing(
    [&] { trov::hls::encryption_context_t(key_result({empty})); }, TROV_400,
    "No PSSH available for system ID EDEF8BA9-79D6-4ACE-A3C8-27DCD51D21ED");
}

TEST(hls_encryption, envelope_needs_playready)
{
  // The envelope header embeds a PlayReady header object, so a key with Widevine alone cannot
  // provide one. The message prints the system ID that is required, not the one that was found.
  std::string const text = failure_text(
    [] {
      trov::hls::encryption_context_t(
        key_result({drm_system(widevine_id, signaling("AES-128-ENVELOPE"))}));
    },
    TROV_500);
  EXPECT_TRUE(trov_test::starts_with(
    text, "method AES-128-ENVELOPE requires system ID 9A04F079-9840-4286-AB92-E65BE0885F95"
          " in DRM system KID " + kid_uuid))
    << text;

  trov::cpix::drm_system_t playready =
    drm_system(trov::playready_system_id, signaling("AES-128-ENVELOPE"));
  // The context stores the PSSH as it came: the three data bytes are no valid header object, yet
  // construction succeeds and returns them unchanged.
  playready.pssh_ = trov::pssh_t(trov::playready_system_id, {}, {1, 2, 3});
  trov::hls::encryption_context_t const context(key_result({playready}));
  ASSERT_TRUE(context.get_envelope_pssh().has_value());
  EXPECT_EQ(context.get_envelope_pssh()->data_, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(hls_encryption, encoding_context_sets_the_segment_iv_on_its_encoder)
{
  trov_test::hls_context_t holder;
  // The callback has to be in place before an encoding_context_t is built, because the constructor
  // looks up the key and fails if it gets no encoder.
  holder.context.encrypt_key_callback_ = &test_key_lookup;
  // Only the first and last byte of the 64-bit head are set, so its byte order shows: read
  // big-endian it is 0x8000000000000001.
  std::array<uint8_t, 32> digest{};
  digest[0] = 0x80;
  digest[7] = 0x01;

  trov::hls::encoding_context_t aes(holder.context,
                                    key_result({drm_system(widevine_id, signaling("AES-128"))}),
                                    digest);
  EXPECT_FALSE(aes.is_sample_aes());
  // Asking for the wrong kind of encoder gives null and does not throw. Callers can thus tell from
  // the result whether to encrypt samples or the whole segment, and must test the pointer before
  // using it.
  EXPECT_EQ(aes.get_sample_aes_encoder(3, trov::hls::segment_container_ts), nullptr);
  trov_aes_encoder* encoder = aes.get_segment_encoder(12);
  ASSERT_NE(encoder, nullptr);
  EXPECT_EQ(iv_hex(encoder->get_iv()), iv_hex(uint128_t(0, 12)));

  trov::hls::encoding_context_t sample(
    holder.context, key_result({drm_system(widevine_id, signaling("SAMPLE-AES-CTR"))}), digest);
  EXPECT_EQ(sample.get_segment_encoder(3), nullptr);
  encoder = sample.get_sample_aes_encoder(3, trov::hls::segment_container_fmp4);
  ASSERT_NE(encoder, nullptr);
  // Without an initial IV, SAMPLE-AES-CTR takes the digest head plus the segment number as its
  // high half, here 0x8000000000000001 + 3, and zero as its low half.
  EXPECT_EQ(iv_hex(encoder->get_iv()), iv_hex(uint128_t(0x8000000000000001ull + 3, 0)));
  // The container is not known when the context is built, so the restriction to fragmented MP4 can
  // only be enforced when an encoder is requested.
  expect_failure([&] { sample.get_sample_aes_encoder(3, trov::hls::segment_container_ts); },
                 TROV_400, "METHOD SAMPLE-AES-CTR requires fragmented MP4 segments");

  holder.context.encrypt_key_callback_ = &no_key_lookup;
  std::string const text = failure_text(
    [&] {
      trov::hls::encoding_context_t(
        holder.context, key_result({drm_system(widevine_id, signaling("AES-128"))}), digest);
    },
    TROV_500);
  // The comparison covers the complete text, so nothing else may be added to it, the key least of
  // all.
  EXPECT_EQ(text, "Could not create aes encoder for KID " + kid_uuid);
}

TEST(hls_encryption, playlist_and_segment_use_the_same_iv)
{
  trov_test::hls_context_t holder;
  holder.context.encrypt_key_callback_ = &test_key_lookup;
  std::array<uint8_t, 32> digest{};
  // All bytes differ, so a head taken from the wrong place or in the wrong byte order would change
  // the IVs.
  for(std::size_t i = 0; i != digest.size(); ++i)
    digest[i] = static_cast<uint8_t>(0x30 + i);

  // The methods cover the different counting rules: digest plus number in the high half, the
  // number inside the low half for AES-128-CX, and plain 128-bit addition for AES-128. The first
  // one is encrypted by samples, which is why the encoder is chosen by is_sample_aes below.
  for(char const* method : {"SAMPLE-AES", "AES-128-CTR", "AES-128-CX", "AES-128"})
  {
    trov::cpix::cpix_result_t result = key_result({drm_system(widevine_id, signaling(method))});
    result.explicit_iv_ = uint128_t(0x0f0e0d0c0b0a0908ull, 0x0706050403020100ull);
    trov::hls::encoding_context_t context(holder.context, result, digest);
    for(uint64_t n : {1u, 2u, 1000u})
    {
      // The playlist side receives the digest head from its caller, while the encoder side uses
      // the digest the context was built with. A caller that passed any other head would announce
      // an IV that does not decrypt the segment.
      std::vector<hls_signaling_data_t> const tags =
        context.get_media_signalings(n, trov::hls::get_digest_head(context.get_digest()));
      ASSERT_TRUE(tags.at(0).key_.iv_.has_value()) << method;
      trov_aes_encoder* encoder =
        context.is_sample_aes() ? context.get_sample_aes_encoder(n, trov::hls::segment_container_ts)
                                : context.get_segment_encoder(n);
      ASSERT_NE(encoder, nullptr);
      EXPECT_EQ(iv_hex(encoder->get_iv()), iv_hex(*tags[0].key_.iv_)) << method << " " << n;
    }
  }
}

// Two hours of 4-second segments under one key: every AES-128 segment has
// its own IV, with or without an IV given with the key (one IV for all
// would start the CBC chain of every segment alike, so that segments that
// begin with the same bytes, as transport streams do, show it), and the
// whole-segment CTR methods never run two segments over one counter
// block, wherever the IV starts.
TEST(hls_encryption, two_hours_of_segments_never_share_an_iv_or_a_counter_block)
{
  trov_test::hls_context_t holder;
  holder.context.encrypt_key_callback_ = &test_key_lookup;
  // The fixed seed makes each run use the same digest and the same random IV, so a failure can be
  // repeated.
  std::mt19937_64 random(20261217);
  std::array<uint8_t, 32> digest{};
  for(uint8_t& b : digest)
    b = static_cast<uint8_t>(random());
  // Two hours are 7200 s, which makes 1800 segments of 4 s.
  constexpr uint64_t segments = 1800;
  // 4 s at about 4 Mbit/s with the transport stream's packet headers.
  constexpr uint64_t segment_bytes = 2150000;

  // No IV, the two extremes and an arbitrary one. The all-ones value is the hard case: AES-128
  // wraps to 0 at segment 1, and a CTR segment carries from the low into the high half at its
  // second block.
  trov::optional<uint128_t> const initial_ivs[] = {
    trov::optional<uint128_t>(), uint128_t(0, 0), uint128_t(~0ull, ~0ull),
    uint128_t(random(), random())};
  for(char const* method : {"AES-128", "AES-128-CTR", "AES-128-CX"})
  {
    for(trov::optional<uint128_t> const& initial : initial_ivs)
    {
      SCOPED_TRACE(std::string(method) + " " + (initial ? iv_hex(*initial) : "without IV"));
      trov::cpix::cpix_result_t result = key_result({drm_system(widevine_id, signaling(method))});
      result.explicit_iv_ = initial;
      trov::hls::encoding_context_t context(holder.context, result, digest);
      std::vector<std::pair<uint128_t, uint64_t>> ivs;
      std::vector<trov_test::counter_range_t> ranges;
      for(uint64_t n = 1; n <= segments; ++n)
      {
        trov_aes_encoder* encoder = context.get_segment_encoder(n);
        ASSERT_NE(encoder, nullptr);
        // The IV is copied right after the request, together with the segment number so that a
        // repetition can be traced to its segments. The encoder belongs to the context and is not
        // freed here.
        ivs.emplace_back(encoder->get_iv(), n);
        ranges.push_back(trov_test::counter_range(encoder->get_iv(), segment_bytes, n));
      }
      EXPECT_EQ(trov_test::first_repeated_iv(ivs), "");
      // Counter ranges mean something for CTR only. AES-128 IVs are just one apart and would
      // overlap as counter ranges, but in CBC mode it is enough that they differ.
      if(trov::hls::get_aes_mode(method) == trov::aes_mode_ctr)
      {
        EXPECT_EQ(trov_test::first_overlap(ranges), "");
      }
    }
  }
}

TEST(hls_encryption, a_clear_first_table_gives_a_clear_segment)
{
  trov_test::hls_context_t holder;
  trov::ism_t const ism(trov::url_t("http://origin/movie.ism"));
  std::array<uint8_t, 32> const digest{};

  uint32_t const vide = trov::make_fourcc("vide");
  // The table has a track but no samples, so there is nothing to encrypt; null is the answer for a
  // clear segment and not an error.
  auto empty = std::make_shared<trov::sample_table_t>(trov::trak_t(0, vide),
                                                      trov::fragment_samples_t(0));
  EXPECT_EQ(trov::hls::evaluate_sample_tables(holder.context, ism, {empty}, digest), nullptr);

  // Samples, but a manifest without keys.
  trov::fragment_samples_t samples(0);
  trov::sample_t sample;
  sample.duration_ = 100;
  sample.size_ = 1;
  samples.samples_.push_back(sample);
  auto table = std::make_shared<trov::sample_table_t>(trov::trak_t(0, vide), std::move(samples));
  // The table now holds a sample, so this null comes from the manifest having no keys and not from
  // the table being empty.
  EXPECT_EQ(trov::hls::evaluate_sample_tables(holder.context, ism, {table, empty}, digest),
            nullptr);

  // The list holds one null pointer. That is a mistake of the calling code and fails the check
  // with TROV_500, where an empty table is normal input.
  std::vector<std::shared_ptr<trov::sample_table_t>> const none{nullptr};
  trov_test::expect_check(
    [&] { trov::hls::evaluate_sample_tables(holder.context, ism, none, digest); }, TROV_500,
    "*it != nullptr", "trov::hls::evaluate_sample_tables");
}

// ---------------------------------------------------------------------------
// Whole-segment encryption

TEST(hls_encryption, aes_128_pads_with_pkcs7_and_openssl_decrypts_it)
{
  struct row_t
  {
    std::size_t size;
    std::size_t encrypted;
  };
  // A multiple of 16 gets a whole block of padding.
  row_t const rows[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {32, 48}, {1000, 1008}};
  // A missing openssl is only noted here, because the size checks in the loop are still worth
  // running without it.
  if(!trov_test::have_program("openssl"))
    trov_test::note_missing_peer("openssl");
  for(row_t const& row : rows)
  {
    std::vector<uint8_t> clear(row.size);
    for(std::size_t i = 0; i != clear.size(); ++i)
      clear[i] = static_cast<uint8_t>(i * 7 + 3);
    trov::unique_buckets_ptr buckets = chain_of(clear);
    auto encoder = trov::create_aes_encoder(trov::aes_mode_cbc, content_key);
    uint128_t const iv = trov::hls::get_segment_iv("#EXT-X-KEY", "AES-128", {}, 0, 7);
    encoder->set_iv(iv);
    trov::hls::encrypt_hls(buckets.get(), *encoder, "AES-128", {});
    std::vector<uint8_t> const encrypted = bytes_of(buckets);
    ASSERT_EQ(encrypted.size(), row.encrypted) << row.size;
    if(trov_test::have_program("openssl"))
    {
      // The IV is written out as the number 7 and not taken from the variable above, so openssl
      // decrypts as a player would that knows nothing but the media sequence number.
      EXPECT_EQ(openssl_decrypt("aes-128-cbc", encrypted, uint128_t(0, 7)), clear) << row.size;
    }
  }
}

TEST(hls_encryption, ctr_methods_keep_the_size_and_openssl_decrypts_them)
{
  if(!trov_test::have_program("openssl"))
    QUILLON_SKIP_WITHOUT_PEER("openssl");
  // 1000 bytes are 62 blocks and 8 bytes over, so the last block is partial and the size must
  // still come out unchanged.
  std::vector<uint8_t> clear(1000);
  for(std::size_t i = 0; i != clear.size(); ++i)
    clear[i] = static_cast<uint8_t>(i * 13);
  for(char const* method : {"AES-128-CTR", "AES128CTR", "AES-128-CX"})
  {
    trov::unique_buckets_ptr buckets = chain_of(clear);
    auto encoder = trov::create_aes_encoder(trov::hls::get_aes_mode(method), content_key);
    // With these inputs the high half starts as 5 XOR 0x1234 = 0x1231. The two plain CTR names add
    // the 2 there, giving 0x1233 with a low half of 6; AES-128-CX keeps 0x1231 and puts the 2
    // above the 6 in the low half.
    uint128_t const iv = trov::hls::get_segment_iv("#EXT-X-KEY", method,
                                                   uint128_t(5, 6), 0x1234, 2);
    encoder->set_iv(iv);
    trov::hls::encrypt_hls(buckets.get(), *encoder, method, {});
    std::vector<uint8_t> const encrypted = bytes_of(buckets);
    ASSERT_EQ(encrypted.size(), clear.size()) << method;
    // CTR keeps the size, so data passed through unencrypted would satisfy the size check; this
    // line rules that out.
    EXPECT_NE(encrypted, clear);
    EXPECT_EQ(openssl_decrypt("aes-128-ctr", encrypted, iv), clear) << method;
  }
}

TEST(hls_encryption, encrypt_refuses_sample_aes_and_an_envelope_without_pssh)
{
  auto encoder = trov::create_aes_encoder(trov::aes_mode_ctr, content_key);
  trov::unique_buckets_ptr buckets = chain_of({1, 2, 3});
  // SAMPLE-AES works on single samples before they are packed into a segment, so a finished
  // segment cannot be treated that way. Callers must ask is_sample_aes first.
  trov_test::expect_check(
    [&] { trov::hls::encrypt_hls(buckets.get(), *encoder, "SAMPLE-AES", {}); }, TROV_500,
    "!is_sample_aes(method)", "trov::hls::encrypt_hls");
  // The envelope header is built from the PSSH, and an empty optional leaves nothing to build it
  // from.
  expect_failure(
    [&] { trov::hls::encrypt_hls(buckets.get(), *encoder, "AES-128-ENVELOPE", {}); },
    TROV_500, "AES-128-ENVELOPE requires DRM system with PSSH box");
  // Nothing was lost on the way.
  EXPECT_EQ(bytes_of(buckets), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(hls_encryption, envelope_header_layout)
{
  // A PlayReady header object with one WRM header record "<W/>" in UTF-16LE.
  // Length 18, one record of type 1 and length 8.
  std::vector<uint8_t> const object = {18, 0, 0, 0, 1, 0, 1, 0, 8, 0,
                                       '<', 0, 'W', 0, '/', 0, '>', 0};
  trov::pssh_t const pssh(trov::playready_system_id, {}, object);

  std::vector<uint8_t> clear(40, 0xab);
  trov::unique_buckets_ptr buckets = chain_of(clear);
  auto encoder = trov::create_aes_encoder(trov::aes_mode_ctr, content_key);
  uint128_t const iv(0x0102030405060708ull, 0x1112131415161718ull);
  encoder->set_iv(iv);
  trov::hls::encrypt_hls(buckets.get(), *encoder, "AES-128-ENVELOPE", pssh);
  std::vector<uint8_t> const out = bytes_of(buckets);

  std::size_t const name_size = 6;
  // The fixed fields take 54 bytes, 50 of them before the name and 4 after the header object. With
  // 6 bytes of name and 18 of object the header is 78 bytes, and the 40 bytes of CTR payload make
  // 118.
  std::size_t const total = 54 + name_size + object.size();
  ASSERT_EQ(out.size(), total + clear.size());
  // Numbers are put together byte by byte, so the expected layout is little-endian whatever the
  // byte order of the machine running the test.
  auto le32 = [&](std::size_t at) {
    return uint32_t(out[at]) | uint32_t(out[at + 1]) << 8 | uint32_t(out[at + 2]) << 16 |
           uint32_t(out[at + 3]) << 24;
  };
  auto le16 = [&](std::size_t at) { return uint32_t(out[at]) | uint32_t(out[at + 1]) << 8; };
  EXPECT_EQ(trov_test::hex_of_bytes(out.data(), 4), "50524507");
  // The two sizes count differently: the one at offset 4 leaves out the 4 bytes in front of it and
  // is 74, the one at offset 8 covers the whole header and is 78.
  EXPECT_EQ(le32(4), total - 4);
  EXPECT_EQ(le32(8), total);
  EXPECT_EQ(le16(12), 2u);
  EXPECT_EQ(le16(14), 1u);
  EXPECT_EQ(le32(16), 2u);
  // The IV's high half, little-endian.
  EXPECT_EQ(trov_test::hex_of_bytes(out.data() + 20, 8), "0807060504030201");
  EXPECT_EQ(trov_test::hex_of_bytes(out.data() + 28, 16), std::string(32, '0'));
  // The name's length is a 16-bit field at 44 and the object's a 32-bit field at 46. The name
  // follows at 50, the object at 56, and the closing 4 zero bytes at 74.
  EXPECT_EQ(le16(44), name_size);
  EXPECT_EQ(le32(46), object.size());
  EXPECT_EQ(trov_test::hex_of_bytes(out.data() + 50, name_size), "4b0056005800");
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 50 + name_size,
                                 out.begin() + 50 + name_size + object.size()),
            object);
  EXPECT_EQ(trov_test::hex_of_bytes(out.data() + total - 4, 4), "00000000");

  // The payload is plain AES-128-CTR from the IV.
  auto decoder = trov::create_aes_decoder(trov::aes_mode_ctr, content_key);
  // The counter starts at the first payload byte, not at the start of the header, so the decoder
  // needs no offset after it gets the IV.
  decoder->set_iv(iv);
  std::vector<uint8_t> payload(out.begin() + total, out.end());
  decoder->code(payload.data(), payload.data(), payload.size());
  EXPECT_EQ(payload, clear);
}

// ffmpeg-made segments encrypted here, announced without IV under media
// sequence numbers from 7: ffmpeg's HLS reader takes the IV from the
// sequence number and must decode the same frames as from the clear ones.
TEST(hls_encryption, ffmpeg_plays_aes_128_segments_without_iv_attribute)
{
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg");
  trov_test::temp_dir_t dir;
  // Three seconds at 10 frames per second give 30 frames. A keyframe every 10 frames lets ffmpeg
  // cut at each full second, which matches the one-second segments announced in the encrypted
  // playlist.
  trov_test::run_command(
    "cd '" + dir.path() + "' && ffmpeg -nostdin -hide_banner -loglevel error "
    "-f lavfi -i testsrc=size=64x48:rate=10 -t 3 -c:v libx264 -g 10 "
    "-f hls -hls_time 1 -hls_list_size 0 -hls_segment_filename 'seg%d.ts' clear.m3u8");
  std::vector<uint8_t> const key = trov_test::bytes_of_hex(content_key_hex);
  // The key file holds the raw 16 bytes, the form in which a player expects them from the URI of
  // an AES-128 key tag.
  trov_test::write_bytes(dir.file("key.bin"), key);

  // This number must agree with the EXT-X-MEDIA-SEQUENCE in the text below; if they differ, ffmpeg
  // derives other IVs than the ones used here.
  uint64_t const first_sequence = 7;
  std::string playlist =
    "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:7\n"
    "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n";
  // The number of segments is left to ffmpeg, so the loop runs until the first file name that does
  // not exist. Segment i has sequence number 7 + i, so seg0 is encrypted with IV 7 and seg1 with
  // IV 8.
  for(uint64_t i = 0;; ++i)
  {
    std::string const name = dir.file("seg" + std::to_string(i) + ".ts");
    if(std::FILE* f = std::fopen(name.c_str(), "rb"))
      std::fclose(f);
    else
      break;
    trov::unique_buckets_ptr buckets = chain_of(trov_test::read_bytes(name));
    auto encoder = trov::create_aes_encoder(trov::hls::get_aes_mode("AES-128"), content_key);
    encoder->set_iv(trov::hls::get_segment_iv("#EXT-X-KEY", "AES-128", {}, 0,
                                              first_sequence + i));
    trov::hls::encrypt_hls(buckets.get(), *encoder, "AES-128", {});
    trov_test::write_bytes(dir.file("enc" + std::to_string(i) + ".ts"), bytes_of(buckets));
    playlist += "#EXTINF:1.0,\nenc" + std::to_string(i) + ".ts\n";
  }
  playlist += "#EXT-X-ENDLIST\n";
  trov_test::write_bytes(dir.file("enc.m3u8"),
                         std::vector<uint8_t>(playlist.begin(), playlist.end()));

  // The framemd5 output has one line with a checksum for each decoded frame, so equal texts mean
  // equal frames. Error output is thrown away and cannot disturb the comparison.
  auto framemd5 = [&](std::string const& name, std::string const& options) {
    return trov_test::run_command("ffmpeg -nostdin -hide_banner -loglevel error " + options +
                                  " -i '" + dir.file(name) + "' -f framemd5 - 2>/dev/null");
  };
  std::string const clear = framemd5("clear.m3u8", "");
  // By default ffmpeg's HLS reader opens only files with known media extensions; the option lets
  // it read key.bin.
  std::string const decrypted = framemd5("enc.m3u8", "-allowed_extensions ALL");
  // Without this bound two runs that decoded nothing would compare equal. The 30 frames need at
  // least 30 lines, and header lines only add to them.
  EXPECT_GE(std::count(clear.begin(), clear.end(), '\n'), 30);
  EXPECT_EQ(decrypted, clear);
}

} // namespace
