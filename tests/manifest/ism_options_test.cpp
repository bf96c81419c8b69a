// Every option key of the server manifest read from text, written back and
// read again; which keys a request may set; the value parsers and their
// failures.
#include "manifest/ism_options.h"

#include "core/mp4_exception.h"
#include "manifest/ism.h"
#include "manifest/ism_option_keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;

// The last path segment matters to one test: the presentation name falls back to "channel1" when
// none is set.
trov::ism_t fresh_manifest()
{
  return trov::ism_t(trov::url_t("http://origin/live/channel1.ism"));
}

// Returns the first written value of a key. A key that was not written gives nullopt, which
// differs from an empty text: mpd_dvb_playback_rate_min is written as "", creator is not written
// at all.
std::optional<std::string> written(trov::ism_t const& ism,
                                   std::string const& key)
{
  for(auto const& pair : trov::get_option_pairs(ism))
    if(pair.first == key)
      return pair.second;
  return std::nullopt;
}

// One row for each option key, used by both parameterised tests and by the test that sets the
// options together.
struct option_case_t
{
  // Also serves as the name of the test instance, so it must be unique in the table and hold just
  // letters, digits and underscores.
  char const* key;
  char const* value;        // null: an option pair without a value
  // True when the key may be set in the manifest's head with set_value but a request's
  // set_option_pair must ignore it.
  bool head_only;
  // Differs from key for the disable options, which have no field of their own: hls_disable,
  // whatever its value, is written as hls_playout "false". Even mpd_disable with the value "false"
  // turns the output off.
  char const* written_key;  // what get_option_pairs writes for it
  // Holds the normal form, which may differ from the input. Fractions are reduced, so 6/4 is
  // written as 3/2; lookahead_fragments is capped, so 1000 becomes 255; time_signal is a sorted
  // set in which an empty item counts as 0, so "7,5,,7" becomes "0,5,7".
  char const* written;      // null: nothing is written
};

// Shared by the input and the written column, because the profile is expected back unchanged.
char const* const live_profile = "urn:mpeg:dash:profile:isoff-live:2011";

// One case per key, in no particular order: each reads a value that differs
// from the default, so that it is written back.
option_case_t const option_cases[] = {
  { "clientManifestRelativePath", "x/y.ismc", true, "clientManifestRelativePath", "x/y.ismc" },
  { "database_path", "/var/db/c.db3", true, "database_path", "/var/db/c.db3" },
  { "lookahead_fragments", "1000", false, "lookahead_fragments", "255" },
  { "dvr_window_length", "60", true, "dvr_window_length", "60" },
  { "archive_length", "3600", true, "archive_length", "3600" },
  { "archive_segment_length", "60", true, "archive_segment_length", "60" },
  { "archiving", "true", true, "archiving", "true" },
  { "restart_on_encoder_reconnect", "1", true, "restart_on_encoder_reconnect", "true" },
  { "fixed_gop", "48/25", false, "fixed_gop", "48/25" },
  { "event_id", "2024-06-01", true, "event_id", "2024-06-01" },
  { "decrypt_cpix", "keys/d.cpix", true, "decrypt_cpix", "keys/d.cpix" },
  { "allow_unencrypted", "TRUE", true, "allow_unencrypted", "true" },
  { "cpix", "http://k.example/cpix?id=1", true, "cpix", "http://k.example/cpix?id=1" },
  { "iss_playout", "playready", true, "iss_playout", "playready" },
  { "iss_disable", "anything", true, "iss_playout", "false" },
  { "iss_minimum_fragment_length", "2", false, "iss_minimum_fragment_length", "2/1" },
  { "iss_client_manifest_version", "22", false, "iss_client_manifest_version", "22" },
  { "iss_base_path", "/{app}/x", true, "iss_base_path", "/{app}/x" },
  { "iss_cpix", "iss.cpix", true, "iss_cpix", "iss.cpix" },
  { "hls_playout", "verimatrix_hls", true, "hls_playout", "verimatrix_hls" },
  { "hls_disable", nullptr, true, "hls_playout", "false" },
  { "hls_minimum_fragment_length", "6/4", false, "hls_minimum_fragment_length", "3/2" },
  { "hls_trov", "true", false, "hls_trov", "true" },
  { "hls_client_manifest_version", "4", false, "hls_client_manifest_version", "4" },
  { "hls_base_path", "/hls/", true, "hls_base_path", "/hls/" },
  { "hls_no_audio_only", nullptr, false, "hls_no_audio_only", "true" },
  { "hls_no_discontinuities", "false", false, "hls_no_discontinuities", "false" },
  { "hls_optimized", "1", false, "hls_optimized", "true" },
  { "hls_inline_drm", "true", false, "hls_inline_drm", "true" },
  { "hls_no_multiplex", "true", false, "hls_no_multiplex", "true" },
  { "hls_pass_sei", "true", false, "hls_pass_sei", "true" },
  { "hls_psi", "50/2", false, "hls_psi", "25/1" },
  { "hls_subtitles_subformat", "webvtt", false, "hls_subtitles_subformat", "webvtt" },
  { "hls_no_elementary", "true", false, "hls_no_elementary", "true" },
  { "hls_cpix", "hls.cpix", true, "hls_cpix", "hls.cpix" },
  { "hds_playout", "faxs", true, "hds_playout", "faxs" },
  { "hds_disable", "", true, "hds_playout", "false" },
  { "hds_minimum_fragment_length", "4", false, "hds_minimum_fragment_length", "4/1" },
  { "hds_client_manifest_version", "2", false, "hds_client_manifest_version", "2" },
  { "hds_base_path", "/hds/", true, "hds_base_path", "/hds/" },
  { "hds_inline_drm", "true", false, "hds_inline_drm", "true" },
  { "hds_no_multiplex", "true", false, "hds_no_multiplex", "true" },
  { "hds_multi_level", "true", false, "hds_multi_level", "true" },
  { "hds_no_onfi", "true", false, "hds_no_onfi", "true" },
  { "hds_cpix", "hds.cpix", true, "hds_cpix", "hds.cpix" },
  { "mpd_playout", "widevine", true, "mpd_playout", "widevine" },
  { "mpd_disable", "false", true, "mpd_playout", "false" },
  { "mpd_minimum_fragment_length", "2", false, "mpd_minimum_fragment_length", "2/1" },
  { "mpd_base_path", "/dash/", true, "mpd_base_path", "/dash/" },
  { "mpd_inline_drm", "true", false, "mpd_inline_drm", "true" },
  { "mpd_profile", live_profile, false, "mpd_profile", live_profile },
  { "mpd_min_buffer_time", "4", false, "mpd_min_buffer_time", "4/1" },
  { "mpd_availability_start_time", "2024-06-01T12:00:00.25Z", false,
    "mpd_availability_start_time", "2024-06-01T12:00:00.250000Z" },
  { "mpd_minimum_update_period", "2", false, "mpd_minimum_update_period", "2/1" },
  { "mpd_period_start", "5", false, "mpd_period_start", "5" },
  { "mpd_segment_template", "number", false, "mpd_segment_template", "number" },
  { "mpd_multi_period", "true", false, "mpd_multi_period", "true" },
  { "mpd_presentation_time_offset", "90000", false, "mpd_presentation_time_offset", "90000/1" },
  { "mpd_suggested_presentation_delay", "18446744073709551614/4", false,
    "mpd_suggested_presentation_delay", "9223372036854775807/2" },
  { "mpd_dvb_low_latency", "true", false, "mpd_dvb_low_latency", "true" },
  { "mpd_dvb_target_latency", "3500", false, "mpd_dvb_target_latency", "3500" },
  { "mpd_dvb_maximum_latency", "0", false, "mpd_dvb_maximum_latency", "0" },
  { "mpd_dvb_minimum_latency", "18446744073709551615", false,
    "mpd_dvb_minimum_latency", "18446744073709551615" },
  { "mpd_dvb_playback_rate_max", "1.04", false, "mpd_dvb_playback_rate_max", "1.04" },
  { "mpd_dvb_playback_rate_min", "", false, "mpd_dvb_playback_rate_min", "" },
  { "mpd_cpix", "mpd.cpix", true, "mpd_cpix", "mpd.cpix" },
  { "progressive_playout", "true", true, "progressive_playout", "true" },
  { "time_shift", "30", false, "time_shift", "30" },
  { "f4m_dvr_offset_begin", "10", false, "f4m_dvr_offset_begin", "10" },
  { "f4m_dvr_offset_end", "20", false, "f4m_dvr_offset_end", "20" },
  { "base_location", "http://b/", true, "base_location", "http://b/" },
  { "purchase_location", "http://p/", true, "purchase_location", "http://p/" },
  { "apid", "abc", false, "apid", "abc" },
  { "timed_metadata", "true", true, "timed_metadata", "true" },
  { "splice_media", "true", true, "splice_media", "true" },
  { "no_splice_media", nullptr, true, "splice_media", nullptr },
  { "time_signal", "7,5,,7", true, "time_signal", "0,5,7" },
  { "suppress_query_parameters", "true", false, "suppress_query_parameters", "true" },
  { "presentation_name", "myshow2", false, "presentation_name", "myshow2" },
  { "vod2live", "true", false, "vod2live", "true" },
  { "creator", "some encoder", true, "creator", nullptr },
};

class option_key_test : public testing::TestWithParam<option_case_t>
{
};

TEST_P(option_key_test, head_value_is_written_back_and_reads_again)
{
  option_case_t const& c = GetParam();
  trov::ism_t ism = fresh_manifest();
  // Stops at once on failure, since a value that was not taken makes the checks below meaningless.
  ASSERT_EQ(ism.set_value(c.key, c.value), TROV_OK);
  EXPECT_TRUE(trov::is_option_key(c.key));

  auto const text = written(ism, c.written_key);
  // A null here means the key must be absent from the written pairs, not that its value is empty.
  if(c.written == nullptr)
    EXPECT_FALSE(text.has_value()) << *text;
  else
    EXPECT_EQ(text, std::optional<std::string>(c.written));

  trov::url_args_t const pairs = trov::get_option_pairs(ism);
  trov::ism_t again = fresh_manifest();
  for(auto const& pair : pairs)
    ASSERT_EQ(again.set_value(pair.first.c_str(), pair.second.c_str()), TROV_OK)
      << pair.first;
  // Compares the written pairs of both manifests rather than the input text: after one pass the
  // values are in normal form, and a second pass must no longer change them.
  EXPECT_EQ(trov::get_option_pairs(again), pairs);
}

TEST_P(option_key_test, request_sets_only_keys_that_are_not_head_only)
{
  option_case_t const& c = GetParam();
  EXPECT_EQ(trov::is_head_only_option(c.key), c.head_only);

  trov::ism_t ism = fresh_manifest();
  // Takes the same value by way of the head and serves as the reference for what the request path
  // should produce.
  trov::ism_t head = fresh_manifest();
  ASSERT_EQ(head.set_value(c.key, c.value), TROV_OK);
  if(c.head_only)
  {
    EXPECT_EQ(ism.set_option_pair(c.key, c.value), TROV_NOP);
    // An ignored key must leave no trace: the manifest still writes nothing, as a fresh one does.
    EXPECT_EQ(trov::get_option_pairs(ism), trov::url_args_t());
  }
  else
  {
    EXPECT_EQ(ism.set_option_pair(c.key, c.value), TROV_OK);
    // Where a request may set the key, both ways have to end in the same written options.
    EXPECT_EQ(trov::get_option_pairs(ism), trov::get_option_pairs(head));
  }
}

INSTANTIATE_TEST_SUITE_P(every_key, option_key_test,
                         testing::ValuesIn(option_cases),
                         [](auto const& info) {
                           // The key names the instance, so a failure or a test filter shows the
                           // option directly and not a row index.
                           return std::string(info.param.key);
                         });

TEST(ism_options, fresh_manifest_writes_no_option_and_has_the_defaults)
{
  trov::ism_t const ism = fresh_manifest();
  // Just values that differ from their default are written, so the rows of option_cases must use
  // such values to be seen.
  EXPECT_EQ(trov::get_option_pairs(ism), trov::url_args_t());
  // This option defaults to true, unlike the other flags checked here, which is why its row in
  // option_cases uses "false".
  EXPECT_TRUE(ism.hls_no_discontinuities);
  EXPECT_EQ(ism.mpd_min_buffer_time, trov::frac32_t(10, 1));
  EXPECT_EQ(ism.lookahead_fragments, 2u);
  EXPECT_EQ(ism.dvr_window_length, 30u);
  EXPECT_EQ(ism.iss_client_manifest_version, 20u);
  EXPECT_EQ(ism.hls_client_manifest_version, 1u);
  EXPECT_FALSE(ism.allow_unencrypted);
  EXPECT_EQ(ism.iss_playout, trov::playout_type_true);
  EXPECT_EQ(ism.mpd_segment_template, trov::mpd_segment_template_undefined);
  EXPECT_FALSE(ism.mpd_dvb_target_latency.has_value());
}

TEST(ism_options, every_option_at_once_reads_back)
{
  trov::ism_t ism = fresh_manifest();
  // One manifest takes the rows in table order, and that order counts. hls_trov comes before
  // hls_client_manifest_version, so the version ends at 4 and not at 6, and no_splice_media comes
  // after splice_media and turns it off again.
  for(option_case_t const& c : option_cases)
  {
    // The disable keys would overwrite the playout types set before them.
    if(std::string(c.key).find("_disable") != std::string::npos)
      continue;
    ASSERT_EQ(ism.set_value(c.key, c.value), TROV_OK) << c.key;
  }
  trov::url_args_t const pairs = trov::get_option_pairs(ism);
  trov::ism_t again = fresh_manifest();
  for(auto const& pair : pairs)
    ASSERT_EQ(again.set_value(pair.first.c_str(), pair.second.c_str()), TROV_OK);
  EXPECT_EQ(trov::get_option_pairs(again), pairs);
  EXPECT_EQ(again.time_signal, (std::set<uint32_t>{ 0, 5, 7 }));
  // Microseconds since 1970: 2024-06-01T12:00:00Z is 1717243200 seconds, and the .25 adds 250000.
  EXPECT_EQ(again.mpd_availability_start_time, 1717243200250000u);
}

TEST(ism_options, unknown_key_changes_nothing)
{
  trov::ism_t ism = fresh_manifest();
  // Keys are matched with their case. An unknown key, and a null one below, is reported with
  // TROV_NOP and does not throw.
  EXPECT_EQ(ism.set_value("Hls_trov", "true"), TROV_NOP);
  EXPECT_EQ(ism.set_option_pair("no_such_option", "1"), TROV_NOP);
  EXPECT_EQ(ism.set_value(nullptr, "1"), TROV_NOP);
  EXPECT_EQ(trov::get_option_pairs(ism), trov::url_args_t());
}

TEST(ism_options, hls_trov_raises_the_version_to_six_only)
{
  trov::ism_t ism = fresh_manifest();
  // The default version is 1, so turning the option on lifts it to 6.
  ism.set_value("hls_trov", "true");
  EXPECT_EQ(ism.hls_client_manifest_version, 6u);

  // A version already above 6 is kept: the option sets a lower limit, not a fixed value.
  trov::ism_t seven = fresh_manifest();
  seven.set_value("hls_client_manifest_version", "7");
  seven.set_value("hls_trov", "true");
  EXPECT_EQ(seven.hls_client_manifest_version, 7u);

  // Turning the option off does not touch the version.
  trov::ism_t off = fresh_manifest();
  off.set_value("hls_trov", "false");
  EXPECT_EQ(off.hls_client_manifest_version, 1u);

  // A lower version after hls_trov wins, and is written so that it reads
  // back, even when it equals the default.
  trov::ism_t lower = fresh_manifest();
  lower.set_value("hls_trov", "true");
  lower.set_value("hls_client_manifest_version", "1");
  EXPECT_EQ(written(lower, "hls_client_manifest_version"),
            std::optional<std::string>("1"));
  // Reading back gives 1 only if hls_trov is written before the version. In the other order
  // hls_trov would come last and raise the version to 6 again.
  trov::ism_t again = fresh_manifest();
  for(auto const& pair : trov::get_option_pairs(lower))
    again.set_value(pair.first.c_str(), pair.second.c_str());
  EXPECT_EQ(again.hls_client_manifest_version, 1u);
}

TEST(ism_options, disable_then_playout_in_the_same_head)
{
  trov::ism_t ism = fresh_manifest();
  // The key needs no value. The playout key that follows overrides it, because both set the same
  // field and the later one wins.
  ism.set_value("hls_disable", nullptr);
  EXPECT_EQ(ism.hls_playout, trov::playout_type_false);
  ism.set_value("hls_playout", "aes");
  EXPECT_EQ(ism.hls_playout, trov::playout_type_aes);
}

TEST(ism_options, no_splice_media_turns_splicing_off)
{
  trov::ism_t ism = fresh_manifest();
  ism.set_value("splice_media", "true");
  // The value is not looked at: "ignored" would read as false for a flag, yet splicing is still
  // turned off.
  ism.set_value("no_splice_media", "ignored");
  EXPECT_FALSE(ism.splice_media);
}

TEST(ism_options, time_signal_values_accumulate)
{
  trov::ism_t ism = fresh_manifest();
  ism.set_value("time_signal", "5,7");
  ism.set_value("time_signal", "9");
  // An empty value adds nothing, while an empty item between commas reads as 0, as the "7,5,,7"
  // row of option_cases shows.
  ism.set_value("time_signal", "");
  EXPECT_EQ(ism.time_signal, (std::set<uint32_t>{ 5, 7, 9 }));
}

TEST(ism_options, later_value_wins_except_for_optional_fields)
{
  trov::ism_t ism = fresh_manifest();
  ism.set_value("mpd_presentation_time_offset", "1/3");
  // Replaces the whole fraction: the denominator 3 of the first value must not survive.
  ism.set_value("mpd_presentation_time_offset", "90000");
  EXPECT_EQ(ism.mpd_presentation_time_offset, trov::frac64_t(90000, 1));

  // An optional field can be set once. A second value is refused with an error naming the key, and
  // the first one, 3000, remains.
  ism.set_value("mpd_dvb_target_latency", "3000");
  try
  {
    ism.set_value("mpd_dvb_target_latency", "4000");
    FAIL() << "a second value was taken";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_400);
    EXPECT_THAT(e.what(), HasSubstr("mpd_dvb_target_latency"));
    EXPECT_THAT(e.what(), HasSubstr("!field"));
  }
  EXPECT_EQ(*ism.mpd_dvb_target_latency, 3000u);
}

TEST(ism_options, set_options_skips_head_only_and_unknown_keys)
{
  trov::ism_t ism = fresh_manifest();
  // Head-only and unknown keys are passed over without an error, and the pairs after them still
  // count: mpd_min_buffer_time stands last and is applied.
  ism.set_options({ { "hls_no_audio_only", "" },
                    { "allow_unencrypted", "true" },
                    { "archive_length", "0" },
                    { "dvr_window_length", "999999" },
                    { "hls_cpix", "http://evil/cpix" },
                    { "event_id", "../../etc" },
                    { "unknown", "1" },
                    { "mpd_min_buffer_time", "3/2" } });
  EXPECT_TRUE(ism.hls_no_audio_only);  // an empty value is absent: true
  EXPECT_FALSE(ism.allow_unencrypted);
  // Still the default: 999999 was not taken, because dvr_window_length is a head-only key.
  EXPECT_EQ(ism.dvr_window_length, 30u);
  EXPECT_TRUE(ism.hls_cpix.empty());
  EXPECT_TRUE(ism.event_id.empty());
  EXPECT_EQ(ism.mpd_min_buffer_time, trov::frac32_t(3, 2));
}

TEST(ism_options, head_value_and_request_pair_differ_on_hls_cpix)
{
  trov::ism_t ism = fresh_manifest();
  // The same key and value are ignored from a request and taken from the head, so the caller's
  // choice of function decides what is allowed.
  EXPECT_EQ(ism.set_option_pair("hls_cpix", "k.cpix"), TROV_NOP);
  EXPECT_TRUE(ism.hls_cpix.empty());
  EXPECT_EQ(ism.set_value("hls_cpix", "k.cpix"), TROV_OK);
  EXPECT_EQ(ism.hls_cpix, trov::create_url_from_string("k.cpix"));
}

TEST(ism_options, bool_values)
{
  // An absent value is true, and so are exactly "true", "TRUE" and "1". Other texts are false
  // without an error, even "True" and "1 ". An empty text is false here, whereas set_options
  // treats an empty value as absent and so gets true.
  struct
  {
    char const* value;
    bool expected;
  } const cases[] = { { nullptr, true }, { "true", true }, { "TRUE", true },
                      { "1", true },     { "", false },    { "True", false },
                      { "false", false }, { "yes", false }, { "0", false },
                      { "1 ", false } };
  for(auto const& c : cases)
    EXPECT_EQ(trov::parse_bool_option(c.value), c.expected)
      << (c.value ? c.value : "(absent)");
}

TEST(ism_options, fraction_values)
{
  // A missing denominator is 1, and results are in lowest terms: 6/4 gives 3/2. Absent or empty
  // text gives 0/1, and so does 0/0, although a nonzero value over 0, such as 5/0, is an error in
  // bad_values.
  struct
  {
    char const* value;
    trov::frac32_t expected;
  } const cases[] = { { "4", { 4, 1 } },      { "3/2", { 3, 2 } },
                      { "6/4", { 3, 2 } },    { "0/0", { 0, 1 } },
                      { "0/7", { 0, 1 } },    { "50/2", { 25, 1 } },
                      { "", { 0, 1 } },       { nullptr, { 0, 1 } },
                      { "4294967295/1", { 4294967295u, 1 } } };
  for(auto const& c : cases)
  {
    trov::frac32_t const f = trov::parse_fraction_option(c.value);
    // Numerator and denominator are compared one by one, so that a result of equal value that was
    // not reduced is noticed.
    EXPECT_EQ(f.x_, c.expected.x_) << (c.value ? c.value : "(absent)");
    EXPECT_EQ(f.y_, c.expected.y_) << (c.value ? c.value : "(absent)");
  }
  // The numerator is the largest 64-bit value. It divides by 5 without remainder, so the result is
  // whole and the denominator becomes 1.
  trov::frac64_t const big =
    trov::parse_fraction64_option("18446744073709551615/5");
  EXPECT_EQ(big.x_, 3689348814741910323u);
  EXPECT_EQ(big.y_, 1u);
}

// The shortest minimum fragment length is taken, and its floor is the
// fragment length's alone: the GOP and the PSI interval go down to 1/1000.
TEST(ism_options, fragment_length_floor_is_inclusive)
{
  EXPECT_EQ(trov::parse_fragment_length_option("1/10").y_, 10u);
  // Reduced to 1/10, which is exactly the floor and still allowed.
  EXPECT_EQ(trov::parse_fragment_length_option("100/1000").y_, 10u);
  // 0 lies below the floor but passes, because it stands for an unset length.
  EXPECT_EQ(trov::parse_fragment_length_option("0").x_, 0u);
  EXPECT_EQ(trov::parse_fragment_length_option("1800").x_, 1800u);
  trov::ism_t ism = fresh_manifest();
  // The same 1/1000 as a minimum fragment length is refused with "shorter than 1/10" in
  // bad_values.
  ASSERT_EQ(ism.set_value("fixed_gop", "1/1000"), TROV_OK);
  ASSERT_EQ(ism.set_value("hls_psi", "1/1000"), TROV_OK);
  EXPECT_EQ(ism.fixed_gop.y_, 1000u);
  EXPECT_EQ(ism.hls_psi.y_, 1000u);
}

// The ends of the duration range are taken, and 0 leaves the option unset.
TEST(ism_options, duration_range_is_inclusive)
{
  // 1800000000/1000000 reduces to 1800, the upper end. 1799999999/1000000 and 1001/1000000 lie
  // just inside the two ends and have the largest denominator allowed. 0/4294967295 counts as 0/1
  // in spite of its denominator, which would be refused for a nonzero duration.
  struct
  {
    char const* value;
    trov::frac32_t expected;
  } const cases[] = { { "1/1000", { 1, 1000 } },
                      { "1800", { 1800, 1 } },
                      { "1800000000/1000000", { 1800, 1 } },
                      { "1799999999/1000000", { 1799999999, 1000000 } },
                      { "1001/1000000", { 1001, 1000000 } },
                      { "0/4294967295", { 0, 1 } },
                      { "", { 0, 1 } } };
  for(auto const& c : cases)
  {
    trov::frac32_t const f = trov::parse_duration_option(c.value);
    EXPECT_EQ(f.x_, c.expected.x_) << c.value;
    EXPECT_EQ(f.y_, c.expected.y_) << c.value;
  }
}

// A value that set_value must refuse, with a text its error has to contain.
struct bad_value_t
{
  char const* key;
  // Must not be null, since the test prints it when a value is wrongly taken.
  char const* value;
  // A part of the message is enough, and an empty text accepts any message. The limits are
  // approached closely: 3600001/2000 is 1800.0005 seconds, just too long, and 99/1000 is 0.099
  // seconds, just under the 1/10 floor.
  char const* message;
};

// Every bad value fails with TROV_400 naming the key; the message keeps
// what the parser found.
bad_value_t const bad_values[] = {
  { "lookahead_fragments", "abc", "Invalid character conversion (abc)" },
  { "archive_length", "4294967296", "Positive integer overflow (4294967296)" },
  { "dvr_window_length", "-1", "Invalid character conversion (-1)" },
  { "time_shift", "1.5", "Invalid character conversion (1.5)" },
  { "hls_client_manifest_version", " 3", "Invalid character conversion" },
  { "fixed_gop", "5/0", "Invalid fraction" },
  { "hls_psi", "1/x", "Invalid character conversion (x)" },
  // Durations that cut media stay within a range that bounds the work.
  { "hls_minimum_fragment_length", "1/4294967295",
    "1/4294967295: denominator above 1000000" },
  { "hls_minimum_fragment_length", "1/1001", "1/1001 seconds: shorter than 1/1000" },
  { "iss_minimum_fragment_length", "1801", "1801/1 seconds: longer than 1800" },
  { "hds_minimum_fragment_length", "3600001/2000", "longer than 1800" },
  { "mpd_minimum_fragment_length", "1/1000001", "denominator above 1000000" },
  // A minimum fragment length is at least 1/10 s; other durations are not.
  { "hls_minimum_fragment_length", "1/1000", "1/1000 seconds: shorter than 1/10" },
  { "iss_minimum_fragment_length", "99/1000", "99/1000 seconds: shorter than 1/10" },
  { "hds_minimum_fragment_length", "1/11", "shorter than 1/10" },
  { "mpd_minimum_fragment_length", "2/21", "shorter than 1/10" },
  { "fixed_gop", "4294967295", "longer than 1800" },
  { "hls_psi", "4294967295/1000", "longer than 1800" },
  { "mpd_min_buffer_time", "4294967296/1", "Positive integer overflow" },
  { "mpd_presentation_time_offset", "18446744073709551616",
    "Positive integer overflow (18446744073709551616)" },
  { "mpd_suggested_presentation_delay", "1/4294967296", "Positive integer overflow" },
  { "mpd_dvb_target_latency", "3.5s", "Invalid character conversion (3.5s)" },
  { "mpd_availability_start_time", "", "missing time specifier" },
  { "mpd_availability_start_time", "yesterday", "" },
  // Hours beyond any four-digit year: the time could not be written back.
  { "mpd_availability_start_time", "2024-06-01T14407370955161",
    "time after 9999-12-31T23:59:59.999999Z" },
  { "time_signal", "5,x", "Invalid character conversion (x)" },
  { "iss_playout", "TRUE", "Invalid playout type" },
  { "hls_playout", "", "Invalid playout type" },
  { "mpd_profile", "urn:mpeg:dash:profile:isoff-live:2011 ",
    "Invalid profile: urn:mpeg:dash:profile:isoff-live:2011 " },
  { "mpd_segment_template", "undefined", "Unknown mpd_segment_template_t value: undefined" },
  { "mpd_segment_template", "Time", "Unknown mpd_segment_template_t value: Time" },
  { "presentation_name", "my-show", "isalnum" },
  { "event_id", "..", "Invalid event_id: .." },
  { "event_id", ".", "Invalid event_id: ." },
  { "event_id", "../other", "Invalid event_id" },
  { "event_id", "a/b", "Invalid event_id" },
  { "event_id", "a b", "Invalid event_id" },
  { "event_id", "a%2Fb", "Invalid event_id" },
  { "cpix", "http://k/%zz", "Invalid escape sequence" },
};

class bad_value_test : public testing::TestWithParam<bad_value_t>
{
};

TEST_P(bad_value_test, fails_with_400_naming_the_key_and_keeps_the_old_value)
{
  bad_value_t const& c = GetParam();
  trov::ism_t ism = fresh_manifest();
  // Taken from a fresh manifest and compared at the end, to show that a refused value does not
  // leave a field half set.
  trov::url_args_t const before = trov::get_option_pairs(ism);
  try
  {
    ism.set_value(c.key, c.value);
    // Reached when nothing was thrown; without it a value that is wrongly accepted would go by
    // here unnoticed.
    FAIL() << c.key << "=" << c.value << " was taken";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_400);
    // The key is expected with its "option " prefix and the colon, so a message that merely
    // mentions the key does not pass.
    EXPECT_THAT(e.what(), HasSubstr(std::string("option ") + c.key + ": "));
    EXPECT_THAT(e.what(), HasSubstr(c.message));
  }
  EXPECT_EQ(trov::get_option_pairs(ism), before);
}

// No name function here: the same key appears in several rows, and test names must be unique, so
// the instances are numbered.
INSTANTIATE_TEST_SUITE_P(bad_values, bad_value_test,
                         testing::ValuesIn(bad_values));

TEST(ism_options, request_pair_fails_the_same_way)
{
  trov::ism_t ism = fresh_manifest();
  try
  {
    // set_options skips keys it may not set, but a bad value for a key it does take throws out of
    // the call.
    ism.set_options({ { "lookahead_fragments", "abc" } });
    FAIL();
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_400);
    EXPECT_THAT(e.what(), HasSubstr("lookahead_fragments"));
  }
}

TEST(ism_options, event_id_accepts_letters_digits_dot_dash_underscore)
{
  // The event id becomes a directory in the archive path, so "." and ".." and anything with a
  // slash are refused in bad_values. "..." and ".hidden" are ordinary names, and the empty id
  // means no such directory.
  for(char const* id : { "2024-06-01", "a.b_c-D9", "...", ".hidden", "" })
  {
    trov::ism_t ism = fresh_manifest();
    EXPECT_EQ(ism.set_value("event_id", id), TROV_OK) << id;
    EXPECT_EQ(ism.event_id, id);
  }
}

TEST(ism_options, empty_presentation_name_passes)
{
  trov::ism_t ism = fresh_manifest();
  // Set first, so that the empty value that follows has something to clear.
  ism.set_value("presentation_name", "show1");
  EXPECT_EQ(ism.set_value("presentation_name", ""), TROV_OK);
  // With no name set, the name comes from the manifest's URL: "channel1.ism" without its
  // extension.
  EXPECT_EQ(ism.get_presentation_name(), "channel1");
}

} // namespace

namespace {

TEST(ism_options, url_values_read_back_as_the_same_url)
{
  // The list mixes spaces and escapes, texts that could be mistaken for a scheme ("./http:x",
  // "./C:/x"), dot segments, empty segments, queries and fragments. Each must survive being read,
  // written and read again.
  char const* const values[] = {
    "keys/my key.cpix", "keys/a%20b.cpix", "./http:x", "./C:/x", "a/./b/../c",
    "k.cpix?id=1&x=a%26b", "/var/keys/k.cpix", "/var/my keys/k.cpix",
    "file:///var/k.cpix", "http://k/cpix?id=1", "http://k/a%20b#frag", "",
    "httpevent_id=;2://", "a//b", "a/", "a//", "b/a:/", "a:///", "a?", "?x=1",
    // Relative paths whose folding leaves an empty first segment.
    ".///", "a/..//b", "a/..///b?x=1", "./..///x",
  };
  for(char const* value : values)
  {
    trov::ism_t ism = fresh_manifest();
    ASSERT_EQ(ism.set_value("cpix", value), TROV_OK) << value;
    trov::ism_t again = fresh_manifest();
    for(auto const& pair : trov::get_option_pairs(ism))
      again.set_value(pair.first.c_str(), pair.second.c_str());
    // A path that begins with a slash must carry a scheme: "/var/keys/k.cpix" may not stay a bare
    // absolute path, and folding ".///" may not turn a relative path into one.
    EXPECT_FALSE(ism.cpix.is_path_absolute() && !ism.cpix.scheme_defined_)
      << value;
    // The two URLs are compared rather than the texts, because the written form need not match the
    // spelling that was read.
    EXPECT_EQ(again.cpix, ism.cpix)
      << value << " written " << trov::get_option_pairs(ism).front().second
      << " read " << again.cpix.path_ << " from " << ism.cpix.path_;
  }
}

} // namespace

// The list of keys is what the writer and the user reference take their
// names from: a table entry spelled apart from it, or a listed key the
// table does not take, would let them drift from what the reader accepts.
TEST(ism_options, option_table_takes_exactly_the_listed_keys_in_order)
{
  std::vector<std::string> listed;
// QUILLON_ISM_OPTION_KEYS applies this macro to each key of the list; the macro appends the text
// of the constant with that name in trov::option_key.
#define QUILLON_LIST_KEY(key) listed.emplace_back(trov::option_key::key);
  QUILLON_ISM_OPTION_KEYS(QUILLON_LIST_KEY)
#undef QUILLON_LIST_KEY
  std::vector<std::string> table;
  for(char const* key : trov::get_option_keys())
    table.emplace_back(key);
  // Compared as vectors, so a missing key, an extra or repeated key and a different order each
  // fail.
  EXPECT_EQ(table, listed);
  // Checks the lookup as well, which could miss a key even if the table holds it.
  for(std::string const& key : listed)
    EXPECT_TRUE(trov::is_option_key(key.c_str())) << key;
}
