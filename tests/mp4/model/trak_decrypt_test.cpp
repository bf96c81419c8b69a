// Removing protection from a track's sample entries for the keys a request
// holds: hand-made entries of each scheme, and the entries of a file that
// ffmpeg encrypted.
#include "mp4/model/trak_decrypt.h"

#include "core/cpix_content_key.h"
#include "core/mp4_util.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/mp4_track_media.h"
#include "support/context_holder.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using trov::make_fourcc;
using trov::uint128_t;

// Both key ids go with the same key value in the cases below, so whether a held key applies is
// settled by its id alone.
uint128_t const kid_a(0xa0a1a2a3a4a5a6a7ull, 0xa8a9aaabacadaeafull);
uint128_t const kid_b(0xb0b1b2b3b4b5b6b7ull, 0xb8b9babbbcbdbebfull);
uint128_t const key(0x0011223344556677ull, 0x8899aabbccddeeffull);

class trak_decrypt : public ::testing::Test
{
protected:
  trov_test::context_holder_t holder_;
  // Bound to a member of holder_, so holder_ has to stay declared first: members are initialised
  // in declaration order. Each test gets a new fixture, hence a context into which no earlier test
  // has put keys.
  mp4_process_context_t& context_ = holder_.context;
};

// A video track of one avc1 entry per protection given (scheme and key id;
// scheme 0 leaves the entry clear).
struct protection_t
{
  // An empty string marks a clear entry. It must not be null, since make_trak builds a std::string
  // from it.
  char const* scheme;
  // Read only for schemes that get a tenc_t; for "adkm", "zzzz" and clear entries make_trak
  // ignores it.
  uint128_t kid;
};

trov::trak_t make_trak(std::vector<protection_t> const& entries)
{
  trov::trak_t trak(0, make_fourcc("vide"));
  for(protection_t const& p : entries)
  {
    auto entry =
      trov::create_sample_entry(make_fourcc("vide"), make_fourcc("avc1"));
    std::string const scheme = p.scheme;
    // These two schemes are added without a tenc_t, so their entries carry no key id from the
    // case. That is why the adkm rows turn on whether a key of id zero is held.
    if(scheme == "adkm" || scheme == "zzzz")
      entry->add_sinf(make_fourcc("vide"),
                      trov::schm_t(trov::fourcc_from_string(scheme), 1, 0), {});
    else if(!scheme.empty())
      entry->add_sinf_from_tenc(make_fourcc("vide"),
                                trov::schm_t(trov::fourcc_from_string(scheme), 1, 0),
                                trov::tenc_t(1, 16, p.kid));
    trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
  }
  return trak;
}

TEST_F(trak_decrypt, entries_lose_protection_only_for_keys_held)
{
  struct case_t
  {
    char const* what;
    protection_t entry;
    std::vector<trov::cpix::content_key_t> keys;
    // Whether the first entry should come out as avc1 with no sinf left, rather than stay encv.
    bool clear;
  };
  case_t const cases[] = {
    {"cenc, key held", {"cenc", kid_a}, {{kid_a, key}}, true},
    {"cbcs, key held", {"cbcs", kid_a}, {{kid_a, key}}, true},
    {"piff, key held", {"piff", kid_a}, {{kid_a, key}}, true},
    {"cenc, other key", {"cenc", kid_a}, {{kid_b, key}}, false},
    {"cenc, key id without key", {"cenc", kid_a}, {{kid_a, {}}}, false},
    {"cenc, no keys", {"cenc", kid_a}, {}, false},
    {"adkm takes the key of id zero", {"adkm", uint128_t()},
     {{uint128_t(), key}}, true},
    {"adkm without it", {"adkm", uint128_t()}, {{kid_a, key}}, false},
    {"a scheme without cipher", {"zzzz", uint128_t()}, {{uint128_t(), key}},
     false},
  };
  for(case_t const& c : cases)
  {
    // The context outlives each round, so the rows rely on this call replacing the earlier keys:
    // kid_a's key left over from the first rows would clear the entry of "cenc, other key".
    context_.set_decrypt_keys(c.keys);
    trov::trak_t trak = make_trak({c.entry, {"", uint128_t()}});
    // Has to be taken before the call. It can reveal a change made in place only while a copied
    // trak_t shares its entry objects with the original.
    trov::trak_t const before = trak;
    trov::xfrm_decrypt(context_, trak);
    auto const& entry = trak.get_sample_entry(1);
    EXPECT_EQ(entry.fourcc_,
              make_fourcc(c.clear ? "avc1" : "encv")) << c.what;
    EXPECT_EQ(entry.sinfs_.empty(), c.clear) << c.what;
    // The second entry was clear and stays so; the original entry object
    // (which other tracks may share) is untouched.
    EXPECT_EQ(trak.get_sample_entry(2).fourcc_, make_fourcc("avc1")) << c.what;
    EXPECT_EQ(before.get_sample_entry(1).fourcc_, make_fourcc("encv"))
      << c.what;
  }
}

TEST_F(trak_decrypt, a_cenc_entry_without_tenc_fails_and_changes_nothing)
{
  // The key fits both entries, so the missing box of the second is the only obstacle.
  context_.set_decrypt_keys({{kid_a, key}});
  trov::trak_t trak = make_trak({{"cenc", kid_a}, {"cenc", kid_a}});
  // The second entry's scheme information loses its track-encryption box.
  auto broken = std::shared_ptr<trov::sample_entry_t>(
    trak.get_sample_entry(2).clone());
  broken->sinfs_.front().schi_.clear();
  // Index 1 here is the entry that get_sample_entry counts as 2.
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_[1] = broken;

  trov_test::expect_check([&] { trov::xfrm_decrypt(context_, trak); },
                           TROV_500, "schi.tenc_ != schi.end()",
                           "trov::sinf_schi_t::get_tenc");
  // The first entry could have been decrypted by itself; still encv, it shows that a failure at a
  // later entry leaves no half-converted track.
  EXPECT_EQ(trak.get_sample_entry(1).fourcc_, make_fourcc("encv"));
}

TEST_F(trak_decrypt, the_tracks_of_a_file_ffmpeg_encrypted)
{
  auto& media = trov_test::media_set_t::get();
  if(!media.available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  std::vector<trov::trak_t> traks =
    trov_test::read_traks(trov_test::read_bytes(media.path("cenc")));
  // Fatal on purpose, as the code below indexes both tracks.
  ASSERT_EQ(traks.size(), 2u);

  char const* const hex_kid = trov_test::media_set_t::cenc_kid;
  // A 128-bit id is 16 bytes, so 32 hex digits; the second pointer is one past the last digit.
  uint128_t const kid = uint128_t::uint128_t_from_hex(hex_kid, hex_kid + 32);
  char const* const hex_key = trov_test::media_set_t::cenc_key;
  uint128_t const cek = uint128_t::uint128_t_from_hex(hex_key, hex_key + 32);

  // Without the key the tracks stay protected.
  std::vector<trov::trak_t> kept = traks;
  // No keys have been set in this test yet, so this pass has to come before set_decrypt_keys.
  for(trov::trak_t& trak : kept)
    trov::xfrm_decrypt(context_, trak);
  EXPECT_EQ(kept[0].get_sample_entry(1).fourcc_, make_fourcc("encv"));
  EXPECT_EQ(kept[1].get_sample_entry(1).fourcc_, make_fourcc("enca"));

  context_.set_decrypt_keys({{kid, cek}});
  for(trov::trak_t& trak : traks)
    trov::xfrm_decrypt(context_, trak);
  EXPECT_EQ(traks[0].get_sample_entry(1).fourcc_, make_fourcc("avc1"));
  EXPECT_EQ(traks[1].get_sample_entry(1).fourcc_, make_fourcc("mp4a"));
  EXPECT_TRUE(traks[0].get_sample_entry(1).sinfs_.empty());
  EXPECT_TRUE(traks[1].get_sample_entry(1).sinfs_.empty());
}

} // namespace
