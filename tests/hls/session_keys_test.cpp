// The session keys of a master playlist: one entry per key that protects a
// track, for each track in order, carrying the master-playlist signalling
// of the key's DRM systems; a clear track whose key comes without its
// content key is refused before anything is announced.

#include "hls/master_playlist.h"

#include "drm/cpix.h"
#include "drm/cpix_evaluator.h"
#include "hls/hls_test_media.h"
#include "manifest/ism.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trov::uint128_t;
using trov::hls::hls_signaling_data_t;

uint128_t const kid(0x1111222233334444ull, 0x5555666677778888ull);
uint128_t const fairplay_id(0x94ce86fb07ff4f43ull, 0xadb893d2fa968ca2ull);

hls_signaling_data_t signaling(char const* tag, char const* uri)
{
  hls_signaling_data_t s;
  s.key_.tag_ = tag;
  s.key_.method_ = "SAMPLE-AES";
  s.key_.uri_ = trov::url_t(uri);
  s.key_.keyformat_ = "com.apple.streamingkeydelivery";
  return s;
}

// One key for every track, with or without its content key, announced by
// one DRM system in the media and the master playlists.
trov::cpix::cpix_t one_key_document(bool with_content_key)
{
  trov::cpix::cpix_t document;
  document.content_keys_.emplace_back(
    kid, with_content_key ? trov::optional<uint128_t>(uint128_t(0xcece, 1))
                          : trov::optional<uint128_t>());
  trov::cpix::drm_system_t system(fairplay_id, kid);
  system.hls_signaling_data_media_ = signaling("#EXT-X-KEY", "skd://keys/media");
  system.hls_signaling_data_master_ = signaling("#EXT-X-SESSION-KEY", "skd://keys/master");
  document.drm_systems_.push_back(system);
  return document;
}

class session_keys : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if(!trov_test::hls_media_t::get().available())
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg or ffprobe is not installed");
  }

  static std::vector<trov::smil_switch_t> tracks()
  {
    trov_test::hls_media_t const& media = trov_test::hls_media_t::get();
    return { media.record("avc_sdr"), media.record("aac_stereo") };
  }
};

TEST_F(session_keys, each_protected_track_announces_its_key_in_the_master_signalling)
{
  trov::ism_t ism(trov::url_t("http://origin/movie.ism"));
  trov::cpix::cpix_t const document = one_key_document(true);
  std::vector<hls_signaling_data_t> const keys =
    trov::hls::get_session_keys(ism, trov::cpix::cpix_evaluator_t(document), tracks());
  // The same key once per track: the playlist writer prints it once.
  ASSERT_EQ(keys.size(), 2u);
  for(hls_signaling_data_t const& key : keys)
  {
    EXPECT_EQ(key.key_.tag_, "#EXT-X-SESSION-KEY");
    EXPECT_EQ(key.key_.method_, "SAMPLE-AES");
    EXPECT_EQ(key.key_.uri_.to_string(), "skd://keys/master");
  }
  EXPECT_TRUE(trov::hls::get_session_keys(ism, trov::cpix::cpix_evaluator_t(document), {})
                .empty());
}

TEST_F(session_keys, a_clear_track_without_the_content_key_is_refused)
{
  trov::ism_t ism(trov::url_t("http://origin/movie.ism"));
  trov::cpix::cpix_t const document = one_key_document(false);
  trov_test::expect_failure(
    [&] { trov::hls::get_session_keys(ism, trov::cpix::cpix_evaluator_t(document), tracks()); },
    TROV_400, "No CEK specified for KID 11112222-3333-4444-5555-666677778888");
}

} // namespace
