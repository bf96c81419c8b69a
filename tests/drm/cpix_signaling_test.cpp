/*
 * Checks how the signaling for MPD, HLS, Smooth and HDS manifests is derived from one DRM system
 * record, comparing results with bytes and text written out by hand. The fixtures at the top share
 * one key id in its binary, UUID, GUID-order and base64 forms, so a byte-order slip in a generator
 * shows as a mismatch. Most accessor tests walk a single record through its states in sequence:
 * the entry for a format is absent, then present but empty, which asks for generation, then
 * filled, which is handed out. Later steps in such a test depend on the assignments before them.
 * Failure tests pin the error code as well as the text.
 */
#include "drm/cpix_hds_signaling.h"
#include "drm/cpix_hls_signaling.h"
#include "drm/cpix_mpd_signaling.h"
#include "drm/cpix_smooth_signaling.h"

#include "core/mp4_exception.h"
#include "core/mp4_memory_writer.h"
#include "core/mp4_util.h"
#include "drm/cpix_drm.h"
#include "drm/cenc_sinf.h"
#include "drm/flashaccess_drm_header.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/mp4_views_stsd.h"
#include "mp4/playready_header.h"
#include "xml/mp4_xml_writer.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using trov::cpix::drm_system_t;
using namespace trov_test;
using trov::uint128_t;
namespace cpix = trov::cpix;
namespace detail = trov::cpix::detail;

// The two 64-bit halves read in big-endian order, so the first byte is 0x00 and the last 0xff. All
// sixteen bytes differ, which makes swapped bytes visible in the expected values below.
uint128_t const kid(0x0011223344556677ull, 0x8899aabbccddeeffull);
// Upper case with dashes, the form in which the PSSH error texts print a key id.
char const kid_uuid[] = "00112233-4455-6677-8899-AABBCCDDEEFF";
// A second key id, for the track's own default KID.
uint128_t const track_kid(0x0102030405060708ull, 0x090a0b0c0d0e0f10ull);

// A PlayReady Header Object laid out by hand: length 12, one record of
// type 1 holding the two bytes "<\0". Base64 "DAAAAAEAAQACADwA" (Python).
std::vector<uint8_t> const pro = bytes_of_hex("0c0000000100010002003c00");
char const pro_base64[] = "DAAAAAEAAQACADwA";

// Track-encryption boxes laid out by hand, the ISO/IEC 23001-7 'tenc' and
// its PIFF 'uuid' form: protected, 8-byte IVs, default KID
// 00112233-4455-6677-8899-aabbccddeeff.
char const tenc_box[] = "0000002074656e6300000000" "00000108"
                        "00112233445566778899aabbccddeeff";
// The size is 0x30 = 48 against 0x20 = 32 for tenc_box: the 16 bytes of the extended type come on
// top, and the fields after them are the same.
char const piff_tenc_box[] = "0000003075756964"
                             "8974dbce7be74c5184f97148f9882554" "00000000"
                             "00000108" "00112233445566778899aabbccddeeff";
// Protected flag 0, 16-byte IVs, default KID track_kid.
char const tenc_box_clear_16[] = "0000002074656e6300000000" "00000010"
                                 "0102030405060708090a0b0c0d0e0f10";
// Differs from tenc_box in the version byte alone, so a rejection can only come from the version.
char const tenc_box_version_2[] = "0000002074656e6302000000" "00000108"
                                  "00112233445566778899aabbccddeeff";
// Twelve bytes: size, type, and a zero version and flags word, with no payload after them.
char const adkm_box[] = "0000000c61646b6d00000000";

using trov_test::sinf_with;

// The key ids decide the version of the box written later: the default list gives
// playready_pssh_v1, an empty list playready_pssh_v0. The system data is `pro` either way.
trov::pssh_t playready_pssh(std::vector<uint128_t> kids = {kid})
{
  return trov::pssh_t(trov::playready_system_id, std::move(kids), pro);
}

// The pssh boxes of playready_pssh, laid out by hand (Python's struct).
char const playready_pssh_v1[] =
  "000000407073736801000000" "9a04f07998404286ab92e65be0885f95" "00000001"
  "00112233445566778899aabbccddeeff" "0000000c" "0c0000000100010002003c00";
// Size 0x2c = 44: 8 of header, 4 of version and flags, 16 of system id, 4 of data size and 12 of
// data. The version 1 box adds a 4-byte count and one 16-byte key id, hence 0x40 = 64.
char const playready_pssh_v0[] =
  "0000002c7073736800000000" "9a04f07998404286ab92e65be0885f95" "0000000c"
  "0c0000000100010002003c00";

// No key ids, so the box is version 0, and two data bytes make it 8 + 4 + 16 + 4 + 2 = 34 = 0x22
// bytes long.
trov::pssh_t widevine_pssh()
{
  return trov::pssh_t(cpix::widevine_system_id, {}, {0x12, 0x00});
}

// The PlayReady children as the MPD carries them: each element with its
// namespace on the next line, its text inline.
std::string playready_elements(char const* is_encrypted, char const* iv_size,
                               char const* kid_base64)
{
  // The tests compare the whole string, so the line breaks and the missing newline after the last
  // element are part of the expectation.
  return std::string("<IsEncrypted\n  xmlns=\"urn:microsoft:playready\">") +
         is_encrypted + "</IsEncrypted>\n<IV_Size\n  xmlns=\"urn:microsoft:playready\">" +
         iv_size + "</IV_Size>\n<kid\n  xmlns=\"urn:microsoft:playready\">" +
         kid_base64 + "</kid>\n<pro\n  xmlns=\"urn:microsoft:playready\">" +
         pro_base64 + "</pro>";
}

// 33 22 11 00 55 44 77 66 88 99 aa bb cc dd ee ff in base64 (Python).
char const kid_guid_base64[] = "MyIRAFVEd2aImaq7zN3u/w==";
// 04 03 02 01 06 05 08 07 09 0a 0b 0c 0d 0e 0f 10.
char const track_kid_guid_base64[] = "BAMCAQYFCAcJCgsMDQ4PEA==";

// The content id is the key id in lower-case hex without dashes, in plain byte order and not in
// the GUID order of the PlayReady kid element.
char const marlin_elements[] =
  "<MarlinContentIds\n"
  "  xmlns=\"urn:marlin:mas:1-0:services:schemas:mpd\">\n"
  "  <MarlinContentId>urn:marlin:kid:00112233445566778899aabbccddeeff"
  "</MarlinContentId>\n"
  "</MarlinContentIds>";

// ---------------------------------------------------------------------------
// MPD ContentProtection data
// ---------------------------------------------------------------------------

TEST(create_mpd_signaling, per_system_and_inline_flag)
{
  struct case_t
  {
    char const* name;
    uint128_t system_id;
    trov::optional<trov::pssh_t> pssh;
    bool include_pssh;
    // Hex of the boxes placed in the track's protection information through sinf_with. PlayReady
    // reads its flag, IV size and key id from there, not from the system record.
    std::string schi_hex;
    std::string xml;
    std::string pssh_hex;
  };
  // The row with tenc_box_clear_16 shows where the element values come from. The system's key id
  // is `kid`, but the box holds 00000010 and track_kid, so the elements say 0, 16 and track_kid,
  // while the pssh box still carries `kid`. With tenc_box the word 00000108 gives 1 and 8 instead.
  case_t const cases[] = {
    {"PlayReady without inline DRM: nothing", trov::playready_system_id,
     playready_pssh(), false, tenc_box, "", ""},
    {"PlayReady: elements and a version 1 pssh box", trov::playready_system_id,
     playready_pssh(), true, tenc_box,
     playready_elements("1", "8", kid_guid_base64), playready_pssh_v1},
    {"PlayReady without key ids in the PSSH: a version 0 box",
     trov::playready_system_id, playready_pssh({}), true, tenc_box,
     playready_elements("1", "8", kid_guid_base64), playready_pssh_v0},
    {"PlayReady with a PIFF track-encryption box", trov::playready_system_id,
     playready_pssh(), true, piff_tenc_box,
     playready_elements("1", "8", kid_guid_base64), playready_pssh_v1},
    {"PlayReady: the kid element is the track's, beside an adkm box",
     trov::playready_system_id, playready_pssh(), true,
     std::string(adkm_box) + tenc_box_clear_16,
     playready_elements("0", "16", track_kid_guid_base64), playready_pssh_v1},
    {"Marlin: never a pssh box", cpix::marlin_system_id, {}, true, "",
     marlin_elements, ""},
    {"Marlin without inline DRM", cpix::marlin_system_id, {}, false, "",
     marlin_elements, ""},
    {"Widevine: the pssh box alone", cpix::widevine_system_id, widevine_pssh(),
     true, "",  "",
     "0000002270737368" "00000000" "edef8ba979d64acea3c827dcd51d21ed"
     "00000002" "1200"},
    {"Widevine without inline DRM: nothing", cpix::widevine_system_id,
     widevine_pssh(), false, "", "", ""},
    {"Any system without inline DRM needs no PSSH", cpix::fairplay_system_id,
     {}, false, "", "", ""},
  };
  for(case_t const& c : cases)
  {
    // The rows share the assertions below, so the trace is what tells which row failed.
    SCOPED_TRACE(c.name);
    trov::mpd::content_protection_data_t const data = detail::create_mpd_signaling(
      c.system_id, kid, c.pssh, c.include_pssh, sinf_with(c.schi_hex));
    EXPECT_EQ(data.xml_, c.xml);
    EXPECT_EQ(hex_of_bytes(data.pssh_), c.pssh_hex);
  }
}

// The inline flag is true for all these rows. With it off a missing PSSH is no error, as the last
// row of the test above shows.
TEST(create_mpd_signaling, failures)
{
  trov::optional<trov::pssh_t> const none;
  struct case_t
  {
    char const* name;
    uint128_t system_id;
    trov::optional<trov::pssh_t> pssh;
    std::string schi_hex;
    std::string text;
    // Broken boxes of the key document are damaged input.
    trov_result code = TROV_500;
  };
  // Three kinds of failure are told apart: the default 500 is for a PlayReady track that lacks its
  // track-encryption box, 415 for boxes that are duplicated, too short or of an unknown version,
  // and 400 for a PSSH that is missing or belongs to another system. The short tenc has size 0x18
  // = 24, which leaves 16 bytes after size and type, so its key id breaks off after 8 bytes.
  case_t const cases[] = {
    {"PlayReady track without a track-encryption box",
     trov::playready_system_id, playready_pssh(), adkm_box,
     "schi.tenc_ != schi.end()"},
    {"two track-encryption boxes", trov::playready_system_id, playready_pssh(),
     std::string(tenc_box) + piff_tenc_box, "Need exactly zero or one tenc box", TROV_415},
    {"two adkm boxes", trov::playready_system_id, playready_pssh(),
     std::string(adkm_box) + adkm_box + tenc_box,
     "Need exactly zero or one adkm box", TROV_415},
    {"tenc version 2", trov::playready_system_id, playready_pssh(),
     tenc_box_version_2, "Unsupported tenc version", TROV_415},
    {"tenc under 24 payload bytes", trov::playready_system_id, playready_pssh(),
     "0000001874656e6300000000" "00000108" "0011223344556677",
     "Invalid tenc box", TROV_415},
    {"PlayReady without a PSSH", trov::playready_system_id, none, tenc_box,
     std::string("No PSSH available for system ID "
                 "9A04F079-9840-4286-AB92-E65BE0885F95 (PlayReady), KID ") +
       kid_uuid,
     TROV_400},
    {"Widevine with a PSSH of another system", cpix::widevine_system_id,
     playready_pssh(), "",
     std::string("System ID mismatch in PSSH for system ID "
                 "EDEF8BA9-79D6-4ACE-A3C8-27DCD51D21ED (Widevine), KID ") +
       kid_uuid,
     TROV_400},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    expect_failure_containing(
      [&] {
        detail::create_mpd_signaling(c.system_id, kid, c.pssh, true,
                                     sinf_with(c.schi_hex));
      },
      c.code, c.text);
  }
}

// The string comparisons above can't tell whether a parser would put the elements in the right
// namespaces, so here xmllint reads them back.
TEST(create_mpd_signaling, elements_are_well_formed_xml_in_their_namespaces)
{
  // The shell returns non-zero when it can't find xmllint; the test is then skipped rather than
  // failed.
  if(std::system("command -v xmllint >/dev/null 2>&1") != 0)
    QUILLON_SKIP_WITHOUT_PEER("xmllint is not installed");

  // The process id keeps test processes that run at the same time from writing to the same file.
  std::string const path = (std::filesystem::temp_directory_path() /
                            ("cpix_signaling_" + std::to_string(::getpid()) + ".xml"))
                             .string();
  // Two key ids go to Marlin so that the list form is covered, not just the single entry of
  // marlin_elements.
  std::string const xml =
    detail::playready_mpd_elements(trov::playready_system_id, kid,
                                   trov::tenc_t(1, 8, kid), playready_pssh()) +
    detail::marlin_mpd_elements({kid, track_kid});
  // The generators return sibling elements, and an XML document needs a single root, hence the
  // wrapper. The stream is a temporary, so the file is flushed and closed at the end of this
  // statement, before xmllint opens it.
  std::ofstream(path) << "<ContentProtection>" << xml << "</ContentProtection>";
  // local-name() and namespace-uri() match default-namespace elements without binding a prefix.
  // The parentheses before [2] make it count over the whole document instead of among the children
  // of each parent. The result is one line: the kid text, the number of Marlin ids and the second
  // id.
  std::string const xpath =
    "concat(string(//*[local-name()='kid' and "
    "namespace-uri()='urn:microsoft:playready']), ' ', "
    "count(//*[local-name()='MarlinContentId' and "
    "namespace-uri()='urn:marlin:mas:1-0:services:schemas:mpd']), ' ', "
    "string((//*[local-name()='MarlinContentId'])[2]))";
  // The expression contains single quotes, so the shell needs double quotes around it.
  std::string const said =
    trov_test::run_command("xmllint --xpath \"" + xpath + "\" '" + path + "'");
  // Removed before the comparison, so a mismatch leaves no file behind.
  std::remove(path.c_str());
  EXPECT_EQ(said, std::string(kid_guid_base64) +
                    " 2 urn:marlin:kid:0102030405060708090a0b0c0d0e0f10\n");
}

// ---------------------------------------------------------------------------
// The three states of every accessor
// ---------------------------------------------------------------------------

drm_system_t system_of(uint128_t const& system_id,
                       trov::optional<trov::pssh_t> pssh)
{
  // The key id is fixed and only the PSSH varies. Each test then sets the signaling entry that it
  // examines.
  drm_system_t system(system_id, kid);
  system.pssh_ = std::move(pssh);
  return system;
}

// An absent entry still yields a value here for systems that an MPD can name, whereas the HLS,
// Smooth and HDS accessors return nothing for one.
TEST(get_mpd_signaling, absent_empty_and_given)
{
  trov::sinf_t const sinf = sinf_with(tenc_box);
  drm_system_t system = system_of(trov::playready_system_id, playready_pssh());

  // Without the element the system is still named, with its PSSH whatever
  // mpd_inline_drm says; the systems that exist for HLS alone are not.
  for(bool include_pssh : { false, true })
  {
    auto const implied = cpix::get_mpd_signaling(system, include_pssh, sinf);
    ASSERT_TRUE(implied);
    EXPECT_EQ(hex_of_bytes(implied->pssh_), playready_pssh_v1);
    EXPECT_TRUE(implied->xml_.empty());
  }
  // No PSSH and no entry: the result is present but has no content, which a caller must tell apart
  // from no result at all.
  auto const bare = cpix::get_mpd_signaling(system_of(trov::clearkey_system_id, {}), true, sinf);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->empty());
  for(trov::uint128_t const& hls_only : { trov::fairplay_system_id, trov::aes_128_system_id })
    EXPECT_FALSE(cpix::get_mpd_signaling(system_of(hls_only, {}), true, sinf));

  // A default-constructed value makes the optional present but empty. That is the request to
  // generate, and it differs from leaving the optional unset.
  system.content_protection_data_ = trov::mpd::content_protection_data_t();
  auto const generated = cpix::get_mpd_signaling(system, true, sinf);
  ASSERT_TRUE(generated);
  EXPECT_EQ(generated->xml_, playready_elements("1", "8", kid_guid_base64));
  EXPECT_EQ(hex_of_bytes(generated->pssh_), playready_pssh_v1);
  // The record keeps its empty entry: generation repeats on every call.
  EXPECT_TRUE(system.content_protection_data_->empty());

  trov::mpd::content_protection_data_t given;
  given.xml_ = "<mspr:pro>given</mspr:pro>";
  system.content_protection_data_ = given;
  auto const copied = cpix::get_mpd_signaling(system, true, sinf);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->xml_, given.xml_);
  // The document's PSSH joins elements that hold none, never replaces one.
  EXPECT_EQ(hex_of_bytes(copied->pssh_), playready_pssh_v1);
  // A bare 8-byte box header, unlike the box made from the system's PSSH, so replacing it would
  // show.
  given.pssh_ = { 0, 0, 0, 8, 'p', 's', 's', 'h' };
  system.content_protection_data_ = given;
  EXPECT_EQ(cpix::get_mpd_signaling(system, true, sinf)->pssh_, given.pssh_);
}

// A system named by the URI of its key alone: key tags with that URI whose
// METHOD follows the track's scheme (whole segments without one), FairPlay
// with its KEYFORMAT; an HLSSignalingData given beside it wins.
TEST(get_hls_signaling, from_the_uri_of_the_key)
{
  struct row_t
  {
    trov::uint128_t system_id;
    // Unset when the track names no protection scheme.
    trov::optional<uint32_t> scheme;
    char const* method;
    char const* keyformat;
  };
  // The first two rows have the same system id but different methods: without a scheme it is
  // AES-128, with cbcs SAMPLE-AES. The method therefore depends on the scheme and not on the
  // system.
  row_t const rows[] = {
    { trov::aes_128_system_id, {}, "AES-128", "" },
    { trov::aes_128_system_id, trov::make_fourcc("cbcs"), "SAMPLE-AES", "" },
    { trov::clearkey_system_id, trov::make_fourcc("cenc"), "SAMPLE-AES-CTR", "" },
    { trov::fairplay_system_id, trov::make_fourcc("cbcs"), "SAMPLE-AES",
      "com.apple.streamingkeydelivery" },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.method + std::string(" ") + row.keyformat);
    // No PSSH is set, so the key URI is the sole source for the tags.
    drm_system_t system = system_of(row.system_id, {});
    system.hls_key_uri_ = "skd://key-1";
    auto const media = cpix::get_hls_media_signaling(system, row.scheme);
    ASSERT_TRUE(media);
    EXPECT_EQ(media->key_.tag_, "#EXT-X-KEY");
    EXPECT_EQ(media->key_.method_, row.method);
    EXPECT_EQ(media->key_.uri_, trov::url_t("skd://key-1"));
    EXPECT_EQ(media->key_.keyformat_, row.keyformat);
    EXPECT_FALSE(media->key_.iv_);
    // The same URI also serves the master playlist; the tag name changes, the method does not.
    auto const master = cpix::get_hls_master_signaling(system, row.scheme);
    ASSERT_TRUE(master);
    EXPECT_EQ(master->key_.tag_, "#EXT-X-SESSION-KEY");
    EXPECT_EQ(master->key_.method_, row.method);

    trov::hls::hls_signaling_data_t given;
    given.key_.method_ = "AES-128";
    given.key_.uri_ = trov::url_t("https://keys/given");
    system.hls_signaling_data_media_ = given;
    EXPECT_EQ(cpix::get_hls_media_signaling(system, row.scheme)->key_, given.key_);
    // The key URI is still set, but giving the media entry ends its role for both playlists. The
    // master entry is absent, so nothing comes back for it.
    EXPECT_FALSE(cpix::get_hls_master_signaling(system, row.scheme));
  }
}

TEST(get_hls_signaling, absent_empty_and_given)
{
  drm_system_t system = system_of(cpix::widevine_system_id, widevine_pssh());
  trov::optional<uint32_t> const no_scheme;

  // A PSSH alone doesn't lead to HLS signaling: with neither an entry nor a key URI, both
  // accessors return nothing.
  EXPECT_FALSE(cpix::get_hls_media_signaling(system, no_scheme));
  EXPECT_FALSE(cpix::get_hls_master_signaling(system, no_scheme));

  // Empty entries: generated for "cbcs" unless the track names its scheme.
  system.hls_signaling_data_media_ = trov::hls::hls_signaling_data_t();
  system.hls_signaling_data_master_ = trov::hls::hls_signaling_data_t();
  // A missing scheme means something else here than on the key URI path. An empty entry falls back
  // to cbcs and so to SAMPLE-AES, where the URI path gives AES-128.
  auto const media = cpix::get_hls_media_signaling(system, no_scheme);
  ASSERT_TRUE(media);
  EXPECT_EQ(media->key_.tag_, "#EXT-X-KEY");
  EXPECT_EQ(media->key_.method_, "SAMPLE-AES");
  // The key id is written as 0x and upper-case hex, without dashes.
  EXPECT_EQ(media->key_.attributes_,
            (trov::hls::string_pairs_t{{"KEYID", "0x00112233445566778899AABBCCDDEEFF"}}));
  auto const master = cpix::get_hls_master_signaling(system, no_scheme);
  ASSERT_TRUE(master);
  EXPECT_EQ(master->key_.tag_, "#EXT-X-SESSION-KEY");
  EXPECT_EQ(master->key_.method_, "SAMPLE-AES");
  EXPECT_EQ(master->key_.uri_, media->key_.uri_);
  // The entry is still empty after the call above, so the scheme passed to this call decides
  // afresh and cenc gives SAMPLE-AES-CTR.
  auto const ctr = cpix::get_hls_master_signaling(
    system, trov::optional<uint32_t>(trov::make_fourcc("cenc")));
  ASSERT_TRUE(ctr);
  EXPECT_EQ(ctr->key_.method_, "SAMPLE-AES-CTR");

  // Given content is handed out as it is, whatever the scheme.
  trov::hls::hls_signaling_data_t given;
  // Generation for cenc would give SAMPLE-AES-CTR, so AES-128 surviving below proves that the
  // entry was copied.
  given.key_.method_ = "AES-128";
  given.key_.uri_ = trov::url_t("https://keys/1");
  given.extra_tags_ = {"#X-GIVEN"};
  system.hls_signaling_data_media_ = given;
  auto const copied = cpix::get_hls_media_signaling(
    system, trov::optional<uint32_t>(trov::make_fourcc("cenc")));
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->key_, given.key_);
  EXPECT_EQ(copied->extra_tags_, given.extra_tags_);

  // A given record with lines only is not empty either.
  trov::hls::hls_signaling_data_t lines_only;
  lines_only.extra_tags_ = {"#X-ONLY"};
  system.hls_signaling_data_master_ = lines_only;
  auto const master_copied = cpix::get_hls_master_signaling(system, no_scheme);
  ASSERT_TRUE(master_copied);
  // The key stays blank: given lines are not completed with a generated key.
  EXPECT_TRUE(master_copied->key_.method_.empty());
  EXPECT_EQ(master_copied->extra_tags_, lines_only.extra_tags_);
}

TEST(get_hls_signaling, generation_failures)
{
  trov::optional<uint32_t> const no_scheme;
  // The record does have a PSSH, though with no key ids or data, so the error is about FairPlay
  // having no default HLS form and not about a missing PSSH.
  drm_system_t fairplay = system_of(
    cpix::fairplay_system_id, trov::pssh_t(cpix::fairplay_system_id, {}, {}));
  fairplay.hls_signaling_data_media_ = trov::hls::hls_signaling_data_t();
  expect_failure([&] { cpix::get_hls_media_signaling(fairplay, no_scheme); },
                 TROV_500,
                 "Can't generate default HLS signaling data for DRM system "
                 "94ce86fb07ff4f43adb893d2fa968ca2 (FairPlay)");

  drm_system_t no_pssh = system_of(trov::playready_system_id, {});
  // The empty entry is needed to reach the failure. Without it the accessor would return nothing
  // before looking for a PSSH.
  no_pssh.hls_signaling_data_master_ = trov::hls::hls_signaling_data_t();
  // A system the document gives no PSSH is the document's fault.
  expect_failure([&] { cpix::get_hls_master_signaling(no_pssh, no_scheme); },
                 TROV_400,
                 std::string("No PSSH available for system ID "
                             "9A04F079-9840-4286-AB92-E65BE0885F95 (PlayReady), KID ") +
                   kid_uuid);
}

// An absent header gives nothing, an empty string asks for generation, and other text is returned
// as it stands.
TEST(get_smooth_protection_header, absent_empty_and_given)
{
  drm_system_t system = system_of(trov::playready_system_id, playready_pssh());
  EXPECT_FALSE(cpix::get_smooth_protection_header(system));

  system.smooth_protection_header_ = std::string();
  auto const generated = cpix::get_smooth_protection_header(system);
  ASSERT_TRUE(generated);
  // Generation encodes the system data of the PSSH alone, the 12 bytes of `pro`, without the pssh
  // box around it.
  EXPECT_EQ(*generated, pro_base64);

  system.smooth_protection_header_ = std::string("Z2l2ZW4=");
  auto const copied = cpix::get_smooth_protection_header(system);
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, "Z2l2ZW4=");

  drm_system_t no_pssh = system_of(trov::playready_system_id, {});
  no_pssh.smooth_protection_header_ = std::string();
  expect_failure([&] { cpix::get_smooth_protection_header(no_pssh); }, TROV_400,
                 std::string("No PSSH available for system ID "
                             "9A04F079-9840-4286-AB92-E65BE0885F95 (PlayReady), KID ") +
                   kid_uuid);
}

// ---------------------------------------------------------------------------
// HDS additional headers
// ---------------------------------------------------------------------------

// An Adobe Access system data: an amet box with one key id and `metadata`.
trov::pssh_t adobe_pssh(std::string const& metadata_hex)
{
  std::vector<uint8_t> const metadata = bytes_of_hex(metadata_hex);
  // Eight hex digits for a 32-bit field, plus the terminating null.
  char size[9];
  // The 36 fixed bytes are size and type (8), version and flags (4), key count (4), one key id
  // (16) and metadata length (4). Four bytes of metadata give 40, written as 00000028.
  std::snprintf(size, sizeof size, "%08zx", 36 + metadata.size());
  char data_size[9];
  std::snprintf(data_size, sizeof data_size, "%08zx", metadata.size());
  // The PSSH's own key id list stays empty; the key id sits inside the amet box.
  return trov::pssh_t(cpix::adobe_access_system_id, {},
                      bytes_of_hex(std::string(size) + "616d657400000000" "00000001"
                                   "00112233445566778899aabbccddeeff" +
                                   data_size + metadata_hex));
}

// The additional header for the metadata "meta", by an AMF0 encoder written
// apart in Python (struct.pack of markers, lengths and big-endian doubles).
char const meta_header_hex[] =
  "0200117c4164646974696f6e616c48656164657203000a456e6372797074696f6e0300"
  "0756657273696f6e00400000000000000000064d6574686f640200085374616e646172"
  "640005466c6167730000000000000000000006506172616d7303000756657273696f6e"
  "003ff00000000000000013456e6372797074696f6e416c676f726974686d0200074145"
  "532d4342430010456e6372797074696f6e506172616d730300094b65794c656e677468"
  "00403000000000000000000900074b6579496e666f0300075375625479706502000d46"
  "6c61736841636365737376320004446174610300084d657461646174610200086257"
  "563059513d3d000009000009000009000009000009";

TEST(get_hds_signaling, absent_empty_and_given)
{
  drm_system_t system =
    system_of(cpix::adobe_access_system_id, adobe_pssh("6d657461"));
  // As with HLS, a usable PSSH isn't enough: the entry has to be there.
  EXPECT_FALSE(cpix::get_hds_signaling(system));

  system.hds_signaling_data_ = trov::f4m::drm_additional_header_t();
  auto const generated = cpix::get_hds_signaling(system);
  ASSERT_TRUE(generated);
  EXPECT_EQ(generated->id_, "ah1");
  EXPECT_TRUE(generated->url_.empty());
  // The four metadata bytes become 8 base64 characters, so the Metadata value begins 02 0008 in
  // the expected bytes.
  EXPECT_EQ(hex_of_bytes(generated->data_), meta_header_hex);

  // An id alone is content: handed out unchanged, nothing generated.
  trov::f4m::drm_additional_header_t id_only;
  id_only.id_ = "given";
  system.hds_signaling_data_ = id_only;
  // Dropping the PSSH turns any attempt to generate into an error, so the success below shows that
  // the id alone was enough to prevent it.
  system.pssh_.reset();
  auto const copied = cpix::get_hds_signaling(system);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->id_, "given");
  EXPECT_TRUE(copied->url_.empty());
  EXPECT_TRUE(copied->data_.empty());
}

TEST(get_hds_signaling, generation_failures)
{
  struct case_t
  {
    char const* name;
    drm_system_t system;
    char const* text;
    // Only the PlayReady row keeps this default; the others state their own code.
    trov_result code = TROV_500;
  };
  // The PlayReady record has a PSSH, so it gets past the missing-PSSH error and fails on the
  // system id. The last row's box has the right type, but its 12 bytes end after version and
  // flags, before the key count.
  case_t const cases[] = {
    {"a PlayReady system", system_of(trov::playready_system_id, playready_pssh()),
     "pssh.system_id_ == mp4_system_id_flashaccess"},
    // The document's fault: it gives the system nothing to sign with.
    {"no PSSH", system_of(cpix::adobe_access_system_id, {}),
     "No PSSH available for system ID F239E769-EFA3-4850-9C16-A903C6932EFB", TROV_400},
    {"system data that is no amet box",
     system_of(cpix::adobe_access_system_id,
               trov::pssh_t(cpix::adobe_access_system_id, {},
                            bytes_of_hex("0000000c616d657400000000"))),
     "Invalid amet box", TROV_415},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The rows are const, so the entry is set on a copy. It has to be present and empty for the
    // accessor to start generating.
    drm_system_t system = c.system;
    system.hds_signaling_data_ = trov::f4m::drm_additional_header_t();
    expect_failure_containing([&] { cpix::get_hds_signaling(system); }, c.code,
                              c.text);
  }
}

TEST(create_flashaccess_drm_header, metadata_strings_by_length)
{
  // Empty metadata is AMF0 null; metadata whose base64 text exceeds 65535
  // bytes is a long string with a 32-bit length.
  struct case_t
  {
    char const* name;
    std::size_t metadata_size;
    std::string value_prefix_hex;
  };
  // Base64 turns 3 bytes into 4 characters: 49149 bytes give 65532 = 0xfffc, which fits the 16-bit
  // length after marker 02, and 49152 give 65536 = 0x00010000, which needs marker 0c and a 32-bit
  // length. Lengths are multiples of 4, so these are the nearest ones on either side of the 65535
  // limit.
  case_t const cases[] = {
    {"empty", 0, "05"},
    {"65532 base64 characters: still a string", 49149, "02fffc"},
    {"65536 base64 characters: a long string", 49152,
     "0c00010000"},
  };
  // An AMF0 property name: the 16-bit length 8, then "Metadata" in ASCII. The value's type marker
  // follows directly.
  std::string const metadata_name_hex = "00084d65746164617461";
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Two hex digits for each byte, so the metadata is a run of 0xaa bytes of the wanted size.
    std::string const metadata_hex(2 * c.metadata_size, 'a');
    trov::unique_buckets_ptr buckets = trov::buckets_create();
    {
      // The writer has its own block, so its destructor has run before the buckets are flattened
      // below.
      trov::bucket_writer writer(buckets.get(), 0);
      trov::create_flashaccess_drm_header(writer, adobe_pssh(metadata_hex));
    }
    std::string const hex = hex_of_bytes(trov::buckets_flatten_to_vector(buckets.get()));
    std::size_t const at = hex.find(metadata_name_hex);
    // Has to stop the test here: npos plus the 20 digits of the name would wrap round to 19, and
    // the comparison would read an unrelated place.
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(hex.substr(at + metadata_name_hex.size(), c.value_prefix_hex.size()),
              c.value_prefix_hex);
    // Metadata is the last property of the innermost object, so five end markers of 000009 follow,
    // one for each object still open. A wrong string length or a missing end would upset this
    // tail.
    EXPECT_TRUE(trov_test::ends_with(hex, "000009000009000009000009000009"));
  }
}

} // namespace
