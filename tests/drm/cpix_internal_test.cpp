// The rules under a content-protection document built from the server
// manifest: the PSSH record of each DRM type (supplied boxes against the
// ISO layout, PlayReady headers against an independent AES-128-ECB and
// xmllint, ViewRight license URLs, Adobe Access metadata), the HLS
// signalling dispatch per hls_playout, and which DRM systems take part in
// which delivery with which signalling markers. Manifests are read from
// SMIL text by the manifest reader.

#include "drm/cpix_internal.h"

#include "core/mp4_read.h"
#include "core/mp4_types.h"
#include "codec/amf0.h"
#include "drm/cpix_drm.h"
#include "drm/flashaccess_drm_header.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "manifest/ism.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/entry/mp4_writer_protection.h"
#include "mp4/playready_header.h"
#include "mp4/widevine_pssh_data.h"
#include "xml/mp4_xml_writer.h"
#include "drm/drm_manifest_text.h"
#include "support/test_util.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace trov;
using namespace trov_test;
using trov::cpix::content_key_t;
using trov::cpix::drm_system_t;
namespace detail = trov::cpix::detail;

// KID 10111213-1415-1617-1819-202122232425 and a CEK.
uint128_t const kid(0x1011121314151617ull, 0x1819202122232425ull);
// A second key ID, distinct from the one above. Tests put it in boxes that must not match, and
// pair it with the first where more than one key is needed.
uint128_t const other_kid(0xa0a1a2a3a4a5a6a7ull, 0xa8a9aaabacadaeafull);
uint128_t const cek(0x00112233445566ffull, 0x8899aabbccddeeffull);

content_key_t key_with_cek() { return content_key_t(kid, cek); }
// The same KID with an empty optional for the key. Tests use it to show which records can be made
// from the KID alone, and which error comes up when the content key is required.
content_key_t key_without_cek() { return content_key_t(kid, optional<uint128_t>()); }

// The 16 bytes in network order, most significant first, so the KID above becomes 10 11 12 up to
// 25. Boxes carry KIDs and system IDs this way, unlike the PlayReady header, which uses kid_guid
// below.
std::vector<uint8_t> be128(uint128_t const& value)
{
  std::vector<uint8_t> bytes(16);
  trov::write_uint128(bytes.data(), value);
  return bytes;
}

void append(std::vector<uint8_t>& out, std::vector<uint8_t> const& bytes)
{
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Most significant byte first, as box fields need it: the shifts run 24, 16, 8, 0 and the cast
// keeps the low byte of each, so 52 is written as 00 00 00 34.
void append_u32(std::vector<uint8_t>& out, uint32_t value)
{
  for(int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(value >> shift));
}

// A pssh box laid out as ISO/IEC 23001-7 writes it: size, type, version and
// flags, system ID, (version 1) KID count and KIDs, data size and data.
std::vector<uint8_t> pssh_box(uint8_t version, uint128_t const& system_id,
                              std::vector<uint128_t> const& kids,
                              std::vector<uint8_t> const& data)
{
  // The body is built first because the size in front of it is known only at the end. The type
  // sits at offset 4 of the finished box, the version at 8 and the KID count at 28; the broken
  // boxes below are made by patching those offsets.
  std::vector<uint8_t> body = {'p', 's', 's', 'h', version, 0, 0, 0};
  append(body, be128(system_id));
  // KIDs passed together with version 0 are not written at all, since that version has no place
  // for them.
  if(version == 1)
  {
    append_u32(body, static_cast<uint32_t>(kids.size()));
    for(uint128_t const& k : kids)
      append(body, be128(k));
  }
  append_u32(body, static_cast<uint32_t>(data.size()));
  append(body, data);
  std::vector<uint8_t> box;
  // The size counts its own four bytes. With version 1, one KID and no data the body is 8 + 16 + 4
  // + 16 + 4 = 48 bytes, so the size field says 52.
  append_u32(box, static_cast<uint32_t>(body.size() + 4));
  append(box, body);
  return box;
}

// Settings holding nothing but the given bytes. Other fields, such as the license server URL, keep
// their defaults, so a record made from these settings can be traced to the data or to the key.
trov::ism_drm_group_t settings_with_data(std::vector<uint8_t> data)
{
  trov::ism_drm_group_t settings;
  settings.drm_specific_data = std::move(data);
  return settings;
}

// Base64 by OpenSSL, independent of the code under test.
std::string openssl_base64(uint8_t const* data, int size)
{
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes after them. For 8 bytes that is 12 + 1. The returned length leaves the
  // NUL out, so it does not end up in the string.
  std::vector<unsigned char> out(4 * ((size + 2) / 3) + 1);
  int const n = EVP_EncodeBlock(out.data(), data, size);
  return std::string(reinterpret_cast<char const*>(out.data()), n);
}

// The first 8 bytes of AES-128-ECB(cek, block), by OpenSSL EVP.
std::vector<uint8_t> openssl_aes_ecb(uint128_t const& key,
                                     std::vector<uint8_t> const& block)
{
  std::vector<uint8_t> const k = be128(key);
  std::vector<uint8_t> out(32);
  int n = 0;
  int tail = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, k.data(), nullptr), 1);
  // Without this, OpenSSL would add a whole block of padding to a 16-byte input, and the caller,
  // which asserts 16 bytes of output, would fail. With padding off the input length must be a
  // multiple of 16, or the final call reports an error.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, block.data(),
                              static_cast<int>(block.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n, &tail), 1);
  EVP_CIPHER_CTX_free(ctx);
  // The buffer has room for 32 bytes, so it is cut to what the two calls produced. One 16-byte
  // block gives 16 bytes here, and the caller encodes the first 8 of them.
  out.resize(n + tail);
  return out;
}

// The KID above in the GUID byte order of the PlayReady header: the first
// three fields little-endian.
std::vector<uint8_t> const kid_guid = trov_test::bytes_of_hex(
  "13121110151417161819202122232425");

// Keeps the low byte of each pair and reports a test failure when the high byte is not zero,
// without stopping. A lone last byte is left out, so a caller that cares about the length has to
// check it separately.
std::string ascii_of_utf16le(std::vector<uint8_t> const& bytes)
{
  std::string text;
  for(std::size_t i = 0; i + 1 < bytes.size(); i += 2)
  {
    EXPECT_EQ(bytes[i + 1], 0) << "not ASCII at " << i;
    text += static_cast<char>(bytes[i]);
  }
  return text;
}

bool have_xmllint()
{
  return trov_test::have_program("xmllint");
}

// Every playout option at "true" but HLS at `hls`.
options_t all_true_but_hls(char const* hls)
{
  return {{"mpd_playout", "true"}, {"hls_playout", hls},
          {"iss_playout", "true"}, {"hds_playout", "true"}};
}

// ---------------------------------------------------------------------------
// PSSH records
// ---------------------------------------------------------------------------

TEST(cpix_internal, a_supplied_pssh_box_is_taken_when_it_names_the_key)
{
  // Arbitrary bytes with no meaning for any DRM system. They must come back unchanged, which shows
  // that the payload of a supplied box is passed on and not interpreted.
  std::vector<uint8_t> const system_data = {1, 2, 3, 4, 5};
  struct case_t
  {
    trov::drm_type_t type;
    uint8_t version;
    uint128_t system_id;
    std::vector<uint128_t> kids;
  };
  // A version 1 box has to list the key, at any position: the first row has it second. A version 0
  // box carries no KID list and is accepted for the key as it is. The last row uses a type that
  // generates nothing by itself and a box of a different system.
  case_t const cases[] = {
    {trov::drm_type_widevine, 1, trov::cpix::widevine_system_id, {other_kid, kid}},
    {trov::drm_type_widevine, 0, trov::cpix::widevine_system_id, {}},
    // Any type: a box wins over what the type would generate.
    {trov::drm_type_latens, 1, trov::cpix::latens_system_id, {kid}},
    {trov::drm_type_iss, 0, trov::playready_system_id, {}},
    {trov::drm_type_cenc, 1, trov::cpix::marlin_system_id, {kid}},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(trov::get_drm_type_name(c.type));
    // No CEK: a supplied box needs none, even for PlayReady.
    optional<pssh_t> const pssh = detail::create_drm_pssh(
      key_without_cek(), c.type,
      settings_with_data(pssh_box(c.version, c.system_id, c.kids, system_data)));
    // An assertion and not an expectation, because the lines after it dereference the optional.
    ASSERT_TRUE(pssh);
    // The system ID is the one in the box, not one derived from the DRM type: the cenc row must
    // yield Marlin.
    EXPECT_EQ(pssh->system_id_, c.system_id);
    EXPECT_EQ(pssh->kids_, c.kids);
    EXPECT_EQ(pssh->data_, system_data);
  }
}

TEST(cpix_internal, a_supplied_pssh_box_for_other_keys_or_broken_fails)
{
  // The box is well formed and of the right system, but lists only the other KID. A record that
  // does not cover the content key must be refused, even though the CEK is there and Widevine data
  // could have been generated.
  expect_failure(
    [] {
      detail::create_drm_pssh(
        key_with_cek(), trov::drm_type_widevine,
        settings_with_data(pssh_box(1, trov::cpix::widevine_system_id,
                                    {other_kid}, {})));
    },
    TROV_500,
    "Provided PSSH box for widevine has no KID that points to content key");

  // Boxes that start like a pssh box but break its layout.
  std::vector<uint8_t> longer = pssh_box(1, trov::cpix::widevine_system_id, {kid}, {9});
  // The size field now claims one byte more than the vector holds.
  trov::write_32(longer.data(), static_cast<uint32_t>(longer.size() + 1));
  std::vector<uint8_t> too_many_kids =
    pssh_box(1, trov::cpix::widevine_system_id, {kid}, {});
  // Offset 28 is the KID count: 4 bytes of size, 4 of type, 4 of version and flags, 16 of system
  // ID. The count says 2, but only 20 bytes follow it, one KID and the data size, where two KIDs
  // would take 32.
  trov::write_32(too_many_kids.data() + 28, 2);
  std::vector<uint8_t> version_2 = pssh_box(0, trov::cpix::widevine_system_id, {}, {});
  // Byte 8 is the version, right after size and type. Only versions 0 and 1 have a layout here, so
  // 2 must be refused and not read as either of them.
  version_2[8] = 2;
  struct case_t
  {
    char const* name;
    std::vector<uint8_t> data;
    trov_result code;
  };
  case_t const cases[] = {
    {"size past the data", longer, TROV_PREMATURE_END_OF_BOX},
    {"more KIDs than the box holds", too_many_kids, TROV_415},
    {"version 2", version_2, TROV_415},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Only the result code is given here, so the wording of these messages may change without
    // breaking the test.
    failure_text(
      [&] {
        detail::create_drm_pssh(key_with_cek(), trov::drm_type_widevine,
                                settings_with_data(c.data));
      },
      c.code);
  }
}

TEST(cpix_internal, generated_records_per_drm_type)
{
  // Two bytes are too short for a box header, so these data cannot be taken as a supplied box and
  // each type falls back to its own rule.
  std::vector<uint8_t> const data = {0xca, 0xfe};
  trov::ism_drm_group_t const with_data = settings_with_data(data);
  trov::ism_drm_group_t const without_data;

  // The types that generate nothing, with and without data that is no box.
  for(trov::drm_type_t type :
      {trov::drm_type_cenc, trov::drm_type_conax, trov::drm_type_hls,
       trov::drm_type_irdeto, trov::drm_type_marlin, trov::drm_type_vodrm})
  {
    SCOPED_TRACE(trov::get_drm_type_name(type));
    EXPECT_FALSE(detail::create_drm_pssh(key_with_cek(), type, with_data));
    EXPECT_FALSE(detail::create_drm_pssh(key_with_cek(), type, without_data));
  }
  // HDS without data has nothing to build an Adobe Access record from.
  EXPECT_FALSE(
    detail::create_drm_pssh(key_with_cek(), trov::drm_type_hds, without_data));

  // The record names the key in its KID list and has no data. The bytes in the settings are not
  // box data and are dropped, not copied into the record.
  optional<pssh_t> const clearkey = detail::create_drm_pssh(
    key_with_cek(), trov::drm_type_clearkey, with_data);
  ASSERT_TRUE(clearkey);
  EXPECT_EQ(clearkey->system_id_, trov::cpix::clearkey_system_id);
  EXPECT_EQ(clearkey->kids_, std::vector<uint128_t>{kid});
  EXPECT_TRUE(clearkey->data_.empty());

  // Here the same bytes are passed through as the system data, and the KID list stays empty.
  optional<pssh_t> const irdeto = detail::create_drm_pssh(
    key_with_cek(), trov::drm_type_irdeto_cenc, with_data);
  ASSERT_TRUE(irdeto);
  EXPECT_EQ(irdeto->system_id_, trov::cpix::irdeto_system_id);
  EXPECT_TRUE(irdeto->kids_.empty());
  EXPECT_EQ(irdeto->data_, data);

  // Widevine: the given data, else the Widevine header of the key.
  optional<pssh_t> const given = detail::create_drm_pssh(
    key_with_cek(), trov::drm_type_widevine, with_data);
  ASSERT_TRUE(given);
  EXPECT_EQ(given->system_id_, trov::cpix::widevine_system_id);
  EXPECT_TRUE(given->kids_.empty());
  EXPECT_EQ(given->data_, data);
  // The generated Widevine data depend on the KID alone, so a key without a CEK is enough.
  optional<pssh_t> const generated = detail::create_drm_pssh(
    key_without_cek(), trov::drm_type_widevine, without_data);
  ASSERT_TRUE(generated);
  EXPECT_TRUE(generated->kids_.empty());
  EXPECT_EQ(generated->data_, trov::create_widevine_pssh_data({kid}));

  // Latens has no generator and no raw form: data that are not a box fail with the same message as
  // no data at all.
  for(auto const& settings : {with_data, without_data})
  {
    expect_failure(
      [&] {
        detail::create_drm_pssh(key_with_cek(), trov::drm_type_latens, settings);
      },
      TROV_500, "No PSSH box found in DRM-specific data for latens");
  }
}

TEST(cpix_internal, playready_data_given_are_used_unchecked_and_need_no_cek)
{
  // Four bytes that are neither a box nor a complete header object. They must reach the record
  // untouched, since given data replace the generated header.
  std::vector<uint8_t> const data = {'<', 'W', 'R', 'M'};
  for(trov::drm_type_t type : {trov::drm_type_iss, trov::drm_type_dxdrm,
                               trov::drm_type_irdeto_playready})
  {
    std::string const name = trov::get_drm_type_name(type);
    SCOPED_TRACE(name);
    optional<pssh_t> const pssh =
      detail::create_drm_pssh(key_without_cek(), type, settings_with_data(data));
    ASSERT_TRUE(pssh);
    EXPECT_EQ(pssh->system_id_, trov::playready_system_id);
    EXPECT_TRUE(pssh->kids_.empty());
    EXPECT_EQ(pssh->data_, data);

    // With no data the header has to be generated, and its checksum is computed from the CEK. A
    // key that has none therefore fails, and the message names both the DRM type and the KID.
    expect_failure(
      [&] {
        detail::create_drm_pssh(key_without_cek(), type, trov::ism_drm_group_t());
      },
      TROV_400, "No content encryption key specified for DRM type " + name + " and KID " +
                  trov::uint128_to_uuid(key_without_cek().kid_));
  }
}

TEST(cpix_internal, generated_playready_header_object)
{
  // The checksum of the published header format: AES-128-ECB of the GUID
  // order KID under the CEK, first 8 bytes, base64.
  std::vector<uint8_t> const encrypted = openssl_aes_ecb(cek, kid_guid);
  ASSERT_EQ(encrypted.size(), 16u);
  std::string const checksum = openssl_base64(encrypted.data(), 8);
  EXPECT_EQ(detail::playready_checksum(key_with_cek(), cek), checksum);
  // Eight bytes are three base64 groups, the last one padded, so 12 characters.
  EXPECT_EQ(checksum.size(), 12u);

  // The header carries the KID as base64 of the same GUID byte order that went into the checksum.
  // The big-endian order of the pssh box would give another string.
  std::string const kid_text = openssl_base64(kid_guid.data(), 16);
  // The expected text is compared character by character, so the order of elements and attributes
  // and the absence of white space are part of what is fixed here. It stops where the optional
  // license URL would follow.
  std::string const start =
    "<WRMHEADER xmlns=\"http://schemas.microsoft.com/DRM/2007/03/"
    "PlayReadyHeader\" version=\"4.0.0.0\"><DATA><PROTECTINFO><KEYLEN>16"
    "</KEYLEN><ALGID>AESCTR</ALGID></PROTECTINFO><KID>" +
    kid_text + "</KID><CHECKSUM>" + checksum + "</CHECKSUM>";
  struct case_t
  {
    std::string license_server_url;
    std::string expected;
  };
  // An empty URL leaves the LA_URL element out altogether instead of writing an empty one. The
  // second URL holds the characters that XML reserves, which must appear escaped.
  case_t const cases[] = {
    {"", start + "</DATA></WRMHEADER>"},
    {"https://pr.example/rightsmanager.asmx?a=1&b=<2>",
     start +
       "<LA_URL>https://pr.example/rightsmanager.asmx?a=1&amp;b=&lt;2&gt;"
       "</LA_URL></DATA></WRMHEADER>"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.license_server_url);
    trov::ism_drm_group_t settings;
    settings.license_server_url = c.license_server_url;
    // The three types share one header. Neither the type nor its name may leave a trace in the
    // data.
    for(trov::drm_type_t type : {trov::drm_type_iss, trov::drm_type_dxdrm,
                                 trov::drm_type_irdeto_playready})
    {
      optional<pssh_t> const pssh =
        detail::create_drm_pssh(key_with_cek(), type, settings);
      ASSERT_TRUE(pssh);
      EXPECT_EQ(pssh->system_id_, trov::playready_system_id);
      EXPECT_TRUE(pssh->kids_.empty());

      std::vector<uint8_t> const& object = pssh->data_;
      // Framing of the published object: 32-bit length, 16-bit count, then
      // per record a 16-bit type and length, all little-endian.
      ASSERT_EQ(object.size(), 10 + 2 * c.expected.size());
      // The length field is put together byte by byte, so the check holds on any host byte order.
      // It counts the whole object, including its own four bytes.
      EXPECT_EQ(object[0] | object[1] << 8 | object[2] << 16 | object[3] << 24,
                static_cast<int>(object.size()));
      // Reading the object back confirms the count and the record framing: one record of type 1,
      // whose value is the header text as UTF-16LE.
      trov::playready_header_object_t read;
      trov::playready_header_object_read(read, object.data(),
                                         object.data() + object.size());
      ASSERT_EQ(read.records_.size(), 1u);
      EXPECT_EQ(read.records_[0].type_, 1);
      EXPECT_EQ(ascii_of_utf16le(read.records_[0].value_), c.expected);
    }
  }

  // The header is well-formed XML for an outside parser.
  if(!have_xmllint())
  {
    trov_test::note_missing_peer("xmllint is not installed");
    return;
  }
  // Called directly, this returns the bare header text without the object framing, so the result
  // can be turned into a file as it is.
  std::vector<uint8_t> const header = detail::create_wrmheader(
    key_with_cek(), checksum, "https://pr.example/l?a=1&b=2");
  // As plain ASCII the file is also valid UTF-8, the encoding an XML parser assumes when there is
  // neither a declaration nor a byte order mark.
  std::string const xml = ascii_of_utf16le(header);
  std::string const path = ::testing::TempDir() + "wrmheader.xml";
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(xml.data(), 1, xml.size(), out);
  std::fclose(out);
  // The header declares a default namespace, so a plain LA_URL step in XPath would match nothing;
  // local-name() ignores the namespace.
  std::string const la_url = trov_test::run_command(
    "xmllint --xpath \"string(//*[local-name()='LA_URL'])\" '" + path + "'");
  // The parser has turned the escaped ampersand back into a plain one. The line feed comes from
  // xmllint, not from the header.
  EXPECT_EQ(la_url, "https://pr.example/l?a=1&b=2\n");
  std::remove(path.c_str());
}

TEST(cpix_internal, viewright_license_url_moves_p_to_the_end)
{
  struct case_t
  {
    std::string url;
    std::string text;
  };
  // The value of p is taken out of the query and appended as "&p=" at the end. Without a p the
  // value is empty, and without a query the "&p=" is still appended, with no question mark. When p
  // occurs twice only the first is moved, so p=a&p=b becomes p=b&p=a.
  case_t const cases[] = {
    {"http://vr.example/lic?p=1&q=2", "http://vr.example/lic?q=2&p=1"},
    {"http://vr.example/lic?q=2", "http://vr.example/lic?q=2&p="},
    {"http://vr.example/lic", "http://vr.example/lic&p="},
    {"http://vr.example/lic?p=a&p=b", "http://vr.example/lic?p=b&p=a"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.url);
    trov::ism_drm_group_t settings;
    settings.license_server_url = c.url;
    optional<pssh_t> const pssh = detail::create_drm_pssh(
      key_without_cek(), trov::drm_type_verimatrix_hls, settings);
    ASSERT_TRUE(pssh);
    EXPECT_EQ(pssh->system_id_, trov::cpix::viewright_system_id);
    EXPECT_TRUE(pssh->kids_.empty());
    // The data are a 32-bit length followed by the URL text without a terminator. The third URL
    // gives 24 characters, so 28 bytes that start with 00 00 00 18.
    ASSERT_EQ(pssh->data_.size(), 4 + c.text.size());
    EXPECT_EQ(trov::read_32(pssh->data_.data()), c.text.size());
    EXPECT_EQ(std::string(pssh->data_.begin() + 4, pssh->data_.end()), c.text);
  }
}

// The AMF0 "|AdditionalHeader" of an HDS manifest around a Metadata
// property of `metadata_value` (an AMF0 value).
std::vector<uint8_t> additional_header(std::string const& property,
                                       std::vector<uint8_t> const& metadata_value)
{
  // An AMF0 string: marker 02, then a 16-bit length of 0x11, which is 17, the number of characters
  // in the name below.
  std::vector<uint8_t> bytes = {0x02, 0x00, 0x11};
  std::string const name = "|AdditionalHeader";
  bytes.insert(bytes.end(), name.begin(), name.end());
  // An object: "Encryption" -> object { "Version": 2, property: value }.
  auto add_name = [&](std::string const& text) {
    bytes.push_back(0);
    bytes.push_back(static_cast<uint8_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
  };
  // Marker 03 opens an object. The next one opens the inner object, the value of "Encryption".
  bytes.push_back(0x03);
  add_name("Encryption");
  bytes.push_back(0x03);
  add_name("Version");
  // A number is marker 00 and a big-endian IEEE double; 40 followed by seven zero bytes is 2.0.
  std::vector<uint8_t> const two = {0x00, 0x40, 0, 0, 0, 0, 0, 0, 0};
  append(bytes, two);
  add_name(property);
  append(bytes, metadata_value);
  // An object ends with an empty name and marker 09, three bytes. The first round closes the inner
  // object, the second the outer one. A test below cuts off exactly these six bytes.
  for(int end = 0; end != 2; ++end)
    append(bytes, {0x00, 0x00, 0x09});
  return bytes;
}

std::vector<uint8_t> amf0_string(std::string const& text)
{
  // The upper length byte is fixed at zero, so the text must stay under 256 characters.
  std::vector<uint8_t> bytes = {0x02, 0x00, static_cast<uint8_t>(text.size())};
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

TEST(cpix_internal, adobe_access_records_from_hds_settings)
{
  // Metadata "meta\x01" as base64 in the additional header.
  std::vector<uint8_t> const metadata = {'m', 'e', 't', 'a', 0x01};
  optional<pssh_t> const from_header = detail::create_drm_pssh(
    key_without_cek(), trov::drm_type_hds,
    settings_with_data(additional_header("Metadata", amf0_string("bWV0YQE="))));
  ASSERT_TRUE(from_header);
  // The expected record comes from the same builder that the HDS path may rest on, so the checks
  // of the raw bytes further down look at the amet box without it.
  pssh_t const expected = trov::create_adobe_access_pssh({kid}, metadata);
  EXPECT_EQ(from_header->system_id_, trov::cpix::adobe_access_system_id);
  EXPECT_EQ(from_header->kids_, expected.kids_);
  EXPECT_EQ(from_header->data_, expected.data_);
  // The amet box carries the KID and ends with the metadata.
  std::vector<uint8_t> const& amet = from_header->data_;
  ASSERT_GE(amet.size(), 8u);
  EXPECT_EQ(trov::read_32(amet.data()), amet.size());
  EXPECT_EQ(trov::read_32(amet.data() + 4), trov::make_fourcc("amet"));
  // Searched in big-endian order. The position of the KID in the box is not fixed by this test.
  std::vector<uint8_t> const kid_bytes = be128(kid);
  EXPECT_NE(std::search(amet.begin(), amet.end(), kid_bytes.begin(), kid_bytes.end()),
            amet.end());
  // Comparing backwards from both ends tests for a suffix: all five metadata bytes must match the
  // last five of the box. The size check above makes sure there are that many to compare.
  EXPECT_TRUE(std::equal(metadata.rbegin(), metadata.rend(), amet.rbegin()));

  // A whole amet box is taken as it is.
  std::vector<uint8_t> const box = {0, 0, 0, 12, 'a', 'm', 'e', 't', 0, 0, 0, 0};
  optional<pssh_t> const from_box = detail::create_drm_pssh(
    key_without_cek(), trov::drm_type_hds, settings_with_data(box));
  ASSERT_TRUE(from_box);
  EXPECT_EQ(from_box->system_id_, trov::cpix::adobe_access_system_id);
  // Since the box is not taken apart, the key is not added to the record either, in contrast to
  // the record built from an additional header.
  EXPECT_TRUE(from_box->kids_.empty());
  EXPECT_EQ(from_box->data_, box);
}

TEST(cpix_internal, adobe_access_records_survive_the_hds_header_writer)
{
  // The additional header that HDS manifests carry, as the HDS output
  // writes it, gives back the record it was written from: metadata as a
  // string, and as a long string (base64 past 65535 characters).
  for(std::size_t size : {std::size_t(5), std::size_t(49152)})
  {
    SCOPED_TRACE(size);
    std::vector<uint8_t> metadata(size);
    // A sequence that takes on every byte value before it repeats, so a lost, swapped or shifted
    // byte would show in the comparison.
    for(std::size_t i = 0; i != size; ++i)
      metadata[i] = static_cast<uint8_t>(i * 7 + 3);
    pssh_t const original = trov::create_adobe_access_pssh({kid}, metadata);
    trov::unique_buckets_ptr buckets = trov::buckets_create();
    {
      // The inner scope destroys the writer before the buckets are flattened, so the output is
      // complete when it is read.
      trov::bucket_writer writer(buckets.get(), 0);
      trov::create_flashaccess_drm_header(writer, original);
    }
    // The parser is called directly with the bytes just written. The KID is passed in again, and
    // the comparison below requires the rebuilt record to equal the original.
    pssh_t const read = detail::create_faxs_pssh_data(
      trov::buckets_flatten_to_vector(buckets.get()), {kid});
    EXPECT_EQ(read.system_id_, original.system_id_);
    EXPECT_EQ(read.kids_, original.kids_);
    EXPECT_EQ(read.data_, original.data_);
  }
}

TEST(cpix_internal, adobe_access_settings_that_fail)
{
  // Returns a closure with its own copy of the data, so the vectors built in the calls below need
  // not outlive the expression. Nothing is parsed until the checking helper runs it.
  auto const hds = [](std::vector<uint8_t> const& data) {
    return [data] {
      detail::create_drm_pssh(key_without_cek(), trov::drm_type_hds,
                              settings_with_data(data));
    };
  };
  expect_failure(hds(additional_header("Metadatum", amf0_string("bWV0YQE="))),
                 TROV_404, "Metadata not found in drm specific config");
  // A string whose length runs past the data.
  std::vector<uint8_t> cut = additional_header("Metadata", amf0_string("bWV0YQE="));
  // A string marker with a length of 0x0100, so 256 characters, of which one is there.
  std::vector<uint8_t> const cut_value = {0x02, 0x01, 0x00, 'b'};
  // With an empty value the bytes break off after the name "Metadata" once the object ends are
  // removed. The appended bytes then stand where its value is expected.
  cut = additional_header("Metadata", {});
  cut.resize(cut.size() - 6); // drop the two object ends
  append(cut, cut_value);
  expect_failure(hds(cut), TROV_415, "Invalid AMF0 value");

  // Five bytes are neither an additional header nor long enough for a box header. The next call
  // passes the size check with exactly 8 bytes and fails on the box type instead.
  trov_test::expect_check(hds({1, 2, 3, 4, 5}), TROV_500, "size >= 8",
                           "trov::cpix::detail::create_faxs_pssh_data");
  trov_test::expect_check(hds({0, 0, 0, 8, 'f', 'r', 'e', 'e'}), TROV_500,
                           "read_32(data + 4) == FOURCC_pssh",
                           "trov::cpix::detail::create_faxs_pssh_data");
  // Called directly, because create_drm_pssh takes a single key and returns no record for HDS
  // without data, as tested above. The one data byte would be too short as well, so this also
  // fixes that the number of keys is checked first.
  trov_test::expect_check([] { detail::create_faxs_pssh_data({1}, {kid, other_kid}); },
                           TROV_500, "kids.size() == 1", "FAXS requires single key");
  trov_test::expect_check([] { detail::create_faxs_pssh_data({}, {kid}); }, TROV_500,
                           "!drm_specific_data.empty()", "FAXS requires pssh data");
}

TEST(cpix_internal, amf0_values_are_walked_whole_and_bounds_checked)
{
  struct case_t
  {
    char const* name;
    std::vector<uint8_t> bytes;
    std::size_t used; // 0: fails
    std::string text;
  };
  // Each length is that of the value, not of the input: the string ends after 5 bytes and leaves
  // the ff unread. The object takes 1 + 3 + 1 + 3 bytes for marker, name, null and end; the array
  // takes 1 + 4 + 1 + 2 for marker, count, null and boolean. Values that are no string give an
  // empty text.
  case_t const cases[] = {
    {"string", {0x02, 0x00, 0x02, 'h', 'i', 0xff}, 5, "hi"},
    {"long string", {0x0c, 0, 0, 0, 1, 'x'}, 6, "x"},
    {"number", {0x00, 1, 2, 3, 4, 5, 6, 7, 8}, 9, ""},
    {"object", {0x03, 0, 1, 'a', 0x05, 0, 0, 0x09}, 8, ""},
    {"strict array", {0x0a, 0, 0, 0, 2, 0x05, 0x01, 1}, 8, ""},
    {"cut number", {0x00, 1, 2}, 0, ""},
    {"cut string", {0x02, 0x00, 0x05, 'a'}, 0, ""},
    {"unended object", {0x03, 0, 1, 'a', 0x05}, 0, ""},
    {"array count past the data", {0x0a, 0xff, 0xff, 0xff, 0xff, 0x05}, 0, ""},
    {"reserved marker", {0x04}, 0, ""},
    {"empty", {}, 0, ""},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The reader takes this pointer by reference and moves it past the value, so it needs a fresh
    // start for each case.
    uint8_t const* first = c.bytes.data();
    uint8_t const* const last = first + c.bytes.size();
    if(c.used == 0)
    {
      expect_failure([&] { trov::amf0_read_value(first, last); }, TROV_415,
                     "Invalid AMF0 value");
      // After a failure the pointer must still be at the start, so a caller never sees a position
      // in the middle of a value.
      EXPECT_EQ(first, c.bytes.data());
      continue;
    }
    trov::amf0_ptr_t const value = trov::amf0_read_value(first, last);
    EXPECT_EQ(first - c.bytes.data(), static_cast<long>(c.used));
    EXPECT_EQ(trov::amf0_get_string(value.get()), c.text);
  }

  // Nesting is bounded.
  std::vector<uint8_t> deep;
  // Each round opens an object whose property "a" is the next object, so 4000 bytes describe 1000
  // levels. That must end in the ordinary error and not in unbounded recursion.
  for(int i = 0; i != 1000; ++i)
    append(deep, {0x03, 0, 1, 'a'});
  uint8_t const* first = deep.data();
  expect_failure([&] { trov::amf0_read_value(first, deep.data() + deep.size()); },
                 TROV_415, "Invalid AMF0 value");
}

// ---------------------------------------------------------------------------
// HLS signalling dispatch
// ---------------------------------------------------------------------------

TEST(cpix_internal, default_hls_playout_marks_playready_and_widevine)
{
  trov::ism_t const ism = manifest("", {{"hls_playout", "true"}});
  for(uint128_t const& system_id :
      {trov::playready_system_id, trov::cpix::widevine_system_id})
  {
    SCOPED_TRACE(trov::uint128_to_uuid(system_id));
    // Format none stands for all deliveries together, so HLS signalling is made for it just as for
    // HLS alone.
    for(playout_format_t format : {playout_format_none, playout_format_hls})
    {
      // No PSSH is passed: the pair made here is only a marker, and making it must not depend on
      // one.
      optional<detail::hls_signaling_pair_t> const pair = detail::create_hls_signaling(
        ism, format, key_with_cek(), system_id, optional<pssh_t>());
      ASSERT_TRUE(pair);
      // The media part counts as empty although its key line already has a tag and a version; the
      // IV stays unset.
      EXPECT_TRUE(pair->media_.empty());
      EXPECT_EQ(pair->media_.key_.tag_, "#EXT-X-KEY");
      EXPECT_EQ(pair->media_.key_.keyformatversions_, std::vector<uint32_t>{1});
      EXPECT_FALSE(pair->media_.key_.iv_);
      // The master part has to be present and empty. Present says that the system is signalled
      // there, so an absent value would mean something else.
      ASSERT_TRUE(pair->master_);
      EXPECT_TRUE(pair->master_->empty());
    }
    for(playout_format_t format :
        {playout_format_mpd, playout_format_iss, playout_format_hds})
    {
      EXPECT_FALSE(detail::create_hls_signaling(ism, format, key_with_cek(), system_id,
                                                optional<pssh_t>()));
    }
  }
}

TEST(cpix_internal, hls_playout_without_signalling_for_a_system)
{
  // Settings for several DRM types are supplied, so that an absent result comes from the playout
  // row and not from missing settings.
  std::string const groups = group("hls", meta("license_server_url", "skd://k")) +
                             group("iss") + group("widevine") + group("hds") +
                             group("marlin", meta("license_server_url", "m"));
  struct case_t
  {
    char const* playout;
    uint128_t system_id;
  };
  // The pairs cover two reasons for no signalling: playouts that signal no system, here even with
  // ViewRight under verimatrix_hls, and playouts whose row is for another system, such as Marlin
  // under aes.
  case_t const cases[] = {
    {"clear", trov::playready_system_id},
    {"clear", trov::cpix::fairplay_system_id},
    {"false", trov::cpix::widevine_system_id},
    {"false", trov::cpix::fairplay_system_id},
    {"verimatrix_hls", trov::cpix::viewright_system_id},
    {"verimatrix_hls", trov::cpix::aes_128_system_id},
    {"aes", trov::cpix::marlin_system_id},
    {"aes", trov::playready_system_id},
    // A row without builder signals nothing.
    {"faxs_sample_aes", trov::playready_system_id},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(std::string(c.playout) + " " + trov::uint128_to_uuid(c.system_id));
    trov::ism_t const ism = manifest(groups, {{"hls_playout", c.playout}});
    EXPECT_FALSE(detail::create_hls_signaling(ism, playout_format_hls, key_with_cek(),
                                              c.system_id, optional<pssh_t>()));
  }
}

TEST(cpix_internal, hls_builders_get_the_settings_of_their_row)
{
  // Without the settings a builder needs, the error names the row's DRM
  // type: under faxs_sample_aes Adobe Access uses the "hls" row, although
  // the "hds" settings exist.
  struct case_t
  {
    char const* playout;
    std::string groups;
    uint128_t system_id;
    char const* type;
  };
  // Several rows supply settings of a neighbouring type on purpose, such as irdeto for aes. They
  // must not be used as a substitute for the missing ones.
  case_t const cases[] = {
    {"true", "", trov::cpix::fairplay_system_id, "hls"},
    {"sample_aes", group("iss"), trov::cpix::fairplay_system_id, "hls"},
    {"sample_aes_streamingkeydelivery", "", trov::cpix::fairplay_system_id, "hls"},
    {"aes", group("irdeto"), trov::cpix::aes_128_system_id, "hls"},
    {"faxs", group("hls"), trov::cpix::adobe_access_system_id, "hds"},
    {"faxs_sample_aes", group("hds"), trov::cpix::adobe_access_system_id, "hls"},
    {"marlin", "", trov::cpix::marlin_system_id, "marlin"},
    {"irdeto", group("hls"), trov::cpix::aes_128_system_id, "irdeto"},
    {"conax", "", trov::cpix::aes_128_system_id, "conax"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.playout);
    trov::ism_t const ism = manifest(c.groups, {{"hls_playout", c.playout}});
    expect_failure(
      [&] {
        detail::create_hls_signaling(ism, playout_format_hls, key_with_cek(),
                                     c.system_id, optional<pssh_t>());
      },
      TROV_500, std::string("No DRM specifics found for DRM type ") + c.type);
  }

  // The builders that read the PSSH need one of their system.
  for(char const* playout : {"dxdrm", "irdeto_playready"})
  {
    SCOPED_TRACE(playout);
    trov::ism_t const ism = manifest("", {{"hls_playout", playout}});
    // Only the start of the message is compared, because what follows it is not fixed here.
    trov_test::expect_failure_containing(
      [&] {
        detail::create_hls_signaling(ism, playout_format_none, key_with_cek(),
                                     trov::playready_system_id, optional<pssh_t>());
      },
      TROV_400, "No PSSH available for");
  }
}

TEST(cpix_internal, irdeto_playready_rows_use_their_own_settings_when_given)
{
  options_t const playout = {{"hls_playout", "irdeto_playready"}};
  trov::ism_t const with_own = manifest(group("irdeto_playready"), playout);
  // This reference is used again after the second call below, so the rows of one manifest must
  // stay intact when those of another are fetched.
  detail::drm_mappings_t const& own = detail::hls_drm_mappings(with_own);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].drm_type_, trov::drm_type_irdeto_playready);
  EXPECT_EQ(own[0].system_id_, trov::playready_system_id);
  trov::ism_t const with_iss = manifest(group("iss"), playout);
  // With settings for iss alone the row takes over that type, so that the lookup of settings finds
  // them. The system and the builder remain the same.
  detail::drm_mappings_t const& borrowed = detail::hls_drm_mappings(with_iss);
  ASSERT_EQ(borrowed.size(), 1u);
  EXPECT_EQ(borrowed[0].drm_type_, trov::drm_type_iss);
  EXPECT_EQ(borrowed[0].create_signaling_, own[0].create_signaling_);
}

// ---------------------------------------------------------------------------
// DRM systems per playout format
// ---------------------------------------------------------------------------

TEST(cpix_internal, mpd_playout_other_than_true_serves_nothing)
{
  // Only "true" turns MPEG-DASH on. The names of DRM systems are in the list because they do not
  // select a single system here, even with matching settings in the manifest.
  for(char const* playout : {"clear", "false", "widevine", "playready", "aes"})
  {
    SCOPED_TRACE(playout);
    trov::ism_t const ism =
      manifest(group("iss") + group("widevine"), {{"mpd_playout", playout}});
    EXPECT_TRUE(detail::mpd_drm_mappings(ism).empty());
    for(trov::drm_type_t type : {trov::drm_type_iss, trov::drm_type_widevine,
                                 trov::drm_type_clearkey})
    {
      EXPECT_FALSE(detail::drm_type_in_playout(ism, playout_format_mpd, type));
      EXPECT_TRUE(
        detail::system_ids_for_drm_type(ism, playout_format_mpd, type).empty());
    }
    EXPECT_FALSE(detail::system_id_in_playout(ism, playout_format_mpd,
                                              trov::cpix::widevine_system_id));
    // A record is still returned for a system that takes no part. What tells the two apart is the
    // missing content protection marker.
    drm_system_t const system =
      detail::create_drm_system(ism, playout_format_mpd, key_with_cek(),
                                trov::cpix::widevine_system_id, optional<pssh_t>());
    EXPECT_FALSE(system.content_protection_data_);
  }
}

TEST(cpix_internal, drm_types_and_systems_per_playout_format)
{
  using ids_t = std::vector<uint128_t>;
  ids_t const adobe = {trov::cpix::adobe_access_system_id};
  ids_t const playready = {trov::playready_system_id};
  ids_t const none;
  struct case_t
  {
    char const* head;
    trov::drm_type_t type;
    // Indexed by the value of the format: 0 is none, 1 is mpd, 2 is hls, 3 is iss and 4 is hds.
    // Format 0 gathers the systems of the other four, without repeating any.
    ids_t by_format[5]; // formats 0 to 4
  };
  // The hls and hds types change with the HLS playout. Under faxs_sample_aes the hls type stands
  // for Adobe Access instead of FairPlay, and under faxs the hds type appears in the HLS column
  // too.
  case_t const cases[] = {
    // ClearKey serves MPEG-DASH only.
    {"", trov::drm_type_clearkey,
     {{trov::cpix::clearkey_system_id}, {trov::cpix::clearkey_system_id}, none, none, none}},
    {"faxs", trov::drm_type_hds, {adobe, adobe, adobe, none, adobe}},
    // The row without builder still counts.
    {"faxs_sample_aes", trov::drm_type_hds, {adobe, adobe, adobe, none, adobe}},
    {"true", trov::drm_type_hds, {adobe, adobe, none, none, adobe}},
    // PlayReady listed by three formats, once in format 0.
    {"true", trov::drm_type_iss, {playready, playready, playready, playready, none}},
    {"true", trov::drm_type_hls,
     {{trov::cpix::fairplay_system_id}, none, {trov::cpix::fairplay_system_id}, none,
      none}},
    {"faxs_sample_aes", trov::drm_type_hls, {adobe, none, adobe, none, none}},
    {"true", trov::drm_type_cenc, {none, none, none, none, none}},
  };
  for(case_t const& c : cases)
  {
    std::string const name = trov::get_drm_type_name(c.type);
    SCOPED_TRACE(name + " under hls_playout " + c.head);
    // An empty head means the row does not depend on HLS, which is then set to clear so that it
    // adds nothing.
    trov::ism_t const ism =
      manifest(group(name), all_true_but_hls(*c.head ? c.head : "clear"));
    for(playout_format_t format : all_playout_formats)
    {
      SCOPED_TRACE(format);
      ids_t const ids = detail::system_ids_for_drm_type(ism, format, c.type);
      EXPECT_EQ(ids, c.by_format[format]);
      // cenc takes part in format 0 without any system.
      bool const serves =
        !ids.empty() || (format == playout_format_none && c.type == trov::drm_type_cenc);
      EXPECT_EQ(detail::drm_type_in_playout(ism, format, c.type), serves);
      // Both lookups must agree: a system listed for the type has to be found by its ID in the
      // same format.
      for(uint128_t const& id : ids)
        EXPECT_TRUE(detail::system_id_in_playout(ism, format, id));
    }
  }
}

TEST(cpix_internal, smooth_and_hds_playout_false_remove_their_pairs)
{
  // MPEG-DASH and HLS are set to clear as well. PlayReady would otherwise still be found through
  // them, and format none could not come out empty.
  trov::ism_t const ism = manifest(group("iss") + group("hds"),
                                   {{"iss_playout", "false"},
                                    {"hds_playout", "false"},
                                    {"mpd_playout", "clear"},
                                    {"hls_playout", "clear"}});
  for(playout_format_t format : all_playout_formats)
  {
    EXPECT_FALSE(detail::drm_type_in_playout(ism, format, trov::drm_type_iss));
    EXPECT_FALSE(detail::drm_type_in_playout(ism, format, trov::drm_type_hds));
    EXPECT_FALSE(detail::system_id_in_playout(ism, format, trov::playready_system_id));
  }
  drm_system_t const system =
    detail::create_drm_system(ism, playout_format_none, key_with_cek(),
                              trov::playready_system_id, optional<pssh_t>());
  EXPECT_FALSE(system.smooth_protection_header_);
}

TEST(cpix_internal, drm_system_records_carry_the_markers_of_their_deliveries)
{
  trov::ism_t const ism = manifest(group("iss"), all_true_but_hls("true"));
  // Two arbitrary bytes as data; the record must carry them on as they are.
  pssh_t const pssh(trov::playready_system_id, {}, {1, 2});

  // PlayReady in format 0: MPD, HLS (media and master) and Smooth are
  // present but empty, to be generated at output time.
  drm_system_t const playready = detail::create_drm_system(
    ism, playout_format_none, key_with_cek(), trov::playready_system_id, pssh);
  EXPECT_EQ(playready.system_id_, trov::playready_system_id);
  EXPECT_EQ(playready.kid_, kid);
  EXPECT_EQ(playready.name_, "MSPR 2.0");
  ASSERT_TRUE(playready.pssh_);
  EXPECT_EQ(playready.pssh_->data_, pssh.data_);
  ASSERT_TRUE(playready.content_protection_data_);
  EXPECT_TRUE(playready.content_protection_data_->empty());
  ASSERT_TRUE(playready.hls_signaling_data_media_);
  EXPECT_TRUE(playready.hls_signaling_data_media_->empty());
  ASSERT_TRUE(playready.hls_signaling_data_master_);
  EXPECT_TRUE(playready.hls_signaling_data_master_->empty());
  ASSERT_TRUE(playready.smooth_protection_header_);
  EXPECT_TRUE(playready.smooth_protection_header_->empty());
  // HDS is on, but PlayReady has no part in it, so there is no marker.
  EXPECT_FALSE(playready.hds_signaling_data_);

  // Each single format marks only its own delivery.
  struct case_t
  {
    playout_format_t format;
    bool mpd, hls, smooth;
  };
  // The last row has no marker at all: a PlayReady record for HDS is still created, just without
  // signalling.
  case_t const cases[] = {{playout_format_mpd, true, false, false},
                          {playout_format_hls, false, true, false},
                          {playout_format_iss, false, false, true},
                          {playout_format_hds, false, false, false}};
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.format);
    drm_system_t const system = detail::create_drm_system(
      ism, c.format, key_with_cek(), trov::playready_system_id, pssh);
    EXPECT_EQ(system.content_protection_data_.has_value(), c.mpd);
    EXPECT_EQ(system.hls_signaling_data_media_.has_value(), c.hls);
    EXPECT_EQ(system.hls_signaling_data_master_.has_value(), c.hls);
    EXPECT_EQ(system.smooth_protection_header_.has_value(), c.smooth);
    EXPECT_FALSE(system.hds_signaling_data_);
  }

  // Adobe Access gets HDS signalling only with a PSSH to make it from.
  pssh_t const adobe = trov::create_adobe_access_pssh({kid}, {1});
  for(playout_format_t format : {playout_format_none, playout_format_hds})
  {
    // The missing PSSH is no error. The record keeps its name and merely has no HDS marker.
    drm_system_t const without = detail::create_drm_system(
      ism, format, key_with_cek(), trov::cpix::adobe_access_system_id,
      optional<pssh_t>());
    EXPECT_FALSE(without.hds_signaling_data_);
    EXPECT_EQ(without.name_, "AdobeAccess 5.0");
    drm_system_t const with = detail::create_drm_system(
      ism, format, key_with_cek(), trov::cpix::adobe_access_system_id, adobe);
    ASSERT_TRUE(with.hds_signaling_data_);
    EXPECT_TRUE(with.hds_signaling_data_->empty());
  }
}

TEST(cpix_internal, a_lone_playready_system_gets_companions)
{
  trov::ism_t const ism = manifest(group("iss"), {{"mpd_playout", "true"}});
  content_key_t const key = key_with_cek();
  // Made without a PSSH, so the Widevine data found below cannot stem from this record and must be
  // generated from the key.
  drm_system_t const playready = detail::create_drm_system(
    ism, playout_format_mpd, key, trov::playready_system_id, optional<pssh_t>());

  std::vector<drm_system_t> systems = {playready};
  // Works in place and appends: PlayReady stays first, then come Widevine and Marlin for the same
  // KID. Both get the MPD marker, as the manifest turns that delivery on, and only Widevine gets a
  // PSSH.
  detail::add_companion_systems(systems, ism, playout_format_mpd, {key});
  ASSERT_EQ(systems.size(), 3u);
  EXPECT_EQ(systems[0].system_id_, trov::playready_system_id);
  EXPECT_EQ(systems[1].system_id_, trov::cpix::widevine_system_id);
  EXPECT_EQ(systems[1].kid_, kid);
  ASSERT_TRUE(systems[1].pssh_);
  EXPECT_TRUE(systems[1].pssh_->kids_.empty());
  EXPECT_EQ(systems[1].pssh_->data_, trov::create_widevine_pssh_data({kid}));
  EXPECT_TRUE(systems[1].content_protection_data_);
  EXPECT_EQ(systems[2].system_id_, trov::cpix::marlin_system_id);
  EXPECT_EQ(systems[2].kid_, kid);
  EXPECT_FALSE(systems[2].pssh_);
  EXPECT_TRUE(systems[2].content_protection_data_);

  // Two keys, or a second system, or a system that is not PlayReady: none.
  content_key_t const second(other_kid, cek);
  drm_system_t const widevine = detail::create_drm_system(
    ism, playout_format_mpd, key, trov::cpix::widevine_system_id, optional<pssh_t>());
  struct case_t
  {
    char const* name;
    std::vector<drm_system_t> systems;
    trov::cpix::content_keys_t keys;
  };
  // Each row breaks one condition: exactly one key, exactly one system, and that system being
  // PlayReady.
  case_t const cases[] = {
    {"two keys", {playready}, {key, second}},
    {"two systems", {playready, widevine}, {key}},
    {"no PlayReady", {widevine}, {key}},
    {"no system", {}, {key}},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The function changes its argument, so it gets a copy and the row keeps the size to compare
    // with.
    std::vector<drm_system_t> unchanged = c.systems;
    detail::add_companion_systems(unchanged, ism, playout_format_mpd, c.keys);
    EXPECT_EQ(unchanged.size(), c.systems.size());
  }
}

} // namespace
