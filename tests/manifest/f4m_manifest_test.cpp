// F4M manifests: the reader over documents as HDS packagers write them, the
// stand-alone DRM header reader, the look-ups, the writer's choices (root
// namespace, rounded duration, fixed DRM header id, version-2 attributes),
// and written documents that xmllint accepts and the reader reads back.
#include "manifest/f4m_manifest.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "io/output_buckets.h"
#include "io/process_context_life.h"
#include "support/temp_files.h"
#include "support/test_util.h"
#include "xml/mp4_xml_writer.h"
#include "support/context_holder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using trov::url_t;
using trov::f4m::bootstrap_info_t;
using trov::f4m::drm_additional_header_t;
using trov::f4m::manifest_t;
using trov::f4m::media_t;
using trov_test::bytes_of_hex;

using context_holder = trov_test::context_holder_t;

// The address the documents are taken to come from. It is the base URL of a manifest that states
// none, which expect_read_back relies on.
std::string const document_url = "http://origin/vod/movie.ism/movie.f4m";

// Goes through the same entry point for every reading test. The result is used after the context
// and the buckets are gone, so nothing in it may point into them.
manifest_t read_f4m(std::string const& text)
{
  context_holder holder;
  manifest_t manifest{url_t(document_url)};
  trov::unique_buckets_ptr const buckets = trov::buckets_create();
  // Two links, so that a document split across buckets is read whole.
  std::size_t const half = text.size() / 2;
  // An empty text gives two buckets of length 0, which is how the empty document among the bad
  // ones is fed in. For an odd length the second bucket takes the extra byte.
  buckets_insert_tail(buckets.get(), bucket_heap_create(text.data(), half));
  buckets_insert_tail(buckets.get(), bucket_heap_create(
                                       text.data() + half, text.size() - half));
  trov::f4m::read_manifest(manifest, holder.context, buckets.get());
  return manifest;
}

// Unlike read_manifest, this reader takes one contiguous piece of memory and needs no manifest to
// fill.
drm_additional_header_t read_drm(std::string const& text)
{
  context_holder holder;
  return trov::f4m::read_drm_additional_header(holder.context, text.data(),
                                               text.size());
}

// The builder's writer puts its output into the builder's buckets, so this is to be called after
// writing is done.
std::string text_of(trov::xml_text_builder_t& builder)
{
  std::vector<uint8_t> const bytes =
    trov::buckets_flatten_to_vector(builder.buckets_.get());
  return std::string(bytes.begin(), bytes.end());
}

std::string write_f4m(manifest_t const& manifest)
{
  trov::xml_text_builder_t builder;
  trov::f4m::write_manifest(builder.writer_, manifest);
  return text_of(builder);
}

// Writes a media element on its own, at the outermost indentation. The version is passed in
// because there is no manifest to take it from, and it decides whether the 2.0 attributes appear.
std::string write_one_media(media_t const& media, uint32_t version)
{
  trov::xml_text_builder_t builder;
  trov::f4m::write_media(builder.writer_, media, version);
  return text_of(builder);
}

bool contains(std::string const& text, std::string const& part)
{
  return text.find(part) != std::string::npos;
}

// The body is put in as it is, so it must be XML already; a case can also break the document on
// purpose, as with an unclosed media element.
std::string f4m_document(std::string const& body,
                         std::string const& xmlns = "http://ns.adobe.com/f4m/2.0")
{
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<manifest xmlns=\"" +
         xmlns + "\">" + body + "</manifest>";
}

// ---------------------------------------------------------------------------
// Reading

TEST(f4m_read, reads_a_packager_document)
{
  // AQID = 010203, BAUG = 040506, AAEC = 000102.
  manifest_t const manifest = read_f4m(f4m_document(
    "<id>movie</id><startTime>2006-07-24T07:15:00+01:00</startTime>"
    "<duration>12.35</duration><mimeType>video/mp4</mimeType>"
    "<streamType>recorded</streamType><deliveryType>streaming</deliveryType>"
    "<dvrInfo windowDuration=\"30\"/>"
    "<baseURL>http://cdn.example/hds/</baseURL>"
    "<drmAdditionalHeader id=\"ah1\" url=\"movie.drmmeta\"/>"
    "<drmAdditionalHeader id=\"ah2\">AQID</drmAdditionalHeader>"
    "<bootstrapInfo profile=\"named\" id=\"b1\">\n  BAUG\n</bootstrapInfo>"
    "<bootstrapInfo profile=\"named\" url=\"movie.bootstrap\"/>"
    "<media url=\"movie-video=400000-\" bitrate=\"400\" bootstrapInfoId=\"b1\""
    " drmAdditionalHeaderId=\"ah1\" width=\"640\" height=\"360\" other=\"x\">"
    "<metadata>AAEC</metadata><unknown>AAAA</unknown></media>"
    "<media href=\"audio.f4m\" bitrate=\"64\" type=\"audio\" label=\"English\""
    " lang=\"en\" alternate=\"false\"/>"
    "<pv-2.0>skipped</pv-2.0><x:media xmlns:x=\"urn:other\" bitrate=\"1\"/>"));

  // The baseURL element has replaced the document's own address.
  EXPECT_EQ(manifest.base_url_.to_string(), "http://cdn.example/hds/");
  // The document is in the 2.0 namespace, yet the version stays at its initial 1: the reader does
  // not derive it from the namespace.
  EXPECT_EQ(manifest.version_, 1u);
  EXPECT_EQ(manifest.stream_type_, "recorded");
  // Written but never read back.
  EXPECT_EQ(manifest.id_, "");
  EXPECT_EQ(manifest.duration_, 0u);
  EXPECT_EQ(manifest.mime_type_, "");
  EXPECT_EQ(manifest.dvr_window_, 0);

  // The two headers show the two forms, a link and inline data, kept in document order.
  ASSERT_EQ(manifest.drm_additional_headers_.size(), 2u);
  EXPECT_EQ(manifest.drm_additional_headers_[0].id_, "ah1");
  EXPECT_EQ(manifest.drm_additional_headers_[0].url_.to_string(), "movie.drmmeta");
  EXPECT_TRUE(manifest.drm_additional_headers_[0].data_.empty());
  EXPECT_EQ(manifest.drm_additional_headers_[1].id_, "ah2");
  EXPECT_EQ(manifest.drm_additional_headers_[1].data_, bytes_of_hex("010203"));

  ASSERT_EQ(manifest.bootstrap_infos_.size(), 2u);
  EXPECT_EQ(manifest.bootstrap_infos_[0].id_, "b1");
  // The line breaks and spaces around the base64 text are ignored.
  EXPECT_EQ(manifest.bootstrap_infos_[0].data_, bytes_of_hex("040506"));
  EXPECT_TRUE(manifest.bootstrap_infos_[0].url_.empty());
  EXPECT_EQ(manifest.bootstrap_infos_[1].id_, "");
  EXPECT_EQ(manifest.bootstrap_infos_[1].url_.to_string(), "movie.bootstrap");

  // Two and not three: the x:media element has the right local name but a foreign namespace, so it
  // is skipped.
  ASSERT_EQ(manifest.media_.size(), 2u);
  media_t const& video = manifest.media_[0];
  EXPECT_EQ(video.url_.to_string(), "movie-video=400000-");
  EXPECT_EQ(video.bitrate_, 400);
  EXPECT_EQ(video.bootstrap_info_id_, "b1");
  EXPECT_EQ(video.drm_additional_header_id_, "ah1");
  EXPECT_EQ(video.width_, 640u);
  EXPECT_EQ(video.height_, 360u);
  // Just the three bytes of the metadata element; the text of its unknown sibling is not mixed in.
  EXPECT_EQ(video.metadata_, bytes_of_hex("000102"));
  EXPECT_FALSE(video.alternate_);
  EXPECT_TRUE(video.href_.empty());
  media_t const& audio = manifest.media_[1];
  EXPECT_EQ(audio.href_.to_string(), "audio.f4m");
  EXPECT_EQ(audio.bitrate_, 64);
  EXPECT_EQ(audio.type_, "audio");
  EXPECT_EQ(audio.label_, "English");
  EXPECT_EQ(audio.lang_, "en");
  // The attribute's presence counts, not its value.
  EXPECT_TRUE(audio.alternate_);
  EXPECT_TRUE(audio.url_.empty());
  EXPECT_TRUE(audio.metadata_.empty());

  // Relative URLs resolve against the base URL.
  url_t url = video.url_;
  EXPECT_TRUE(manifest.resolve_url(url));
  EXPECT_EQ(url.to_string(), "http://cdn.example/hds/movie-video=400000-");
}

TEST(f4m_read, every_f4m_namespace_and_prefixes_are_accepted)
{
  for(char const* xmlns :
      { "http://ns.adobe.com/f4m/1.0", "http://ns.adobe.com/f4m/2.0",
        "http://ns.adobe.com/f4m/3.0" })
  {
    SCOPED_TRACE(xmlns);
    manifest_t const manifest =
      read_f4m(f4m_document("<media url=\"a\" bitrate=\"7\"/>", xmlns));
    ASSERT_EQ(manifest.media_.size(), 1u);
    EXPECT_EQ(manifest.media_[0].bitrate_, 7);
    // Without a baseURL element the base stays the address the manifest was constructed with.
    EXPECT_EQ(manifest.base_url_.to_string(), document_url);
  }
  manifest_t const prefixed =
    read_f4m("<f:manifest xmlns:f=\"http://ns.adobe.com/f4m/1.0\">"
             "<f:media bitrate=\"9\"><f:metadata>AQID</f:metadata></f:media>"
             "<media bitrate=\"1\"/></f:manifest>");
  // The bare media is in no namespace: not an F4M element.
  ASSERT_EQ(prefixed.media_.size(), 1u);
  EXPECT_EQ(prefixed.media_[0].bitrate_, 9);
  EXPECT_EQ(prefixed.media_[0].metadata_, bytes_of_hex("010203"));
}

// Empty is the one non-numeric text that is accepted. "12a" and "-1" fail, as the bad documents
// below show.
TEST(f4m_read, empty_numbers_are_zero)
{
  // The writer gives a media of bitrate 0 an empty attribute.
  manifest_t const manifest = read_f4m(
    f4m_document("<media bitrate=\"\" width=\"\" height=\"\"/>"));
  ASSERT_EQ(manifest.media_.size(), 1u);
  EXPECT_EQ(manifest.media_[0].bitrate_, 0);
  EXPECT_EQ(manifest.media_[0].width_, 0u);
  EXPECT_EQ(manifest.media_[0].height_, 0u);
}

TEST(f4m_read, a_second_metadata_replaces_the_first)
{
  manifest_t const manifest = read_f4m(f4m_document(
    "<media><metadata>AQID</metadata><metadata>BAUG</metadata></media>"));
  ASSERT_EQ(manifest.media_.size(), 1u);
  // The result is the second value alone: the reader starts over and does not append to the bytes
  // of the first.
  EXPECT_EQ(manifest.media_[0].metadata_, bytes_of_hex("040506"));
}

// The codes fall into two groups: 400 for a document that is not well-formed or has the wrong
// root, and 415 for a well-formed one with a number or base64 text that cannot be converted.
TEST(f4m_read, bad_documents_fail_with_their_codes)
{
  struct case_t
  {
    std::string text;
    trov_result code;
    // Only the start is compared, since more text may follow. An empty start matches any message
    // and leaves just the code to be checked.
    std::string message_start;
  };
  std::string const f4m1 = "http://ns.adobe.com/f4m/1.0";
  // 4294967296 is 2^32, one more than 32 bits hold, and fails in the conversion itself. 2147483648
  // is 2^31, which converts and is refused by a later check on the bitrate, hence the different
  // message.
  case_t const cases[] = {
    { "<manifest/>", TROV_400, "Expected manifest as root element (manifest)" },
    { "<manifest xmlns=\"urn:example:other\"/>", TROV_400,
      "Expected manifest as root element (urn:example:other|manifest)" },
    { "<drmAdditionalHeader xmlns=\"" + f4m1 + "\"/>", TROV_400,
      "Expected manifest as root element (" + f4m1 + "|drmAdditionalHeader)" },
    { f4m_document("<media bitrate=\"12a\"/>"), TROV_415,
      "Invalid character conversion (12a)" },
    { f4m_document("<media bitrate=\"-1\"/>"), TROV_415,
      "Invalid character conversion (-1)" },
    { f4m_document("<media width=\"4294967296\"/>"), TROV_415,
      "Positive integer overflow (4294967296)" },
    // Fits 32 bits but not the signed bitrate.
    { f4m_document("<media bitrate=\"2147483648\"/>"), TROV_415,
      "Bitrate out of range (2147483648)" },
    { f4m_document("<media><metadata>AQ*D</metadata></media>"), TROV_415, "" },
    { f4m_document("<bootstrapInfo>AQID A</bootstrapInfo>"), TROV_415,
      "base64_decode: unexpected end of file?" },
    { f4m_document("<drmAdditionalHeader>A=AA</drmAdditionalHeader>"),
      TROV_415, "" },
    { f4m_document("<media>"), TROV_400, "" },
    { "", TROV_400, "" },
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.text);
    // failure_text gets the expected code as well, so one call covers both the code and the text.
    std::string const what =
      trov_test::failure_text([&] { read_f4m(c.text); }, c.code);
    EXPECT_TRUE(trov_test::starts_with(what, c.message_start)) << what;
  }
}

// The stand-alone header may have no namespace at all, while a manifest root without one is
// refused.
TEST(f4m_read, drm_header_in_every_f4m_namespace_or_none)
{
  for(char const* xmlns :
      { "", " xmlns=\"http://ns.adobe.com/f4m/1.0\"",
        " xmlns=\"http://ns.adobe.com/f4m/2.0\"",
        " xmlns=\"http://ns.adobe.com/f4m/3.0\"" })
  {
    SCOPED_TRACE(xmlns);
    drm_additional_header_t const header =
      read_drm(std::string("<?xml version=\"1.0\"?>\n<drmAdditionalHeader") + xmlns +
               " id=\"ah1\" url=\"keys/movie.drmmeta\" other=\"x\">\n"
               "  AQID\n  BAUG\n<ignored>AAAA</ignored></drmAdditionalHeader>");
    EXPECT_EQ(header.id_, "ah1");
    EXPECT_EQ(header.url_.to_string(), "keys/movie.drmmeta");
    // The two pieces of text are joined across white space into one base64 run, six bytes in all.
    // The text inside the ignored child is left out, so it neither adds bytes nor ends the data.
    EXPECT_EQ(header.data_, bytes_of_hex("010203040506"));
  }
  // A prefix of an F4M namespace is the same element.
  drm_additional_header_t const prefixed =
    read_drm("<f:drmAdditionalHeader xmlns:f=\"http://ns.adobe.com/f4m/2.0\"/>");
  // An element with no id, url or data is valid input and gives an empty header, not an error.
  EXPECT_TRUE(prefixed.empty());
}

// A manifest is not searched for a header inside it, a foreign namespace is refused even with the
// right name, and element names are compared by exact case.
TEST(f4m_read, drm_header_other_roots_fail)
{
  for(std::string const& text :
      { std::string("<manifest xmlns=\"http://ns.adobe.com/f4m/1.0\"/>"),
        std::string("<drmAdditionalHeader xmlns=\"urn:example:other\"/>"),
        std::string("<drmadditionalheader/>") })
  {
    SCOPED_TRACE(text);
    std::string const what =
      trov_test::failure_text([&] { read_drm(text); }, TROV_400);
    EXPECT_TRUE(
      trov_test::starts_with(what, "drmAdditionalHeader element expected. "))
      << what;
  }
  // Here the root is right but the document is cut short. The message is then not the one about
  // the expected element, so only the code is compared.
  EXPECT_EQ(
    trov_test::thrown_by([] { read_drm("<drmAdditionalHeader>"); }).get_result(),
    TROV_400);
  // A well-formed element with bad base64 gives 415, the same split of codes as for whole
  // manifests.
  EXPECT_EQ(trov_test::thrown_by([] {
              read_drm("<drmAdditionalHeader>AQ*D</drmAdditionalHeader>");
            }).get_result(),
            TROV_415);
}

// ---------------------------------------------------------------------------
// Look-ups

TEST(f4m_lookup, finds_the_first_match_or_fails_with_404)
{
  manifest_t manifest{url_t()};
  // The last two entries share the id "b" and, below, the bitrate 800. A search from the back
  // would return the wrong one of the pair.
  manifest.bootstrap_infos_.resize(3);
  manifest.bootstrap_infos_[0].id_ = "a";
  manifest.bootstrap_infos_[1].id_ = "b";
  manifest.bootstrap_infos_[2].id_ = "b";
  manifest.media_.resize(3);
  manifest.media_[0].bitrate_ = 400;
  manifest.media_[1].bitrate_ = 800;
  manifest.media_[2].bitrate_ = 800;

  // Addresses are compared, not values: the look-up returns a reference to the element inside the
  // manifest, and the two candidates would be equal by value.
  EXPECT_EQ(&manifest.find_bootstrap_info("b"), &manifest.bootstrap_infos_[1]);
  EXPECT_EQ(&manifest.find_media_by_bitrate(800), &manifest.media_[1]);
  trov_test::expect_failure([&] { manifest.find_bootstrap_info("c"); },
                            TROV_404, "bootstrap id c not found");
  // Bitrates are signed, so a negative one is a legal question that finds nothing.
  trov_test::expect_failure([&] { manifest.find_media_by_bitrate(-5); },
                            TROV_404, "Media for bitrate -5 not found");
  // 0 is not a wildcard for "any media": it is searched for like any other value.
  trov_test::expect_failure([&] { manifest.find_media_by_bitrate(0); },
                            TROV_404, "Media for bitrate 0 not found");
}

TEST(f4m_lookup, new_manifest_is_version_1_and_empty)
{
  manifest_t const manifest{url_t(document_url)};
  EXPECT_EQ(manifest.base_url_.to_string(), document_url);
  EXPECT_EQ(manifest.version_, 1u);
  EXPECT_EQ(manifest.dvr_window_, 0);
  EXPECT_EQ(manifest.duration_, 0u);
  EXPECT_TRUE(manifest.media_.empty());
  url_t url("../other/a.f4m");
  // A relative URL starts from the directory of the document. Dropping "movie.f4m" leaves
  // /vod/movie.ism/, and ".." then leads to /vod/, so the result is /vod/other/a.f4m.
  EXPECT_TRUE(manifest.resolve_url(url));
  EXPECT_EQ(url.to_string(), "http://origin/vod/other/a.f4m");
}

// ---------------------------------------------------------------------------
// Writing

manifest_t live_manifest()
{
  // Nearly every value here is one that the writer has to change or escape, so the written
  // document differs from the model in ways the tests can see. Changing a value means changing the
  // expected text in writes_the_document_in_order as well.
  manifest_t manifest{url_t("http://cdn.example/live/")};
  manifest.version_ = 2;
  manifest.id_ = "channel <1>";
  // Microseconds: 12.345678 seconds, which is written as 12.35.
  manifest.duration_ = 12345678;
  manifest.mime_type_ = "video/mp4";
  manifest.stream_type_ = "live";
  // A negative window other than -1, to show that the writer reduces them to -1.
  manifest.dvr_window_ = -7;
  manifest.drm_additional_headers_.resize(2);
  // The writer does not use this id; both headers come out as "ah1", which is also the id the
  // media refers to.
  manifest.drm_additional_headers_[0].id_ = "mine";
  manifest.drm_additional_headers_[0].data_ = bytes_of_hex("010203");
  manifest.drm_additional_headers_[1].url_ = url_t("channel.drmmeta");
  manifest.bootstrap_infos_.resize(1);
  // Two hyphens in a row are not allowed inside an XML comment, so the writer has to part them:
  // "1--2" becomes "1- -2".
  manifest.bootstrap_infos_[0].comment_ = "tracks 1--2";
  manifest.bootstrap_infos_[0].id_ = "bootstrap1";
  manifest.bootstrap_infos_[0].url_ = url_t("channel.bootstrap");
  manifest.media_.resize(1);
  manifest.media_[0].url_ = url_t("channel-video=400000-");
  manifest.media_[0].bitrate_ = 400;
  manifest.media_[0].bootstrap_info_id_ = "bootstrap1";
  manifest.media_[0].drm_additional_header_id_ = "ah1";
  manifest.media_[0].metadata_ = bytes_of_hex("0203");
  return manifest;
}

// The whole text is compared, so element order, attribute order and indentation are all part of
// the expectation. The version of 2 selects the 2.0 namespace, the id is escaped, and the metadata
// bytes 02 03 become "AgM=".
TEST(f4m_write, writes_the_document_in_order)
{
  EXPECT_EQ(write_f4m(live_manifest()),
            "\n<manifest"
            "\n  xmlns=\"http://ns.adobe.com/f4m/2.0\">"
            "\n  <id>channel &lt;1&gt;</id>"
            "\n  <startTime>2006-07-24T07:15:00+01:00</startTime>"
            "\n  <duration>12.35</duration>"
            "\n  <mimeType>video/mp4</mimeType>"
            "\n  <streamType>live</streamType>"
            "\n  <deliveryType>streaming</deliveryType>"
            "\n  <baseURL>http://cdn.example/live/</baseURL>"
            "\n  <drmAdditionalHeader"
            "\n    id=\"ah1\">AQID</drmAdditionalHeader>"
            "\n  <drmAdditionalHeader"
            "\n    id=\"ah1\""
            "\n    url=\"channel.drmmeta\" />"
            "\n  <dvrInfo"
            "\n    windowDuration=\"-1\" />"
            "\n  <!-- tracks 1- -2 -->"
            "\n  <bootstrapInfo"
            "\n    id=\"bootstrap1\""
            "\n    profile=\"named\""
            "\n    url=\"channel.bootstrap\" />"
            "\n  <media"
            "\n    url=\"channel-video=400000-\""
            "\n    bitrate=\"400\""
            "\n    bootstrapInfoId=\"bootstrap1\""
            "\n    drmAdditionalHeaderId=\"ah1\">"
            "\n    <metadata>AgM=</metadata>"
            "\n  </media>"
            "\n</manifest>");
}

// The elements for id, MIME type and stream type are written even when empty, and the start time
// and delivery type are constants. A duration or window of 0 and an empty base URL leave their
// elements out. Version 1 selects the 1.0 namespace.
TEST(f4m_write, empty_manifest_keeps_the_fixed_elements)
{
  EXPECT_EQ(write_f4m(manifest_t{url_t()}),
            "\n<manifest"
            "\n  xmlns=\"http://ns.adobe.com/f4m/1.0\">"
            "\n  <id></id>"
            "\n  <startTime>2006-07-24T07:15:00+01:00</startTime>"
            "\n  <mimeType></mimeType>"
            "\n  <streamType></streamType>"
            "\n  <deliveryType>streaming</deliveryType>"
            "\n</manifest>");
}

// Halves round up: 5000 microseconds are 0.005 seconds and give 0.01, while 4999 give 0.00, for
// which the element is left out. Trailing zeros are dropped, so 12.995 rounds to 13.00 and is
// written "13".
TEST(f4m_write, duration_is_rounded_to_hundredths)
{
  struct case_t
  {
    uint64_t microseconds;
    char const* written; // null: no duration element
  };
  // The last row guards the arithmetic: adding half a hundredth to UINT64_MAX microseconds before
  // dividing would wrap around to a tiny duration.
  case_t const cases[] = {
    { 0, nullptr },
    { 4000, nullptr },
    { 4999, nullptr },
    { 5000, "0.01" },
    { 12345678, "12.35" },
    { 12344999, "12.34" },
    { 12995000, "13" },
    { 3600000000, "3600" },
    { UINT64_MAX, "18446744073709.55" },
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.microseconds);
    manifest_t manifest{url_t()};
    manifest.duration_ = c.microseconds;
    std::string const text = write_f4m(manifest);
    if(c.written == nullptr)
      EXPECT_FALSE(contains(text, "<duration>")) << text;
    else
      EXPECT_TRUE(contains(text, std::string("<duration>") + c.written +
                                   "</duration>"))
        << text;
  }
}

// 0 means no window and writes no element. Every negative value is written as -1, down to
// INT32_MIN, and positive values are written unchanged up to INT32_MAX.
TEST(f4m_write, dvr_window)
{
  struct case_t
  {
    int32_t window;
    char const* written; // null: no dvrInfo element
  };
  case_t const cases[] = {
    { 0, nullptr }, { -1, "-1" }, { INT32_MIN, "-1" }, { 30, "30" },
    { INT32_MAX, "2147483647" },
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.window);
    manifest_t manifest{url_t()};
    manifest.dvr_window_ = c.window;
    std::string const text = write_f4m(manifest);
    if(c.written == nullptr)
      EXPECT_FALSE(contains(text, "dvrInfo")) << text;
    else
      EXPECT_TRUE(contains(text, std::string("<dvrInfo\n    windowDuration=\"") +
                                   c.written + "\" />"))
        << text;
  }
}

// The label is left empty on purpose: for an alternate the writer still gives the attribute, as
// label="", while an empty type is left out.
media_t alternate_audio(std::string const& type)
{
  media_t media;
  media.url_ = url_t("movie-audio_eng=64000-");
  media.bitrate_ = 64;
  media.type_ = type;
  media.alternate_ = true;
  media.lang_ = "en";
  return media;
}

TEST(f4m_write, media_attributes)
{
  media_t sized;
  sized.width_ = 640;
  sized.height_ = 360;
  // A width alone is not written. The two attributes appear together or not at all.
  media_t width_only;
  width_only.width_ = 640;
  media_t linked;
  linked.href_ = url_t("http://other/a.f4m");
  linked.bitrate_ = 800;
  // Type, label and language stay set here, so their absence from the output can only come from
  // the alternate flag.
  media_t not_alternate = alternate_audio("audio");
  not_alternate.alternate_ = false;
  not_alternate.label_ = "English";

  // The version belongs to the case because the same alternate is written differently: version 1
  // gives url and bitrate only, versions 2 and 3 add the 2.0 attributes.
  struct case_t
  {
    char const* what;
    media_t media;
    uint32_t version;
    std::string written;
  };
  case_t const cases[] = {
    { "bitrate 0 is empty", media_t(), 1,
      "\n<media\n  bitrate=\"\" />" },
    { "width and height", sized, 1,
      "\n<media\n  bitrate=\"\"\n  width=\"640\"\n  height=\"360\" />" },
    { "width without height", width_only, 2, "\n<media\n  bitrate=\"\" />" },
    { "href", linked, 1,
      "\n<media\n  href=\"http://other/a.f4m\"\n  bitrate=\"800\" />" },
    { "version 1 alternate", alternate_audio("audio"), 1,
      "\n<media\n  url=\"movie-audio_eng=64000-\"\n  bitrate=\"64\" />" },
    { "version 2 alternate", alternate_audio("audio"), 2,
      "\n<media\n  url=\"movie-audio_eng=64000-\"\n  bitrate=\"64\""
      "\n  type=\"audio\"\n  label=\"\"\n  lang=\"en\"\n  alternate=\"true\" />" },
    { "audio+video type omitted", alternate_audio("audio+video"), 3,
      "\n<media\n  url=\"movie-audio_eng=64000-\"\n  bitrate=\"64\""
      "\n  label=\"\"\n  lang=\"en\"\n  alternate=\"true\" />" },
    { "empty type omitted", alternate_audio(""), 2,
      "\n<media\n  url=\"movie-audio_eng=64000-\"\n  bitrate=\"64\""
      "\n  label=\"\"\n  lang=\"en\"\n  alternate=\"true\" />" },
    { "not an alternate", not_alternate, 2,
      "\n<media\n  url=\"movie-audio_eng=64000-\"\n  bitrate=\"64\" />" },
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.what);
    // The exact text is compared, so an attribute that should be absent is noticed as well as one
    // that is wrong.
    EXPECT_EQ(write_one_media(c.media, c.version), c.written);
  }
}

// ---------------------------------------------------------------------------
// Written documents: xmllint as the outside judge, then the reader

void expect_xmllint_accepts(std::string const& document)
{
  // Returning from this helper, and not skipping the test, lets the caller go on to read the
  // document back without xmllint.
  if(!trov_test::have_program("xmllint"))
    return trov_test::note_missing_peer("xmllint is not installed");
  trov_test::temp_dir_t dir;
  std::string const file = dir.write_file("manifest.f4m", document);
  std::string output;
  // With --noout xmllint prints nothing for a good document. The output is checked besides the
  // exit status, so a mere warning fails too.
  EXPECT_TRUE(trov_test::run_capturing("xmllint --noout '" + file + "'", output))
    << output << document;
  EXPECT_EQ(output, "") << document;
}

// The F4M 2.0 attributes are written only for alternates of a version-2
// document, and "audio+video" is the type left out.
void expect_same_media(media_t const& got, media_t const& written,
                       uint32_t version)
{
  // The expectation is worked out on a copy: whatever the writer leaves out is cleared first, and
  // then all fields can be compared one by one.
  media_t want = written;
  if(version < 2 || !want.alternate_)
  {
    want.type_.clear();
    want.label_.clear();
    want.lang_.clear();
    want.alternate_ = false;
  }
  // This comes after the version rule but does not depend on it: the writer leaves this type out,
  // so the reader finds none, while the label, language and alternate flag remain.
  if(want.type_ == "audio+video")
    want.type_.clear();

  EXPECT_EQ(got.url_.to_string(), want.url_.to_string());
  EXPECT_EQ(got.bitrate_, want.bitrate_);
  EXPECT_EQ(got.bootstrap_info_id_, want.bootstrap_info_id_);
  EXPECT_EQ(got.drm_additional_header_id_, want.drm_additional_header_id_);
  EXPECT_EQ(got.metadata_, want.metadata_);
  EXPECT_EQ(got.width_, want.width_);
  EXPECT_EQ(got.height_, want.height_);
  EXPECT_EQ(got.type_, want.type_);
  EXPECT_EQ(got.alternate_, want.alternate_);
  EXPECT_EQ(got.label_, want.label_);
  EXPECT_EQ(got.lang_, want.lang_);
  EXPECT_EQ(got.href_.to_string(), want.href_.to_string());
}

// Reading back gives the model, except what the reader does not keep and
// what the writer fixes: the DRM header ids ("ah1") and the comments.
void expect_read_back(manifest_t const& got, manifest_t const& want)
{
  // An empty base URL is not written, so the reader falls back on the address that read_f4m gives
  // every document.
  EXPECT_EQ(got.base_url_.to_string(), want.base_url_.empty()
                                         ? document_url
                                         : want.base_url_.to_string());
  // The version is not restored even for documents written as 2 or 3. Writing such a manifest out
  // again would therefore produce a version-1 document.
  EXPECT_EQ(got.version_, 1u);
  EXPECT_EQ(got.id_, "");
  EXPECT_EQ(got.duration_, 0u);
  EXPECT_EQ(got.mime_type_, "");
  EXPECT_EQ(got.dvr_window_, 0);
  EXPECT_EQ(got.stream_type_, want.stream_type_);
  // The sizes are asserted because the loop indexes both lists. A failed ASSERT leaves only this
  // helper, and the caller goes on with the next document.
  ASSERT_EQ(got.drm_additional_headers_.size(),
            want.drm_additional_headers_.size());
  for(std::size_t i = 0; i != got.drm_additional_headers_.size(); ++i)
  {
    drm_additional_header_t const& a = got.drm_additional_headers_[i];
    drm_additional_header_t const& b = want.drm_additional_headers_[i];
    EXPECT_EQ(a.id_, "ah1");
    EXPECT_EQ(a.data_, b.data_);
    // A header with data is expected back without a URL; the URL is compared only where there is
    // no data.
    EXPECT_EQ(a.url_.to_string(), b.data_.empty() ? b.url_.to_string() : "");
  }
  ASSERT_EQ(got.bootstrap_infos_.size(), want.bootstrap_infos_.size());
  for(std::size_t i = 0; i != got.bootstrap_infos_.size(); ++i)
  {
    bootstrap_info_t const& a = got.bootstrap_infos_[i];
    bootstrap_info_t const& b = want.bootstrap_infos_[i];
    // The comment goes out as an XML comment in front of the element, and the reader does not
    // attach it to anything.
    EXPECT_EQ(a.comment_, "");
    EXPECT_EQ(a.id_, b.id_);
    EXPECT_EQ(a.data_, b.data_);
    EXPECT_EQ(a.url_.to_string(), b.data_.empty() ? b.url_.to_string() : "");
  }
  ASSERT_EQ(got.media_.size(), want.media_.size());
  // The version of the written manifest is passed on, since the one read back is always 1 and
  // would wrongly clear the 2.0 attributes from the expectation.
  for(std::size_t i = 0; i != got.media_.size(); ++i)
    expect_same_media(got.media_[i], want.media_[i], want.version_);
}

// Together the four manifests cover versions 1, 2 and 3, both kinds of bootstrap and media links,
// and an entirely empty model. Add a manifest here to put it through both xmllint and the reader.
std::vector<manifest_t> manifests_to_write()
{
  std::vector<manifest_t> manifests;
  manifests.push_back(manifest_t{url_t()});
  manifests.push_back(live_manifest());

  manifest_t recorded{url_t()};
  recorded.version_ = 3;
  recorded.id_ = "a & b";
  // 596.458333 seconds, written as 596.46. The reader does not keep it, so only xmllint sees this
  // value.
  recorded.duration_ = 596458333;
  recorded.stream_type_ = "recorded";
  recorded.bootstrap_infos_.resize(2);
  // The hard places for a comment: hyphens at its start, markup characters within, and a hyphen at
  // its end, which would otherwise run into the closing "-->".
  recorded.bootstrap_infos_[0].comment_ = "-- <all> & more -";
  recorded.bootstrap_infos_[0].data_ = bytes_of_hex("000000196162737400");
  recorded.bootstrap_infos_[1].id_ = "second";
  // An ampersand and double quotes have to be escaped in an attribute and come back unchanged.
  recorded.bootstrap_infos_[1].url_ = url_t("b.bootstrap?x=1&y=\"2\"");
  media_t video;
  video.url_ = url_t("movie-video=1000000-");
  video.bitrate_ = 1000;
  video.width_ = 1280;
  video.height_ = 720;
  video.metadata_ = bytes_of_hex("020000000a6f6e4d65746144617461");
  recorded.media_.push_back(video);
  media_t audio = alternate_audio("audio");
  audio.label_ = "Deutsch \"<DE>\"";
  audio.lang_ = "de";
  recorded.media_.push_back(audio);
  // The type that the writer leaves out, so it comes back empty; expect_same_media allows for
  // that.
  recorded.media_.push_back(alternate_audio("audio+video"));
  media_t top;
  top.href_ = url_t("http://other.example/1080p.f4m");
  // The largest bitrate that can be read back: one more gives the "Bitrate out of range" failure.
  top.bitrate_ = INT32_MAX;
  recorded.media_.push_back(top);
  // With no bitrate set the attribute is written empty, and the reader turns that back into 0.
  media_t unrated;
  unrated.url_ = url_t("movie-data-");
  recorded.media_.push_back(unrated);
  manifests.push_back(recorded);

  // Alternates of a version-1 document lose their 2.0 attributes.
  manifest_t version1{url_t("http://cdn.example/vod/")};
  version1.stream_type_ = "recorded";
  // The same audio as in the version-3 manifest, so only the version explains why its type, label
  // and language do not come back.
  version1.media_.push_back(audio);
  manifests.push_back(version1);
  return manifests;
}

TEST(f4m_write, xmllint_accepts_the_documents_and_they_read_back)
{
  for(manifest_t const& manifest : manifests_to_write())
  {
    // The declaration is put in front here because write_manifest does not write one. It must be
    // the very first thing in the document, ahead of the line break that the written root starts
    // with.
    std::string const document =
      trov::get_xml_declaration() + "\n" + write_f4m(manifest);
    SCOPED_TRACE(document);
    // Well-formedness is judged by xmllint before the project's own reader is asked, so a mistake
    // shared by writer and reader does not go unnoticed.
    expect_xmllint_accepts(document);
    expect_read_back(read_f4m(document), manifest);
  }
}

} // namespace
