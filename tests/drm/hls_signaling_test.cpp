/*
 * Checks how DRM data becomes HLS key tags and how such tags are read back. Small builders make
 * PlayReady, Adobe and Widevine pssh data, which the generators turn into a pair of records: one
 * for media playlists and an optional one for the master playlist. expect_signaling compares a
 * record with a signaling_t, field by field. The later tests go below the generators, to the
 * functions that pull a rights management header, license or metadata out of system data, and then
 * to the parser that splits signalling text into a key record and extra lines. Expected base64 and
 * box bytes are written out as constants, not computed by the code under test.
 */
#include "drm/hls_signaling.h"

#include "core/mp4_exception.h"
#include "core/mp4_memory_writer.h"
#include "core/mp4_uri.h"
#include "core/mp4_utf.h"
#include "core/mp4_util.h"
#include "drm/cpix_drm.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_views_stsd.h"
#include "mp4/playready_header.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using trov::hls::hls_signaling_data_t;
using trov::cpix::detail::hls_signaling_pair_t;
using namespace trov_test;
using trov::uint128_t;
namespace detail = trov::cpix::detail;

// The schemes of ISO/IEC 23001-7. cenc and cens use AES in counter mode, cbc1 and cbcs in CBC
// mode, which is what divides SAMPLE-AES-CTR from SAMPLE-AES in the default signalling below.
uint32_t const cenc = trov::make_fourcc("cenc");
uint32_t const cens = trov::make_fourcc("cens");
uint32_t const cbc1 = trov::make_fourcc("cbc1");
uint32_t const cbcs = trov::make_fourcc("cbcs");

// 00112233-4455-6677-8899-aabbccddeeff, and the base64 of its bytes in GUID
// order (33 22 11 00 55 44 77 66 88 99 aa bb cc dd ee ff), by Python's
// base64 module.
uint128_t const kid(0x0011223344556677ull, 0x8899aabbccddeeffull);
char const guid_kid_base64[] = "MyIRAFVEd2aImaq7zN3u/w==";

// No two bytes are equal, so an IV that was cut short or had its halves swapped would show in the
// compared text.
uint128_t const iv(0x0102030405060708ull, 0x090a0b0c0d0e0f10ull);

// A rights management header, and its UTF-16LE base64 text by Python.
char const wrmheader_xml[] =
  "<WRMHEADER version=\"4.0.0.0\"><DATA><KID>MyIRAFVEd2aImaq7zN3u/w==</KID>"
  "</DATA></WRMHEADER>";
char const wrmheader_base64[] =
  "PABXAFIATQBIAEUAQQBEAEUAUgAgAHYAZQByAHMAaQBvAG4APQAiADQALgAwAC4AMAAuADAAIg"
  "A+ADwARABBAFQAQQA+ADwASwBJAEQAPgBNAHkASQBSAEEARgBWAEUAZAAyAGEASQBtAGEAcQA3"
  "AHoATgAzAHUALwB3AD0APQA8AC8ASwBJAEQAPgA8AC8ARABBAFQAQQA+ADwALwBXAFIATQBIAE"
  "UAQQBEAEUAUgA+AA==";

// Type 1 marks a rights management header. The - 1 leaves out the terminating zero that sizeof
// counts; with it the record would be one UTF-16 unit longer and its base64 would no longer match
// wrmheader_base64.
trov::playready_record_t wrmheader_record()
{
  trov::playready_record_t record;
  record.type_ = 1;
  record.value_ = trov::utf8_to_utf16le(
    wrmheader_xml, wrmheader_xml + sizeof wrmheader_xml - 1);
  return record;
}

// An embedded license store; base64 "AQIDBA==".
trov::playready_record_t license_store_record()
{
  trov::playready_record_t record;
  record.type_ = 3;
  record.value_ = {1, 2, 3, 4};
  return record;
}

// Serialises the records in the given order, which matters because get_wrmheader looks at the
// first one. The buffer is sized beforehand by playready_header_object_size, so that function and
// the writer must agree on the length.
std::vector<uint8_t>
header_object(std::vector<trov::playready_record_t> const& records)
{
  trov::playready_header_object_t object;
  object.records_ = records;
  std::vector<uint8_t> bytes(trov::playready_header_object_size(object));
  trov::memory_writer writer(bytes.data(), bytes.size());
  trov::playready_header_object_write(object, writer);
  return bytes;
}

// A PlayReady pssh that lists kid. Without an argument it holds one rights management header; an
// explicit {} gives a header object with no records at all, which the refusal table uses.
trov::pssh_t playready_pssh(std::vector<trov::playready_record_t> const& records =
                              {wrmheader_record()})
{
  return trov::pssh_t(trov::playready_system_id, {kid}, header_object(records));
}

// An Adobe Access system data: an amet box with one key id and the
// metadata bytes "meta" (base64 "bWV0YQ==").
trov::pssh_t adobe_pssh()
{
  // The size 0x28 is 40 bytes: 8 for size and type, 4 for version and flags, 4 for the key id
  // count, 16 for the key id, 4 for the data size and 4 for the data.
  return trov::pssh_t(trov::cpix::adobe_access_system_id, {},
                      bytes_of_hex("00000028616d657400000000"
                                   "00000001" "00112233445566778899aabbccddeeff"
                                   "00000004" "6d657461"));
}

// Eighteen bytes, the 00000012 length in the hand-written pssh boxes further down.
std::vector<uint8_t> const widevine_data = bytes_of_hex(
  "1210" "00112233445566778899aabbccddeeff");

// Turns an optional IV into text that can be compared and printed. The "-" cannot arise from hex
// digits, so a missing IV stays distinct from one of sixteen zero bytes.
std::string iv_text(trov::optional<uint128_t> const& value)
{
  return value ? trov::uint128_to_hex(*value) : "-";
}

// What one key record and its lines must be.
struct signaling_t
{
  char const* tag;
  char const* method;
  std::string uri;
  // Empty means that the record must have no IV. That differs from a zero IV, which the dxdrm row
  // without an IV expects in its media record.
  trov::optional<uint128_t> iv;
  char const* keyformat;
  // Attributes that have no field of their own in the key record, such as KID or CID, as name and
  // value pairs.
  trov::hls::string_pairs_t attributes;
  // Whole playlist lines that go with the key tag, in the order they must appear.
  std::vector<std::string> lines;
};

// Compares one record. The key format versions are not part of signaling_t because they must be
// {1} throughout, even in the empty records that stand for "no session key".
void expect_signaling(hls_signaling_data_t const& data, signaling_t const& want)
{
  EXPECT_EQ(data.key_.tag_, want.tag);
  EXPECT_EQ(data.key_.method_, want.method);
  EXPECT_EQ(data.key_.uri_.to_string(), want.uri);
  EXPECT_EQ(iv_text(data.key_.iv_), iv_text(want.iv));
  EXPECT_EQ(data.key_.keyformat_, want.keyformat);
  EXPECT_EQ(data.key_.keyformatversions_, std::vector<uint32_t>{1});
  EXPECT_EQ(data.key_.attributes_, want.attributes);
  EXPECT_EQ(data.extra_tags_, want.lines);
}

// Only the metadata bytes are encoded, not the amet box around them: "bWV0YQ==" is the text "meta"
// from adobe_pssh.
std::string const faxs_cm_inline = "#EXT-X-FAXS-CM:bWV0YQ==";
// The file name is the presentation name "movie" that the tests pass in, with .drmfaxs added.
std::string const faxs_cm_uri = "#EXT-X-FAXS-CM:URI=\"movie.drmfaxs\"";
std::string const dxdrm_keyref =
  std::string("x-keyref://playready?KID=") + guid_kid_base64;
// KEYREF repeats the URI of the key tag, which ties the header to its key. dxdrm_keyref has to be
// defined above this constant, as both are initialised in order of definition.
std::vector<std::string> const dxdrm_lines = {
  "#EXT-X-DXDRM:VERSION=3.0,MECHANISM=PLAYREADY",
  "#EXT-X-DXDRMINFO:KEYREF=\"" + dxdrm_keyref + "\",HEADER=\"" +
    wrmheader_base64 + "\""};
std::string const irdeto_license =
  std::string("#X-IRDETO-LICENSE:LICENSE=AQIDBA==,KID=") + guid_kid_base64;

// ---------------------------------------------------------------------------
// The generators
// ---------------------------------------------------------------------------

TEST(hls_signaling, every_kind_media_and_master)
{
  // Stands for a missing IV in the rows. The lambdas capture by reference and are called within
  // this test, while the local is still alive.
  trov::optional<uint128_t> const none;
  struct case_t
  {
    char const* name;
    // A deferred call, so that the generator runs inside the loop under the trace of its row and
    // not while the table is being built.
    std::function<hls_signaling_pair_t()> generate;
    signaling_t media;
    // True in all rows, including those without a session key. There the master record has no
    // method or URI and serves only to carry its extra lines.
    bool has_master;
    signaling_t master;
  };
  // No master record has an IV, even where the media record names one. In the marlin rows the CID
  // parameter leaves the query: "m?x=1&CID=abc&y=2" becomes "m?x=1&y=2" plus a quoted CID
  // attribute in the media record alone. An empty CID is removed without leaving an attribute, and
  // the question mark goes too once the query is empty.
  case_t const cases[] = {
    {"aes: the session key keeps URI and KEYFORMAT, drops the IV",
     [&] { return detail::hls_signaling_aes("keys/k1.key", iv, "identity"); },
     {"#EXT-X-KEY", "AES-128", "keys/k1.key", iv, "identity", {}, {}},
     true,
     {"#EXT-X-SESSION-KEY", "AES-128", "keys/k1.key", none, "identity", {}, {}}},
    {"conax",
     [&] { return detail::hls_signaling_conax("https://k/c", iv); },
     {"#EXT-X-KEY", "AES-128-CX", "https://k/c", iv, "", {}, {}},
     true,
     {"#EXT-X-SESSION-KEY", "AES-128-CX", "https://k/c", none, "", {}, {}}},
    {"dxdrm without IV: sixteen zero bytes",
     [&] { return detail::hls_signaling_dxdrm(kid, none, playready_pssh()); },
     {"#EXT-X-KEY", "AES-128-CTR", dxdrm_keyref, uint128_t(), "", {},
      dxdrm_lines},
     true,
     {"#EXT-X-SESSION-KEY", "AES-128-CTR", dxdrm_keyref, none, "", {},
      dxdrm_lines}},
    {"dxdrm with IV",
     [&] { return detail::hls_signaling_dxdrm(kid, iv, playready_pssh()); },
     {"#EXT-X-KEY", "AES-128-CTR", dxdrm_keyref, iv, "", {},
      dxdrm_lines},
     true,
     {"#EXT-X-SESSION-KEY", "AES-128-CTR", dxdrm_keyref, none, "", {},
      dxdrm_lines}},
    {"sample_aes",
     [&] { return detail::hls_signaling_sample_aes("skd://key1", iv); },
     {"#EXT-X-KEY", "SAMPLE-AES", "skd://key1", iv, "", {}, {}},
     true,
     {"#EXT-X-SESSION-KEY", "SAMPLE-AES", "skd://key1", none, "", {}, {}}},
    {"sample_aes_streamingkeydelivery",
     [&] {
       // Unlike the row above it takes no IV, and it sets the key format that goes with this kind
       // of delivery.
       return detail::hls_signaling_sample_aes_streamingkeydelivery("skd://key1");
     },
     {"#EXT-X-KEY", "SAMPLE-AES", "skd://key1", none,
      "com.apple.streamingkeydelivery", {}, {}},
     true,
     {"#EXT-X-SESSION-KEY", "SAMPLE-AES", "skd://key1", none,
      "com.apple.streamingkeydelivery", {}, {}}},
    {"faxs with the default key URI: no session key, the metadata line stays",
     [&] {
       // The empty URI is replaced by default_faxs_key_uri, and then no session key is written.
       // The last argument, false, asks for metadata by URI and not inline.
       return detail::hls_signaling_faxs("", iv, adobe_pssh(), "movie", false);
     },
     {"#EXT-X-KEY", "AES-128", detail::default_faxs_key_uri, iv, "", {},
      {faxs_cm_uri}},
     true,
     {"#EXT-X-KEY", "", "", none, "", {}, {faxs_cm_uri}}},
    {"faxs inline with a key URI",
     [&] {
       // With a key URI of its own the master playlist does get a session key. The missing IV
       // stays missing here, where dxdrm would write zeros.
       return detail::hls_signaling_faxs("https://k/f", none, adobe_pssh(),
                                         "movie", true);
     },
     {"#EXT-X-KEY", "AES-128", "https://k/f", none, "", {}, {faxs_cm_inline}},
     true,
     {"#EXT-X-SESSION-KEY", "AES-128", "https://k/f", none, "", {},
      {faxs_cm_inline}}},
    {"faxs_sample_aes",
     [&] {
       // Differs from plain faxs in the method; the URI and metadata line are handled alike.
       return detail::hls_signaling_faxs_sample_aes("https://k/f", iv,
                                                    adobe_pssh(), "movie", true);
     },
     {"#EXT-X-KEY", "SAMPLE-AES", "https://k/f", iv, "", {}, {faxs_cm_inline}},
     true,
     {"#EXT-X-SESSION-KEY", "SAMPLE-AES", "https://k/f", none, "", {},
      {faxs_cm_inline}}},
    {"irdeto: the protect line stays in media playlists",
     [&] { return detail::hls_signaling_irdeto("https://k/i", iv); },
     {"#EXT-X-KEY", "AES-128", "https://k/i", iv, "", {},
      {"#X-IRDETO-PROTECT:VERSION=3,TYPE=SKE"}},
     true,
     {"#EXT-X-SESSION-KEY", "AES-128", "https://k/i", none, "", {}, {}}},
    {"irdeto_playready with a license store",
     [&] {
       // The license line goes with the key in media playlists and the header line goes to the
       // master. With a license store the header line says VERSION=3, and the IV is added at its
       // end. The next row has neither and gets VERSION=2, with a plain protect line in place of
       // the license.
       return detail::hls_signaling_irdeto_playready(
         kid, iv, playready_pssh({wrmheader_record(), license_store_record()}));
     },
     {"#X-IRDETO-KEY", "AES128CTR", "", iv, "", {{"KID", guid_kid_base64}},
      {irdeto_license}},
     true,
     // No session key: an empty record.
     {"#EXT-X-KEY", "", "", none, "", {},
      {std::string("#X-IRDETO-PROTECT-HEADER:VERSION=3,TYPE=PLAYREADY,HEADER=") +
       wrmheader_base64 + ",IV=0x0102030405060708090A0B0C0D0E0F10"}}},
    {"irdeto_playready without a license store or IV",
     [&] { return detail::hls_signaling_irdeto_playready(kid, none, playready_pssh()); },
     {"#X-IRDETO-KEY", "AES128CTR", "", none, "", {{"KID", guid_kid_base64}},
      {"#X-IRDETO-PROTECT:VERSION=3,TYPE=PLAYREADY"}},
     true,
     // No session key: an empty record.
     {"#EXT-X-KEY", "", "", none, "", {},
      {std::string("#X-IRDETO-PROTECT-HEADER:VERSION=2,TYPE=PLAYREADY,HEADER=") +
       wrmheader_base64}}},
    {"marlin with CID=abc",
     [&] { return detail::hls_signaling_marlin("https://k/m?x=1&CID=abc&y=2"); },
     {"#EXT-X-KEY", "AES-128", "https://k/m?x=1&y=2", none, "",
      {{"CID", "\"abc\""}}, {}},
     true,
     {"#EXT-X-SESSION-KEY", "AES-128", "https://k/m?x=1&y=2", none, "", {}, {}}},
    {"marlin without CID",
     [&] { return detail::hls_signaling_marlin("https://k/m?x=1"); },
     {"#EXT-X-KEY", "AES-128", "https://k/m?x=1", none, "", {}, {}},
     true,
     {"#EXT-X-SESSION-KEY", "AES-128", "https://k/m?x=1", none, "", {}, {}}},
    {"marlin with an empty CID",
     [&] { return detail::hls_signaling_marlin("https://k/m?CID="); },
     {"#EXT-X-KEY", "AES-128", "https://k/m", none, "", {}, {}},
     true,
     {"#EXT-X-SESSION-KEY", "AES-128", "https://k/m", none, "", {}, {}}},
    {"playready_envelope",
     [&] { return detail::hls_signaling_playready_envelope(); },
     {"#EXT-X-KEY", "AES-128-ENVELOPE", "", none, "", {}, {}},
     true,
     {"#EXT-X-SESSION-KEY", "AES-128-ENVELOPE", "", none, "", {}, {}}},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    hls_signaling_pair_t const pair = c.generate();
    expect_signaling(pair.media_, c.media);
    // Ends the test if an expected master record is missing, before the dereference below. The
    // explicit bool conversion makes the optional comparable with the flag.
    ASSERT_EQ(bool(pair.master_), c.has_master);
    if(c.has_master)
      expect_signaling(*pair.master_, c.master);
  }
}

// The scheme changes the method and nothing else: the URI and key format must stay the same over
// all four.
TEST(hls_signaling, default_signaling_of_playready_per_scheme)
{
  // The URI carries the text of the header record, not the whole header object. That text is
  // UTF-16, hence the charset in the prefix.
  std::string const uri =
    std::string("data:text/plain;charset=UTF-16;base64,") + wrmheader_base64;
  struct case_t
  {
    uint32_t scheme;
    char const* method;
  };
  case_t const cases[] = {{cenc, "SAMPLE-AES-CTR"},
                          {cens, "SAMPLE-AES-CTR"},
                          {cbc1, "SAMPLE-AES"},
                          {cbcs, "SAMPLE-AES"}};
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.method);
    hls_signaling_pair_t const pair =
      detail::create_default_hls_signaling(kid, playready_pssh(), c.scheme);
    // The {} after the URI is a missing IV. The last two are empty as well: PlayReady gets no
    // extra attributes and no extra lines.
    expect_signaling(pair.media_, {"#EXT-X-KEY", c.method, uri, {},
                                   "com.microsoft.playready", {}, {}});
    ASSERT_TRUE(pair.master_);
    expect_signaling(*pair.master_, {"#EXT-X-SESSION-KEY", c.method, uri, {},
                                     "com.microsoft.playready", {}, {}});
  }
}

// The pssh box in Widevine's data: URI, against boxes laid out by hand
// after ISO/IEC 23001-7 (by Python's struct module), and read back by the
// box reader.
TEST(hls_signaling, default_signaling_of_widevine_carries_a_pssh_box)
{
  struct case_t
  {
    char const* name;
    std::vector<uint128_t> kids;
    char const* box_hex;
  };
  // The key ids decide the box version. One id gives version 1 and 0x46 = 70 bytes: 8 for size and
  // type, 4 for version and flags, 16 for the system id, 4 for the count, 16 for the id, 4 for the
  // data size and 18 for the data. Without ids the box is version 0 and has no count field, so 70
  // - 20 = 50 bytes, or 0x32.
  case_t const cases[] = {
    {"version 1 with the key ids", {kid},
     "000000467073736801000000edef8ba979d64acea3c827dcd51d21ed00000001"
     "00112233445566778899aabbccddeeff00000012121000112233445566778899"
     "aabbccddeeff"},
    {"version 0 without key ids", {},
     "000000327073736800000000edef8ba979d64acea3c827dcd51d21ed00000012"
     "121000112233445566778899aabbccddeeff"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    trov::pssh_t const pssh(trov::cpix::widevine_system_id, c.kids, widevine_data);
    for(uint32_t scheme : {cenc, cbcs})
    {
      // The key id is passed beside the pssh, so KEYID below is the same in the row whose box
      // lists no key ids.
      hls_signaling_pair_t const pair =
        detail::create_default_hls_signaling(kid, pssh, scheme);
      trov::hls::ext_x_key_t const& key = pair.media_.key_;
      EXPECT_EQ(key.method_, scheme == cenc ? "SAMPLE-AES-CTR" : "SAMPLE-AES");
      EXPECT_EQ(key.keyformat_, "urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed");
      EXPECT_EQ(key.keyformatversions_, std::vector<uint32_t>{1});
      EXPECT_FALSE(key.iv_);
      EXPECT_EQ(key.attributes_,
                (trov::hls::string_pairs_t{
                  {"KEYID", "0x00112233445566778899AABBCCDDEEFF"}}));

      std::string const uri = key.uri_.to_string();
      std::string const prefix = "data:text/plain;base64,";
      // Must hold before the prefix is cut off, as substr throws when its start lies past the end
      // of the string.
      ASSERT_TRUE(trov_test::starts_with(uri, prefix)) << uri;
      std::vector<uint8_t> box;
      trov::base64_decode_to_vector(uri.substr(prefix.size()), box);
      EXPECT_EQ(trov_test::hex_of_bytes(box), c.box_hex);

      trov::box_reader const reader(box.data(), box.size());
      // Reading the first box back checks the writer against the box reader as well as against the
      // bytes laid out by hand.
      trov::pssh_t const read_back{trov::pssh_i(*reader.begin())};
      EXPECT_EQ(read_back.system_id_, trov::cpix::widevine_system_id);
      EXPECT_EQ(read_back.kids_, c.kids);
      EXPECT_EQ(read_back.data_, widevine_data);

      ASSERT_TRUE(pair.master_);
      EXPECT_EQ(pair.master_->key_.tag_, "#EXT-X-SESSION-KEY");
      EXPECT_EQ(pair.master_->key_.uri_.to_string(), uri);
      // KEYID names a single key and stays in the media record, while the master record repeats
      // the same URI.
      EXPECT_TRUE(pair.master_->key_.attributes_.empty());
    }
  }
}

// The message gives the system id as 32 hex digits and its name in brackets. An unknown id, here
// (1, 2), fails the same way with the brackets left empty.
TEST(hls_signaling, default_signaling_of_other_systems_fails)
{
  struct case_t
  {
    uint128_t system_id;
    char const* text;
  };
  case_t const cases[] = {
    {trov::cpix::fairplay_system_id,
     "Can't generate default HLS signaling data for DRM system "
     "94ce86fb07ff4f43adb893d2fa968ca2 (FairPlay)"},
    {trov::cpix::marlin_system_id,
     "Can't generate default HLS signaling data for DRM system "
     "5e629af538da4063897797ffbd9902d4 (Marlin)"},
    {uint128_t(1, 2),
     "Can't generate default HLS signaling data for DRM system "
     "00000000000000010000000000000002 ()"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.text);
    trov::pssh_t const pssh(c.system_id, {kid}, {1, 2, 3});
    expect_failure([&] { detail::create_default_hls_signaling(kid, pssh, cbcs); },
                   TROV_500, c.text);
  }
}

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------

TEST(hls_signaling, conax_needs_an_iv)
{
  // The manifest's fault, named as such: no key tag can be written.
  expect_failure([] { detail::hls_signaling_conax("https://k/c", {}); }, TROV_400,
                 "The conax DRM group gives no key_iv: its key tags must name the IV");
}

// Damaged header objects give TROV_415, and a pssh of another system gives TROV_500 even though
// its header object is well formed.
TEST(get_wrmheader, header_objects_it_refuses)
{
  // The right record type with the wrong content, which shows that the type number alone does not
  // make a record acceptable.
  trov::playready_record_t not_a_wrmheader;
  not_a_wrmheader.type_ = 1;
  char const xml[] = "<XML></XML>";
  not_a_wrmheader.value_ = trov::utf8_to_utf16le(xml, xml + sizeof xml - 1);

  // One byte is added after writing, so the length stored inside the object is one less than the
  // number of bytes present.
  std::vector<uint8_t> length_mismatch = header_object({wrmheader_record()});
  length_mismatch.push_back(0);

  struct case_t
  {
    char const* name;
    trov::pssh_t pssh;
    char const* text;
    // A broken header object is damaged input.
    trov_result code = TROV_415;
  };
  // Rows that leave out the last member take TROV_415 from its default. The short row has 5 bytes,
  // one less than the 4-byte length and 2-byte record count that open a header object.
  case_t const cases[] = {
    {"another system",
     trov::pssh_t(trov::cpix::widevine_system_id, {}, header_object({wrmheader_record()})),
     "pssh.system_id_ == mp4_system_id_playready", TROV_500},
    {"no records", playready_pssh({}), "PlayReady Header Object without records"},
    {"license store first",
     playready_pssh({license_store_record(), wrmheader_record()}),
     "PlayReady Header Object whose first record is not a WRMHEADER"},
    {"not a WRMHEADER", playready_pssh({not_a_wrmheader}),
     "PlayReady Header Object whose first record is not a WRMHEADER"},
    {"under 6 bytes",
     trov::pssh_t(trov::playready_system_id, {}, {6, 0, 0, 0, 0}),
     "Missing PlayReady Header Object", TROV_415},
    {"length field and bytes differ",
     trov::pssh_t(trov::playready_system_id, {}, length_mismatch),
     "Invalid PlayReady Header Object", TROV_415},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    expect_failure_containing([&] { detail::get_wrmheader(c.pssh); }, c.code,
                              c.text);
    // The generators built on it fail the same way.
    expect_failure_containing(
      [&] { detail::hls_signaling_playready(c.pssh, cbcs); }, c.code, c.text);
    expect_failure_containing(
      [&] { detail::hls_signaling_dxdrm(kid, {}, c.pssh); }, c.code, c.text);
  }
}

// The answer is the base64 of the first record's value. Later records, even a second rights
// management header, must not change it or cause a failure.
TEST(get_wrmheader, first_record_of_a_real_header_object)
{
  EXPECT_EQ(detail::get_wrmheader(
              playready_pssh({wrmheader_record(), license_store_record(),
                              wrmheader_record()})),
            wrmheader_base64);
}

TEST(hls_signaling, irdeto_lines_per_record)
{
  // The last license store is the one signalled; every rights management
  // header gets its own line.
  trov::playready_record_t second_store = license_store_record();
  // The single byte 0xff encodes to "/w==", unlike the "AQIDBA==" of the first store, so the line
  // shows which of the two was used.
  second_store.value_ = {0xff};
  trov::pssh_t const pssh = playready_pssh(
    {wrmheader_record(), license_store_record(), wrmheader_record(), second_store});
  EXPECT_EQ(detail::irdeto_license_tags(kid, pssh),
            std::vector<std::string>{std::string("#X-IRDETO-LICENSE:LICENSE=/w==,KID=") +
                                     guid_kid_base64});
  // VERSION is 3 although no IV is passed, so it follows the license store and not the IV. Without
  // an IV the line ends after the header.
  std::string const line =
    std::string("#X-IRDETO-PROTECT-HEADER:VERSION=3,TYPE=PLAYREADY,HEADER=") +
    wrmheader_base64;
  EXPECT_EQ(detail::irdeto_protect_header_tags(pssh, {}),
            (std::vector<std::string>{line, line}));
}

// The amet payload of an Adobe Access system data, whole and damaged.
TEST(hls_signaling, faxs_inline_metadata_from_amet_boxes)
{
  struct case_t
  {
    char const* name;
    char const* box_hex;
    // A text that starts with '#' is the whole expected line. Anything else is a part of the
    // failure message.
    char const* line_or_failure;
  };
  // After size and type come version and flags, the key id count, the ids, the data size and the
  // data. In the second row the size 0x16 is 22 bytes, so after 20 bytes of fields the data is 12
  // 34, or "EjQ=" in base64. Counts and sizes must be checked against the bytes left: a size of 3
  // with 2 bytes present fails, and so must a count of 0xffffffff, although 16 times that does not
  // fit in 32 bits. The last row claims 32 bytes but has 20.
  case_t const cases[] = {
    {"version 1, no key ids, empty data", "00000014616d65740100000000000000" "00000000",
     "#EXT-X-FAXS-CM:"},
    {"the box type is not compared", "00000016787878780000000000000000" "000000021234",
     "#EXT-X-FAXS-CM:EjQ="},
    {"payload under 8 bytes", "0000000f616d657400000000000000", "Invalid amet box"},
    // Without the metadata flag nothing follows the key ids: empty
    // metadata, as the writer leaves it.
    {"no metadata flag, nothing after the key ids", "00000010616d65740000000000000000",
     "#EXT-X-FAXS-CM:"},
    {"the metadata flag, no room for the data size", "00000010616d65740000000200000000",
     "Invalid amet box"},
    {"key ids past the payload", "00000014616d65740000000000000002" "00000000",
     "Invalid amet box"},
    {"a key-id count that would wrap", "00000014616d657400000000ffffffff" "00000000",
     "Invalid amet box"},
    {"data past the payload", "00000016616d65740000000000000000" "000000031234",
     "Invalid amet box"},
    {"version 2", "00000014616d65740200000000000000" "00000000",
     "Unsupported amet version"},
    {"box larger than the system data", "00000020616d65740000000000000000" "00000000",
     "Missing"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    trov::pssh_t const pssh(trov::cpix::adobe_access_system_id, {},
                            bytes_of_hex(c.box_hex));
    std::string const expected = c.line_or_failure;
    if(trov_test::starts_with(expected, "#"))
    {
      EXPECT_EQ(detail::faxs_content_metadata_tags(pssh, "movie", true),
                std::vector<std::string>{expected});
    }
    else
    {
      // Only the message is compared here, not the result code, so a failure with another code but
      // the same text would still pass.
      trov::exception const e = trov_test::thrown_by(
        [&] { detail::faxs_content_metadata_tags(pssh, "movie", true); });
      EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
    }
    // Without inline metadata the system data is not read at all.
    EXPECT_EQ(detail::faxs_content_metadata_tags(pssh, "movie", false),
              std::vector<std::string>{faxs_cm_uri});
  }
}

// ---------------------------------------------------------------------------
// Reading the signalling text of a content-protection document
// ---------------------------------------------------------------------------

TEST(parse_hls_signaling_data, key_line_other_line_and_empty_line)
{
  // The key line is split into attributes and the other line is kept whole. The final line feed
  // must not add an empty line to the extra ones.
  hls_signaling_data_t const data = detail::parse_hls_signaling_data(
    "#EXT-X-KEY:METHOD=NONE\n#EXT-X-FAXS-CM:AAAA\n");
  EXPECT_EQ(data.key_.tag_, "#EXT-X-KEY");
  EXPECT_EQ(data.key_.method_, "NONE");
  EXPECT_TRUE(data.key_.uri_.empty());
  EXPECT_FALSE(data.key_.iv_);
  EXPECT_EQ(data.extra_tags_, std::vector<std::string>{"#EXT-X-FAXS-CM:AAAA"});
  EXPECT_FALSE(data.empty());
}

// Lines are split at line feeds and empty ones are dropped. The tag is "#EXT-X-KEY" even when no
// key line was found, so the tag alone does not tell whether there was one; the method is empty
// then.
TEST(parse_hls_signaling_data, key_tags_lines_and_line_ends)
{
  struct case_t
  {
    char const* text;
    char const* tag;
    char const* method;
    char const* uri;
    std::vector<std::string> extra;
  };
  case_t const cases[] = {
    // Every key tag name is recognised with its colon.
    {"#X-IRDETO-KEY:METHOD=AES128CTR,KID=abc", "#X-IRDETO-KEY", "AES128CTR",
     "", {}},
    {"#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"k\"", "#EXT-X-SESSION-KEY",
     "AES-128", "k", {}},
    // The last key line wins; the other lines keep their order.
    {"#A\n#EXT-X-KEY:METHOD=AES-128,URI=\"a\"\n#B\n"
     "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"b\"",
     "#EXT-X-KEY", "SAMPLE-AES", "b", {"#A", "#B"}},
    // A tag name without its colon is not a key line.
    {"#EXT-X-KEY", "#EXT-X-KEY", "", "", {"#EXT-X-KEY"}},
    {"#EXT-X-KEYS:METHOD=AES-128", "#EXT-X-KEY", "", "",
     {"#EXT-X-KEYS:METHOD=AES-128"}},
    // A carriage return stays part of its line.
    {"#A\r\n\r\n", "#EXT-X-KEY", "", "", {"#A\r", "\r"}},
    // Nothing at all.
    {"", "#EXT-X-KEY", "", "", {}},
    {"\n\n\n", "#EXT-X-KEY", "", "", {}},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.text);
    hls_signaling_data_t const data = detail::parse_hls_signaling_data(c.text);
    EXPECT_EQ(data.key_.tag_, c.tag);
    EXPECT_EQ(data.key_.method_, c.method);
    EXPECT_EQ(data.key_.uri_.to_string(), c.uri);
    EXPECT_EQ(data.extra_tags_, c.extra);
  }
}

// The URI holds an equals sign of its own, so only the first one after a name may separate it from
// the value. Quotes are stripped, the IV loses its 0x prefix, and the versions text "1" becomes a
// list of numbers.
TEST(parse_hls_signaling_data, key_attributes)
{
  hls_signaling_data_t const data = detail::parse_hls_signaling_data(
    "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://key?id=1\","
    "IV=0x000102030405060708090A0B0C0D0E0F,"
    "KEYFORMAT=\"com.apple.streamingkeydelivery\",KEYFORMATVERSIONS=\"1\"");
  EXPECT_EQ(data.key_.method_, "SAMPLE-AES");
  EXPECT_EQ(data.key_.uri_.to_string(), "skd://key?id=1");
  // The IV is optional, so its presence is asserted before it is dereferenced.
  ASSERT_TRUE(data.key_.iv_);
  EXPECT_EQ(*data.key_.iv_,
            trov::uint128_t(0x0001020304050607ull, 0x08090a0b0c0d0e0full));
  EXPECT_EQ(data.key_.keyformat_, "com.apple.streamingkeydelivery");
  EXPECT_EQ(data.key_.keyformatversions_, std::vector<uint32_t>{1});
  EXPECT_TRUE(data.extra_tags_.empty());
}

// The first argument is moved past the tag name and its colon on a match, leaving the caller at
// the attribute list. Without a match the result is null and the pointer stays put, so the caller
// can still keep the whole line.
TEST(match_key_tag, consumes_the_prefix_only_on_a_match)
{
  std::string const line = "#EXT-X-SESSION-KEY:METHOD=NONE";
  char const* first = line.data();
  char const* tag = detail::match_key_tag(first, line.data() + line.size());
  ASSERT_NE(tag, nullptr);
  // Wrapped in a string to compare the characters; two bare pointers would be compared by address.
  EXPECT_EQ(std::string(tag), "#EXT-X-SESSION-KEY");
  EXPECT_EQ(std::string(first), "METHOD=NONE");

  // Starts with the name of a key tag, but a letter follows where the colon must be, so a plain
  // prefix test would wrongly accept it.
  std::string const other = "#EXT-X-KEYFORMAT:x";
  first = other.data();
  EXPECT_EQ(detail::match_key_tag(first, other.data() + other.size()), nullptr);
  // Here the comparison by address is intended: it proves that the pointer has not moved.
  EXPECT_EQ(first, other.data());
}

} // namespace
