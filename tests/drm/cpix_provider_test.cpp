/*
 * Exercises how a manifest's CPIX options turn into a key document's URL, how span arguments are
 * added for a key server, and how providers install content keys into a process context. The two
 * keys below feed generated documents, which reach a provider as files in a temporary folder or as
 * data URLs, and the lists found in the context are then compared with the same keys. Encrypt
 * providers are checked to work only when a span is asked for, decrypt providers while they are
 * being created. The last tests take single keys further, into the protection record of a video
 * track and into the error raised when a key id comes without its content key.
 */
#include "drm/cpix_provider.h"

#include "core/cpix_content_key.h"
#include "core/mp4_time.h"
#include "core/mp4_uri.h"
#include "core/mp4_util.h"
#include "io/process_context_life.h"
#include "manifest/ism.h"
#include "manifest/smil_switch.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_sample_time.h"
#include "mp4/model/sinf_schi.h"
#include "mp4/mp4_records_protection.h"
#include "mp4/mp4_views_stsd.h"

#include "support/httpd_fixture.h"
#include "support/test_util.h"
#include "support/context_holder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace trov;
using trov_test::expect_failure;
using trov_test::failure_text;

using context_holder = trov_test::context_holder_t;

trov::uint128_t hex128(char const* hex)
{
  // The parser takes a begin and an end pointer, so the text is held in one named string that both
  // pointers refer to until the call returns.
  std::string const text(hex);
  return trov::uint128_t::uint128_t_from_hex(text.data(), text.data() + text.size());
}

// Two keys of a key server's answer, with their texts as a CPIX document
// writes them. The key values are what an error text must never show.
struct document_key_t
{
  // The key id appears twice: with dashes for the document's kid attribute, and as 32 plain hex
  // digits for hex128. Both must spell the same id, or expect_keys would compare against a key
  // that the document never held.
  char const* kid_uuid;
  char const* kid_hex;
  // The hex and the Base64 text encode the same 16 bytes. The document is written from the Base64
  // form while expect_keys compares with the hex form, so changing one means changing the other.
  char const* cek_hex;
  char const* cek_base64;
};

document_key_t const key_a = { "a1b2c3d4-0001-4000-8000-00000000000a",
                               "A1B2C3D4000140008000" "00000000000A",
                               "00112233445566778899AABBCCDDEEFF",
                               "ABEiM0RVZneImaq7zN3u/w==" };
document_key_t const key_b = { "a1b2c3d4-0002-4000-8000-00000000000b",
                               "A1B2C3D4000240008000" "00000000000B",
                               "F0E1D2C3B4A5968778695A4B3C2D1E0F",
                               "8OHSw7Sllod4aVpLPC0eDw==" };

// Keys are written in the order of the vector, which expect_keys relies on because it compares by
// index. No keys gives a document with an empty ContentKeyList.
std::string cpix_document(std::vector<document_key_t> const& keys)
{
  std::string text =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<cpix:CPIX xmlns:cpix=\"urn:dashif:org:cpix\""
    " xmlns:pskc=\"urn:ietf:params:xml:ns:keyprov:pskc\">\n"
    "  <cpix:ContentKeyList>\n";
  for(document_key_t const& key : keys)
    text += std::string("    <cpix:ContentKey kid=\"") + key.kid_uuid +
            "\"><cpix:Data><pskc:Secret><pskc:PlainValue>" + key.cek_base64 +
            "</pskc:PlainValue></pskc:Secret></cpix:Data></cpix:ContentKey>\n";
  text += "  </cpix:ContentKeyList>\n</cpix:CPIX>\n";
  return text;
}

std::string data_url(std::string const& document)
{
  // Base64 spares the XML's quotes, spaces and line breaks any URL escaping, so the document
  // arrives byte for byte.
  std::vector<uint8_t> const bytes(document.begin(), document.end());
  return "data:application/xml;base64," + trov::base64_encode_to_string(bytes);
}

// Compares position by position, so the same keys in another order fail. An ASSERT here only
// returns from this helper: the calling test runs on with the failure recorded.
void expect_keys(trov::cpix::content_keys_t const* installed,
                 std::vector<document_key_t> const& expected)
{
  ASSERT_NE(installed, nullptr);
  ASSERT_EQ(installed->size(), expected.size());
  for(std::size_t i = 0; i != expected.size(); ++i)
  {
    SCOPED_TRACE(expected[i].kid_uuid);
    EXPECT_EQ((*installed)[i].kid_, hex128(expected[i].kid_hex));
    // This has to stop the helper, because the next line dereferences the optional content key.
    ASSERT_TRUE((*installed)[i].cek_.has_value());
    EXPECT_EQ(*(*installed)[i].cek_, hex128(expected[i].cek_hex));
  }
}

// Looks for both keys in both spellings, with upper and lower case told apart. Key ids are not
// searched for, as an error text may name them.
void expect_no_secret(std::string const& text)
{
  for(document_key_t const& key : { key_a, key_b })
  {
    for(char const* secret : { key.cek_hex, key.cek_base64 })
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

// Each row sets some options on a fresh manifest and asks for the URL of every format. A format's
// own option wins over the general one, which serves as the fallback, and a format with neither is
// refused with 403.
TEST(cpix_provider, url_of_each_playout_format)
{
  struct case_t
  {
    char const* name;
    std::function<void(trov::ism_t&)> options;
    // Expected URL for playout formats 0 (none), 1 (MPD), 2 (HLS), 3 (ISS)
    // and 4 (HDS); empty where the format is refused.
    char const* urls[5];
  };
  char const* const all = "http://origin.example/vod/all.xml";
  case_t const cases[] = {
    { "cpix only", [](trov::ism_t& ism) { ism.cpix = trov::url_t("all.xml"); },
      { all, all, all, all, all } },
    { "cpix and hls_cpix",
      [](trov::ism_t& ism) {
        ism.cpix = trov::url_t("all.xml");
        ism.hls_cpix = trov::url_t("hls.xml");
      },
      { all, all, "http://origin.example/vod/hls.xml", all, all } },
    { "hls_cpix only",
      [](trov::ism_t& ism) { ism.hls_cpix = trov::url_t("hls.xml"); },
      { "", "", "http://origin.example/vod/hls.xml", "", "" } },
    { "one per format",
      [](trov::ism_t& ism) {
        ism.mpd_cpix = trov::url_t("/keys/mpd.xml");
        ism.hls_cpix = trov::url_t("../keys/hls.xml");
        ism.iss_cpix = trov::url_t("https://keys.example/iss?channel=7");
        ism.hds_cpix = trov::url_t("//other.example/hds.xml");
      },
      { "", "http://origin.example/keys/mpd.xml",
        "http://origin.example/keys/hls.xml",
        "https://keys.example/iss?channel=7", "http://other.example/hds.xml" } },
  };
  // Indexed by the format's value like the urls column, so both must keep the order 0 to 4. These
  // spellings are also what the refusal text must contain.
  char const* const names[] = { "<unknown>", "MPD", "HLS", "ISS", "HDS" };

  for(case_t const& c : cases)
  {
    trov::ism_t ism(trov::url_t("http://origin.example/vod/movie.ism"));
    c.options(ism);
    for(playout_format_t format : all_playout_formats)
    {
      SCOPED_TRACE(std::string(c.name) + ", format " + names[format]);
      std::string const expected = c.urls[format];
      if(expected.empty())
        expect_failure([&] { trov::get_cpix_url(ism, format); }, TROV_403,
                       std::string("No CPIX URL specified for playout format ") +
                         names[format]);
      else
        EXPECT_EQ(trov::get_cpix_url(ism, format).to_string(), expected);
    }
  }
}

TEST(cpix_provider, span_arguments_for_the_key_server)
{
  // The largest 64-bit value as an end means that the span has no end, and the end argument is
  // then left out. A start of 0 likewise leaves out the start argument.
  uint64_t const open = std::numeric_limits<uint64_t>::max();
  struct case_t
  {
    char const* name;
    trov::scaled_time_t start;
    trov::scaled_time_t end;
    char const* query;
  };
  // Ticks divided by the timescale give seconds since 1970. For example 3810240000 / 44100 =
  // 86400, exactly one day, which prints as the 2nd of January at midnight; fractions appear only
  // when they are not zero.
  case_t const cases[] = {
    { "whole presentation", { 0, 1 }, { open, 1 }, "channel=7" },
    { "10 s to 20 s at 1000", { 10000, 1000 }, { 20000, 1000 },
      "channel=7&start=1970-01-01T00:00:10Z&end=1970-01-01T00:00:20Z" },
    { "open end", { 10000, 1000 }, { open, 1 },
      "channel=7&start=1970-01-01T00:00:10Z" },
    { "from 0", { 0, 90000 }, { 90000, 90000 },
      "channel=7&end=1970-01-01T00:00:01Z" },
    // The end is rounded up to the microsecond.
    { "end of 1 tick at 10 MHz", { 0, 1 }, { 1, 10000000 },
      "channel=7&end=1970-01-01T00:00:00.000001Z" },
    // Finer than a microsecond, the start counts one tick more.
    { "start of 9 ticks at 10 MHz", { 9, 10000000 }, { 10, 10000000 },
      "channel=7&start=1970-01-01T00:00:00.000001Z"
      "&end=1970-01-01T00:00:00.000001Z" },
    { "start of 8 ticks at 10 MHz", { 8, 10000000 }, { 25, 10000000 },
      "channel=7&start=1970-01-01T00:00:00Z&end=1970-01-01T00:00:00.000003Z" },
    { "a day at 44.1 kHz", { 44100, 44100 }, { 3810240000, 44100 },
      "channel=7&start=1970-01-01T00:00:01Z&end=1970-01-02T00:00:00Z" },
    { "wall clock at 10 MHz", { 17000000000000000ull, 10000000 },
      { 17000000000000001ull, 10000000 },
      "channel=7&start=2023-11-14T22:13:20Z"
      "&end=2023-11-14T22:13:20.000001Z" },
  };

  // The server's URL already has an argument of its own. It must stay first and unchanged, with
  // the span's arguments joined to it by an ampersand.
  trov::url_t const server("https://keys.example/cpix?channel=7");
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    trov::url_t const url =
      trov::cpix_span_url(server, trov::scaled_timespan_t(c.start, c.end));
    EXPECT_EQ(url.get_query(), c.query);
    EXPECT_EQ(url.path_, "/cpix");
    EXPECT_EQ(url.authority_, "keys.example");
  }
}

TEST(cpix_provider, microseconds_agree_with_exact_arithmetic)
{
  // Values beyond 32 bits are split in the code; the reference here is a
  // 128-bit product.
  using wide = unsigned __int128;
  // The fixed seed draws the same values on every run, so a failure can be repeated from the value
  // and timescale in its trace.
  std::mt19937_64 random(20261216);
  uint32_t const timescales[] = { 1, 1000, 44100, 90000, 1000000, 10000000,
                                  0xFFFFFFFFu };
  for(uint32_t t : timescales)
  {
    for(int i = 0; i != 200; ++i)
    {
      // Values up to about a millennium of wall-clock time at this
      // timescale, and small ones.
      uint64_t const limit =
        static_cast<uint64_t>(std::min<wide>(wide(t) * 32000000000ull, ~uint64_t(0)));
      // Even rounds draw from the whole range and odd rounds stay below 1000, where rounding shows
      // most. The remainder is always below the limit, so the value that marks an open end is
      // never drawn.
      uint64_t const v = i % 2 == 0 ? random() % limit : random() % 1000;
      SCOPED_TRACE(std::to_string(v) + " at " + std::to_string(t));
      // Above 1000000 ticks per second one tick is added before rounding down: 9 ticks at 10 MHz
      // give 10 * 1000000 / 10000000 = 1, while 8 ticks give 0. At coarser timescales the start is
      // simply rounded down.
      wide const start_reference =
        t > 1000000 ? (wide(v) + 1) * 1000000 / t : wide(v) * 1000000 / t;
      // Adding t - 1 before the division rounds up: 1 tick at 44100 is 22.7 microseconds, and
      // (1000000 + 44099) / 44100 gives 23.
      wide const end_reference = (wide(v) * 1000000 + t - 1) / t;
      EXPECT_TRUE(trov::cpix_span_start_us({ v, t }) == start_reference);
      EXPECT_TRUE(trov::cpix_span_end_us({ v, t }) == end_reference);
    }
  }
}

// Googletest builds a new fixture object for each test, so every test writes its own set of
// documents and cannot see files or changes of another.
class cpix_provider_documents : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // folder for its documents.
    ASSERT_FALSE(folder_.path().empty());
    folder_.write_file("vod/keys.cpix", cpix_document({ key_a, key_b }));
    // Holds key_b alone, so that a result shows which of the two documents was read.
    folder_.write_file("vod/hls.cpix", cpix_document({ key_b }));
    // Well-formed XML with a valid key id, but the value is 44 Base64 characters with one pad,
    // which is 32 bytes instead of 16. Only the length of the key can be the reason to refuse it.
    folder_.write_file("vod/broken.cpix",
                       "<cpix:CPIX xmlns:cpix=\"urn:dashif:org:cpix\""
                       " xmlns:pskc=\"urn:ietf:params:xml:ns:keyprov:pskc\">"
                       "<cpix:ContentKeyList><cpix:ContentKey kid=\"" +
                         std::string(key_a.kid_uuid) +
                         "\"><cpix:Data><pskc:Secret><pskc:PlainValue>"
                         "ABEiM0RVZneImaq7zN3u/wARIjNEVWZ3iJmqu8zd7v8="
                         "</pskc:PlainValue></pskc:Secret></cpix:Data>"
                         "</cpix:ContentKey></cpix:ContentKeyList></cpix:CPIX>");
  }

  // The fixture writes no movie.ism. The URL only serves as the base for relative CPIX options,
  // which therefore resolve to the vod folder.
  trov::url_t manifest_url() const
  {
    return trov::url_t("file://" + folder_.path() + "/vod/movie.ism");
  }

  // The path is relative to the temporary folder and not to the manifest, so callers include the
  // vod/ part.
  trov::url_t file_url(std::string const& relative) const
  {
    return trov::url_t("file://" + folder_.path() + "/" + relative);
  }

  trov_test::temp_folder_t folder_{ "quillon-cpix" };
};

TEST_F(cpix_provider_documents, encrypt_keys_from_a_file_beside_the_manifest)
{
  trov::ism_t ism(manifest_url());
  ism.cpix = trov::url_t("keys.cpix");
  ism.hls_cpix = trov::url_t("hls.cpix");

  struct case_t
  {
    playout_format_t format;
    std::vector<document_key_t> keys;
  };
  // HLS has its own document and must get key_b alone; MPD and format 0 have none and fall back to
  // the general document with both keys.
  case_t const cases[] = { { playout_format_hls, { key_b } },
                           { playout_format_mpd, { key_a, key_b } },
                           { playout_format_none, { key_a, key_b } } };
  // Asked for a span, the file is read again: the span's arguments do not
  // name another file.
  trov::scaled_timespan_t const spans[] = {
    trov::scaled_timespan_t(),
    trov::scaled_timespan_t({ 20, 10 }, { 40, 10 }),
  };
  for(case_t const& c : cases)
  {
    for(trov::scaled_timespan_t const& span : spans)
    {
      SCOPED_TRACE(c.format);
      // A new context for each span: a list left by the round before would break the check that
      // creating the provider installs nothing.
      context_holder holder;
      mp4_process_context_t& context = holder.context;
      // The last argument is true for format 1, MPD, and false for the others.
      std::shared_ptr<trov::cpix_provider_t> const provider =
        trov::create_encrypt_cpix_provider(ism, c.format, context, c.format == 1);
      ASSERT_NE(provider, nullptr);
      // Nothing is fetched or installed before a span is asked for.
      EXPECT_EQ(context.encrypt_keys_, nullptr);

      // The keys come back in two ways, in the returned document and in the context's encrypt
      // list. Both are checked, and the decrypt list must stay unset.
      trov::optional<trov::cpix::cpix_t> const cpix = provider->get_cpix(span);
      ASSERT_TRUE(cpix.has_value());
      ASSERT_EQ(cpix->content_keys_.size(), c.keys.size());
      expect_keys(context.encrypt_keys_, c.keys);
      EXPECT_EQ(context.decrypt_keys_, nullptr);
    }
  }
}

TEST_F(cpix_provider_documents, encrypt_keys_from_a_data_url)
{
  trov::ism_t ism(manifest_url());
  // The URL carries the whole document, so nothing is read from the folder and the manifest's
  // location plays no part.
  ism.mpd_cpix = trov::url_t(data_url(cpix_document({ key_a })));
  context_holder holder;
  std::shared_ptr<trov::cpix_provider_t> const provider =
    trov::create_encrypt_cpix_provider(ism, playout_format_mpd, holder.context, true);
  ASSERT_TRUE(provider->get_cpix(trov::scaled_timespan_t()).has_value());
  expect_keys(holder.context.encrypt_keys_, { key_a });

  // Each request of a span replaces the list: keys of an earlier span do
  // not stay in force.
  holder.context.set_encrypt_keys({ trov::cpix::content_key_t(
    hex128(key_b.kid_hex), hex128(key_b.cek_hex)) });
  ASSERT_TRUE(provider->get_cpix(trov::scaled_timespan_t()).has_value());
  expect_keys(holder.context.encrypt_keys_, { key_a });
}

TEST_F(cpix_provider_documents, decrypt_keys_from_a_file_and_a_data_url)
{
  // The same two keys by both routes, so one set of expectations serves for the file and for the
  // data URL.
  trov::url_t const urls[] = { file_url("vod/keys.cpix"),
                               trov::url_t(data_url(cpix_document({ key_a, key_b }))) };
  for(trov::url_t const& url : urls)
  {
    SCOPED_TRACE(url.scheme_);
    context_holder holder;
    std::shared_ptr<trov::cpix_provider_t> const provider =
      trov::create_decrypt_cpix_provider(url, {}, holder.context);
    // Installed at once: the dispatcher opens protected input right after.
    expect_keys(holder.context.decrypt_keys_, { key_a, key_b });
    EXPECT_EQ(holder.context.encrypt_keys_, nullptr);
    // Creation has already installed the keys, yet the provider must still answer a later request
    // for a span with the full document.
    trov::optional<trov::cpix::cpix_t> const cpix =
      provider->get_cpix(trov::scaled_timespan_t({ 5, 1 }, { 9, 1 }));
    ASSERT_TRUE(cpix.has_value());
    EXPECT_EQ(cpix->content_keys_.size(), 2u);
  }
}

TEST_F(cpix_provider_documents, decrypt_keys_from_the_manifest)
{
  context_holder holder;
  // A key from before, which the provider has to replace rather than extend.
  holder.context.set_decrypt_keys({ trov::cpix::content_key_t(
    hex128(key_b.kid_hex), hex128(key_b.cek_hex)) });
  // The key id comes first, then the content key. Swapping them would still compile, since both
  // are 128-bit values.
  trov::ism_key_pair_t const pair{ hex128(key_a.kid_hex), hex128(key_a.cek_hex) };
  // The pair is the only source of keys here. The check that follows comes before any get_cpix, so
  // the list must be in place as soon as the provider exists.
  std::shared_ptr<trov::cpix_provider_t> const provider =
    trov::create_decrypt_cpix_provider(trov::url_t(), { pair }, holder.context);
  expect_keys(holder.context.decrypt_keys_, { key_a });
  ASSERT_TRUE(provider->get_cpix(trov::scaled_timespan_t()).has_value());
}

TEST_F(cpix_provider_documents, decrypt_provider_without_keys_installs_an_empty_list)
{
  context_holder holder;
  // With a key already installed, the test tells a list that was emptied from one that was never
  // touched.
  holder.context.set_decrypt_keys({ trov::cpix::content_key_t(
    hex128(key_b.kid_hex), hex128(key_b.cek_hex)) });
  std::shared_ptr<trov::cpix_provider_t> const provider =
    trov::create_decrypt_cpix_provider(trov::url_t(), {}, holder.context);
  // An empty list and an unset one are different outcomes: having no keys must still install a
  // list, and the next line dereferences it.
  ASSERT_NE(holder.context.decrypt_keys_, nullptr);
  EXPECT_TRUE(holder.context.decrypt_keys_->empty());
  EXPECT_FALSE(provider->get_cpix(trov::scaled_timespan_t()).has_value());
}

TEST_F(cpix_provider_documents, encrypt_keys_from_the_manifest)
{
  trov::ism_t ism(manifest_url());
  // A reference into the manifest's own groups, so the assignments below change the manifest that
  // the provider reads.
  trov::ism_drm_group_t& group = ism.drm_.groups[trov::drm_type_hls];
  group.key_id = hex128(key_a.kid_hex);
  group.content_key = hex128(key_a.cek_hex);
  group.license_server_url = "https://keys.example/k1";
  // No CPIX option is set, so the key has to come from the HLS group. get_cpix must still return a
  // document, just as it does when one is fetched.
  ism.hls_playout = trov::playout_type_aes;

  context_holder holder;
  std::shared_ptr<trov::cpix_provider_t> const provider =
    trov::create_encrypt_cpix_provider(ism, playout_format_hls, holder.context, false);
  trov::optional<trov::cpix::cpix_t> const cpix =
    provider->get_cpix(trov::scaled_timespan_t());
  ASSERT_TRUE(cpix.has_value());
  expect_keys(holder.context.encrypt_keys_, { key_a });
}

TEST_F(cpix_provider_documents, encrypt_provider_of_a_manifest_without_keys)
{
  for(playout_format_t format : all_playout_formats)
  {
    SCOPED_TRACE(format);
    trov::ism_t ism(manifest_url());
    context_holder holder;
    // Stale key that must be gone afterwards for every format, even though the manifest offers
    // nothing to put in its place.
    holder.context.set_encrypt_keys({ trov::cpix::content_key_t(
      hex128(key_b.kid_hex), hex128(key_b.cek_hex)) });
    std::shared_ptr<trov::cpix_provider_t> const provider =
      trov::create_encrypt_cpix_provider(ism, format, holder.context, format == 1);
    // No document is returned, but the call still has the effect of installing an empty list.
    // Returning early without installing would leave key_b in force.
    EXPECT_FALSE(provider->get_cpix(trov::scaled_timespan_t()).has_value());
    ASSERT_NE(holder.context.encrypt_keys_, nullptr);
    EXPECT_TRUE(holder.context.encrypt_keys_->empty());
  }
}

TEST_F(cpix_provider_documents, failures_of_the_document_name_no_key)
{
  struct case_t
  {
    char const* name;
    char const* option;
    trov_result code;
  };
  case_t const cases[] = {
    { "missing file", "absent.cpix", TROV_IO_NO_SUCH_FILE_OR_DIRECTORY },
    // The document's fault, as the placer of the file must hear.
    { "key of 32 bytes", "broken.cpix", TROV_400 },
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    trov::ism_t ism(manifest_url());
    ism.cpix = trov::url_t(c.option);
    context_holder holder;
    // Created outside the checked call, so a missing or broken document must not fail here but
    // only once a span is asked for.
    std::shared_ptr<trov::cpix_provider_t> const provider =
      trov::create_encrypt_cpix_provider(ism, playout_format_hls, holder.context, false);
    std::string const text = failure_text(
      [&] { provider->get_cpix(trov::scaled_timespan_t()); }, c.code);
    expect_no_secret(text);
    // A failed request must leave the list unset, not half filled or empty.
    EXPECT_EQ(holder.context.encrypt_keys_, nullptr);

    context_holder decrypting;
    std::string const decrypt_text = failure_text(
      [&] {
        // For decryption the document is read during creation, so the same fault with the same
        // code has to surface from this call.
        trov::create_decrypt_cpix_provider(file_url(std::string("vod/") + c.option),
                                           {}, decrypting.context);
      },
      c.code);
    expect_no_secret(decrypt_text);
    EXPECT_EQ(decrypting.context.decrypt_keys_, nullptr);
  }
}

// A video track whose sample entry already carries Common Encryption.
trov::trak_t protected_video_track()
{
  uint32_t const vide = trov::make_fourcc("vide");
  trov::smil_switch_t track(vide);
  auto entry = std::make_shared<trov::video_sample_entry_t>(trov::make_fourcc("avc1"));
  // The protection record is what xfrm_cpix looks for: with it in place the track counts as
  // protected already.
  entry->add_sinf_from_tenc(vide, trov::schm_t(trov::make_fourcc("cenc"), 1, 0),
                            trov::tenc_t(1, 8, hex128(key_a.kid_hex)));
  track.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
  return track.trak_;
}

// Each call makes a new sample entry without any protection record, so a track changed by one test
// or one protect call does not affect another.
trov::trak_t clear_video_track()
{
  uint32_t const vide = trov::make_fourcc("vide");
  trov::smil_switch_t track(vide);
  track.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    std::make_shared<trov::video_sample_entry_t>(trov::make_fourcc("avc1")));
  return track.trak_;
}

TEST(cpix_provider, xfrm_cpix_refuses_a_protected_track_and_a_key_without_cek)
{
  trov::cpix::content_key_t const with_cek(hex128(key_a.kid_hex),
                                           hex128(key_a.cek_hex));
  trov::trak_t protected_trak = protected_video_track();
  // The scheme asked for differs from the one the track carries, yet the track is refused for
  // being protected at all. The code is 500, not the 400 given for a key without its content key.
  std::string const text = failure_text(
    [&] { trov::xfrm_cpix(with_cek, protected_trak, trov::make_fourcc("cbcs")); },
    TROV_500);
  EXPECT_NE(text.find("failed '!get_opt_sinf(trak)' in "), std::string::npos) << text;

  // The empty braces stand for an absent content key, which is not the same as a key whose bytes
  // are all zero.
  trov::cpix::content_key_t const without_cek(hex128(key_b.kid_hex), {});
  trov::trak_t clear_trak = clear_video_track();
  expect_failure([&] { trov::xfrm_cpix(without_cek, clear_trak, trov::make_fourcc("cenc")); },
                 TROV_400, std::string("No CEK specified for KID ") +
                             "A1B2C3D4-0002-4000-8000-00000000000B");
  // The track is left as it was.
  auto const& entries = clear_trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  ASSERT_EQ(entries.size(), 1u);
  // The content key has to be checked before the track is touched; otherwise a failed call would
  // leave a protection record behind.
  EXPECT_TRUE(entries[0]->sinfs_.empty());

  // The overload for a result must refuse in the same way when only the key id is set, here with a
  // third scheme.
  trov::cpix::cpix_result_t result;
  result.kid_ = hex128(key_b.kid_hex);
  expect_failure([&] { trov::xfrm_cpix(result, clear_trak, trov::make_fourcc("piff")); },
                 TROV_400, std::string("No CEK specified for KID ") +
                             "A1B2C3D4-0002-4000-8000-00000000000B");
}

// A key id without its content key is the fault of whoever configured the
// keys: the manifest's author or the CPIX document beside it (400), or the
// key server that handed out the document (502, naming its host only).
TEST(cpix_provider, require_cek_blames_the_source_of_the_keys)
{
  struct case_t
  {
    char const* name;
    std::function<void(trov::ism_t&)> options;
    trov_result expected;
    std::string text;
  };
  std::string const no_cek =
    std::string("No CEK specified for KID ") + "A1B2C3D4-0002-4000-8000-00000000000B";
  case_t const cases[] = {
    { "keys of the manifest", [](trov::ism_t&) {}, TROV_400, no_cek },
    { "document beside the manifest",
      [](trov::ism_t& ism) { ism.hls_cpix = trov::url_t("keys.cpix"); }, TROV_400, no_cek },
    { "key server",
      [](trov::ism_t& ism) {
        ism.cpix = trov::url_t("keys.cpix");
        ism.hls_cpix = trov::url_t("https://user:pw@keys.example:8443/cpix?token=t0k");
      },
      TROV_502, "Key server keys.example:8443: " + no_cek },
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    trov::ism_t ism(trov::url_t("/var/www/vod/movie.ism"));
    c.options(ism);
    trov::uint128_t const kid = hex128(key_b.kid_hex);
    // With its content key the key is fine, wherever it came from.
    trov::require_cek(ism, playout_format_hls, kid, hex128(key_b.cek_hex));
    expect_failure([&] { trov::require_cek(ism, playout_format_hls, kid, {}); }, c.expected,
                   c.text);
  }
}

// The protection that xfrm_cpix gives a clear track: the scheme, the key
// id as the default key id and, for cbcs, the key's IV (or the built-in
// one) as the constant IV.
struct protection_t
{
  uint32_t scheme = 0;
  trov::uint128_t default_kid;
  // Stays empty when the track is not protected or has an IV for each sample.
  std::vector<uint8_t> constant_iv;
};

// Runs xfrm_cpix on a new clear track and reads the outcome back from the track's protection
// record, so the tests check what was really written. The IV bytes are copied, so the result does
// not depend on the local track.
protection_t protect(trov::cpix::content_key_t const& key, uint32_t scheme)
{
  trov::trak_t trak = clear_video_track();
  trov::xfrm_cpix(key, trak, scheme);
  protection_t result;
  trov::optional<trov::sinf_t> const sinf = trov::get_opt_sinf(trak);
  if(!sinf)
  {
    // ASSERT macros need a function that returns void, so the failure is recorded by hand. The
    // default result has scheme 0, which makes the scheme comparison fail as well.
    ADD_FAILURE() << "no protection record";
    return result;
  }
  result.scheme = sinf->schm_.scheme_type_;
  trov::sinf_schi_t const schi(*sinf);
  trov::tenc_i const tenc = schi.get_tenc();
  result.default_kid = tenc.default_kid();
  // A constant IV is only in use when the size of the per-sample IV is zero, so the bytes are read
  // under that condition alone.
  if(tenc.is_protected() && tenc.per_sample_iv_size() == 0)
    result.constant_iv.assign(tenc.constant_iv(), tenc.constant_iv() + tenc.constant_iv_size());
  return result;
}

TEST(cpix_provider, xfrm_cpix_protects_a_clear_track_with_the_key_id_and_iv)
{
  trov::cpix::content_key_t with_iv(hex128(key_a.kid_hex), hex128(key_a.cek_hex));
  // The key's own IV is chosen to differ from the built-in one, which a check further down
  // confirms; otherwise the two cases could not be told apart.
  with_iv.explicit_iv_ = hex128("0F1E2D3C4B5A69788796A5B4C3D2E1F0");
  trov::cpix::content_key_t const without_iv(hex128(key_a.kid_hex), hex128(key_a.cek_hex));
  trov::cpix::content_key_t const other_without_iv(hex128(key_b.kid_hex),
                                                   hex128(key_b.cek_hex));

  uint32_t const cbcs = trov::make_fourcc("cbcs");
  for(uint32_t scheme : { trov::make_fourcc("cenc"), cbcs })
  {
    SCOPED_TRACE(scheme);
    protection_t const p = protect(with_iv, scheme);
    EXPECT_EQ(p.scheme, scheme);
    EXPECT_EQ(p.default_kid, hex128(key_a.kid_hex));
  }

  // cbcs carries the IV in the track: the key's own, else the built-in
  // one, the same for every key.
  EXPECT_EQ(trov_test::hex_of_bytes(protect(with_iv, cbcs).constant_iv),
            "0f1e2d3c4b5a69788796a5b4c3d2e1f0");
  // The value is not spelled out: it must exist, differ from the explicit IV and be the same for
  // another key. The last check makes sure that the other key still brings its own key id, so
  // equal IVs do not come from mixing up the keys.
  std::vector<uint8_t> const built_in = protect(without_iv, cbcs).constant_iv;
  EXPECT_FALSE(built_in.empty());
  EXPECT_NE(trov_test::hex_of_bytes(built_in), "0f1e2d3c4b5a69788796a5b4c3d2e1f0");
  EXPECT_EQ(protect(other_without_iv, cbcs).constant_iv, built_in);
  EXPECT_EQ(protect(other_without_iv, cbcs).default_kid, hex128(key_b.kid_hex));
}

} // namespace
