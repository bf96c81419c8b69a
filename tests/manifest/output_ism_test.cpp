// Server manifests written as SMIL: the head's option rules, the DRM block
// in its stored and client forms, the media elements of protected, DTS and
// E-AC-3 tracks, relative sources, and whole manifests of ffmpeg-made files
// that xmllint accepts and the SMIL reader reads back to the same model.
#include "manifest/output_ism.h"

#include "core/mp4_language.h"
#include "core/mp4_uri.h"
#include "core/mp4_util.h"
#include "manifest/ism_options.h"
#include "manifest/client_manifest_fixture.h"
#include "manifest/track_type.h"
#include "mp4/ffmpeg_suite.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/mp4_track_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

using trov::ism_output_t;
using trov::smil_switch_t;
using trov::uint128_t;
using pairs_t = std::vector<std::pair<std::string, std::string>>;

// Shared base of the manifest tests. A test builds an ism_t, turns it into text with render, then
// searches that text or hands it to read_back and compares the two models. The context_ used in
// both directions comes from the base class, so writer and reader work under the same settings.
class output_ism : public trov_test::context_test_t
{
protected:
  // The form defaults to the client one, so a test that needs keys in the text must ask for
  // for_storage by name. The head, protection and track name tests below therefore run on the
  // client form.
  std::string render(trov::ism_t const& ism,
                     ism_output_t form = ism_output_t::for_client)
  {
    trov::unique_buckets_ptr buckets = trov::output_ism(context_, ism, form);
    // The writer returns a bucket chain held by the unique pointer. The flattened vector and the
    // returned string are copies, so nothing refers to the chain once it is released.
    std::vector<uint8_t> const bytes =
      trov::buckets_flatten_to_vector(buckets.get());
    return std::string(bytes.begin(), bytes.end());
  }

  // The document read back into a manifest of the same URL.
  trov::ism_t read_back(std::string const& text, trov::url_t const& url)
  {
    // The URL matters as much as the text. Options left at their defaults are not written, and the
    // defaults differ between .mp4, .ism and .isml URLs, so reading under another URL could fill
    // the gaps with other values.
    trov::ism_t ism(url);
    ism.open_from_memory(&context_, text.data(), text.data() + text.size());
    return ism;
  }

  // A stored manifest of one track record.
  std::string render_track(smil_switch_t const& record)
  {
    // Tests that read this text back pass the same URL again, so that URL-dependent defaults and
    // relative sources come out alike.
    trov::ism_t ism{trov::url_t("http://origin/vod/movie.ism")};
    ism.tracks_.push_back(record);
    return render(ism);
  }
};

// The (name, content) of every meta element directly in the head (4
// spaces in), in document order.
pairs_t head_metas(std::string const& text)
{
  // The newline and exactly four spaces anchor the match to direct children of the head; metas
  // nested deeper are skipped. Only the leading newline is consumed, so metas on adjacent lines
  // each match. Values are returned as written, with XML entities still escaped.
  static std::regex const meta(
    "\n    <meta name=\"([^\"]*)\" content=\"([^\"]*)\" />");
  pairs_t out;
  for(std::sregex_iterator it(text.begin(), text.end(), meta), end; it != end;
      ++it)
    out.emplace_back((*it)[1], (*it)[2]);
  return out;
}

// The (name, value) of every param element of the document.
pairs_t params(std::string const& text)
{
  // Unlike the meta pattern this one has no indentation anchor, so it finds params at whatever
  // depth they stand. A param without valueType="data" as its last attribute is not reported.
  static std::regex const param(
    "<param name=\"([^\"]*)\" value=\"([^\"]*)\" valueType=\"data\" />");
  pairs_t out;
  for(std::sregex_iterator it(text.begin(), text.end(), param), end; it != end;
      ++it)
    out.emplace_back((*it)[1], (*it)[2]);
  return out;
}

std::vector<std::string> param_names(std::string const& text)
{
  // Order and duplicates are kept, so a caller can count a name and notice that it was written
  // twice.
  std::vector<std::string> out;
  for(auto const& p : params(text))
    out.push_back(p.first);
  return out;
}

// The search is case sensitive. Callers looking for hex text in either case have to search twice.
bool contains(std::string const& text, std::string const& part)
{
  return text.find(part) != std::string::npos;
}

// Each expected head in the table below starts with these two entries. The comparison covers the
// whole list, so an extra, missing or reordered meta fails the case.
pairs_t const fixed_head = {{"clientManifestRelativePath", ""},
                            {"creator", "Kavex (KVX)"}};

// Appends to a copy, leaving fixed_head unchanged for the next case. The fixed pairs must come
// first because the lists are compared in document order.
pairs_t with_fixed(pairs_t const& more)
{
  pairs_t out = fixed_head;
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

// ---------------------------------------------------------------------------
// The head

TEST_F(output_ism, head_meta_rules)
{
  // One row of the table: a URL that selects the defaults, a change applied on top of them, and
  // the exact metas that must result.
  struct case_t
  {
    char const* what;
    char const* url;
    // Runs on a manifest already constructed from the URL, so it overrides the defaults of that
    // URL and leaves the other options alone.
    std::function<void(trov::ism_t&)> set;
    pairs_t expected;
    // Whether every option reads back (options of a disabled output are
    // not written).
    bool round_trip = true;
  };
  auto none = [](trov::ism_t&) {};
  // The expected lists follow the order in which the writer emits options, not the order in which
  // a case sets them. Options equal to their default are expected to be absent, which is why
  // several cases expect only fixed_head.
  case_t const cases[] = {
    {"a media file's defaults", "http://o/vod/movie.mp4", none,
     with_fixed({{"iss_client_manifest_version", "22"}})},
    {"a stored manifest's defaults", "http://o/vod/movie.ism", none,
     fixed_head},
    {"a publishing point's defaults", "http://o/live/channel.isml", none,
     with_fixed({{"lookahead_fragments", "2"},
                 {"dvr_window_length", "30"},
                 {"archive_segment_length", "0"},
                 {"archiving", "false"}})},
    {"a publishing point archiving", "http://o/live/channel.isml",
     [](trov::ism_t& m) {
       // Setting archive_length and restart_on_encoder_reconnect makes them appear, while the
       // untouched publishing point above writes neither. The lookahead and window length still
       // carry their defaults of 2 and 30.
       m.archiving = true;
       m.archive_length = 3600;
       m.archive_segment_length = 60;
       m.restart_on_encoder_reconnect = true;
       m.fixed_gop = trov::frac32_t(48, 25);
     },
     with_fixed({{"lookahead_fragments", "2"},
                 {"dvr_window_length", "30"},
                 {"archive_segment_length", "60"},
                 {"archiving", "true"},
                 {"archive_length", "3600"},
                 {"restart_on_encoder_reconnect", "true"},
                 {"fixed_gop", "48/25"}})},
    {"live options of a stored manifest", "http://o/vod/movie.ism",
     [](trov::ism_t& m) {
       // The same kind of option that is written for an .isml URL is dropped for an .ism one. The
       // values are lost on reading back, so this case opts out of the round trip.
       m.archiving = true;
       m.lookahead_fragments = 3;
     },
     fixed_head, false},
    {"hls_trov at its implied version", "http://o/vod/movie.ism",
     [](trov::ism_t& m) {
       // hls_trov implies version 6, so a version of 6 adds nothing and only hls_trov is written.
       // The next case uses 7, which is written as well, ahead of hls_trov.
       m.hls_trov = true;
       m.hls_client_manifest_version = 6;
     },
     with_fixed({{"hls_trov", "true"}})},
    {"hls_trov above its implied version", "http://o/vod/movie.ism",
     [](trov::ism_t& m) {
       m.hls_trov = true;
       m.hls_client_manifest_version = 7;
     },
     with_fixed({{"hls_client_manifest_version", "7"}, {"hls_trov", "true"}})},
    {"hls version without hls_trov", "http://o/vod/movie.ism",
     [](trov::ism_t& m) { m.hls_client_manifest_version = 4; },
     with_fixed({{"hls_client_manifest_version", "4"}})},
    {"mpd_min_buffer_time 10/3", "http://o/vod/movie.ism",
     [](trov::ism_t& m) { m.mpd_min_buffer_time = trov::frac32_t(10, 3); },
     with_fixed({{"mpd_min_buffer_time", "10/3"}})},
    {"mpd_min_buffer_time 10/1", "http://o/vod/movie.ism",
     [](trov::ism_t& m) { m.mpd_min_buffer_time = trov::frac32_t(20, 2); },
     fixed_head},
    {"mpd_min_buffer_time 4", "http://o/vod/movie.ism",
     [](trov::ism_t& m) { m.mpd_min_buffer_time = trov::frac32_t(4, 1); },
     with_fixed({{"mpd_min_buffer_time", "4"}})},
    {"MPEG-DASH options", "http://o/vod/movie.ism",
     [](trov::ism_t& m) {
       // A fraction with denominator 1 is written as a plain integer, so 2/1 becomes "2". The 10/3
       // case above keeps its slash, and 20/2 equals the default 10/1 and is left out.
       m.mpd_minimum_fragment_length = trov::frac32_t(2, 1);
       // Microseconds since 1970: 1700000000 whole seconds give 2023-11-14T22:13:20, and the
       // remaining 123456 microseconds become the six-digit fraction.
       m.mpd_availability_start_time = 1700000000123456ull;
       m.mpd_segment_template = trov::mpd_segment_template_time;
       m.mpd_dvb_target_latency = 3500;
       m.mpd_dvb_playback_rate_max = std::string("1.04");
       m.mpd_profile = trov::mpd_profile_on_demand;
     },
     with_fixed({{"mpd_minimum_fragment_length", "2"},
                 {"mpd_availability_start_time",
                  "2023-11-14T22:13:20.123456Z"},
                 {"mpd_segment_template", "time"},
                 {"mpd_dvb_target_latency", "3500"},
                 {"mpd_dvb_playback_rate_max", "1.04"},
                 {"mpd_profile", "urn:mpeg:dash:profile:isoff-on-demand:2011"}})},
    {"options of a disabled output", "http://o/vod/movie.ism",
     [](trov::ism_t& m) {
       // Switching off the MPEG-DASH output suppresses its fragment length, while the HLS one set
       // below is still written. The suppressed value cannot be read back, hence the false at the
       // end of the case.
       m.mpd_playout = trov::playout_type_false;
       m.mpd_minimum_fragment_length = trov::frac32_t(2, 1);
       m.hls_minimum_fragment_length = trov::frac32_t(4, 1);
     },
     with_fixed({{"mpd_playout", "false"},
                 {"hls_minimum_fragment_length", "4"}}),
     false},
    {"defaults that are on", "http://o/vod/movie.ism",
     [](trov::ism_t& m) {
       // This option is on by default, so it is the value false that has to be written. A writer
       // that skipped false values would lose it.
       m.hls_no_discontinuities = false;
       // Setting only the end offset brings out both ends of the pair, with the begin written as
       // 0.
       m.f4m_dvr_offset_end = 5;
       // Given out of order on purpose of the check: 52, 1, 34 must be written in ascending order
       // as "1,34,52".
       m.time_signal = {52, 1, 34};
       m.presentation_name = "movie2";
     },
     with_fixed({{"f4m_dvr_offset_begin", "0"},
                 {"f4m_dvr_offset_end", "5"},
                 {"presentation_name", "movie2"},
                 {"hls_no_discontinuities", "false"},
                 {"time_signal", "1,34,52"}})},
    {"URL options relative to the manifest", "http://o/vod/movie.ism",
     [](trov::ism_t& m) {
       // This file lies below the manifest's directory and is shortened to "keys/movie.cpix". The
       // next one lies in a sibling directory and keeps its full URL.
       m.cpix = trov::url_t("http://o/vod/keys/movie.cpix");
       m.hls_cpix = trov::url_t("http://o/other/hls.cpix");
     },
     with_fixed({{"cpix", "keys/movie.cpix"},
                 {"hls_cpix", "http://o/other/hls.cpix"}}),
     // The reader keeps the text; its users resolve it against the manifest.
     false},
  };
  for(case_t const& c : cases)
  {
    // The URL comes first because it decides the defaults; the case's change must come after, or
    // the defaults would not be in place to override.
    trov::ism_t ism{trov::url_t(c.url)};
    c.set(ism);
    std::string const text = render(ism);
    EXPECT_EQ(head_metas(text), c.expected) << c.what << "\n" << text;
    if(!c.round_trip)
      continue;
    // Comparing option pairs rather than text shows that the omitted defaults are restored too,
    // not only the metas that were written.
    trov::ism_t const again = read_back(text, ism.url_);
    EXPECT_EQ(trov::get_option_pairs(again), trov::get_option_pairs(ism))
      << c.what << "\n" << text;
  }
}

TEST_F(output_ism, document_frame)
{
  // A manifest without tracks or options leaves just the frame, so its start and end can be
  // compared literally.
  trov::ism_t const ism{trov::url_t("http://o/vod/movie.ism")};
  std::string const text = render(ism);
  // The version text comes from the same context that render uses, so the test does not depend on
  // a particular version. The prefix stops at the first meta's name, as the metas are covered by
  // head_meta_rules.
  std::string const start = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                            "<!-- Created with " +
                            context_.created_with_text() +
                            " -->\n<smil xmlns=\"http://www.w3.org/2001/"
                            "SMIL20/Language\">\n  <head>\n    <meta name=";
  EXPECT_EQ(text.substr(0, start.size()), start);
  // With no tracks the switch is still written with separate opening and closing tags, and the
  // document ends in a newline.
  EXPECT_TRUE(trov_test::ends_with(
    text, "  <body>\n    <switch>\n    </switch>\n  </body>\n</smil>\n"))
    << text;
}

// ---------------------------------------------------------------------------
// Keys

uint128_t hex128(char const* text)
{
  // Reads exactly 32 hex digits, 16 bytes, without checking the length. A shorter literal would be
  // read past its end.
  return uint128_t::uint128_t_from_hex(text, text + 32);
}

// The ids and keys all differ, so a value found in the text can come from one place only. They are
// in upper case because some tests compare them directly with the written text.
char const* const kid1 = "0102030405060708090A0B0C0D0E0F10";
char const* const key1 = "A1A2A3A4A5A6A7A8A9AAABACADAEAFB0";
char const* const kid2 = "1112131415161718191A1B1C1D1E1F20";
char const* const key3 = "C1C2C3C4C5C6C7C8C9CACBCCCDCECFD0";
char const* const group_kid = "2122232425262728292A2B2C2D2E2F30";
char const* const group_key = "D1D2D3D4D5D6D7D8D9DADBDCDDDEDFE0";
char const* const group_iv = "E1E2E3E4E5E6E7E8E9EAEBECEDEEEFF0";
std::vector<uint8_t> const specific_data = {0xde, 0xad, 0xbe, 0xef, 0x42};

// Builds one manifest that covers the different shapes of DRM data: key pairs with either half
// absent, a group with full key material and a group with only a server URL and key format. The
// stored and client tests start from the same model, so their results differ only by the form.
trov::ism_t keyed_manifest()
{
  trov::ism_t ism{trov::url_t("http://o/vod/movie.ism")};
  // A Widevine header record.
  trov::insert_pssh(ism.drm_.pssh,
                    trov::pssh_t(hex128("EDEF8BA979D64ACEA3C827DCD51D21ED"),
                                 {}, {0x12, 0x10, 0x01, 0x02}));
  ism.drm_.keys.emplace_back(hex128(kid1), hex128(key1));
  // An id without a key, followed by a key without an id. The stored form must keep both halves
  // distinguishable; the client form keeps the first and drops the second entirely.
  ism.drm_.keys.emplace_back(hex128(kid2), trov::optional<uint128_t>());
  ism.drm_.keys.emplace_back(trov::optional<uint128_t>(), hex128(key3));

  trov::ism_drm_group_t& cenc = ism.drm_.groups[trov::drm_type_cenc];
  cenc.key_id = hex128(group_kid);
  cenc.content_key = hex128(group_key);
  cenc.key_iv = hex128(group_iv);
  cenc.drm_specific_data = specific_data;
  // This group gets no key id, so the stored test can check that an absent id is still absent
  // after reading back rather than turned into a zero value.
  trov::ism_drm_group_t& widevine = ism.drm_.groups[trov::drm_type_widevine];
  widevine.license_server_url = "https://license.example/wv";
  widevine.key_format = "urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed";
  ism.apply_drm_playout_defaults();
  return ism;
}

TEST_F(output_ism, a_stored_manifest_keeps_its_keys)
{
  trov::ism_t const ism = keyed_manifest();
  std::string const text = render(ism, ism_output_t::for_storage);
  // A key id without a key keeps its colon with nothing after it. The separator is what tells the
  // reader which half is absent.
  EXPECT_TRUE(contains(text, std::string("\"key\" content=\"") + kid2 + ":\""))
    << text;

  trov::ism_t const again = read_back(text, ism.url_);
  EXPECT_EQ(again.drm_.pssh.size(), 1u);
  EXPECT_EQ(again.drm_.pssh[0].system_id_, ism.drm_.pssh[0].system_id_);
  EXPECT_EQ(again.drm_.pssh[0].data_, ism.drm_.pssh[0].data_);
  // This must stop the test on failure, because the loop below indexes three entries.
  ASSERT_EQ(again.drm_.keys.size(), 3u);
  for(std::size_t i = 0; i != 3; ++i)
  {
    // Presence is compared before the values, so a half that vanished or appeared is reported. The
    // values are dereferenced only when both sides have one.
    EXPECT_EQ(again.drm_.keys[i].first.has_value(),
              ism.drm_.keys[i].first.has_value()) << i;
    if(ism.drm_.keys[i].first && again.drm_.keys[i].first)
    {
      EXPECT_EQ(*again.drm_.keys[i].first, *ism.drm_.keys[i].first) << i;
    }
    EXPECT_EQ(again.drm_.keys[i].second.has_value(),
              ism.drm_.keys[i].second.has_value()) << i;
    if(ism.drm_.keys[i].second && again.drm_.keys[i].second)
    {
      EXPECT_EQ(*again.drm_.keys[i].second, *ism.drm_.keys[i].second) << i;
    }
  }
  // Checks the count first, so a group invented by the writer or reader is noticed as well as a
  // lost one. The two lookups below then confirm which groups they are.
  ASSERT_EQ(again.drm_.groups.size(), 2u);
  trov::ism_drm_group_t const& cenc = again.drm_.groups.at(trov::drm_type_cenc);
  EXPECT_EQ(cenc.key_id, hex128(group_kid));
  EXPECT_EQ(cenc.content_key, hex128(group_key));
  EXPECT_EQ(cenc.key_iv, hex128(group_iv));
  EXPECT_EQ(cenc.drm_specific_data, specific_data);
  trov::ism_drm_group_t const& widevine =
    again.drm_.groups.at(trov::drm_type_widevine);
  EXPECT_EQ(widevine.license_server_url, "https://license.example/wv");
  EXPECT_EQ(widevine.key_format,
            "urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed");
  EXPECT_FALSE(widevine.key_id);
  EXPECT_EQ(trov::get_option_pairs(again), trov::get_option_pairs(ism));
}

TEST_F(output_ism, a_manifest_for_a_client_carries_key_ids_only)
{
  trov::ism_t const ism = keyed_manifest();
  std::string const text = render(ism);  // the default form
  EXPECT_EQ(text, render(ism, ism_output_t::for_client));
  std::string const data_base64 =
    trov::base64_encode_to_string(specific_data);
  // Covers the content keys, the group key and the group IV. Each is searched in upper and in
  // lower case, since contains is case sensitive and hex could be written either way.
  for(std::string const secret : {key1, key3, group_key, group_iv})
  {
    EXPECT_FALSE(contains(text, secret)) << secret << "\n" << text;
    std::string lower = secret;
    for(char& c : lower)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_FALSE(contains(text, lower)) << lower;
  }
  // The binary data is searched in its base64 form, and the two checks after it make sure that not
  // even the names of the dropped fields remain.
  EXPECT_FALSE(contains(text, data_base64)) << text;
  EXPECT_FALSE(contains(text, "key_iv")) << text;
  EXPECT_FALSE(contains(text, "drm_specific_data")) << text;

  trov::ism_t const again = read_back(text, ism.url_);
  // The key ids, and the PSSH data a player needs, stay.
  ASSERT_EQ(again.drm_.keys.size(), 2u);
  // The optional is compared directly with a value; an empty one compares unequal, so a lost id
  // fails here without being dereferenced. Of the three keys only two are left, because the third
  // had no id to write.
  EXPECT_EQ(again.drm_.keys[0].first, hex128(kid1));
  EXPECT_FALSE(again.drm_.keys[0].second);
  EXPECT_EQ(again.drm_.keys[1].first, hex128(kid2));
  EXPECT_FALSE(again.drm_.keys[1].second);
  EXPECT_EQ(again.drm_.pssh.size(), 1u);
  // The group itself survives with its key id, while its content key, IV and specific data read
  // back as empty.
  trov::ism_drm_group_t const& cenc = again.drm_.groups.at(trov::drm_type_cenc);
  EXPECT_EQ(cenc.key_id, hex128(group_kid));
  EXPECT_FALSE(cenc.content_key);
  EXPECT_FALSE(cenc.key_iv);
  EXPECT_TRUE(cenc.drm_specific_data.empty());
  EXPECT_EQ(again.drm_.groups.at(trov::drm_type_widevine).license_server_url,
            "https://license.example/wv");
}

// ---------------------------------------------------------------------------
// Media elements

TEST_F(output_ism, relative_sources)
{
  // Only a source in or below the manifest's directory is shortened. A sibling directory, another
  // host or another scheme keeps the full URL; no "../" path is written.
  trov::url_t const manifest("http://o/vod/movie.ism");
  struct case_t
  {
    char const* src;
    char const* written;
  };
  case_t const cases[] = {
    {"http://o/vod/a.mp4", "a.mp4"},
    {"http://o/vod/sub/b.mp4", "sub/b.mp4"},
    {"http://o/other/c.mp4", "http://o/other/c.mp4"},
    {"http://cdn/vod/a.mp4", "http://cdn/vod/a.mp4"},
    {"https://o/vod/a.mp4", "https://o/vod/a.mp4"},
  };
  for(case_t const& c : cases)
  {
    trov::url_t const src(c.src);
    EXPECT_EQ(trov::get_relative_url_text(src, manifest), c.written) << c.src;
    // What is written resolves back to the source.
    trov::url_t back(c.written);
    // Resolving changes the URL in place. A relative text such as "sub/b.mp4" must become the full
    // source again, and a full URL must come through unchanged.
    back.resolve(manifest);
    EXPECT_EQ(back, src) << c.src;
  }
}

smil_switch_t record_of(trov_test::track_t const& t)
{
  // Keeps the track description and the record apart: tests that need more than the description
  // offers, such as protection, alter the returned record before rendering it.
  return trov_test::make_record(t);
}


// Adds a protection scheme to a plain audio record, checks the params written for it, and then
// checks that the reader rebuilds the scheme from those params alone.
TEST_F(output_ism, protection_parameters)
{
  struct case_t
  {
    char const* what;
    char const* scheme;
    uint8_t is_protected;
    uint8_t iv_size;
    std::vector<std::string> expected;
  };
  // The key id is passed to the record in all three cases, but the unprotected one must write
  // neither IVSize nor KID. The expected lists are exact, so an extra param fails too.
  case_t const cases[] = {
    {"CENC without default protection", "cenc", 0, 0,
     {"Scheme=cenc", "SchemeVersion=1.0", "AlgorithmID=0"}},
    {"CENC", "cenc", 1, 8,
     {"Scheme=cenc", "SchemeVersion=1.0", "AlgorithmID=1", "IVSize=8",
      std::string("KID=") + kid1}},
    {"PIFF", "piff", 1, 16,
     {"Scheme=piff", "SchemeVersion=1.1", "AlgorithmID=1", "IVSize=16",
      std::string("KID=") + kid1}},
  };
  for(case_t const& c : cases)
  {
    trov_test::track_t t{"soun"};
    t.code = "mp4a";
    smil_switch_t record = record_of(t);
    // A reference into the record itself, so the scheme added below is part of what render_track
    // writes. It is used again after the round trip as the expected value.
    auto& entry = record.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_[0];
    // The major version is 1 for both schemes; this minor makes SchemeVersion 1.1 for piff and 1.0
    // for cenc.
    uint16_t const minor = std::string(c.scheme) == "piff" ? 1 : 0;
    entry->add_sinf_from_tenc(trov::make_fourcc("soun"),
                              trov::schm_t(trov::fourcc_from_string(
                                             std::string(c.scheme)),
                                           1, minor),
                              trov::tenc_t(c.is_protected, c.iv_size,
                                           hex128(kid1)));
    std::string const text =
      render_track(record);
    std::vector<std::string> found;
    // Params that have nothing to do with protection are skipped, but the document order of the
    // five names is kept and compared.
    for(auto const& p : params(text))
    {
      if(p.first == "Scheme" || p.first == "SchemeVersion" ||
         p.first == "AlgorithmID" || p.first == "IVSize" || p.first == "KID")
        found.push_back(p.first + "=" + p.second);
    }
    EXPECT_EQ(found, c.expected) << c.what << "\n" << text;
    // The SMIL reader rebuilds the same protection.
    trov::ism_t const again =
      read_back(text, trov::url_t("http://origin/vod/movie.ism"));
    ASSERT_EQ(again.tracks_.size(), 1u);
    // Sample entries are numbered from 1 here, while the vector above is indexed from 0; both name
    // the only entry of the track.
    auto const& back = again.tracks_[0].trak_.get_sample_entry(1);
    ASSERT_EQ(back.sinfs_.size(), 1u) << c.what;
    EXPECT_EQ(back.sinfs_[0].schm_.scheme_type_,
              trov::fourcc_from_string(std::string(c.scheme)));
    // Without default protection neither IV size nor key id is written.
    if(c.is_protected != 0)
    {
      // Compares the whole scheme information at once, including the IV size and key id that a
      // protected track writes.
      EXPECT_EQ(back.sinfs_[0].schi_, entry->sinfs_[0].schi_) << c.what;
    }
  }
}

TEST_F(output_ism, track_names_written_when_they_say_more_than_the_type)
{
  // An empty name asks for the derived one, and written tells whether a trackName param is
  // expected.
  struct case_t
  {
    char const* what;
    char const* handler;
    char const* code;
    char const* language;
    char const* name;
    bool written;
  };
  // The derived video name with language "und" says no more than the type and is left out. With
  // "eng" the derived audio name says more and is written. A name set explicitly is written even
  // when it equals the type.
  case_t const cases[] = {
    {"derived video name", "vide", "mp4v", "und", "", false},
    {"derived audio name with language", "soun", "mp4a", "eng", "", true},
    {"explicit name equal to the type", "vide", "mp4v", "und", "video", true},
  };
  for(case_t const& c : cases)
  {
    trov_test::track_t t{c.handler};
    t.code = c.code;
    t.language = c.language;
    t.track_name = c.name;
    std::string const text = render_track(record_of(t));
    std::vector<std::string> const names = param_names(text);
    // Counting rather than searching also catches a name written twice.
    EXPECT_EQ(std::count(names.begin(), names.end(), "trackName"),
              c.written ? 1 : 0)
      << c.what << "\n" << text;
  }
}

TEST(write_channel_mask_comment, names_the_speakers_of_the_set_bits)
{
  struct case_t
  {
    uint32_t mask;
    char const* comment;
  };
  // Names follow ascending bit order. 0x3f sets bits 0 to 5, and 0x60f swaps the back pair for the
  // side pair at bits 9 and 10. 0x28000 sets bits 15 and 17, skipping 16. The last mask sets bit 2
  // and bits 18 to 31, of which only bit 2 yields a name.
  case_t const cases[] = {
    {0x3f, "'Front Left', 'Front Right', 'Center', 'LFE', 'Back Left', "
           "'Back Right'"},
    {0x60f, "'Front Left', 'Front Right', 'Center', 'LFE', 'Side Left', "
            "'Side Right'"},
    {0x28000, "'Top Back Left', 'Top Back Right'"},
    // Bits above 17 name no speaker.
    {0xfffc0004u, "'Center'"},
  };
  for(case_t const& c : cases)
  {
    // The builder holds the buckets its writer fills, so it has to stay alive until they are
    // flattened.
    trov::xml_text_builder_t builder;
    trov::write_channel_mask_comment(builder.writer_, c.mask);
    std::vector<uint8_t> const bytes =
      trov::buckets_flatten_to_vector(builder.buckets_.get());
    // The comment starts with its own newline and has none after it, so it follows directly on
    // whatever was written before.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              std::string("\n<!-- ") + c.comment + " -->")
      << std::hex << c.mask;
  }
}

TEST_F(output_ism, dts_entries_get_both_comments)
{
  trov_test::track_t t{"soun"};
  t.code = "dtsl";
  // Kept in a named string because the match results below hold iterators into it.
  std::string const text = render_track(record_of(t));
  std::smatch match;
  // Captures the samples per block, the channel mask, the layout and then the speaker list, which
  // must be the very next comment. The speaker pattern excludes hyphens, so it stops at the
  // comment's end.
  ASSERT_TRUE(std::regex_search(
    text, match,
    std::regex("<!-- wSamplesPerBlock=([0-9]+) dwChannelMask=([0-9A-F]{8}) "
               "dtsChannelLayout=([0-9A-F]{4}) -->\n *<!-- ([^-]*) -->")))
    << text;
  // The fixture's ddts: 1024 samples per frame and the channel layout
  // 0x0002 (a left/right pair).
  EXPECT_EQ(match[1], "1024");
  EXPECT_EQ(match[3], "0002");
  // The mask from the first comment is expanded again and compared with the second one. This ties
  // the two comments to each other without fixing the mask's value in the test.
  uint32_t const mask = std::stoul(match[2], nullptr, 16);
  trov::xml_text_builder_t builder;
  trov::write_channel_mask_comment(builder.writer_, mask);
  std::vector<uint8_t> const bytes =
    trov::buckets_flatten_to_vector(builder.buckets_.get());
  EXPECT_EQ("\n<!-- " + std::string(match[4]) + " -->",
            std::string(bytes.begin(), bytes.end()));
  // The comments come before the codec data.
  EXPECT_LT(text.find("wSamplesPerBlock"), text.find("CodecPrivateData"));
}

// ---------------------------------------------------------------------------
// Whole manifests of real files

class ffmpeg_manifest : public trov_test::ffmpeg_suite_t<ffmpeg_manifest, true, output_ism>
{
public:
  // Lists the media the suite makes with ffmpeg; tests fetch a file by the name given here. The
  // sizes, rates and channel counts are repeated as literals in the tests below, so a change here
  // must be made there too.
  static void add_files(trov_test::ffmpeg_files_t& files)
  {
    files.add("movie",
              "-f lavfi -i testsrc2=size=320x240:rate=25 "
              "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 "
              "-c:v libx264 -b:v 300k -c:a aac -ac 2 -b:a 96k "
              "-metadata:s:a:0 language=fra");
    files.add("surround",
              "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.5 "
              "-ac 6 -c:a eac3");
  }

protected:
  // A manifest beside the file with one record per track of it.
  static trov::ism_t manifest_of(std::string const& path)
  {
    // The manifest URL is put in the file's own directory, which is what lets the source be
    // written as the bare file name.
    trov::url_t const src = trov::create_url_from_path(path);
    trov::ism_t ism(trov::create_url_from_path(trov::dirname(path) + "/movie.ism"));
    for(trov::trak_t const& trak :
        trov_test::read_traks(trov_test::read_bytes(path)))
    {
      // The record takes its source from the URL and its media description from the track read out
      // of the file. The type is set separately from the same track, and the record is then moved
      // into the manifest.
      smil_switch_t record =
        trov::make_smil_switch(trov::smil_attributes_t(src), trak);
      record.type_ = trov::get_track_type(trak);
      ism.tracks_.push_back(std::move(record));
    }
    return ism;
  }
};

// Takes a real video and audio file through the writer, an independent XML parser and the reader,
// then compares the two models field by field and the language with ffprobe.
TEST_F(ffmpeg_manifest, xmllint_accepts_it_and_the_reader_reads_it_back)
{
  trov::ism_t ism = manifest_of(files_->path("movie"));
  ASSERT_EQ(ism.tracks_.size(), 2u);
  // Contains characters that XML must escape. An unescaped one would make xmllint reject the
  // document, and one escaped twice would differ after reading back.
  ism.tracks_[0].description = "test card & <tone>";
  ism.tracks_[1].track_name = "commentary";
  ism.hls_no_multiplex = true;
  ism.mpd_min_buffer_time = trov::frac32_t(10, 3);
  std::string const text = render(ism, ism_output_t::for_storage);

  // A machine without xmllint only gets a note; the round trip below runs either way.
  if(!trov_test::have_program("xmllint"))
    trov_test::note_missing_peer("xmllint is not installed");
  else
  {
    trov_test::temp_dir_t dir;
    std::string const file = dir.file("movie.ism");
    trov_test::write_bytes(file, std::vector<uint8_t>(text.begin(), text.end()));
    trov_test::run_command("xmllint --noout '" + file + "'");
  }
  // The text holds the short name, while the comparison of src further down shows that the reader
  // restores the full URL.
  EXPECT_TRUE(contains(text, "<video src=\"movie.mp4\"")) << text;

  trov::ism_t const again = read_back(text, ism.url_);
  EXPECT_EQ(trov::get_option_pairs(again), trov::get_option_pairs(ism));
  // Stops here on a mismatch, since the loop indexes both track lists by the same position.
  ASSERT_EQ(again.tracks_.size(), ism.tracks_.size()) << text;
  for(std::size_t i = 0; i != ism.tracks_.size(); ++i)
  {
    smil_switch_t const& a = ism.tracks_[i];
    smil_switch_t const& b = again.tracks_[i];
    trov::trak_t const& ta = a.trak_;
    trov::trak_t const& tb = b.trak_;
    EXPECT_EQ(b.type_, a.type_);
    EXPECT_EQ(b.src, a.src);
    EXPECT_EQ(trov::get_track_name(b), trov::get_track_name(a));
    EXPECT_EQ(trov::get_bitrate(b), trov::get_bitrate(a));
    EXPECT_EQ(b.description, a.description);
    EXPECT_EQ(tb.mdia_.get_language(), ta.mdia_.get_language());
    EXPECT_EQ(tb.tkhd_.track_id_, ta.tkhd_.track_id_);
    EXPECT_EQ(tb.mdia_.mdhd_.timescale_, ta.mdia_.mdhd_.timescale_);
    auto const& ea = ta.get_sample_entry(1);
    auto const& eb = tb.get_sample_entry(1);
    EXPECT_EQ(eb.fourcc_, ea.fourcc_);
    // The codec data travels as text in a param, so equal bytes here show that its encoding and
    // decoding agree.
    EXPECT_EQ(trov::get_codec_private_data(eb),
              trov::get_codec_private_data(ea));
    if(trov::is_video(ta))
    {
      // Compared with the numbers of the ffmpeg command rather than with the source track, so an
      // error made alike in both models would still show.
      EXPECT_EQ(trov::get_video_sample_entry(tb, 1).width_, 320);
      EXPECT_EQ(trov::get_video_sample_entry(tb, 1).height_, 240);
    }
    else
    {
      EXPECT_EQ(trov::get_audio_sample_entry(tb, 1).get_samplerate(), 48000u);
      EXPECT_EQ(trov::get_audio_sample_entry(tb, 1).get_channel_count(), 2u);
    }
  }
  // ffprobe's view of the same file.
  auto const streams = trov_test::ffprobe_streams(
    trov_test::ffprobe(files_->path("movie")));
  ASSERT_EQ(streams.size(), 2u);
  // Stream 1 is the audio, in the same position as the second record. The reader's language is
  // first brought to its ISO 639-2 form, the kind of three-letter code ffprobe reports.
  EXPECT_EQ(streams[1].get<std::string>("tags.language"),
            trov::prefer_iso639_2(again.tracks_[1].trak_.mdia_.get_language()));
}

TEST_F(ffmpeg_manifest, eac3_channel_mask_comment_matches_ffprobe)
{
  trov::ism_t const ism = manifest_of(files_->path("surround"));
  std::string const text = render(ism);
  auto const streams = trov_test::ffprobe_streams(
    trov_test::ffprobe(files_->path("surround")));
  ASSERT_EQ(streams.size(), 1u);
  // Whether the surround pair is called back or side is a naming
  // convention; the number of speakers and the LFE are not.
  std::string const layout = streams[0].get<std::string>("channel_layout");
  uint32_t const channels = streams[0].get<uint32_t>("channels");
  std::smatch match;
  // Requires an apostrophe right after the comment opens, which passes over the "Created with"
  // comment and lands on the speaker list.
  ASSERT_TRUE(std::regex_search(text, match, std::regex("<!-- ('[^>]*') -->")))
    << text;
  std::string const comment = match[1];
  // Each speaker name stands between two apostrophes, so six channels give 12 of them and 12 / 2 =
  // 6. The cast matches the signed type that std::count returns.
  EXPECT_EQ(std::count(comment.begin(), comment.end(), '\'') / 2,
            static_cast<long>(channels)) << comment;
  // ffprobe layouts such as "5.1(side)" mark the low-frequency channel with ".1". Both sides are
  // compared as booleans, so the check also fails when the comment names an LFE that the layout
  // lacks.
  EXPECT_EQ(contains(comment, "'LFE'"), contains(layout, ".1"))
    << comment << " / " << layout;
  EXPECT_TRUE(contains(text, "name=\"FourCC\" value=\"EC-3\"")) << text;
}

} // namespace
