/*
 * Feeds small CPIX XML texts to the reader and checks the record that comes back, or the result
 * code and message of the failure. String builders wrap fragments into lists and lists into a
 * document, and read() cuts that text into buckets and passes them to read_cpix. One large
 * document is compared field by field, and with xmllint where that is installed; smaller ones test
 * one rule at a time. Most failure cases sit in tables that a loop runs, with the case name as
 * trace. The expected values are tied to the constants and builders near the top, so the two have
 * to change together.
 */
#include "drm/cpix_reader.h"

#include "core/mp4_read.h"
#include "core/mp4_types.h"
#include "core/mp4_util.h"
#include "drm/cpix.h"
#include "drm/cpix_drm.h"
#include "io/output_bucket.h"
#include "io/output_buckets.h"
#include "io/process_context_life.h"
#include "mp4/entry/mp4_protection.h"

#include "support/test_util.h"
#include "support/context_holder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using trov::uint128_t;
using trov_test::bytes_of_hex;
using trov_test::starts_with;

using context_holder = trov_test::context_holder_t;

// Reads `text` handed over in pieces of `piece` bytes (0: one piece), as a
// file or an HTTP response arrives.
trov::cpix::cpix_t read(std::string const& text, std::size_t piece = 0)
{
  // The context lives only for this call, while the tests go on using the returned document, so
  // the result must not depend on the context after the return.
  context_holder holder;
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  // Piece 0 means the whole text in one bucket. A text of 10 bytes with piece 7 gives buckets of 7
  // and 3 bytes, the last one cut short by the min below. An empty text adds no bucket at all,
  // which is how the empty-input case reaches the reader.
  std::size_t const step = piece == 0 ? std::max<std::size_t>(text.size(), 1) : piece;
  for(std::size_t i = 0; i < text.size(); i += step)
    buckets_insert_tail(
      buckets.get(),
      bucket_heap_create(text.data() + i, std::min(step, text.size() - i)));
  return trov::cpix::read_cpix(holder.context, *buckets);
}

// Encodes the characters of the text as they are, for elements whose content is itself XML or a
// playlist line. Binary content written as hex goes through base64_of_hex instead.
std::string base64(std::string const& text)
{
  return trov::base64_encode_to_string(
    reinterpret_cast<uint8_t const*>(text.data()),
    reinterpret_cast<uint8_t const*>(text.data() + text.size()));
}

// The hex digits are turned into bytes first, so "0801" is encoded as two bytes and gives "CAE=",
// not as four characters.
std::string base64_of_hex(std::string const& hex)
{
  return trov::base64_encode_to_string(bytes_of_hex(hex));
}

// Binds the cpix and pskc prefixes on the root, so the fragments from the builders can use both
// without declaring them. A fragment with any other prefix has to declare it itself, or the XML is
// not well formed.
constexpr char cpix_open[] =
  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
  "<cpix:CPIX xmlns:cpix=\"urn:dashif:org:cpix\""
  " xmlns:pskc=\"urn:ietf:params:xml:ns:keyprov:pskc\" contentId=\"movie\">\n";
constexpr char cpix_close[] = "</cpix:CPIX>\n";

// The builders paste their arguments in unchanged and escape nothing. That lets the tests pass
// markup through them, also broken markup, but a text with a literal & or < must be encoded by the
// caller.
std::string document(std::string const& body)
{
  return cpix_open + body + cpix_close;
}

std::string key_list(std::string const& keys)
{
  return "<cpix:ContentKeyList>" + keys + "</cpix:ContentKeyList>\n";
}

std::string drm_list(std::string const& systems)
{
  return "<cpix:DRMSystemList>" + systems + "</cpix:DRMSystemList>\n";
}

std::string period_list(std::string const& periods)
{
  return "<cpix:ContentKeyPeriodList>" + periods +
         "</cpix:ContentKeyPeriodList>\n";
}

std::string rule_list(std::string const& rules)
{
  return "<cpix:ContentKeyUsageRuleList>" + rules +
         "</cpix:ContentKeyUsageRuleList>\n";
}

// Key ids and keys of the documents.
char const kid1_text[] = "11111111-2222-3333-4444-555555555555";
// The UUID digits without dashes are split after the sixteenth: the first half becomes the high 64
// bits, the second half the low 64 bits. The text and the number of each pair must be kept in step
// by hand.
uint128_t const kid1(0x1111111122223333ull, 0x4444555555555555ull);
char const kid2_text[] = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
uint128_t const kid2(0xaaaaaaaabbbbccccull, 0xddddeeeeeeeeeeeeull);
// The braces are part of the test: the reader has to accept a UUID with and without them.
char const kid3_text[] = "{01234567-89ab-cdef-0123-456789abcdef}";
uint128_t const kid3(0x0123456789abcdefull, 0x0123456789abcdefull);
// Sixteen different bytes in rising order, so a swapped half or a shifted byte shows up in a
// comparison.
char const cek1_hex[] = "000102030405060708090a0b0c0d0e0f";
uint128_t const cek1(0x0001020304050607ull, 0x08090a0b0c0d0e0full);

char const playready_text[] = "9a04f079-9840-4286-ab92-e65be0885f95";
char const widevine_text[] = "edef8ba9-79d6-4ace-a3c8-27dcd51d21ed";
char const clearkey_text[] = "1077efec-c0b2-4d02-ace3-3c1e52e2fb4b";

// Protection-system headers written out byte by byte as ISO/IEC 23001-7
// lays them out.
// PlayReady, version 1, key ids kid1 and kid3, data "abcd".
std::string const pssh_v1_hex =
  "00000048" "70737368" "01000000" "9a04f07998404286ab92e65be0885f95"
  "00000002" "11111111222233334444555555555555"
  "0123456789abcdef0123456789abcdef" "00000004" "61626364";
// Widevine, version 0 (no key ids), data 08 01.
std::string const pssh_v0_hex =
  "00000022" "70737368" "00000000" "edef8ba979d64acea3c827dcd51d21ed"
  "00000002" "0801";
// The same as a PIFF protection-system-header 'uuid' box.
std::string const pssh_v0_piff_hex =
  "00000032" "75756964" "d08a4f1810f34a82b6c832d8aba183d3" "00000000"
  "edef8ba979d64acea3c827dcd51d21ed" "00000002" "0801";

// Takes the hex of a whole box, size field and type included, because the reader parses the box
// from its first byte.
std::string pssh_element(std::string const& hex)
{
  return "<cpix:PSSH>" + base64_of_hex(hex) + "</cpix:PSSH>";
}

// more_attributes is pasted directly after the closing quote of kid, so it has to begin with a
// space, as in " name=\"My DRM\"".
std::string drm_system(char const* system_id, char const* kid,
                       std::string const& children,
                       std::string const& more_attributes = std::string())
{
  return std::string("<cpix:DRMSystem systemId=\"") + system_id + "\" kid=\"" +
         kid + "\"" + more_attributes + ">" + children + "</cpix:DRMSystem>\n";
}

// Two sibling elements with no common root, as the content of ContentProtectionData may hold. The
// check expects them to part ways: the pssh child becomes decoded bytes, the pro child stays as
// XML text.
constexpr char content_protection_children[] =
  "<cenc:pssh xmlns:cenc=\"urn:mpeg:cenc:2013\">AAAAIHBzc2g=</cenc:pssh>"
  "<mspr:pro xmlns:mspr=\"urn:microsoft:playready\">UABSAE8=</mspr:pro>";

// The element's text AQIDBA== is the base64 of the bytes 01 02 03 04, and the whole element is
// encoded once more when it goes into HDSSignalingData. The check therefore sees two layers of
// decoding.
constexpr char hds_header[] =
  "<drmAdditionalHeader xmlns=\"http://ns.adobe.com/f4m/2.0\" id=\"dah\""
  " url=\"http://keys.example/header.drmmeta\">AQIDBA==</drmAdditionalHeader>";

// A document with every kind of element this reader reads, except the HLS
// signalling (see the tests at the end).
std::string full_document()
{
  // The three keys differ on purpose: the first has a key, an 8-byte IV and a scheme, the second
  // has only its kid, and the third has an empty Data and a 16-byte IV. The DRM systems carry a
  // pssh box, a PIFF box and only empty elements. The second period ends before it starts, and one
  // filter belongs to a foreign namespace.
  return document(
    key_list(
      "<cpix:ContentKey kid=\"" + std::string(kid1_text) +
      "\" explicitIV=\"AAECAwQFBgc=\" commonEncryptionScheme=\"cbcs\">\n"
      "  <cpix:Data><pskc:Secret><pskc:PlainValue>" +
      base64_of_hex(cek1_hex) +
      "</pskc:PlainValue></pskc:Secret></cpix:Data>\n"
      "</cpix:ContentKey>\n"
      "<cpix:ContentKey kid=\"" + kid2_text + "\"/>\n"
      "<cpix:ContentKey kid=\"" + kid3_text +
      "\" explicitIV=\"AAECAwQFBgcICQoLDA0ODw==\"><cpix:Data/></cpix:ContentKey>\n") +
    drm_list(
      drm_system(playready_text, kid1_text,
                 pssh_element(pssh_v1_hex) +
                   "<cpix:ContentProtectionData>" +
                   base64(content_protection_children) +
                   "</cpix:ContentProtectionData>"
                   "<cpix:SmoothStreamingProtectionHeaderData> PHdybT4= "
                   "</cpix:SmoothStreamingProtectionHeaderData>") +
      drm_system(widevine_text, kid1_text,
                 pssh_element(pssh_v0_piff_hex) + "<cpix:HDSSignalingData>" +
                   base64(hds_header) + "</cpix:HDSSignalingData>",
                 " name=\"My DRM\"") +
      drm_system(clearkey_text, kid2_text,
                 "<cpix:ContentProtectionData/>"
                 "<cpix:SmoothStreamingProtectionHeaderData/>"
                 "<cpix:HDSSignalingData></cpix:HDSSignalingData>")) +
    period_list(
      "<cpix:ContentKeyPeriod id=\"p1\" start=\"2024-01-01T00:00:00Z\""
      " end=\"2024-01-01T00:10:00.5Z\"><cpix:Note/></cpix:ContentKeyPeriod>\n"
      "<cpix:ContentKeyPeriod id=\"p0\" start=\"2024-01-01T00:10:00Z\""
      " end=\"2024-01-01T00:00:00Z\"/>\n") +
    rule_list(
      "<cpix:ContentKeyUsageRule kid=\"" + std::string(kid1_text) + "\">\n"
      "  <cpix:KeyPeriodFilter periodId=\"p1\"/>\n"
      "  <cpix:VideoFilter minPixels=\"0\" maxPixels=\"921600\" hdr=\"false\""
      " wcg=\"1\" minFps=\"30000/1001\" maxFps=\"50/2\"/>\n"
      "  <cpix:AudioFilter minChannels=\"1\" maxChannels=\"6\"/>\n"
      "  <cpix:BitrateFilter maxBitrate=\"4000000\"/>\n"
      "  <other:LabelFilter xmlns:other=\"urn:example:other\"/>\n"
      "</cpix:ContentKeyUsageRule>\n"
      "<cpix:ContentKeyUsageRule kid=\"" + kid2_text + "\"/>\n"));
}

// 1704067200 is the number of seconds from 1970 to 2024-01-01T00:00:00Z, scaled here to the
// microseconds that the periods are held in. The xmllint test compares the seconds with the date
// command.
constexpr uint64_t jan_1_2024_us = 1704067200ull * 1000000;

// A failed ASSERT leaves only this function and not the test that called it, so the remaining
// piece sizes are still tried. The size checks come first as ASSERTs because the indexing after
// them would otherwise run past the end.
void check_full_document(trov::cpix::cpix_t const& doc)
{
  // Content keys, in document order.
  ASSERT_EQ(doc.content_keys_.size(), 3u);
  trov::cpix::content_key_t const& key1 = doc.content_keys_[0];
  EXPECT_EQ(key1.kid_, kid1);
  ASSERT_TRUE(key1.cek_.has_value());
  EXPECT_EQ(*key1.cek_, cek1);
  ASSERT_TRUE(key1.explicit_iv_.has_value());
  // An 8-byte IV fills the high half and the low half is zero. The bytes 00 to 07 therefore end up
  // in the first argument; putting them in the low half would be a different IV.
  EXPECT_EQ(*key1.explicit_iv_, uint128_t(0x0001020304050607ull, 0));
  ASSERT_TRUE(key1.common_encryption_scheme_.has_value());
  EXPECT_EQ(*key1.common_encryption_scheme_, trov::make_fourcc("cbcs"));

  trov::cpix::content_key_t const& key2 = doc.content_keys_[1];
  EXPECT_EQ(key2.kid_, kid2);
  // With no Data element the key is absent. That is a different state from key3, whose empty Data
  // element makes it present.
  EXPECT_FALSE(key2.cek_.has_value());
  EXPECT_FALSE(key2.explicit_iv_.has_value());
  EXPECT_FALSE(key2.common_encryption_scheme_.has_value());

  trov::cpix::content_key_t const& key3 = doc.content_keys_[2];
  EXPECT_EQ(key3.kid_, kid3);
  ASSERT_TRUE(key3.cek_.has_value());
  EXPECT_EQ(*key3.cek_, uint128_t());
  ASSERT_TRUE(key3.explicit_iv_.has_value());
  // A 16-byte IV fills both halves, in the same byte order as the 8-byte one.
  EXPECT_EQ(*key3.explicit_iv_,
            uint128_t(0x0001020304050607ull, 0x08090a0b0c0d0e0full));

  // DRM systems.
  ASSERT_EQ(doc.drm_systems_.size(), 3u);
  trov::cpix::drm_system_t const& playready = doc.drm_systems_[0];
  EXPECT_EQ(playready.system_id_, trov::playready_system_id);
  EXPECT_EQ(playready.kid_, kid1);
  // No name attribute is written for this system, so the reader supplies this name. The clearkey
  // system below has no such attribute either and keeps an empty name, while the name given for
  // Widevine is taken over unchanged.
  EXPECT_EQ(playready.name_, "MSPR 2.0");
  ASSERT_TRUE(playready.pssh_.has_value());
  EXPECT_EQ(playready.pssh_->system_id_, trov::playready_system_id);
  // The key ids keep the order they have in the box. kid1, the kid of the DRMSystem element, has
  // to be among them; the PSSH failure tests cover a kid that is not.
  EXPECT_EQ(playready.pssh_->kids_, (std::vector<uint128_t>{ kid1, kid3 }));
  EXPECT_EQ(playready.pssh_->data_, bytes_of_hex("61626364"));
  ASSERT_TRUE(playready.content_protection_data_.has_value());
  EXPECT_EQ(playready.content_protection_data_->pssh_,
            bytes_of_hex("0000002070737368"));
  // The XML is written out anew, not copied: the mspr prefix is gone, its namespace has become the
  // default one, and line breaks are put before the element and its attribute. A change in how the
  // XML is written out shows up here even if the meaning is the same.
  EXPECT_EQ(playready.content_protection_data_->xml_,
            "\n<pro\n  xmlns=\"urn:microsoft:playready\">UABSAE8=</pro>");
  ASSERT_TRUE(playready.smooth_protection_header_.has_value());
  // The text is kept as it stands, with its surrounding spaces and its base64 undecoded.
  EXPECT_EQ(*playready.smooth_protection_header_, " PHdybT4= ");
  EXPECT_FALSE(playready.hls_signaling_data_media_.has_value());
  EXPECT_FALSE(playready.hls_signaling_data_master_.has_value());
  EXPECT_FALSE(playready.hds_signaling_data_.has_value());

  trov::cpix::drm_system_t const& widevine = doc.drm_systems_[1];
  EXPECT_EQ(widevine.system_id_, trov::cpix::widevine_system_id);
  EXPECT_EQ(widevine.name_, "My DRM");
  ASSERT_TRUE(widevine.pssh_.has_value());
  EXPECT_EQ(widevine.pssh_->system_id_, trov::cpix::widevine_system_id);
  // The version 0 box has no key-id list, so the list is empty and the kid of the element is not
  // looked for in it.
  EXPECT_TRUE(widevine.pssh_->kids_.empty());
  EXPECT_EQ(widevine.pssh_->data_, bytes_of_hex("0801"));
  EXPECT_FALSE(widevine.content_protection_data_.has_value());
  EXPECT_FALSE(widevine.smooth_protection_header_.has_value());
  ASSERT_TRUE(widevine.hds_signaling_data_.has_value());
  // The id and url come from attributes of the decoded drmAdditionalHeader, the data from its
  // text.
  EXPECT_EQ(widevine.hds_signaling_data_->id_, "dah");
  EXPECT_EQ(widevine.hds_signaling_data_->url_.to_string(),
            "http://keys.example/header.drmmeta");
  EXPECT_EQ(widevine.hds_signaling_data_->data_, bytes_of_hex("01020304"));

  // Present and empty: generated from the PSSH when an output asks.
  trov::cpix::drm_system_t const& clearkey = doc.drm_systems_[2];
  EXPECT_EQ(clearkey.kid_, kid2);
  EXPECT_EQ(clearkey.name_, "");
  EXPECT_FALSE(clearkey.pssh_.has_value());
  ASSERT_TRUE(clearkey.content_protection_data_.has_value());
  EXPECT_TRUE(clearkey.content_protection_data_->empty());
  ASSERT_TRUE(clearkey.smooth_protection_header_.has_value());
  EXPECT_EQ(*clearkey.smooth_protection_header_, "");
  ASSERT_TRUE(clearkey.hds_signaling_data_.has_value());
  EXPECT_TRUE(clearkey.hds_signaling_data_->empty());

  // Periods: microseconds since 1970; an end before the start is kept.
  ASSERT_EQ(doc.content_key_periods_.size(), 2u);
  EXPECT_EQ(doc.content_key_periods_[0].id_, "p1");
  EXPECT_EQ(doc.content_key_periods_[0].start_, jan_1_2024_us);
  // The period lasts ten minutes and half a second: 600.5 s is 600500000 microseconds, so the
  // fraction of the time must survive the conversion.
  EXPECT_EQ(doc.content_key_periods_[0].end_, jan_1_2024_us + 600500000);
  EXPECT_EQ(doc.content_key_periods_[1].id_, "p0");
  // This start is ten minutes after midnight, 600000000 microseconds, and lies after the end on
  // the next line. The reader stores both as given and does not reorder them.
  EXPECT_EQ(doc.content_key_periods_[1].start_, jan_1_2024_us + 600000000);
  EXPECT_EQ(doc.content_key_periods_[1].end_, jan_1_2024_us);

  // Usage rules and their filters, in document order; the filter in
  // another namespace is not one.
  ASSERT_EQ(doc.usage_rules_.size(), 2u);
  trov::cpix::usage_rule_t const& rule = doc.usage_rules_[0];
  EXPECT_EQ(rule.kid_, kid1);
  ASSERT_EQ(rule.filters_.size(), 4u);
  // get_if gives null when the filter is of another type, so each ASSERT_NE checks the kind of the
  // filter and also protects the reads that follow.
  auto const* period = rule.filters_[0].get_if<trov::cpix::period_filter_t>();
  ASSERT_NE(period, nullptr);
  EXPECT_EQ(period->period_id_, "p1");
  auto const* video = rule.filters_[1].get_if<trov::cpix::video_filter_t>();
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(*video->min_pixels_, 0u);
  EXPECT_EQ(*video->max_pixels_, 921600u);
  // Both spellings of a boolean appear in the document: hdr is written as "false" and wcg as "1".
  EXPECT_EQ(*video->hdr_, false);
  EXPECT_EQ(*video->wcg_, true);
  EXPECT_EQ(video->min_fps_->x_, 30000u);
  EXPECT_EQ(video->min_fps_->y_, 1001u);
  // The document says 50/2, and rates are stored in lowest terms, hence 25/1. For 30000/1001 there
  // is no common divisor, so it stays as written.
  EXPECT_EQ(video->max_fps_->x_, 25u);
  EXPECT_EQ(video->max_fps_->y_, 1u);
  auto const* audio = rule.filters_[2].get_if<trov::cpix::audio_filter_t>();
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(*audio->min_channels_, 1u);
  EXPECT_EQ(*audio->max_channels_, 6u);
  auto const* bitrate = rule.filters_[3].get_if<trov::cpix::bitrate_filter_t>();
  ASSERT_NE(bitrate, nullptr);
  // A limit that is not given stays absent and does not become zero, so a rule can tell "no
  // minimum" from "minimum 0", which the video filter above has.
  EXPECT_FALSE(bitrate->min_bitrate_.has_value());
  EXPECT_EQ(*bitrate->max_bitrate_, 4000000u);
  EXPECT_EQ(doc.usage_rules_[1].kid_, kid2);
  EXPECT_TRUE(doc.usage_rules_[1].filters_.empty());
}

TEST(cpix_reader, reads_every_list_of_a_document)
{
  std::string const text = full_document();
  // The same document has to read the same however it is cut. Pieces of 1 byte split every tag,
  // attribute and base64 run that is longer than a byte; pieces of 7 put the cuts at places that
  // shift along the text.
  for(std::size_t piece : { 0, 1, 7 })
  {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    check_full_document(read(text, piece));
  }
}

// An outside reader of the same document (xmllint) agrees on what it holds:
// it is well formed, and the attributes the reader turned into values are
// the ones in the CPIX namespace, in document order.
TEST(cpix_reader, agrees_with_xmllint)
{
  // A nonzero status also covers a machine where the command does not exist. The check comes
  // before the file is written, so a skipped run leaves nothing behind.
  if(std::system("xmllint --version >/dev/null 2>&1") != 0)
    QUILLON_SKIP_WITHOUT_PEER("no xmllint");

  // The process id is part of the name, so test processes running at the same time do not
  // overwrite each other's file.
  std::string const path =
    testing::TempDir() + "cpix_reader_test_" + std::to_string(::getpid()) + ".xml";
  {
    // The stream lives in its own block so that it is flushed and closed before xmllint opens the
    // file.
    std::ofstream out(path);
    out << full_document();
  }
  // The expression goes to the shell in double quotes, so it may contain single quotes but no
  // double ones. Trailing white space is cut off because the command ends its output with a
  // newline, which would spoil the comparisons.
  auto xpath = [&](std::string const& expression) {
    std::string out = trov_test::run_command(
      "xmllint --xpath \"" + expression + "\" '" + path + "'");
    while(!out.empty() && std::isspace(static_cast<unsigned char>(out.back())))
      out.pop_back();
    return out;
  };
  // Selects by namespace URI and local name. A prefix in the expression would have to be
  // registered with xmllint first, and the reader decides by namespace too.
  auto in_cpix = [](char const* local) {
    return std::string("//*[namespace-uri()='urn:dashif:org:cpix' and "
                       "local-name()='") + local + "']";
  };

  trov::cpix::cpix_t const doc = read(full_document());
  // Brings the document's UUID texts into the form that uint128_to_uuid writes, upper case without
  // braces. The text of kid3, for example, loses its braces and gets capital letters.
  auto uuid = [](std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '{'), text.end());
    text.erase(std::remove(text.begin(), text.end(), '}'), text.end());
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
      return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
    return text;
  };
  // The UUID attribute `name` of the i-th CPIX element `local`.
  auto uuid_at = [&](char const* local, std::size_t i, char const* name) {
    // The parentheses around the path make the index count over the whole document; without them
    // it would count within each parent. XPath counts from 1, hence i + 1.
    return uuid(xpath("string((" + in_cpix(local) + ")[" +
                      std::to_string(i + 1) + "]/@" + name + ")"));
  };
  EXPECT_EQ(xpath("count(" + in_cpix("ContentKey") + ")"),
            std::to_string(doc.content_keys_.size()));
  for(std::size_t i = 0; i != doc.content_keys_.size(); ++i)
    EXPECT_EQ(uuid_at("ContentKey", i, "kid"),
              trov::uint128_to_uuid(doc.content_keys_[i].kid_));
  EXPECT_EQ(xpath("count(" + in_cpix("DRMSystem") + ")"),
            std::to_string(doc.drm_systems_.size()));
  for(std::size_t i = 0; i != doc.drm_systems_.size(); ++i)
  {
    EXPECT_EQ(uuid_at("DRMSystem", i, "systemId"),
              trov::uint128_to_uuid(doc.drm_systems_[i].system_id_));
    EXPECT_EQ(uuid_at("DRMSystem", i, "kid"),
              trov::uint128_to_uuid(doc.drm_systems_[i].kid_));
  }
  // Counts the child elements of the rules that are in the CPIX namespace. The first rule has five
  // children, one of them foreign, and the second has none, so both sides come to 4.
  EXPECT_EQ(xpath("count(" + in_cpix("ContentKeyUsageRule") + "/*[namespace-uri()="
                  "'urn:dashif:org:cpix'])"),
            std::to_string(doc.usage_rules_[0].filters_.size() +
                           doc.usage_rules_[1].filters_.size()));
  std::remove(path.c_str());

  // GNU date as the reference for the period times.
  EXPECT_EQ(trov_test::run_command("date -u -d 2024-01-01T00:00:00Z +%s"),
            std::to_string(jan_1_2024_us / 1000000) + "\n");
}

TEST(cpix_reader, an_empty_document_is_valid)
{
  // Three ways to hold nothing: a root with no lists, a self-closed root using the default
  // namespace, and lists that are there but empty.
  for(std::string const& text :
      { document(""),
        std::string("<CPIX xmlns=\"urn:dashif:org:cpix\"/>"),
        document(key_list("") + drm_list("") + period_list("") + rule_list("")) })
  {
    SCOPED_TRACE(text);
    trov::cpix::cpix_t const doc = read(text);
    EXPECT_TRUE(doc.content_keys_.empty());
    EXPECT_TRUE(doc.drm_systems_.empty());
    EXPECT_TRUE(doc.content_key_periods_.empty());
    EXPECT_TRUE(doc.usage_rules_.empty());
  }
}

TEST(cpix_reader, lists_may_repeat_and_add_to_one_list)
{
  // A second ContentKeyList adds to the keys already read and does not replace them, even with
  // another list between the two. The order over both lists is document order.
  trov::cpix::cpix_t const doc = read(document(
    key_list("<cpix:ContentKey kid=\"" + std::string(kid1_text) + "\"/>") +
    drm_list("") +
    key_list("<cpix:ContentKey kid=\"" + std::string(kid2_text) + "\"/>")));
  ASSERT_EQ(doc.content_keys_.size(), 2u);
  EXPECT_EQ(doc.content_keys_[0].kid_, kid1);
  EXPECT_EQ(doc.content_keys_[1].kid_, kid2);
}

// Namespaces decide, not prefixes: the default namespace and other prefixes
// read the same, and an element of another namespace is not the element of
// the same local name.
TEST(cpix_reader, elements_are_known_by_namespace)
{
  std::string const pv = base64_of_hex(cek1_hex);
  // Most of the extra elements would change the result or fail if they were taken for the real
  // ones. The x:ContentKey would add a second key, the unprefixed PlainValue decodes to 3 bytes
  // instead of 16, the DRMSystem in the foreign list has no systemId, and the x:PSSH is not
  // base64. The foreign list is passed over together with its child, although that child is in the
  // CPIX namespace.
  std::string const text =
    "<CPIX xmlns=\"urn:dashif:org:cpix\" xmlns:k=\"urn:ietf:params:xml:ns:keyprov:pskc\""
    " xmlns:x=\"urn:example:other\">"
    "<ContentKeyList>"
    "<x:ContentKey kid=\"" + std::string(kid2_text) + "\"/>"
    "<ContentKey kid=\"" + kid1_text + "\"><Data><k:Secret>"
    "<k:EncryptedValue>ignored</k:EncryptedValue>"
    "<PlainValue>AAAA</PlainValue>"
    "<k:PlainValue>" + pv + "</k:PlainValue></k:Secret></Data>"
    "<x:Data/></ContentKey>"
    "</ContentKeyList>"
    "<x:DRMSystemList><DRMSystem/></x:DRMSystemList>"
    "<DRMSystemList><DRMSystem systemId=\"" + widevine_text + "\" kid=\"" +
    kid1_text + "\"><x:PSSH>not base64 !</x:PSSH><Unknown/></DRMSystem></DRMSystemList>"
    "<ContentKeyUsageRuleList><ContentKeyUsageRule kid=\"" + kid1_text + "\">"
    "<x:Whatever/></ContentKeyUsageRule></ContentKeyUsageRuleList>"
    "</CPIX>";
  trov::cpix::cpix_t const doc = read(text);
  ASSERT_EQ(doc.content_keys_.size(), 1u);
  EXPECT_EQ(doc.content_keys_[0].kid_, kid1);
  EXPECT_EQ(*doc.content_keys_[0].cek_, cek1);
  ASSERT_EQ(doc.drm_systems_.size(), 1u);
  EXPECT_FALSE(doc.drm_systems_[0].pssh_.has_value());
  ASSERT_EQ(doc.usage_rules_.size(), 1u);
  EXPECT_TRUE(doc.usage_rules_[0].filters_.empty());
}

// The PIFF form of a protection-system header gives the same record as the
// pssh box; a box that lists no key ids fits every key id.
TEST(cpix_reader, pssh_as_pssh_box_and_as_piff_uuid_box)
{
  // The first two systems hold the same header in its two box forms, under different kids. The
  // third asks for kid3, which is the second id in its box, so the search has to go beyond the
  // first entry.
  trov::cpix::cpix_t const doc = read(document(drm_list(
    drm_system(widevine_text, kid1_text, pssh_element(pssh_v0_hex)) +
    drm_system(widevine_text, kid2_text, pssh_element(pssh_v0_piff_hex)) +
    drm_system(playready_text, kid3_text, pssh_element(pssh_v1_hex)))));
  ASSERT_EQ(doc.drm_systems_.size(), 3u);
  trov::pssh_t const& box = *doc.drm_systems_[0].pssh_;
  trov::pssh_t const& piff = *doc.drm_systems_[1].pssh_;
  // A compare result of 0 means the two records are equal, so nothing in them tells which box form
  // they came from.
  EXPECT_EQ(box.compare(piff), 0);
  EXPECT_EQ(box.system_id_, trov::cpix::widevine_system_id);
  EXPECT_EQ(box.data_, bytes_of_hex("0801"));
  EXPECT_EQ(doc.drm_systems_[2].pssh_->kids_,
            (std::vector<uint128_t>{ kid1, kid3 }));
}

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------

struct failure_case
{
  char const* name;
  // The complete document to read, not a fragment; the cases wrap their fragment with document()
  // or a helper that calls it.
  std::string text;
  trov_result code;
  // The failure text starts with this message; the XML reader adds where
  // the parse stopped after ". ".
  std::string message;
};

// Runs the cases one after another. A wrong message does not stop the loop, and the case name in
// the trace tells which one failed.
void expect_failures(std::vector<failure_case> const& cases)
{
  for(failure_case const& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::string const text =
      trov_test::failure_text([&] { read(c.text); }, c.code);
    // Adding ". " makes the message match up to its end, not just as a prefix. For a PlainValue of
    // 8 bytes, "must be 16 bytes" has to be followed by the full stop, so the longer message with
    // the explicitIV hint would not pass for it.
    EXPECT_TRUE(starts_with(text, c.message + ". ")) << text;
  }
}

// Gives a whole ContentKeyList holding one key, ready for document(). The attributes are inserted
// as written, so a case can leave out or spoil the kid.
std::string key(std::string const& attributes, std::string const& children = "")
{
  return key_list("<cpix:ContentKey " + attributes + ">" + children +
                  "</cpix:ContentKey>");
}

std::string secret(std::string const& children)
{
  return "<cpix:Data><pskc:Secret>" + children + "</pskc:Secret></cpix:Data>";
}

std::string plain_value(std::string const& hex)
{
  return "<pskc:PlainValue>" + base64_of_hex(hex) + "</pskc:PlainValue>";
}

std::string const kid1_attribute = std::string("kid=\"") + kid1_text + "\"";

TEST(cpix_reader, root_element_must_be_cpix_in_its_namespace)
{
  // The message names the element that was found: only its local name when it has no namespace,
  // otherwise the namespace, a bar and the local name. The prefix in the text does not appear.
  expect_failures({
    { "no namespace", "<CPIX/>", TROV_400, "Expected CPIX as root element (CPIX)" },
    { "another namespace, prefixed",
      "<x:CPIX xmlns:x=\"urn:example:other\"/>", TROV_400,
      "Expected CPIX as root element (urn:example:other|CPIX)" },
    { "another element", "<cpix:Document xmlns:cpix=\"urn:dashif:org:cpix\"/>",
      TROV_400, "Expected CPIX as root element (urn:dashif:org:cpix|Document)" },
  });
  // Here the list is never closed, so the closing CPIX tag does not match and the XML itself is
  // broken. Only the code is compared, both for this and for empty input.
  EXPECT_EQ(trov_test::thrown_by([] { read(document("<cpix:ContentKeyList>")); })
              .get_result(),
            TROV_400);
  EXPECT_EQ(trov_test::thrown_by([] { read(""); }).get_result(), TROV_400);
}

TEST(cpix_reader, content_key_failures)
{
  // A missing kid and a malformed one give different codes, 500 and 415. The 12-byte IV is 16
  // base64 characters without padding, valid as base64 but of neither allowed length. An empty
  // PlainValue fails as 0 bytes, whereas an empty Data element is accepted. The hint about
  // explicitIV belongs to the 32-byte case, where a key and an IV have been joined.
  expect_failures({
    { "no kid", document(key("explicitIV=\"AAECAwQFBgc=\"")), TROV_500,
      "missing kid attribute in ContentKey element" },
    { "kid not a UUID", document(key("kid=\"1234\"")), TROV_415,
      "Invalid uuid (1234)" },
    { "explicit IV of 12 bytes",
      document(key(kid1_attribute + " explicitIV=\"AAECAwQFBgcICQoL\"")),
      TROV_500, "unexpected IV size (must be 8 or 16)" },
    { "unknown scheme",
      document(key(kid1_attribute + " commonEncryptionScheme=\"cbc2\"")),
      TROV_500, "Invalid scheme type cbc2" },
    { "two Data", document(key(kid1_attribute, "<cpix:Data/><cpix:Data/>")),
      TROV_500, "duplicate Data element" },
    { "Secret without PlainValue",
      document(key(kid1_attribute, secret(""))), TROV_500,
      "missing pskc:PlainValue element" },
    { "PlainValue outside the PSKC namespace",
      document(key(kid1_attribute,
                   secret("<cpix:PlainValue>AAECAwQFBgcICQoLDA0ODw=="
                          "</cpix:PlainValue>"))),
      TROV_500, "missing pskc:PlainValue element" },
    { "two PlainValue",
      document(key(kid1_attribute,
                   secret(plain_value(cek1_hex) + plain_value(cek1_hex)))),
      TROV_500, "duplicate pskc:PlainValue element" },
    { "PlainValue of 8 bytes",
      document(key(kid1_attribute, secret(plain_value("0001020304050607")))),
      TROV_500, "pskc:PlainValue data must be 16 bytes" },
    { "PlainValue of 32 bytes",
      document(key(kid1_attribute,
                   secret(plain_value(std::string(cek1_hex) + cek1_hex)))),
      TROV_500,
      "pskc:PlainValue data must be 16 bytes (use explicitIV attribute in "
      "ContentKey element for initialization vector)" },
    { "empty PlainValue",
      document(key(kid1_attribute, secret("<pskc:PlainValue/>"))), TROV_500,
      "pskc:PlainValue data must be 16 bytes" },
  });
}

TEST(cpix_reader, a_later_secret_of_the_same_data_wins)
{
  // Duplicates are refused within one Secret, but a second Secret in the same Data replaces the
  // value of the first. The two keys differ, so the result shows which one was kept.
  trov::cpix::cpix_t const doc = read(document(key(
    kid1_attribute,
    "<cpix:Data><pskc:Secret>" + plain_value("ffffffffffffffffffffffffffffffff") +
      "</pskc:Secret><pskc:Secret>" + plain_value(cek1_hex) +
      "</pskc:Secret></cpix:Data>")));
  ASSERT_EQ(doc.content_keys_.size(), 1u);
  EXPECT_EQ(*doc.content_keys_[0].cek_, cek1);
}

// The key's bytes never appear in what a failure says.
TEST(cpix_reader, failures_do_not_show_the_key)
{
  std::string const cek_hex = "5eC2e75ee7a1b0c3d4e5f60718293a4b";
  std::string const cek_base64 = base64_of_hex(cek_hex);
  // Three failures that happen while the key is at hand: a second PlainValue, a value of 17 bytes,
  // and base64 with a stray character in the middle.
  for(std::string const& children :
      { secret(plain_value(cek_hex) + plain_value(cek_hex)),
        secret(plain_value(cek_hex + "00")),
        secret("<pskc:PlainValue>" + cek_base64.substr(0, 20) + "*" +
               cek_base64.substr(20) + "</pskc:PlainValue>") })
  {
    std::string const text =
      trov_test::thrown_by([&] { read(document(key(kid1_attribute, children))); })
        .what();
    // The first 20 base64 characters stand for the first 15 bytes, so they are the same for the
    // 16-byte and the 17-byte value and come before the stray character. One search therefore fits
    // all three cases. The two searches after it look for the first four bytes as hex in either
    // case.
    EXPECT_EQ(text.find(cek_base64.substr(0, 20)), std::string::npos) << text;
    EXPECT_EQ(text.find("5EC2E75E"), std::string::npos) << text;
    EXPECT_EQ(text.find("5ec2e75e"), std::string::npos) << text;
  }
}

TEST(cpix_reader, drm_system_failures)
{
  auto one = [](std::string const& system) {
    return document(drm_list(system));
  };
  // Opens a valid DRMSystem, so that a failure in the cases built on it comes from the children
  // and not from the attributes.
  std::string const open = std::string("<cpix:DRMSystem systemId=\"") +
                           widevine_text + "\" kid=\"" + kid1_text + "\">";
  auto with = [&](std::string const& children) {
    return one(open + children + "</cpix:DRMSystem>");
  };
  // With both attributes missing, systemId is the one reported. An empty element counts as
  // present, so two empty ones are already duplicates. A missing playlist attribute, "variant" and
  // "media" all stand for the media playlist and share one place, while "master" has its own. In
  // content protection data, pssh and ro also share one place, so one of each is a duplicate.
  expect_failures({
    { "no attributes", one("<cpix:DRMSystem/>"), TROV_500,
      "missing systemId attribute in DRMSystem element" },
    { "kid only", one("<cpix:DRMSystem kid=\"" + std::string(kid1_text) + "\"/>"),
      TROV_500, "missing systemId attribute in DRMSystem element" },
    { "systemId only",
      one("<cpix:DRMSystem systemId=\"" + std::string(widevine_text) + "\"/>"),
      TROV_500, "missing kid attribute in DRMSystem element" },
    { "two PSSH", with(pssh_element(pssh_v0_hex) + pssh_element(pssh_v0_hex)),
      TROV_500, "duplicate PSSH element" },
    { "two ContentProtectionData",
      with("<cpix:ContentProtectionData/><cpix:ContentProtectionData/>"),
      TROV_500, "duplicate ContentProtectionData element" },
    { "HLSSignalingData without playlist and for variant",
      with("<cpix:HLSSignalingData/>"
           "<cpix:HLSSignalingData playlist=\"variant\"/>"),
      TROV_500, "duplicate HLSSignalingData element for media playlist" },
    { "HLSSignalingData for media twice",
      with("<cpix:HLSSignalingData playlist=\"media\"/>"
           "<cpix:HLSSignalingData playlist=\"media\"/>"),
      TROV_500, "duplicate HLSSignalingData element for media playlist" },
    { "HLSSignalingData for master twice",
      with("<cpix:HLSSignalingData playlist=\"master\"/>"
           "<cpix:HLSSignalingData playlist=\"master\"/>"),
      TROV_500, "duplicate HLSSignalingData element for master playlist" },
    { "two SmoothStreamingProtectionHeaderData",
      with("<cpix:SmoothStreamingProtectionHeaderData>a"
           "</cpix:SmoothStreamingProtectionHeaderData>"
           "<cpix:SmoothStreamingProtectionHeaderData/>"),
      TROV_500, "duplicate SmoothStreamingProtectionHeaderData element" },
    { "two HDSSignalingData",
      with("<cpix:HDSSignalingData/><cpix:HDSSignalingData/>"), TROV_500,
      "duplicate HDSSignalingData element" },
    { "ContentProtectionData with two pssh children",
      with("<cpix:ContentProtectionData>" +
           base64("<cenc:pssh xmlns:cenc=\"urn:mpeg:cenc:2013\"/>"
                  "<ro xmlns=\"urn:viaccess-orca:vodrm\"/>") +
           "</cpix:ContentProtectionData>"),
      TROV_415, "duplicate pssh/ro element in content protection data" },
    { "HDSSignalingData of another element",
      with("<cpix:HDSSignalingData>" + base64("<manifest/>") +
           "</cpix:HDSSignalingData>"),
      TROV_400, "drmAdditionalHeader element expected" },
  });
  // Bad XML inside ContentProtectionData is the XML reader's failure.
  EXPECT_EQ(trov_test::thrown_by([&] {
              read(with("<cpix:ContentProtectionData>" + base64("<a>") +
                        "</cpix:ContentProtectionData>"));
            }).get_result(),
            TROV_400);
}

// An HLSSignalingData for another playlist is skipped, whatever it holds.
TEST(cpix_reader, hls_signaling_for_another_playlist_is_skipped)
{
  // The first element's text is not base64, so it would fail if it were decoded. The second has
  // the same playlist value, which shows that skipped elements are not counted as duplicates
  // either.
  trov::cpix::cpix_t const doc = read(document(drm_list(drm_system(
    widevine_text, kid1_text,
    "<cpix:HLSSignalingData playlist=\"other\">#EXT-X-KEY</cpix:HLSSignalingData>"
    "<cpix:HLSSignalingData playlist=\"other\"/>"))));
  ASSERT_EQ(doc.drm_systems_.size(), 1u);
  EXPECT_FALSE(doc.drm_systems_[0].hls_signaling_data_media_.has_value());
  EXPECT_FALSE(doc.drm_systems_[0].hls_signaling_data_master_.has_value());
}

TEST(cpix_reader, pssh_failures)
{
  // Puts one box under a chosen system id and kid, so a case can make the box disagree with the
  // element around it.
  auto with_pssh = [](char const* system_id, char const* kid,
                      std::string const& hex) {
    return document(drm_list(drm_system(system_id, kid, pssh_element(hex))));
  };
  // The offsets count hex digits, two to a byte. Digits 0 to 7 are the size, and digits 56 to 63
  // are the field after the system id: the key-id count in version 1, the data size in version 0.
  // Size 0x23 is 35 against 34 bytes. The 64-bit size adds 8 bytes, giving 42. A count of 3 needs
  // 16 bytes for the third id where only 8 are left, and a data size of 3 finds 2 bytes.
  std::vector<failure_case> const cases = {
    { "empty", document(drm_list(drm_system(widevine_text, kid1_text,
                                            "<cpix:PSSH/>"))),
      TROV_415, "" },
    { "system id of another system",
      with_pssh(playready_text, kid1_text, pssh_v0_hex), TROV_500,
      "system id mismatch in pssh box" },
    { "key id not listed", with_pssh(playready_text, kid2_text, pssh_v1_hex),
      TROV_500, "kid value not found in PSSH box" },
    { "size field beyond the bytes",
      with_pssh(widevine_text, kid1_text, "00000023" + pssh_v0_hex.substr(8)),
      TROV_500, "PSSH box size 35 exceeds the 34 bytes of the PSSH element" },
    { "64-bit size field beyond the bytes",
      with_pssh(widevine_text, kid1_text,
                "00000001" "70737368" "0000000000010000" + pssh_v0_hex.substr(16)),
      TROV_500, "PSSH box size 65536 exceeds the 42 bytes of the PSSH element" },
    { "key-id count beyond the box",
      with_pssh(playready_text, kid1_text,
                pssh_v1_hex.substr(0, 56) + "00000003" + pssh_v1_hex.substr(64)),
      TROV_415, "" },
    { "data size beyond the box",
      with_pssh(widevine_text, kid1_text, pssh_v0_hex.substr(0, 56) + "00000003" +
                                            pssh_v0_hex.substr(64)),
      TROV_415, "" },
  };
  for(failure_case const& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::string const text =
      trov_test::failure_text([&] { read(c.text); }, c.code);
    // An empty message means that only the result code is compared, for failures whose wording the
    // test leaves open.
    if(!c.message.empty())
    {
      EXPECT_TRUE(starts_with(text, c.message + ". ")) << text;
    }
  }

  // Boxes refused by a condition on their form. The PIFF case swaps the 16-byte extended type, so
  // it keeps the digits from 48 on; the version case keeps those from 24 on. The short box has 8
  // bytes after size and type, below the 24 that version and flags, system id and data size take
  // up.
  struct check_case
  {
    char const* name;
    std::string hex;
    // Searched for anywhere in the failure text, because for most of these cases it is the text of
    // the failed condition and need not come first.
    char const* condition;
    // A broken box is damaged input, also one too short for its own
    // header.
    trov_result code = TROV_415;
  } const checks[] = {
    { "fewer than 8 bytes", "000000", "Invalid preamble (size=3 type=0x00000000)" },
    { "uuid of another extended type",
      "00000032" "75756964" "8974dbce7be74c5184f97148f9882554" +
        pssh_v0_piff_hex.substr(48),
      "is_uuid() && \"Invalid pssh box\"" },
    { "short payload", "00000010" "70737368" "00000000" "edef8ba9",
      "size_ >= 24 && \"Invalid pssh box\"" },
    { "version 2", "00000022" "70737368" "02000000" + pssh_v0_hex.substr(24),
      "version <= 1 && \"Unsupported pssh version\"" },
  };
  for(check_case const& c : checks)
  {
    SCOPED_TRACE(c.name);
    std::string const text = trov_test::failure_text(
      [&] { read(with_pssh(widevine_text, kid1_text, c.hex)); }, c.code);
    EXPECT_NE(text.find(c.condition), std::string::npos) << text;
  }
}

// A size field smaller than the bytes is not looked at: the box is the
// bytes of the element.
TEST(cpix_reader, pssh_size_field_below_the_bytes_is_not_compared)
{
  // The size field says 16 while the element holds 34 bytes, and the data at the very end is still
  // read. Only a size larger than the bytes is refused, as the PSSH failure tests show.
  trov::cpix::cpix_t const doc = read(document(drm_list(drm_system(
    widevine_text, kid1_text,
    pssh_element("00000010" + pssh_v0_hex.substr(8))))));
  ASSERT_TRUE(doc.drm_systems_[0].pssh_.has_value());
  EXPECT_EQ(doc.drm_systems_[0].pssh_->data_, bytes_of_hex("0801"));
}

TEST(cpix_reader, period_failures)
{
  // Takes the attributes alone, so a case can leave out any of them.
  auto period = [](std::string const& attributes) {
    return document(
      period_list("<cpix:ContentKeyPeriod " + attributes + "/>"));
  };
  // Both texts begin with a space so that they can be appended to other attributes in any
  // combination.
  char const start[] = " start=\"2024-01-01T00:00:00Z\"";
  char const end[] = " end=\"2024-01-01T00:10:00Z\"";
  // The cases also fix which complaint wins. A missing id is reported before a missing start, and
  // an index is refused before start and end are looked for, and also when both are given.
  expect_failures({
    { "no attributes", period(""), TROV_500,
      "ContentKeyPeriod element did not contain id attribute" },
    { "no id", period(std::string(start) + end), TROV_500,
      "ContentKeyPeriod element did not contain id attribute" },
    { "index", period(std::string("id=\"p\" index=\"1\"") + start + end),
      TROV_500, "ContentKeyPeriod must not contain index attribute" },
    { "index without start", period("id=\"p\" index=\"1\""), TROV_500,
      "ContentKeyPeriod must not contain index attribute" },
    { "no start", period(std::string("id=\"p\"") + end), TROV_500,
      "ContentKeyPeriod element did not contain start attribute" },
    { "no end", period(std::string("id=\"p\"") + start), TROV_500,
      "ContentKeyPeriod element did not contain end attribute" },
  });
  // A time with text left over fails in the time reader.
  EXPECT_NE(trov_test::thrown_by([&] {
              // Only that the read fails is checked here, not with which code, since the failure
              // comes from the code that parses times.
              read(period(std::string("id=\"p\"") + start +
                          " end=\"2024-01-01T00:10:00Zjunk\""));
            }).get_result(),
            TROV_OK);
}

TEST(cpix_reader, usage_rule_failures)
{
  auto rule = [](std::string const& filters) {
    return document(rule_list("<cpix:ContentKeyUsageRule kid=\"" +
                              std::string(kid1_text) + "\">" + filters +
                              "</cpix:ContentKeyUsageRule>"));
  };
  // A filter of an unknown kind in the CPIX namespace is a failure, whereas an element in a
  // foreign namespace is passed over, as in the namespace test. A rule is thus not read as if a
  // CPIX filter it carries were not there.
  expect_failures({
    { "no kid",
      document(rule_list("<cpix:ContentKeyUsageRule><cpix:AudioFilter/>"
                         "</cpix:ContentKeyUsageRule>")),
      TROV_500, "missing kid attribute in ContentKeyUsageRule element" },
    { "LabelFilter", rule("<cpix:LabelFilter label=\"hd\"/>"), TROV_500,
      "unsupported ContentKeyUsageRule element type 'LabelFilter'" },
    { "KeyPeriodFilter without periodId", rule("<cpix:KeyPeriodFilter/>"),
      TROV_500, "KeyPeriodFilter element does not contain periodId attribute" },
  });
}

// The grammar of filter values, through the attribute of each kind.
TEST(cpix_reader, filter_values)
{
  // One attribute text and the failure it must give. "digit excepted" comes up where a number has
  // no digit at its start, as for "", "-1" or the part after the slash in "30/". "digit expected"
  // comes up where something else follows the digits, as in "12a" or "30.0". Numbers go up to
  // 4294967295, the largest 32-bit value; one more overflows, also in the denominator of a rate.
  // Leading zeros are accepted.
  struct value_case
  {
    char const* element;
    char const* attributes;
    char const* message; // null: accepted
  } const cases[] = {
    { "VideoFilter", "minPixels=\"4294967295\"", nullptr },
    { "VideoFilter", "minPixels=\"007\"", nullptr },
    { "VideoFilter", "minPixels=\"12a\"", "digit expected" },
    { "VideoFilter", "minPixels=\"\"", "digit excepted" },
    { "VideoFilter", "minPixels=\"-1\"", "digit excepted" },
    { "VideoFilter", "minPixels=\" 1\"", "digit excepted" },
    { "VideoFilter", "maxPixels=\"4294967296\"", "integer overflow" },
    { "VideoFilter", "maxPixels=\"99999999999999999999999\"", "integer overflow" },
    { "AudioFilter", "minChannels=\"2 \"", "digit expected" },
    { "BitrateFilter", "maxBitrate=\"1e6\"", "digit expected" },
    { "VideoFilter", "hdr=\"true\" wcg=\"0\"", nullptr },
    { "VideoFilter", "hdr=\"TRUE\"",
      "boolean value ('false', '0', 'true', or '1') expected" },
    { "VideoFilter", "wcg=\"\"",
      "boolean value ('false', '0', 'true', or '1') expected" },
    { "VideoFilter", "minFps=\"30\" maxFps=\"0/7\"", nullptr },
    { "VideoFilter", "minFps=\"30/\"", "digit excepted" },
    { "VideoFilter", "minFps=\"30:1001x\"", "digit expected" },
    { "VideoFilter", "minFps=\"30.0\"", "digit expected" },
    { "VideoFilter", "maxFps=\"/2\"", "digit excepted" },
    { "VideoFilter", "maxFps=\"1/4294967296\"", "integer overflow" },
  };
  for(value_case const& c : cases)
  {
    std::string const text = document(rule_list(
      "<cpix:ContentKeyUsageRule kid=\"" + std::string(kid1_text) + "\"><cpix:" +
      c.element + " " + c.attributes + "/></cpix:ContentKeyUsageRule>"));
    SCOPED_TRACE(std::string(c.element) + " " + c.attributes);
    // An accepted value only has to be read without an exception; what it becomes is checked in
    // the full document and in the frame-rate test.
    if(c.message == nullptr)
      EXPECT_NO_THROW(read(text));
    else
      expect_failures({ { c.attributes, text, TROV_500, c.message } });
  }
}

TEST(cpix_reader, frame_rates_are_reduced)
{
  // A rate is written with a slash or a colon and divided by the greatest common divisor:
  // 60000:2002 has the divisor 2 and gives 30000/1001. A plain 25 gets the denominator 1, and 0/5
  // becomes 0/1 because the divisor of 0 and 5 is 5.
  struct fps_case
  {
    char const* text;
    uint32_t x;
    uint32_t y;
  } const cases[] = {
    { "30000/1001", 30000, 1001 }, { "30000:1001", 30000, 1001 },
    { "50/2", 25, 1 },             { "25", 25, 1 },
    { "0/5", 0, 1 },               { "60000:2002", 30000, 1001 },
  };
  for(fps_case const& c : cases)
  {
    SCOPED_TRACE(c.text);
    trov::cpix::cpix_t const doc = read(document(rule_list(
      "<cpix:ContentKeyUsageRule kid=\"" + std::string(kid1_text) +
      "\"><cpix:VideoFilter maxFps=\"" + c.text +
      "\"/></cpix:ContentKeyUsageRule>")));
    auto const* video =
      doc.usage_rules_[0].filters_[0].get_if<trov::cpix::video_filter_t>();
    ASSERT_NE(video, nullptr);
    // Only maxFps is written, so the minimum must stay absent.
    EXPECT_FALSE(video->min_fps_.has_value());
    EXPECT_EQ(video->max_fps_->x_, c.x);
    EXPECT_EQ(video->max_fps_->y_, c.y);
  }
}

// Copies of a document share the filters and nothing else.
TEST(cpix_reader, copies_share_only_the_filters)
{
  trov::cpix::cpix_t const doc = read(full_document());
  trov::cpix::cpix_t copy = doc;
  // Keys and DRM systems are copied by value: a change to the copy must not show in the original,
  // which the next checks confirm.
  copy.content_keys_[0].cek_ = uint128_t();
  copy.drm_systems_[0].name_ = "changed";
  EXPECT_EQ(*doc.content_keys_[0].cek_, cek1);
  EXPECT_EQ(doc.drm_systems_[0].name_, "MSPR 2.0");
  // Compares addresses, not contents: both documents point to the same filter object. Whoever
  // changes a filter through one copy therefore changes it for the other as well.
  EXPECT_EQ(copy.usage_rules_[0].filters_[1].get_if<trov::cpix::video_filter_t>(),
            doc.usage_rules_[0].filters_[1].get_if<trov::cpix::video_filter_t>());
}

} // namespace

namespace {

// ---------------------------------------------------------------------------
// HLS signalling
// ---------------------------------------------------------------------------

constexpr char media_key[] =
  "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://keys.example/k1\","
  "KEYFORMAT=\"com.example.drm\",KEYFORMATVERSIONS=\"1\"";
// Has its own tag and leaves out KEYFORMATVERSIONS, so the master entry can be told from the media
// entry, although method, URI and key format are the same.
constexpr char master_key[] =
  "#EXT-X-SESSION-KEY:METHOD=SAMPLE-AES,URI=\"skd://keys.example/k1\","
  "KEYFORMAT=\"com.example.drm\"";

TEST(cpix_reader, hls_signaling_for_media_and_master_playlists)
{
  // The two flags say which of the two entries must be present. An entry that is not expected must
  // be absent, so signalling for the media playlist may not also fill the master entry.
  struct playlist_case
  {
    char const* name;
    std::string children;
    bool media;
    bool master;
  } const cases[] = {
    { "no playlist attribute and master",
      "<cpix:HLSSignalingData>" + base64(media_key) +
        "</cpix:HLSSignalingData><cpix:HLSSignalingData playlist=\"master\">" +
        base64(master_key) + "</cpix:HLSSignalingData>",
      true, true },
    { "variant is the media playlist",
      "<cpix:HLSSignalingData playlist=\"variant\">" + base64(media_key) +
        "</cpix:HLSSignalingData>",
      true, false },
    { "media, explicitly",
      "<cpix:HLSSignalingData playlist=\"media\">" + base64(media_key) +
        "</cpix:HLSSignalingData>",
      true, false },
  };
  for(playlist_case const& c : cases)
  {
    SCOPED_TRACE(c.name);
    trov::cpix::cpix_t const doc = read(
      document(drm_list(drm_system(widevine_text, kid1_text, c.children))));
    // at() throws if no DRM system was read, so the test fails cleanly where plain indexing would
    // read past the end.
    trov::cpix::drm_system_t const& system = doc.drm_systems_.at(0);
    // These two checks have to come before the blocks below, which reach through the optionals
    // without testing them again.
    ASSERT_EQ(system.hls_signaling_data_media_.has_value(), c.media);
    ASSERT_EQ(system.hls_signaling_data_master_.has_value(), c.master);
    if(c.media)
    {
      trov::hls::ext_x_key_t const& key = system.hls_signaling_data_media_->key_;
      EXPECT_EQ(key.tag_, "#EXT-X-KEY");
      EXPECT_EQ(key.method_, "SAMPLE-AES");
      EXPECT_EQ(key.uri_.to_string(), "skd://keys.example/k1");
      EXPECT_EQ(key.keyformat_, "com.example.drm");
    }
    if(c.master)
    {
      trov::hls::ext_x_key_t const& key = system.hls_signaling_data_master_->key_;
      EXPECT_EQ(key.tag_, "#EXT-X-SESSION-KEY");
      EXPECT_EQ(key.method_, "SAMPLE-AES");
    }
  }
}

// Empty elements are kept present and empty: the signalling is then
// generated from the PSSH.
TEST(cpix_reader, empty_hls_signaling_is_present_and_empty)
{
  // Covers both ways of writing an empty element, self-closed for the media playlist and an open
  // and close tag for master. They have to give the same state.
  trov::cpix::cpix_t const doc = read(document(drm_list(drm_system(
    widevine_text, kid1_text,
    "<cpix:HLSSignalingData/><cpix:HLSSignalingData playlist=\"master\">"
    "</cpix:HLSSignalingData>"))));
  trov::cpix::drm_system_t const& system = doc.drm_systems_.at(0);
  ASSERT_TRUE(system.hls_signaling_data_media_.has_value());
  EXPECT_TRUE(system.hls_signaling_data_media_->empty());
  ASSERT_TRUE(system.hls_signaling_data_master_.has_value());
  EXPECT_TRUE(system.hls_signaling_data_master_->empty());
}

} // namespace
