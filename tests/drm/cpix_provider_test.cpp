#include "drm/cpix_provider.h"

#include "core/mp4_read.h"
#include "core/mp4_uri.h"
#include "manifest/ism.h"
#include "manifest/smil_switch.h"
#include "mp4/mp4_records_protection.h"
#include "mp4/mp4_sample_entry.h"
#include "mp4/mp4_sample_time.h"
#include "request/mp4_process_context.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using trov::test::expect_failure;

struct context_holder
{
  context_holder() : context(*mp4_process_context_init(&memory, nullptr)) {}
  ~context_holder() { mp4_process_context_exit(&context); }

  alignas(mp4_process_context_t) unsigned char memory[sizeof(mp4_process_context_t)];
  mp4_process_context_t& context;
};

// A list of one key, standing for keys of an earlier step.
trov::cpix::content_keys_t one_key()
{
  trov::cpix::content_key_t key;
  key.kid_ = trov::uint128_t(0, 0x1234);
  key.cek_ = trov::uint128_t(0, 0x5678);
  return trov::cpix::content_keys_t{ key };
}

// A track record whose sample entry carries a protection record.
trov::smil_switch_t protected_track()
{
  uint32_t const vide = trov::make_fourcc("vide");
  trov::smil_switch_t track(vide);
  auto entry = std::make_shared<trov::video_sample_entry_t>(
    trov::make_fourcc("avc1"));
  entry->add_sinf(vide, trov::schm_t(trov::make_fourcc("cenc"), 1, 0), {});
  track.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
  return track;
}

std::string not_implemented(char const* name)
{
  return std::string("trov::") + name + ": not implemented";
}

TEST(cpix_provider, decrypt_provider_without_keys_installs_an_empty_list)
{
  context_holder holder;
  mp4_process_context_t& context = holder.context;
  context.set_decrypt_keys(one_key());

  std::shared_ptr<trov::cpix_provider_t> const provider =
    trov::create_decrypt_cpix_provider(trov::url_t(), {}, context);
  ASSERT_NE(provider, nullptr);
  // Keys of an earlier step do not stay in force.
  ASSERT_NE(context.decrypt_keys_, nullptr);
  EXPECT_TRUE(context.decrypt_keys_->empty());
  EXPECT_FALSE(provider->get_cpix(trov::scaled_timespan_t()).has_value());
  // Decryption keys only.
  EXPECT_EQ(context.encrypt_keys_, nullptr);
}

TEST(cpix_provider, decrypt_provider_needing_a_document_is_not_built_yet)
{
  context_holder holder;
  expect_failure(
    [&] {
      trov::create_decrypt_cpix_provider(trov::url_t("file:///keys/a.cpix"),
                                         {}, holder.context);
    },
    TROV_NOT_IMPLEMENTED, not_implemented("cpix::read_cpix"));

  trov::ism_key_pair_t const pair{ trov::uint128_t(0, 1), trov::uint128_t(0, 2) };
  expect_failure(
    [&] {
      trov::create_decrypt_cpix_provider(trov::url_t(), { pair },
                                         holder.context);
    },
    TROV_NOT_IMPLEMENTED, not_implemented("cpix::create_decrypt_cpix"));
  EXPECT_EQ(holder.context.decrypt_keys_, nullptr);
}

TEST(cpix_provider, encrypt_provider_of_a_manifest_without_keys)
{
  // Protected input whose keys the manifest gives for decryption is
  // re-encrypted only with configured keys: there are none here.
  std::function<void(trov::ism_t&)> const manifests[] = {
    [](trov::ism_t&) {},
    [](trov::ism_t& ism) {
      ism.tracks_.push_back(protected_track());
      ism.drm_.keys.push_back({ trov::uint128_t(0, 1), trov::uint128_t(0, 2) });
    },
  };
  uint32_t const formats[] = { 0, 1, 2, 3, 4 };

  for(auto const& adjust : manifests)
  {
    for(uint32_t format : formats)
    {
      SCOPED_TRACE(format);
      trov::ism_t ism(trov::url_t("/media/movie.ism"));
      adjust(ism);
      context_holder holder;
      mp4_process_context_t& context = holder.context;
      context.set_encrypt_keys(one_key());

      std::shared_ptr<trov::cpix_provider_t> const provider =
        trov::create_encrypt_cpix_provider(ism, format, context, format == 1);
      ASSERT_NE(provider, nullptr);
      EXPECT_FALSE(provider->get_cpix(trov::scaled_timespan_t()).has_value());
      ASSERT_NE(context.encrypt_keys_, nullptr);
      EXPECT_TRUE(context.encrypt_keys_->empty());
    }
  }
}

TEST(cpix_provider, encrypt_provider_needing_a_document_is_not_built_yet)
{
  struct case_t
  {
    char const* name;
    std::function<void(trov::ism_t&)> adjust;
    char const* missing;
  };
  case_t const cases[] = {
    { "cpix", [](trov::ism_t& ism) { ism.cpix = trov::url_t("keys.xml"); },
      "encrypt_cpix_provider_from_url_t" },
    { "mpd_cpix", [](trov::ism_t& ism) { ism.mpd_cpix = trov::url_t("k.xml"); },
      "encrypt_cpix_provider_from_url_t" },
    { "hls_cpix", [](trov::ism_t& ism) { ism.hls_cpix = trov::url_t("k.xml"); },
      "encrypt_cpix_provider_from_url_t" },
    { "iss_cpix", [](trov::ism_t& ism) { ism.iss_cpix = trov::url_t("k.xml"); },
      "encrypt_cpix_provider_from_url_t" },
    { "hds_cpix", [](trov::ism_t& ism) { ism.hds_cpix = trov::url_t("k.xml"); },
      "encrypt_cpix_provider_from_url_t" },
    { "DRM system",
      [](trov::ism_t& ism) { ism.drm_.groups[trov::drm_type_widevine]; },
      "cpix::create_encrypt_cpix" },
    { "protected input",
      [](trov::ism_t& ism) { ism.tracks_.push_back(protected_track()); },
      "cpix::create_encrypt_cpix" },
  };

  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    trov::ism_t ism(trov::url_t("/media/movie.ism"));
    c.adjust(ism);
    context_holder holder;
    expect_failure(
      [&] { trov::create_encrypt_cpix_provider(ism, 2, holder.context, false); },
      TROV_NOT_IMPLEMENTED, not_implemented(c.missing));
  }
}

} // namespace
