// Key texts, DRM group options and the playout types derived from the DRM
// groups: hex, UUID and base64 forms, key files beside the manifest and the
// references that must never be read, and secrets kept out of errors.
#include "manifest/ism_keys.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "core/path_scope.h"
#include "manifest/ism.h"
#include "support/context_holder.h"
#include "support/test_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using testing::HasSubstr;
using testing::Not;
using trov_test::failure_text;
using trov::uint128_t;

// Reads exactly 32 characters, so the literal passed in must hold at least that many.
uint128_t hex128(char const* text)
{
  return uint128_t::uint128_t_from_hex(text, text + 32);
}

TEST(KeyPair, Forms)
{
  // The hex digits may be of either case, and mixed within one key id.
  trov::ism_key_pair_t pair;
  std::string text = "0123456789abcdef0123456789ABCDEF:00112233445566778899aabbccddeeff";
  pair = trov::parse_key_pair(text.data(), text.data() + text.size());
  EXPECT_EQ(*pair.first, hex128("0123456789ABCDEF0123456789ABCDEF"));
  EXPECT_EQ(*pair.second, hex128("00112233445566778899AABBCCDDEEFF"));

  // Either half may be left out as long as the colon stays. The missing half comes back unset
  // rather than as a zero key, and the next case shows the same for the key id.
  text = "0123456789abcdef0123456789ABCDEF:";
  pair = trov::parse_key_pair(text.data(), text.data() + text.size());
  EXPECT_TRUE(pair.first);
  EXPECT_FALSE(pair.second);

  text = ":00112233445566778899aabbccddeeff";
  pair = trov::parse_key_pair(text.data(), text.data() + text.size());
  EXPECT_FALSE(pair.first);
  EXPECT_TRUE(pair.second);
}

TEST(KeyPair, FailuresNeverQuoteTheKey)
{
  struct row_t
  {
    std::string text;
    char const* message;
  };
  // A secret-looking content key that must not reach any error text.
  std::string const cek = "5ec4e75ec4e75ec4e75ec4e75ec4e75e";
  // In order: no colon, both halves empty, a key id of 31 digits, a content key of 33 digits, and
  // one of 32 characters whose last is not a hex digit. The last two give the same message, so the
  // text does not tell a wrong length from a wrong digit.
  row_t const rows[] = {
    {cek, "key must be KEY_ID:CONTENT_KEY (missing :)"},
    {":", "key has no key_id or cek"},
    {"0123456789abcdef0123456789abcde:" + cek, "key_id must be 128-bit"},
    {"0123456789abcdef0123456789abcdef:" + cek + "0", "cek must be 128-bit"},
    {"0123456789abcdef0123456789abcdef:" + cek.substr(0, 31) + "g",
     "cek must be 128-bit"},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.text);
    std::string const message = failure_text(
      [&] {
        trov::parse_key_pair(row.text.data(), row.text.data() + row.text.size());
      },
      TROV_415);
    EXPECT_EQ(message, row.message);
    // Looks for the first eight characters alone, so that a message quoting just the start of the
    // key fails as well.
    EXPECT_THAT(message, Not(HasSubstr(cek.substr(0, 8))));
  }
}

// The GUID byte swap: 32 hex digits are the key id as written in every
// group, the "iss" group too (PlayReady's fields swap it when written);
// 36-character UUID text is a GUID in every group, as stored manifests
// expect.
TEST(KeyId, GuidByteSwapOfTheTextForms)
{
  // The group name is varied to show that it has no effect on the stored bytes; the form of the
  // text alone decides about the swap.
  struct row_t
  {
    char const* group;
    char const* text;
    char const* stored;
  };
  // The swap reverses the first three UUID fields and leaves the last eight bytes: 00112233
  // becomes 33221100, 4455 becomes 5544, 6677 becomes 7766, and 8899-aabbccddeeff stays as it is.
  row_t const rows[] = {
    {"widevine", "00112233445566778899aabbccddeeff", "00112233445566778899AABBCCDDEEFF"},
    {"iss", "00112233445566778899aabbccddeeff", "00112233445566778899AABBCCDDEEFF"},
    {"widevine", "00112233-4455-6677-8899-aabbccddeeff", "33221100554477668899AABBCCDDEEFF"},
    {"iss", "00112233-4455-6677-8899-aabbccddeeff", "33221100554477668899AABBCCDDEEFF"},
    // Base64 of the 16 bytes: big-endian, never swapped.
    {"iss", "ABEiM0RVZneImaq7zN3u/w==", "00112233445566778899AABBCCDDEEFF"},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(std::string(row.group) + " " + row.text);
    trov::ism_drm_group_t group;
    group.set_key_id(row.group, row.text);
    EXPECT_EQ(*group.key_id, hex128(row.stored));
  }
  trov::ism_drm_group_t group;
  // These 20 base64 characters decode to 15 bytes, 00 to 0e, which is 120 bits and so one byte
  // short.
  EXPECT_EQ(failure_text([&] { group.set_key_id("cenc", "AAECAwQFBgcICQoLDA0O"); },
                         TROV_415),
            "key_id must be 128 bits");
}

// ---------------------------------------------------------------------------
// Group options that name files

class key_files : public ::testing::Test
{
protected:
  // Builds a tree in which vod/ is the manifest's directory and secret.bin lies one level above
  // it, out of the manifest's reach.
  key_files()
  {
    // A writable array and not a string literal, because mkdtemp replaces the X characters in
    // place.
    char pattern[] = "/tmp/quillon-keys-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    std::filesystem::create_directories(dir_ + "/vod/keys");
    // The length 16 has to be given: the first byte is zero, so a string built from the pointer
    // alone would be empty.
    write(dir_ + "/vod/keys/cek.bin", std::string("\x00\x11\x22\x33\x44\x55\x66\x77"
                                                  "\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16));
    // 15 bytes, one short of a key, for the size check on files.
    write(dir_ + "/vod/keys/short.bin", std::string(15, 'k'));
    write(dir_ + "/vod/pr.xml", "<WRMHEADER/>");
    // 16 bytes, a valid key size, so that a reference to this file can't fail merely because of
    // its length.
    write(dir_ + "/secret.bin", std::string(16, 's'));
  }

  ~key_files() override
  {
    std::filesystem::remove_all(dir_);
  }

  static void write(std::string const& path, std::string const& bytes)
  {
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before a test reads it.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // Applies one option to group_, which keeps its values between calls; a test with several calls
  // therefore works on what the earlier ones left.
  void set(char const* name, std::string const& value)
  {
    trov::set_drm_group_option(&context_, group_, "cenc", name, value, ism_);
  }

  // Must stay declared before context_, which is a reference into it: members are initialised in
  // the order of their declaration.
  trov_test::context_holder_t holder_;
  mp4_process_context_t& context_ = holder_.context;
  std::string dir_;
  // Starts with an http URL. The tests that read key files first replace it with the file URL of a
  // manifest in vod/, since relative names are looked up beside the manifest.
  trov::ism_t ism_{trov::url_t("http://origin/vod/tears.ism")};
  trov::ism_drm_group_t group_;
};

TEST_F(key_files, FilesBesideTheManifestAreRead)
{
  ism_.set_url(trov::create_url_from_path(dir_ + "/vod/tears.ism"));
  set("content_key", "keys/cek.bin");
  EXPECT_EQ(*group_.content_key, hex128("00112233445566778899AABBCCDDEEFF"));
  set("key_seed", "keys/cek.bin");
  EXPECT_EQ(*group_.content_key, hex128("00112233445566778899AABBCCDDEEFF"));
  set("drm_specific_data", "pr.xml");
  // A file's bytes are stored as they are, while a value given inline is decoded from base64, as
  // ValuesWithoutADotAreKeyTexts shows.
  EXPECT_EQ(std::string(group_.drm_specific_data.begin(),
                        group_.drm_specific_data.end()),
            "<WRMHEADER/>");
  EXPECT_EQ(failure_text([&] { set("content_key", "keys/short.bin"); }, TROV_415),
            "content_key must be 128 bits");
}

// A manifest posted from outside must not make the server read any other
// local file or an internal URL: every such reference fails before reading.
TEST_F(key_files, ReferencesOutsideTheManifestDirectoryAreRefused)
{
  ism_.set_url(trov::create_url_from_path(dir_ + "/vod/tears.ism"));
  struct row_t
  {
    char const* option;
    std::string value;
  };
  // The rows cover parent steps, an absolute path, a file URL, an http URL, a reference that
  // begins with a host, and a backslash. "keys/../keys/cek.bin" would end at a permitted file and
  // is refused all the same: a parent step is enough, wherever the path ends.
  row_t const rows[] = {
    {"content_key", "../secret.bin"},
    {"content_key", "keys/../../secret.bin"},
    {"key_seed", "keys/../keys/cek.bin"},
    {"content_key", dir_ + "/secret.bin"},
    {"key_seed", "file://" + dir_ + "/secret.bin"},
    {"drm_specific_data", "http://169.254.169.254/latest/meta-data.txt"},
    {"drm_specific_data", "//internal.example/pr.xml"},
    {"content_key", "..\\secret.bin"},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.value);
    // Copied for each row, so that a refused option can be shown to leave the group as it was.
    trov::ism_drm_group_t const before = group_;
    // These fail with TROV_400 on the text of the reference; a file that a link leads astray fails
    // with TROV_403 in the next test.
    EXPECT_THAT(failure_text([&] { set(row.option, row.value); }, TROV_400),
                HasSubstr(std::string("option ") + row.option));
    EXPECT_EQ(bool(group_.content_key), bool(before.content_key));
    EXPECT_EQ(group_.drm_specific_data, before.drm_specific_data);
  }
}

// A key file beside the manifest is read where its links lead only when
// that stays in the manifest's tree and the location follows links.
TEST_F(key_files, KeyFilesBehindLinksFollowTheLinkRules)
{
  ism_.set_url(trov::create_url_from_path(dir_ + "/vod/tears.ism"));
  // out.bin lies in the manifest's tree but its target does not, so checking the reference text
  // alone would let it through.
  ASSERT_EQ(::symlink((dir_ + "/secret.bin").c_str(),
                      (dir_ + "/vod/keys/out.bin").c_str()), 0);
  // The target is relative to the link's own directory, so alias.bin leads to keys/cek.bin and
  // stays in the tree.
  ASSERT_EQ(::symlink("cek.bin", (dir_ + "/vod/keys/alias.bin").c_str()), 0);
  EXPECT_THAT(failure_text([&] { set("content_key", "keys/out.bin"); }, TROV_403),
              HasSubstr("Reference outside the manifest's directory"));
  set("content_key", "keys/alias.bin");
  EXPECT_EQ(*group_.content_key, hex128("00112233445566778899AABBCCDDEEFF"));
  // The same link was followed a moment ago, so this setting alone makes the next read fail.
  context_.symlinks_ = trov::symlinks_refused;
  EXPECT_THAT(failure_text([&] { set("key_seed", "keys/alias.bin"); }, TROV_403),
              HasSubstr("symbolic link"));
}

TEST_F(key_files, ValuesWithoutADotAreKeyTexts)
{
  set("content_key", "00112233445566778899aabbccddeeff");
  EXPECT_EQ(*group_.content_key, hex128("00112233445566778899AABBCCDDEEFF"));
  set("key_seed", "ABEiM0RVZneImaq7zN3u/w==");
  EXPECT_EQ(*group_.content_key, hex128("00112233445566778899AABBCCDDEEFF"));
  set("drm_specific_data", "AAEC\nAwQF");
  // The line break stands between two groups of four characters and is skipped: AAEC gives 0, 1, 2
  // and AwQF gives 3, 4, 5. A break inside a group, as in the next check, is an error.
  EXPECT_EQ(group_.drm_specific_data, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(failure_text([&] { set("drm_specific_data", "AA\nEC"); }, TROV_415),
            "Invalid base64 character");
  set("key", "0123456789abcdef0123456789abcdef:");
  // The "key" option takes the KEY_ID:CONTENT_KEY form and sets both fields at once.
  EXPECT_TRUE(group_.key_id);
  EXPECT_FALSE(group_.content_key); // the absent half clears the field
  set("key_iv", "0001020304050607");
  // Eight bytes fill the upper half of the 128-bit value and the lower half becomes zero.
  EXPECT_EQ(*group_.key_iv, hex128("00010203040506070000000000000000"));
  set("unheard_of", "x");

  // A secret key of the wrong size: the error names the option only.
  std::string const secret = "5ec4e75ec4e75ec4e75ec4e75ec4e7";
  // 30 hex digits make 15 bytes. The whole message is compared below, so not even a part of the
  // secret could be added to it unnoticed.
  std::string const message =
    failure_text([&] { set("content_key", secret); }, TROV_415);
  EXPECT_EQ(message, "content_key must be 128 bits");
  // Ten digits are five bytes, neither of the two sizes an IV may have.
  EXPECT_EQ(failure_text([&] { set("key_iv", "0001020304"); }, TROV_415),
            "key_iv must be 8 or 16 bytes of hex");
}

// ---------------------------------------------------------------------------
// DRM types and playout defaults

TEST(DrmType, NamesAndParsing)
{
  // The values 0 to 14 must each have a name that parses back to the same value. A new type needs
  // this bound raised, and also the 15 below, which stands for the first value without a name.
  for(uint32_t value = 0; value != 15; ++value)
  {
    auto const type = static_cast<trov::drm_type_t>(value);
    EXPECT_EQ(trov::parse_drm_type(trov::get_drm_type_name(type)), type);
  }
  EXPECT_STREQ(trov::get_drm_type_name(trov::drm_type_widevine), "widevine");
  // Names are matched with their case.
  trov_test::expect_failure([] { trov::parse_drm_type("Widevine"); }, TROV_500,
                             "Invalid DRM type");
  trov_test::expect_failure(
    [] { trov::get_drm_type_name(static_cast<trov::drm_type_t>(15)); },
    TROV_500, "Invalid DRM type");
}

TEST(PlayoutDefaults, FollowTheGroups)
{
  using trov::playout_type_t;
  // The DRM groups that are present and the playout type expected for each of the four outputs.
  struct row_t
  {
    std::vector<trov::drm_type_t> groups;
    playout_type_t iss, hls, hds, mpd;
  };
  // With no group each output stays at true. Once a group is present, an output that none of the
  // groups serves becomes false: Widevine alone leaves just mpd on. The hds and iss pair shows
  // groups working together: iss becomes playready, hls and hds become faxs, and mpd stays on.
  row_t const rows[] = {
    {{}, trov::playout_type_true, trov::playout_type_true,
     trov::playout_type_true, trov::playout_type_true},
    {{trov::drm_type_widevine}, trov::playout_type_false,
     trov::playout_type_false, trov::playout_type_false,
     trov::playout_type_true},
    {{trov::drm_type_clearkey}, trov::playout_type_false,
     trov::playout_type_false, trov::playout_type_false,
     trov::playout_type_true},
    {{trov::drm_type_cenc}, trov::playout_type_false,
     trov::playout_type_false, trov::playout_type_false,
     trov::playout_type_false},
    {{trov::drm_type_hls}, trov::playout_type_false, trov::playout_type_aes,
     trov::playout_type_false, trov::playout_type_false},
    {{trov::drm_type_hds, trov::drm_type_iss}, trov::playout_type_playready,
     trov::playout_type_faxs, trov::playout_type_faxs, trov::playout_type_true},
    {{trov::drm_type_irdeto_playready}, trov::playout_type_false,
     trov::playout_type_irdeto_playready, trov::playout_type_false,
     trov::playout_type_false},
  };
  for(row_t const& row : rows)
  {
    trov::ism_t ism{trov::url_t("http://origin/vod/a.ism")};
    // Indexing the map inserts an empty group. Its presence is enough here; no key has to be
    // filled in.
    for(trov::drm_type_t type : row.groups)
      ism.drm_.groups[type];
    ism.apply_drm_playout_defaults();
    EXPECT_EQ(ism.iss_playout, row.iss);
    EXPECT_EQ(ism.hls_playout, row.hls);
    EXPECT_EQ(ism.hds_playout, row.hds);
    EXPECT_EQ(ism.mpd_playout, row.mpd);
  }

  // An output that the head set is left alone.
  trov::ism_t ism{trov::url_t("http://origin/vod/a.ism")};
  ism.drm_.groups[trov::drm_type_widevine];
  // Widevine alone would leave mpd at true, so finding clear afterwards shows that the set value
  // was kept.
  ism.mpd_playout = trov::playout_type_clear;
  ism.apply_drm_playout_defaults();
  EXPECT_EQ(ism.mpd_playout, trov::playout_type_clear);
}

} // namespace
