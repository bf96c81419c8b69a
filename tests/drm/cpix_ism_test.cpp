// Content-protection documents built from server manifests read from SMIL
// text: keys and DRM systems per playout format, the conflicts that fail a
// request, the playout options that forbid one, input that ffmpeg already
// protected with Common Encryption, and the document that decrypts input.

#include "drm/cpix_ism.h"

#include "core/mp4_types.h"
#include "drm/cpix_drm.h"
#include "manifest/ism.h"
#include "manifest/ism_add_input.h"
#include "manifest/ism_add_input_media.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/playready_header.h"
#include "drm/drm_manifest_text.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace trov;
using namespace trov_test;
using trov_test::group; // not <grp.h>'s struct group
using trov::cpix::cpix_t;
using trov::cpix::create_encrypt_cpix;

// Key ids, written in the manifests as base64 (taken as they are by every
// DRM group), and two CEKs written as hex.
uint128_t const kid_a(0x1011121314151617ull, 0x1819202122232425ull);
char const kid_a_base64[] = "EBESExQVFhcYGSAhIiMkJQ==";
char const kid_a_uuid[] = "10111213-1415-1617-1819-202122232425";
uint128_t const kid_b(0xa0a1a2a3a4a5a6a7ull, 0xa8a9aaabacadaeafull);
char const kid_b_base64[] = "oKGio6SlpqeoqaqrrK2urw==";
uint128_t const cek_x(0x00112233445566ffull, 0x8899aabbccddeeffull);
char const cek_x_hex[] = "00112233445566FF8899AABBCCDDEEFF";
uint128_t const cek_y(0xfedcba9876543210ull, 0xfedcba9876543210ull);
char const cek_y_hex[] = "FEDCBA9876543210FEDCBA9876543210";

std::string key_of(char const* kid_base64, char const* cek_hex)
{
  return meta("key_id", kid_base64) + meta("content_key", cek_hex);
}

std::vector<uint128_t> kids_of(cpix_t const& cpix)
{
  std::vector<uint128_t> kids;
  for(auto const& key : cpix.content_keys_)
    kids.push_back(key.kid_);
  return kids;
}

std::vector<std::pair<uint128_t, uint128_t>> systems_of(cpix_t const& cpix)
{
  std::vector<std::pair<uint128_t, uint128_t>> systems;
  for(auto const& system : cpix.drm_systems_)
    systems.emplace_back(system.system_id_, system.kid_);
  return systems;
}

std::string const every_format[] = {"none", "MPD", "HLS", "ISS", "HDS"};

TEST(cpix_ism, a_manifest_without_drm_has_nothing_to_encrypt)
{
  // Without a DRM group no playout option is checked, even "false".
  for(options_t const& options :
      {options_t{}, options_t{{"mpd_playout", "false"}, {"hls_playout", "false"},
                              {"iss_playout", "false"}, {"hds_playout", "false"}}})
  {
    trov::ism_t const ism = manifest("", options);
    for(playout_format_t format : all_playout_formats)
    {
      SCOPED_TRACE(every_format[format]);
      EXPECT_FALSE(create_encrypt_cpix(ism, format, false));
      EXPECT_FALSE(create_encrypt_cpix(ism, format, true));
    }
  }
}

TEST(cpix_ism, a_playready_key_for_mpeg_dash_and_its_companions)
{
  trov::ism_t const ism = manifest(
    group("iss", key_of(kid_a_base64, cek_x_hex) +
                   meta("license_server_url", "https://pr.example/l?a=1&amp;b=2")));

  optional<cpix_t> const cpix = create_encrypt_cpix(ism, playout_format_mpd, false);
  ASSERT_TRUE(cpix);
  ASSERT_EQ(cpix->content_keys_.size(), 1u);
  trov::cpix::content_key_t const& key = cpix->content_keys_[0];
  EXPECT_EQ(key.kid_, kid_a);
  ASSERT_TRUE(key.cek_);
  EXPECT_EQ(*key.cek_, cek_x);
  EXPECT_FALSE(key.explicit_iv_);
  EXPECT_FALSE(key.common_encryption_scheme_);
  EXPECT_TRUE(cpix->content_key_periods_.empty());
  EXPECT_TRUE(cpix->usage_rules_.empty());

  ASSERT_EQ(cpix->drm_systems_.size(), 1u);
  trov::cpix::drm_system_t const& playready = cpix->drm_systems_[0];
  EXPECT_EQ(playready.system_id_, trov::playready_system_id);
  EXPECT_EQ(playready.kid_, kid_a);
  ASSERT_TRUE(playready.content_protection_data_);
  EXPECT_TRUE(playready.content_protection_data_->empty());
  EXPECT_FALSE(playready.hls_signaling_data_media_);
  EXPECT_FALSE(playready.smooth_protection_header_);
  // The PSSH holds a generated header object with the license URL.
  ASSERT_TRUE(playready.pssh_);
  trov::playready_header_object_t object;
  trov::playready_header_object_read(object, playready.pssh_->data_.data(),
                                     playready.pssh_->data_.data() +
                                       playready.pssh_->data_.size());
  ASSERT_EQ(object.records_.size(), 1u);
  std::string header;
  for(std::size_t i = 0; i < object.records_[0].value_.size(); i += 2)
    header += static_cast<char>(object.records_[0].value_[i]);
  EXPECT_NE(header.find("<LA_URL>https://pr.example/l?a=1&amp;b=2</LA_URL>"),
            std::string::npos)
    << header;

  // Companions, sorted by system id: Marlin, PlayReady, Widevine.
  optional<cpix_t> const with_companions =
    create_encrypt_cpix(ism, playout_format_mpd, true);
  ASSERT_TRUE(with_companions);
  EXPECT_EQ(systems_of(*with_companions),
            (std::vector<std::pair<uint128_t, uint128_t>>{
              {trov::cpix::marlin_system_id, kid_a},
              {trov::playready_system_id, kid_a},
              {trov::cpix::widevine_system_id, kid_a}}));

  // Smooth Streaming: the same key, the PlayReady system marked for its
  // protection header.
  optional<cpix_t> const smooth = create_encrypt_cpix(ism, playout_format_iss, false);
  ASSERT_TRUE(smooth);
  ASSERT_EQ(smooth->drm_systems_.size(), 1u);
  EXPECT_TRUE(smooth->drm_systems_[0].smooth_protection_header_);
  EXPECT_FALSE(smooth->drm_systems_[0].content_protection_data_);

  // The reader's defaults for an "iss" group turn HLS and HDS off.
  expect_failure([&] { create_encrypt_cpix(ism, playout_format_hls, false); },
                 TROV_HLS_FORBIDDEN, "TROV_HLS_FORBIDDEN");
  expect_failure([&] { create_encrypt_cpix(ism, playout_format_hds, false); },
                 TROV_HDS_FORBIDDEN, "TROV_HDS_FORBIDDEN");
}

TEST(cpix_ism, conflicting_ceks_fail_only_where_both_types_serve)
{
  trov::ism_t const ism =
    manifest(group("iss", key_of(kid_a_base64, cek_x_hex)) +
               group("widevine", key_of(kid_a_base64, cek_y_hex)),
             {{"hds_playout", "clear"}});
  for(playout_format_t format : {playout_format_none, playout_format_mpd})
  {
    SCOPED_TRACE(every_format[format]);
    std::string const text =
      failure_text([&] { create_encrypt_cpix(ism, format, false); }, TROV_500);
    EXPECT_EQ(text, std::string("Conflicting CEKs for KID ") + kid_a_uuid);
  }
  // Smooth Streaming has only the "iss" key; HDS neither.
  optional<cpix_t> const smooth = create_encrypt_cpix(ism, playout_format_iss, false);
  ASSERT_TRUE(smooth);
  ASSERT_EQ(smooth->content_keys_.size(), 1u);
  EXPECT_EQ(*smooth->content_keys_[0].cek_, cek_x);
  EXPECT_FALSE(create_encrypt_cpix(ism, playout_format_hds, false));
}

TEST(cpix_ism, a_cek_without_kid_borrows_one_or_is_the_zero_kid)
{
  options_t const options = {{"mpd_playout", "true"}, {"hls_playout", "clear"},
                             {"iss_playout", "true"}, {"hds_playout", "true"}};
  // Marlin shares the "iss" CEK; HDS has a CEK of its own and no key id.
  trov::ism_t const ism =
    manifest(group("iss", key_of(kid_a_base64, cek_x_hex)) +
               group("marlin", meta("content_key", cek_x_hex)) +
               group("hds", meta("content_key", cek_y_hex)),
             options);
  optional<uint128_t> const marlin_kid =
    trov::cpix::detail::resolve_drm_kid(ism, trov::drm_type_marlin);
  ASSERT_TRUE(marlin_kid);
  EXPECT_EQ(*marlin_kid, kid_a);
  optional<uint128_t> const hds_kid =
    trov::cpix::detail::resolve_drm_kid(ism, trov::drm_type_hds);
  ASSERT_TRUE(hds_kid);
  EXPECT_EQ(*hds_kid, uint128_t());
  EXPECT_FALSE(trov::cpix::detail::resolve_drm_kid(ism, trov::drm_type_widevine));

  struct case_t
  {
    playout_format_t format;
    std::vector<uint128_t> kids;
  };
  // MPEG-DASH and Smooth skip the zero key id; HDS and format 0 take it.
  case_t const cases[] = {{playout_format_none, {uint128_t(), kid_a}},
                          {playout_format_mpd, {kid_a}},
                          {playout_format_iss, {kid_a}},
                          {playout_format_hds, {uint128_t()}}};
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(every_format[c.format]);
    optional<cpix_t> const cpix = create_encrypt_cpix(ism, c.format, false);
    ASSERT_TRUE(cpix);
    EXPECT_EQ(kids_of(*cpix), c.kids);
  }

  optional<cpix_t> const dash = create_encrypt_cpix(ism, playout_format_mpd, false);
  ASSERT_TRUE(dash);
  EXPECT_EQ(systems_of(*dash), (std::vector<std::pair<uint128_t, uint128_t>>{
                                 {trov::cpix::marlin_system_id, kid_a},
                                 {trov::playready_system_id, kid_a}}));
  // The zero-KID key of HDS has its CEK; its Adobe Access system has no
  // PSSH (no DRM-specific data), so no HDS signalling.
  optional<cpix_t> const hds = create_encrypt_cpix(ism, playout_format_hds, false);
  ASSERT_TRUE(hds);
  EXPECT_EQ(*hds->content_keys_[0].cek_, cek_y);
  ASSERT_EQ(hds->drm_systems_.size(), 1u);
  EXPECT_EQ(hds->drm_systems_[0].system_id_, trov::cpix::adobe_access_system_id);
  EXPECT_FALSE(hds->drm_systems_[0].pssh_);
  EXPECT_FALSE(hds->drm_systems_[0].hds_signaling_data_);
}

TEST(cpix_ism, a_kid_conflict_fails_every_format)
{
  // Marlin's CEK is shared by two types with different key ids; none of
  // them serves Smooth Streaming, and the request still fails.
  trov::ism_t const ism =
    manifest(group("conax", key_of(kid_a_base64, cek_x_hex)) +
             group("irdeto", key_of(kid_b_base64, cek_x_hex)) +
             group("marlin", meta("content_key", cek_x_hex)),
             {{"hls_playout", "clear"}});
  for(playout_format_t format : all_playout_formats)
  {
    SCOPED_TRACE(every_format[format]);
    std::string const text =
      failure_text([&] { create_encrypt_cpix(ism, format, false); }, TROV_500);
    EXPECT_EQ(text, "Conflicting KIDs found while trying to resolve CEK");
  }
}

TEST(cpix_ism, ivs_per_playout_format)
{
  options_t const all_true = {{"mpd_playout", "true"}, {"hls_playout", "true"},
                              {"iss_playout", "true"}, {"hds_playout", "true"}};
  std::string const iv_1 = meta("key_iv", "0001020304050607");
  uint128_t const iv_1_value(0x0001020304050607ull, 0);
  std::string const iv_2 = meta("key_iv", "000102030405060708090A0B0C0D0E0F");

  // Two types of one format agree: the key has that IV.
  {
    trov::ism_t const ism =
      manifest(group("iss", key_of(kid_a_base64, cek_x_hex) + iv_1) +
                 group("widevine", meta("key_id", kid_a_base64) + iv_1),
               all_true);
    for(playout_format_t format :
        {playout_format_none, playout_format_mpd, playout_format_iss})
    {
      optional<cpix_t> const cpix = create_encrypt_cpix(ism, format, false);
      ASSERT_TRUE(cpix);
      ASSERT_TRUE(cpix->content_keys_[0].explicit_iv_);
      EXPECT_EQ(*cpix->content_keys_[0].explicit_iv_, iv_1_value);
    }
  }
  // Two types of one format differ.
  {
    trov::ism_t const ism =
      manifest(group("iss", key_of(kid_a_base64, cek_x_hex) + iv_1) +
                 group("widevine", meta("key_id", kid_a_base64) + iv_2),
               all_true);
    struct case_t
    {
      playout_format_t format;
      char const* name;
    };
    // Format 0 is visited first and covers every type.
    for(case_t const& c :
        {case_t{playout_format_mpd, "MPD"}, case_t{playout_format_none, "<unknown>"}})
    {
      expect_failure([&] { create_encrypt_cpix(ism, c.format, false); }, TROV_500,
                     std::string("Conflicting IVs for KID ") + kid_a_uuid +
                       " in playout format " + c.name);
    }
    // Smooth Streaming sees only the "iss" IV.
    optional<cpix_t> const smooth = create_encrypt_cpix(ism, playout_format_iss, false);
    ASSERT_TRUE(smooth);
    EXPECT_EQ(*smooth->content_keys_[0].explicit_iv_, iv_1_value);
  }
  // One type gives an IV, another type of the same key id that serves HDS
  // as well gives none: format 0 finds the formats disagreeing.
  {
    trov::ism_t const ism =
      manifest(group("iss", key_of(kid_a_base64, cek_x_hex) + iv_1) +
                 group("hds", meta("key_id", kid_a_base64)),
               all_true);
    expect_failure([&] { create_encrypt_cpix(ism, playout_format_none, false); },
                   TROV_500,
                   std::string("Conflicting IV settings between playout formats "
                               "for KID ") +
                     kid_a_uuid);
    optional<cpix_t> const hds = create_encrypt_cpix(ism, playout_format_hds, false);
    ASSERT_TRUE(hds);
    EXPECT_FALSE(hds->content_keys_[0].explicit_iv_);
  }
}

TEST(cpix_ism, playout_options_that_forbid_a_format)
{
  std::string const widevine = group("widevine", key_of(kid_a_base64, cek_x_hex));
  struct case_t
  {
    char const* name;
    std::string head;
    options_t options;
    playout_format_t format;
    trov_result forbidden; // TROV_OK: allowed, without a document
  };
  case_t const cases[] = {
    {"HLS false", widevine, {{"hls_playout", "false"}}, playout_format_hls,
     TROV_HLS_FORBIDDEN},
    {"HLS clear without systems", widevine, {{"hls_playout", "clear"}},
     playout_format_hls, TROV_OK},
    // "aes" serves only the "hls" type: no system for Widevine.
    {"HLS aes without an hls group", widevine, {{"hls_playout", "aes"}},
     playout_format_hls, TROV_HLS_FORBIDDEN},
    {"MPD false", widevine, {{"mpd_playout", "false"}}, playout_format_mpd,
     TROV_MPD_FORBIDDEN},
    {"Smooth without PlayReady", widevine, {{"iss_playout", "true"}},
     playout_format_iss, TROV_ISS_FORBIDDEN},
    {"Smooth clear", widevine, {{"iss_playout", "clear"}}, playout_format_iss, TROV_OK},
    {"HDS false", group("hds", key_of(kid_a_base64, cek_x_hex)),
     {{"hds_playout", "false"}}, playout_format_hds, TROV_HDS_FORBIDDEN},
    {"HDS without systems", widevine, {{"hds_playout", "true"}}, playout_format_hds,
     TROV_HDS_FORBIDDEN},
    // Format 0 is never refused, even when no format serves the key.
    {"format 0", widevine,
     {{"mpd_playout", "false"}, {"hls_playout", "false"}, {"iss_playout", "false"},
      {"hds_playout", "false"}},
     playout_format_none, TROV_OK},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    trov::ism_t const ism = manifest(c.head, c.options);
    if(c.forbidden != TROV_OK)
    {
      expect_failure([&] { create_encrypt_cpix(ism, c.format, false); }, c.forbidden,
                     trov_result_to_string(c.forbidden));
      continue;
    }
    EXPECT_FALSE(create_encrypt_cpix(ism, c.format, false));
  }
}

TEST(cpix_ism, keys_and_systems_are_sorted_and_the_first_source_wins)
{
  // Widevine's key B is configured first; key A (0x10...) sorts before it.
  trov::ism_t ism =
    manifest(group("widevine", key_of(kid_b_base64, cek_y_hex)) +
               group("iss", key_of(kid_a_base64, cek_x_hex)),
             {{"mpd_playout", "true"}});
  // A PSSH of the manifest listing key A comes before the generated one.
  std::vector<uint8_t> const listed = {'l', 'i', 's', 't'};
  ism.drm_.pssh.push_back(trov::pssh_t(trov::playready_system_id, {kid_a}, listed));
  // One for a key the document does not have adds nothing.
  ism.drm_.pssh.push_back(
    trov::pssh_t(trov::cpix::marlin_system_id, {uint128_t(7, 7)}, {}));

  optional<cpix_t> const cpix = create_encrypt_cpix(ism, playout_format_mpd, false);
  ASSERT_TRUE(cpix);
  EXPECT_EQ(kids_of(*cpix), (std::vector<uint128_t>{kid_a, kid_b}));
  EXPECT_EQ(systems_of(*cpix), (std::vector<std::pair<uint128_t, uint128_t>>{
                                 {trov::playready_system_id, kid_a},
                                 {trov::cpix::widevine_system_id, kid_b}}));
  ASSERT_TRUE(cpix->drm_systems_[0].pssh_);
  EXPECT_EQ(cpix->drm_systems_[0].pssh_->data_, listed);
  // With two keys there are no companions.
  EXPECT_EQ(create_encrypt_cpix(ism, playout_format_mpd, true)->drm_systems_.size(), 2u);
}

TEST(cpix_ism, hls_documents_carry_the_key_tags_of_their_playout)
{
  std::string const iv = meta("key_iv", "000102030405060708090A0B0C0D0E0F");
  uint128_t const iv_value(0x0001020304050607ull, 0x08090a0b0c0d0e0full);
  // An HDS additional header whose Metadata property is base64 "bWV0YQE=".
  std::string const additional_header =
    "AgARfEFkZGl0aW9uYWxIZWFkZXIDAApFbmNyeXB0aW9uAwAHVmVyc2lvbgBAAAAAAAAAAAAITW"
    "V0YWRhdGECAAhiV1YwWVFFPQAACQAACQ==";
  std::string const hls_key =
    key_of(kid_a_base64, cek_x_hex) + iv +
    meta("license_server_url", "skd://keys.example/a?x=1") +
    meta("key_format", "identity");
  struct case_t
  {
    char const* playout;
    std::string head;
    uint128_t system_id;
    char const* method;
    char const* keyformat;
    std::vector<std::string> extra_tags;
  };
  case_t const cases[] = {
    {"sample_aes", group("hls", hls_key), trov::cpix::fairplay_system_id,
     "SAMPLE-AES", "", {}},
    {"aes", group("hls", hls_key), trov::cpix::aes_128_system_id, "AES-128",
     "identity", {}},
    // The Adobe Access system comes from the "hds" group (with its PSSH)
    // and takes the key URI of the "hls" group.
    {"faxs_sample_aes",
     group("hds", meta("key_id", kid_a_base64) +
                    meta("drm_specific_data", additional_header)) +
       group("hls", hls_key),
     trov::cpix::adobe_access_system_id, "SAMPLE-AES", "",
     {"#EXT-X-FAXS-CM:bWV0YQE="}},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.playout);
    trov::ism_t const ism =
      manifest(c.head + meta("hls_inline_drm", "true"), {{"hls_playout", c.playout}});
    optional<cpix_t> const cpix = create_encrypt_cpix(ism, playout_format_hls, false);
    ASSERT_TRUE(cpix);
    EXPECT_EQ(kids_of(*cpix), std::vector<uint128_t>{kid_a});
    EXPECT_EQ(*cpix->content_keys_[0].explicit_iv_, iv_value);
    ASSERT_EQ(cpix->drm_systems_.size(), 1u);
    trov::cpix::drm_system_t const& system = cpix->drm_systems_[0];
    EXPECT_EQ(system.system_id_, c.system_id);
    EXPECT_FALSE(system.content_protection_data_);
    EXPECT_FALSE(system.smooth_protection_header_);
    ASSERT_TRUE(system.hls_signaling_data_media_);
    trov::hls::ext_x_key_t const& key = system.hls_signaling_data_media_->key_;
    EXPECT_EQ(key.method_, c.method);
    EXPECT_EQ(key.uri_.to_string(), "skd://keys.example/a?x=1");
    ASSERT_TRUE(key.iv_);
    EXPECT_EQ(*key.iv_, iv_value);
    EXPECT_EQ(key.keyformat_, c.keyformat);
    EXPECT_EQ(system.hls_signaling_data_media_->extra_tags_, c.extra_tags);
    // The master playlist gets the session-key form, without IV.
    ASSERT_TRUE(system.hls_signaling_data_master_);
    EXPECT_EQ(system.hls_signaling_data_master_->key_.method_, c.method);
    EXPECT_FALSE(system.hls_signaling_data_master_->key_.iv_);
  }

  // Under the default "true" a FairPlay system from the "hls" group beside
  // a PlayReady system whose signalling the output generates.
  trov::ism_t const ism =
    manifest(group("hls", hls_key) + group("iss", meta("key_id", kid_a_base64)),
             {{"hls_playout", "true"}});
  optional<cpix_t> const cpix = create_encrypt_cpix(ism, playout_format_hls, false);
  ASSERT_TRUE(cpix);
  ASSERT_EQ(cpix->drm_systems_.size(), 2u);
  EXPECT_EQ(cpix->drm_systems_[0].system_id_, trov::cpix::fairplay_system_id);
  EXPECT_EQ(cpix->drm_systems_[0].hls_signaling_data_media_->key_.method_,
            "SAMPLE-AES");
  EXPECT_EQ(cpix->drm_systems_[1].system_id_, trov::playready_system_id);
  EXPECT_TRUE(cpix->drm_systems_[1].hls_signaling_data_media_->empty());
  EXPECT_TRUE(cpix->drm_systems_[1].hls_signaling_data_master_->empty());
}

// A protected track record whose scheme is `scheme` with default key id
// `kid`, made by hand.
trov::smil_switch_t protected_track(char const (&scheme)[5], uint128_t const& kid)
{
  uint32_t const vide = trov::make_fourcc("vide");
  trov::smil_switch_t track(vide);
  auto entry = std::make_shared<trov::video_sample_entry_t>(trov::make_fourcc("avc1"));
  entry->add_sinf_from_tenc(vide, trov::schm_t(trov::make_fourcc(scheme), 1, 0),
                            trov::tenc_t(1, 8, kid));
  track.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
  return track;
}

TEST(cpix_ism, input_protected_by_ffmpeg_keeps_its_key_id_and_scheme)
{
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is needed to make protected input");
  trov_test::temp_dir_t dir;
  std::string const path = dir.file("cenc.mp4");
  trov_test::run_command(
    "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi "
    "-i testsrc=size=160x90:rate=25 -t 1 -c:v libx264 -pix_fmt yuv420p "
    "-encryption_scheme cenc-aes-ctr "
    "-encryption_key 00112233445566ff8899aabbccddeeff "
    "-encryption_kid 10111213141516171819202122232425 '" + path + "'");

  // The manifest announces Widevine data for whatever keys there are.
  std::string const drm =
    group("drm", meta("SystemID", "edef8ba9-79d6-4ace-a3c8-27dcd51d21ed") +
                   meta("SystemData", "d3YtZGF0YQ=="));
  auto const with_input = [&](std::string const& head) {
    trov::ism_t ism = manifest(head, {{"mpd_playout", "true"}});
    // A PIFF-protected track of the same key id comes first: piff is no
    // Common Encryption scheme, so that track's scheme is passed over.
    ism.tracks_.push_back(protected_track("piff", kid_a));
    trov_test::test_context_t t;
    trov::ism_add_input(t.context, ism,
                        trov::ism_input_t(trov::smil_attributes_t(
                          trov_test::url_of(path))),
                        0);
    EXPECT_EQ(ism.tracks_.size(), 2u);
    return ism;
  };

  trov::ism_t const ism = with_input(drm);
  optional<cpix_t> const cpix = create_encrypt_cpix(ism, playout_format_mpd, false);
  ASSERT_TRUE(cpix);
  ASSERT_EQ(cpix->content_keys_.size(), 1u);
  trov::cpix::content_key_t const& key = cpix->content_keys_[0];
  EXPECT_EQ(key.kid_, kid_a);
  EXPECT_FALSE(key.cek_);
  ASSERT_TRUE(key.common_encryption_scheme_);
  EXPECT_EQ(*key.common_encryption_scheme_, trov::make_fourcc("cenc"));
  ASSERT_EQ(cpix->drm_systems_.size(), 1u);
  EXPECT_EQ(cpix->drm_systems_[0].system_id_, trov::cpix::widevine_system_id);
  EXPECT_EQ(cpix->drm_systems_[0].kid_, kid_a);
  ASSERT_TRUE(cpix->drm_systems_[0].pssh_);
  EXPECT_EQ(cpix->drm_systems_[0].pssh_->data_,
            (std::vector<uint8_t>{'w', 'v', '-', 'd', 'a', 't', 'a'}));

  // A DRM group supplies the CEK of that key id; the announced PSSH, the
  // first source, stays the system's.
  trov::ism_t const with_cek =
    with_input(drm + group("widevine", key_of(kid_a_base64, cek_x_hex)));
  optional<cpix_t> const keyed = create_encrypt_cpix(with_cek, playout_format_mpd, false);
  ASSERT_TRUE(keyed);
  ASSERT_EQ(keyed->content_keys_.size(), 1u);
  EXPECT_EQ(*keyed->content_keys_[0].cek_, cek_x);
  EXPECT_EQ(*keyed->content_keys_[0].common_encryption_scheme_,
            trov::make_fourcc("cenc"));
  ASSERT_EQ(keyed->drm_systems_.size(), 1u);
  EXPECT_EQ(keyed->drm_systems_[0].pssh_->data_,
            (std::vector<uint8_t>{'w', 'v', '-', 'd', 'a', 't', 'a'}));

  // Keys that decrypt the input: the input's key ids are not taken over.
  trov::ism_t const decrypting =
    with_input(group("drm", meta("key", std::string("10111213141516171819202122232425:") +
                                          cek_x_hex)));
  EXPECT_FALSE(create_encrypt_cpix(decrypting, playout_format_mpd, false));
}

TEST(cpix_ism, decrypt_document_from_the_manifest_keys)
{
  EXPECT_FALSE(trov::cpix::create_decrypt_cpix({}));

  trov::ism_t const ism = manifest(group(
    "drm", meta("key", std::string("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF:") + cek_x_hex) +
             meta("key", "10111213141516171819202122232425:") +
             meta("key", std::string("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF:") + cek_y_hex) +
             meta("key", std::string(":") + cek_y_hex)));
  optional<cpix_t> const cpix = trov::cpix::create_decrypt_cpix(ism.drm_.keys);
  ASSERT_TRUE(cpix);
  EXPECT_EQ(kids_of(*cpix), (std::vector<uint128_t>{uint128_t(), kid_a, kid_b}));
  EXPECT_EQ(*cpix->content_keys_[0].cek_, cek_y);
  EXPECT_FALSE(cpix->content_keys_[1].cek_);
  // The first entry of a key id keeps its CEK.
  EXPECT_EQ(*cpix->content_keys_[2].cek_, cek_x);
  for(auto const& key : cpix->content_keys_)
  {
    EXPECT_FALSE(key.explicit_iv_);
    EXPECT_FALSE(key.common_encryption_scheme_);
  }
  EXPECT_TRUE(cpix->drm_systems_.empty());
}

} // namespace
