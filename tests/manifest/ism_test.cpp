// The server manifest record: its kind by URL, presentation name, base and
// database URLs, minimum fragment lengths and segment template.
#include "manifest/ism.h"

#include "core/mp4_exception.h"
#include "core/mp4_options.h"
#include "core/mp4_process_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

using testing::HasSubstr;

// Builds manifest records from URL strings and checks the values they derive from the URL and from
// fields that the tests set directly. Where a URL template needs request data, request_t supplies
// a context whose callback reads a variable table and whose options hold the query pairs. Refused
// input is checked through the exception's result code and, in several tests, its message. The
// closing tests work without a record and take enum values through their name and parse functions.
trov::ism_t manifest(char const* url)
{
  return trov::ism_t(trov::url_t(url));
}

TEST(ism, kind_follows_the_url)
{
  // Kind 1 goes with .isml in either letter case, kind 0 with .ism, .f4m and .ssm, and kind 2 with
  // the other URLs here, the empty one included. Only kind 2 raises the client manifest version
  // from 20 to 22.
  struct
  {
    char const* url;
    uint32_t kind;
    uint32_t iss_version;
  } const cases[] = {
    { "http://h/a/c.ism", 0, 20 },    { "/a/c.ISML", 1, 20 },
    { "/a/c.isml", 1, 20 },           { "/a/c.f4m", 0, 20 },
    { "/a/c.ssm", 0, 20 },            { "/a/c.mp4", 2, 22 },
    { "/a/c.m3u8", 2, 22 },           { "", 2, 22 },
  };
  for(auto const& c : cases)
  {
    trov::ism_t const ism = manifest(c.url);
    EXPECT_EQ(ism.kind_, c.kind) << c.url;
    EXPECT_EQ(ism.is_isml(), c.kind == 1) << c.url;
    EXPECT_EQ(ism.iss_client_manifest_version, c.iss_version) << c.url;
    EXPECT_TRUE(ism.tracks_.empty());
    // The track list is empty but already has room for 16 entries, so filling it that far does not
    // reallocate.
    EXPECT_GE(ism.tracks_.capacity(), 16u);
  }
}

TEST(ism, set_url_derives_the_kind_again)
{
  trov::ism_t ism = manifest("/a/movie.mp4");
  // The record starts as kind 2 because of .mp4; replacing the URL must refresh kind_ as well as
  // return the new format, or the two would disagree.
  EXPECT_EQ(ism.set_url(trov::url_t("/live/c.isml")), trov::FILE_FORMAT_ISML);
  EXPECT_EQ(ism.kind_, 1u);
  EXPECT_EQ(ism.url_, trov::url_t("/live/c.isml"));
}

TEST(ism, presentation_name)
{
  trov::ism_t ism = manifest("http://h/vod/movie.ism?x=1");
  // Without an explicit name, the last path component is used with its extension and query
  // removed.
  EXPECT_EQ(ism.get_presentation_name(), "movie");
  ism.presentation_name = "show1";
  EXPECT_EQ(ism.get_presentation_name(), "show1");
}

TEST(ism, skip_presentation_name)
{
  trov::ism_t ism = manifest("/vod/x.ism");
  ism.presentation_name = "movie";
  // The count covers the name and at most one dash after it: "movie-audio=128000" skips 5 + 1 = 6,
  // and "movie--x" keeps its second dash. No separator is required, so "movies" skips 5, while a
  // text that holds only part of the name skips nothing.
  struct
  {
    char const* text;
    std::size_t skipped;
  } const cases[] = { { "movie-audio=128000", 6 }, { "movies", 5 },
                      { "mov", 0 }, { "movie", 5 }, { "movie--x", 6 },
                      { "other", 0 }, { "", 0 } };
  for(auto const& c : cases)
  {
    char const* first = c.text;
    char const* last = first + std::strlen(first);
    EXPECT_EQ(ism.skip_presentation_name(first, last) - first,
              static_cast<std::ptrdiff_t>(c.skipped))
      << c.text;
  }
}

// A request with a variable table and option pairs.
struct request_t
{
  // The context keeps the addresses of this object's own members, so a copied request_t would
  // still point into the source object. Construct it in place and keep it alive for as long as the
  // context is used.
  request_t()
  {
    context.get_variable_callback_ = &lookup;
    context.callback_data_ = &variables;
    context.options_ = &options;
  }

  // Returns the value's length and points the caller at the map's own string, valid until that
  // entry changes. An unknown name returns 0 and leaves *value untouched.
  static std::size_t lookup(void* data, char const* name, char const** value)
  {
    auto const& table = *static_cast<std::map<std::string, std::string>*>(data);
    auto const found = table.find(name);
    if(found == table.end())
      return 0;
    *value = found->second.c_str();
    return found->second.size();
  }

  std::map<std::string, std::string> variables;
  mp4_options_t options;
  mp4_process_context_t context{};
};

TEST(ism, base_url_expands_variables_and_adds_the_request_pairs)
{
  request_t request;
  request.variables["app"] = "a1";
  request.options.args = { { "token", "5" } };
  trov::ism_t ism = manifest("/vod/movie.ism");
  // The four templates cover a known variable, an unknown one, an absolute URL and a missing
  // closing brace.
  ism.hls_base_path = "/{app}/x";
  ism.mpd_base_path = "/a/{nope}/x";
  ism.iss_base_path = "http://cdn/{app}/";
  ism.hds_base_path = "/{app";

  trov::url_t const hls = ism.get_base_url(request.context, trov::playout_format_hls);
  // "{app}" becomes "a1", and a slash is appended because the template ends without one.
  EXPECT_EQ(hls.path_, "/a1/x/");
  EXPECT_EQ(hls.args_, (trov::url_args_t{ { "token", "5" } }));
  // Key frame requests carry the HLS format, so they share its base URL.
  EXPECT_EQ(ism.get_base_url(request.context, trov::delivery_hls_keyframes.format_), hls);
  // The unknown variable expands to nothing and the slashes on both sides of it stay.
  EXPECT_EQ(ism.get_base_url(request.context, trov::playout_format_mpd).path_,
            "/a//x/");
  EXPECT_EQ(ism.get_base_url(request.context, trov::playout_format_iss).to_string(),
            "http://cdn/a1/?token=5");
  // A '{' without '}' names a variable up to the end of the template.
  EXPECT_EQ(ism.get_base_url(request.context, trov::playout_format_hds).path_,
            "/a1/");

  ism.suppress_query_parameters = true;
  EXPECT_TRUE(ism.get_base_url(request.context, trov::playout_format_hls).args_.empty());
}

TEST(ism, empty_base_path_gives_an_empty_url)
{
  request_t request;
  trov::ism_t const ism = manifest("/vod/movie.ism");
  EXPECT_TRUE(ism.get_base_url(request.context, trov::playout_format_hls).empty());
  EXPECT_TRUE(ism.get_base_url(request.context, trov::playout_format_none).empty());
  // With no base path set, even a context without a callback or options gives an empty URL.
  mp4_process_context_t bare{};
  EXPECT_TRUE(ism.get_base_url(bare, trov::playout_format_mpd).empty());
}

TEST(ism, database_url)
{
  trov::ism_t ism = manifest("/live/channel1.isml");
  // The extension is replaced by .db3. An event id then becomes a directory between the parent
  // path and the file name, and an explicit database path overrides both, though the event id is
  // still set.
  EXPECT_EQ(ism.get_database_url().path_, "/live/channel1.db3");
  ism.event_id = "2024-06-01";
  EXPECT_EQ(ism.get_database_url().path_, "/live/2024-06-01/channel1.db3");
  ism.database_path = "/var/db/x.db3";
  EXPECT_EQ(ism.get_database_url(), trov::create_url_from_path("/var/db/x.db3"));
}

TEST(ism, database_url_refuses_an_event_id_that_leaves_the_directory)
{
  // Set behind the option parser's back: checked again where it is used.
  trov::ism_t ism = manifest("/live/channel1.isml");
  for(char const* id : { "..", "../x", "a/b", "." })
  {
    ism.event_id = id;
    try
    {
      ism.get_database_url();
      // Reached only when nothing was thrown; FAIL also returns from the test, so later ids are
      // not tried.
      FAIL() << id;
    }
    catch(trov::exception const& e)
    {
      EXPECT_EQ(e.get_result(), TROV_400) << id;
    }
  }
}

TEST(ism, database_url_needs_a_slash_with_an_event_id)
{
  trov::ism_t ism = manifest("channel1.isml");
  EXPECT_EQ(ism.get_database_url().path_, "channel1.db3");
  // The event id is inserted at a slash in the path. This URL has none, so the call that worked a
  // moment ago now fails.
  ism.event_id = "e1";
  try
  {
    ism.get_database_url();
    FAIL();
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_500);
    // The message quotes the failed condition, so renaming that variable in the implementation
    // breaks this check.
    EXPECT_THAT(e.what(), HasSubstr("pos != std::string::npos"));
  }
}

TEST(ism, minimum_fragment_length)
{
  // On a live .isml URL, HLS and HDS get twice the fixed GOP (48/25 gives 96/25) and key frame
  // requests get one GOP; without a GOP both HLS requests fall back to 4/1. The HLS option wins
  // over these, and it also applies to .ism, where the GOP alone has no effect. The remaining
  // formats give 0/1.
  struct
  {
    char const* url;
    trov::frac32_t fixed_gop;
    trov::frac32_t hls_option;
    trov::delivery_request_t kind;
    uint32_t x, y;
  } const cases[] = {
    { "/l/c.isml", { 48, 25 }, {}, trov::playout_format_hls, 96, 25 },
    { "/l/c.isml", { 48, 25 }, {}, trov::playout_format_hds, 96, 25 },
    { "/l/c.isml", { 48, 25 }, {}, trov::playout_format_iss, 0, 1 },
    { "/l/c.isml", { 48, 25 }, {}, trov::playout_format_mpd, 0, 1 },
    { "/l/c.isml", { 48, 25 }, {}, trov::delivery_hls_keyframes, 48, 25 },
    { "/l/c.isml", {}, {}, trov::delivery_hls_keyframes, 4, 1 },
    { "/l/c.isml", {}, {}, trov::playout_format_hls, 4, 1 },
    { "/l/c.isml", { 1, 2 }, {}, trov::playout_format_hls, 2, 2 },
    { "/l/c.isml", { 48, 25 }, { 6, 1 }, trov::playout_format_hls, 6, 1 },
    { "/v/c.ism", { 48, 25 }, {}, trov::playout_format_hls, 0, 1 },
    { "/v/c.ism", {}, { 6, 1 }, trov::delivery_hls_keyframes, 6, 1 },
    { "/l/c.isml", { 48, 25 }, {}, trov::delivery_pubpoint_archive, 0, 1 },
  };
  for(auto const& c : cases)
  {
    trov::ism_t ism = manifest(c.url);
    ism.fixed_gop = c.fixed_gop;
    ism.hls_minimum_fragment_length = c.hls_option;
    trov::frac32_t const length = ism.get_minimum_fragment_length(c.kind);
    // Numerator and denominator are compared separately because the result is not reduced: a GOP
    // of 1/2 must give 2/2.
    EXPECT_EQ(length.x_, c.x) << c.url << " kind " << c.kind.format_ << "/" << c.kind.variant_;
    EXPECT_EQ(length.y_, c.y) << c.url << " kind " << c.kind.format_ << "/" << c.kind.variant_;
  }
}

TEST(ism, segment_template)
{
  trov::ism_t ism = manifest("/v/c.ism");
  // With no explicit choice, the template is by time until a minimum fragment length is set, then
  // by number. An explicit choice of time holds even with that length present.
  EXPECT_EQ(ism.get_mpd_segment_template(), trov::mpd_segment_template_time);
  ism.mpd_minimum_fragment_length = trov::frac32_t(2, 1);
  EXPECT_EQ(ism.get_mpd_segment_template(), trov::mpd_segment_template_number);
  ism.mpd_segment_template = trov::mpd_segment_template_time;
  EXPECT_EQ(ism.get_mpd_segment_template(), trov::mpd_segment_template_time);

  // Numbered segments depend on a minimum fragment length, so asking for them with the length
  // cleared is an error in the request's options, reported as 400.
  ism.mpd_segment_template = trov::mpd_segment_template_number;
  ism.mpd_minimum_fragment_length = trov::frac32_t();
  try
  {
    ism.get_mpd_segment_template();
    FAIL();
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_400);
    EXPECT_STREQ(e.what(), "--mpd.segment_template=number requires "
                           "--mpd.minimum_fragment_length");
  }
}

TEST(ism, max_archive_length)
{
  trov::ism_t ism = manifest("/l/c.isml");
  EXPECT_EQ(ism.get_max_archive_length(), 30u);
  ism.archive_length = 3600;
  ism.archive_segment_length = 60;
  EXPECT_EQ(ism.get_max_archive_length(), 3600u);
  // The largest 32-bit segment length must come back as it is, without wrapping around to a small
  // value.
  ism.archive_segment_length = 4294967295u;
  EXPECT_EQ(ism.get_max_archive_length(), 4294967295u);
}

TEST(ism_enums, playout_texts_read_back)
{
  // Values 0 to 16 must survive the trip to text and back; 17 is the first without a name. Extend
  // the loop and the check on 17 when adding a type.
  for(uint32_t v = 0; v != 17; ++v)
  {
    auto const type = static_cast<trov::playout_type_t>(v);
    EXPECT_EQ(trov::parse_playout_type(trov::get_playout_type_name(type)), type);
  }
  EXPECT_EQ(trov::parse_playout_type("verimatrix_hls"), 10u);
  EXPECT_STREQ(trov::get_playout_type_name(static_cast<trov::playout_type_t>(17)),
               "<unknown>");
}

TEST(ism_enums, profile_urns_read_back)
{
  // Only 1 to 9 have a URN. The values on either side, 0 and 10, throw with the number in the
  // message.
  for(uint32_t v = 1; v != 10; ++v)
  {
    auto const profile = static_cast<trov::mpd_profile_t>(v);
    EXPECT_EQ(trov::parse_mpd_profile(trov::get_mpd_profile_urn(profile)), profile);
  }
  for(uint32_t v : { 0u, 10u })
  {
    try
    {
      trov::get_mpd_profile_urn(static_cast<trov::mpd_profile_t>(v));
      FAIL() << v;
    }
    catch(trov::exception const& e)
    {
      EXPECT_EQ(e.get_result(), TROV_500);
      EXPECT_EQ(std::string(e.what()),
                "Unknown mpd_profile_t value: " + std::to_string(v));
    }
  }
}

TEST(ism_enums, segment_template_names)
{
  EXPECT_STREQ(trov::get_mpd_segment_template_name(trov::mpd_segment_template_undefined),
               "undefined");
  EXPECT_EQ(trov::parse_mpd_segment_template("time"), trov::mpd_segment_template_time);
  EXPECT_EQ(trov::parse_mpd_segment_template("number"), trov::mpd_segment_template_number);
  // An out-of-range template throws, unlike an out-of-range playout type, which yields
  // "<unknown>".
  EXPECT_THROW(trov::get_mpd_segment_template_name(
                 static_cast<trov::mpd_segment_template_t>(3)),
               trov::exception);
}

} // namespace
