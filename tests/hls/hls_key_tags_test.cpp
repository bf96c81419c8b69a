// Session keys and the key tags written between the segments of a media
// playlist.

#include "hls/hls_key_tags.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trov::hls::ext_x_key_t;
using trov::hls::hls_signaling_data_t;

ext_x_key_t key(std::string const& method, std::string const& uri,
                std::string const& tag = "#EXT-X-KEY")
{
  ext_x_key_t k(tag);
  k.method_ = method;
  k.uri_ = trov::url_t(uri);
  return k;
}

hls_signaling_data_t signaling(ext_x_key_t k, std::vector<std::string> extra = {})
{
  hls_signaling_data_t s;
  s.key_ = std::move(k);
  s.extra_tags_ = std::move(extra);
  return s;
}

TEST(hls_key_tags, session_keys)
{
  ext_x_key_t media = key("SAMPLE-AES", "skd://keys/1");
  media.iv_ = trov::uint128_t(0, 5);
  media.keyformat_ = "com.apple.streamingkeydelivery";
  media.attributes_.emplace_back("X-EXTRA", "\"1\"");
  ext_x_key_t const session = trov::hls::make_session_key(media);
  EXPECT_EQ(session.tag_, "#EXT-X-SESSION-KEY");
  EXPECT_EQ(session.method_, "SAMPLE-AES");
  EXPECT_EQ(session.uri_.to_string(), "skd://keys/1");
  EXPECT_EQ(session.keyformat_, "com.apple.streamingkeydelivery");
  EXPECT_FALSE(session.iv_.has_value());
  EXPECT_TRUE(session.attributes_.empty());

  // Keys that a session key cannot announce.
  struct row_t
  {
    ext_x_key_t key;
    char const* label;
  };
  row_t const rows[] = {
    {key("NONE", ""), "no encryption"},
    {key("AES-128", "https://k/1", "#X-IRDETO-KEY"), "another tag"},
    {key("AES-128", "faxs://license/1"), "Flash Access"},
    {key("AES-128", "urn:marlin-drm"), "Marlin"},
  };
  for(row_t const& row : rows)
    EXPECT_TRUE(trov::hls::make_session_key(row.key).method_.empty()) << row.label;
  // A Marlin URN with more after the name is an ordinary URI.
  EXPECT_EQ(trov::hls::make_session_key(key("AES-128", "urn:marlin-drm:1")).method_, "AES-128");
}

TEST(hls_key_tags, deduplicator_writes_changes_only)
{
  trov::hls::drm_deduplicator_t dedup;

  // A clear start: the "NONE" tag is already in force.
  dedup.reset();
  EXPECT_TRUE(dedup.next().empty());

  std::vector<hls_signaling_data_t> const keyed = {
    signaling(key("SAMPLE-AES", "skd://keys/1"), {"#EXT-X-FOO:1", "#EXT-X-BAR"})};
  dedup.set_signalings(keyed);
  std::vector<hls_signaling_data_t> written = dedup.next();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].key_.uri_.to_string(), "skd://keys/1");
  EXPECT_EQ(written[0].extra_tags_, (std::vector<std::string>{"#EXT-X-FOO:1", "#EXT-X-BAR"}));

  // The same tags for the next segment: nothing.
  dedup.set_signalings(keyed);
  EXPECT_TRUE(dedup.next().empty());

  // A changed extra line: the tags with only that line.
  dedup.set_signalings(
    {signaling(key("SAMPLE-AES", "skd://keys/1"), {"#EXT-X-FOO:2", "#EXT-X-BAR"})});
  written = dedup.next();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].extra_tags_, (std::vector<std::string>{"#EXT-X-FOO:2"}));

  // A new key.
  dedup.set_signalings({signaling(key("SAMPLE-AES", "skd://keys/2"), {"#EXT-X-FOO:2"})});
  written = dedup.next();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].key_.uri_.to_string(), "skd://keys/2");
  EXPECT_TRUE(written[0].extra_tags_.empty());

  // Back to clear, then clear again.
  dedup.reset();
  written = dedup.next();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].key_.method_, "NONE");
  dedup.reset();
  EXPECT_TRUE(dedup.next().empty());

  // One key announced by two systems differs from one by one system.
  dedup.set_signalings({signaling(key("SAMPLE-AES", "skd://keys/2"))});
  EXPECT_EQ(dedup.next().size(), 1u);
  dedup.set_signalings({signaling(key("SAMPLE-AES", "skd://keys/2")),
                        signaling(key("SAMPLE-AES", "data:text/plain;base64,AAAA"))});
  EXPECT_EQ(dedup.next().size(), 2u);

  trov_test::expect_check([&] { dedup.set_signalings({}); }, TROV_500, "!signalings.empty()",
                           "trov::hls::drm_deduplicator_t::set_signalings");
}

} // namespace
