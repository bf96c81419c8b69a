// The segment-name grammar that the HLS segments, the subtitle outputs and
// the DASH segment names share: what its directories ask for, where its
// track specs and number lie, and that every way a client's name can be
// wrong is a bad request.
#include "input/segment_name.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "manifest/ism.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using trov_test::expect_failure;

// Reads segment names in stages and checks what each stage hands to the next. The directories are
// read first, then the track specs after the manifest's name, and the number or start time is
// parsed from where the specs end. The stages work on a first/last pointer range and return
// pointers into the caller's string, so that string has to outlive the results. Malformed names
// end in an exception that carries TROV_400.
TEST(segment_name, directories_choose_the_kind_and_the_delivery)
{
  struct case_t
  {
    char const* name;
    trov::delivery_request_t kind;
    // Once a keyframes directory is seen this stays set, even if a later dash directory changes
    // the kind, as in "keyframes/dash/m".
    bool keyframes_only;
    // The playout format behind the kind: a keyframes request is delivered as HLS, and the other
    // kinds here map to themselves.
    trov::playout_format_t delivery;
    // Set only by a dash or hls directory. It tells a requested HLS from the default one, and a
    // later keyframes directory does not clear it.
    bool delivery_named;
    char const* rest;
  };
  case_t const cases[] = {
    {"movie-video=1-1", trov::playout_format_hls, false, trov::playout_format_hls, false,
     "movie-video=1-1"},
    {"dash/movie-video=1-1", trov::playout_format_mpd, false, trov::playout_format_mpd, true,
     "movie-video=1-1"},
    {"hls/movie-video=1-1", trov::playout_format_hls, false, trov::playout_format_hls, true,
     "movie-video=1-1"},
    {"keyframes/movie-video=1-1", trov::delivery_hls_keyframes, true, trov::playout_format_hls,
     false, "movie-video=1-1"},
    // The last directory that means something wins.
    {"dash/keyframes/m", trov::delivery_hls_keyframes, true, trov::playout_format_hls, true, "m"},
    {"keyframes/dash/m", trov::playout_format_mpd, true, trov::playout_format_mpd, true, "m"},
    // Only whole components count, and only before the last '/'.
    {"dashes/m", trov::playout_format_hls, false, trov::playout_format_hls, false, "m"},
    {"x/dash", trov::playout_format_hls, false, trov::playout_format_hls, false, "dash"},
    {"x/hls", trov::playout_format_hls, false, trov::playout_format_hls, false, "hls"},
    {"DASH/m", trov::playout_format_hls, false, trov::playout_format_hls, false, "m"},
    {"HLS/m", trov::playout_format_hls, false, trov::playout_format_hls, false, "m"},
    {"dash/", trov::playout_format_mpd, false, trov::playout_format_mpd, true, ""},
    {"", trov::playout_format_hls, false, trov::playout_format_hls, false, ""},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::string const name = c.name;
    char const* const first = name.data();
    char const* const last = first + name.size();
    trov::segment_directories_t const directories = trov::read_segment_directories(first, last);
    EXPECT_EQ(directories.delivery_, c.kind);
    EXPECT_EQ(directories.keyframes_only_, c.keyframes_only);
    EXPECT_EQ(directories.delivery_named_, c.delivery_named);
    EXPECT_EQ(std::string(directories.name_, last), c.rest);
    EXPECT_EQ(trov::get_segment_delivery(directories), c.delivery);
  }
}

TEST(segment_name, the_name_splits_into_specs_and_number)
{
  trov::ism_t const ism(trov::url_t("/media/movie.ism"));
  // "dash/" selects the delivery, "movie-" matches the manifest's file name and is dropped, and
  // "-7" is left for the number. The specs contain a hyphen themselves, so the split cannot stop
  // at the first one.
  std::string const name = "dash/movie-audio=128000-video=400000-7";
  char const* const first = name.data();
  char const* const last = first + name.size();
  trov::segment_name_t const parts = trov::read_segment_name(ism, first, last);
  EXPECT_EQ(parts.directories_.delivery_, trov::playout_format_mpd);
  EXPECT_EQ(std::string(parts.specs_first_, parts.specs_last_), "audio=128000-video=400000");
  // The specs end at the hyphen before the number, and the number parser needs that hyphen: "7"
  // alone is refused below.
  EXPECT_EQ(trov::parse_segment_number(parts.specs_last_, last), 7u);
}

// After the track specs a segment is placed by number, or by start time
// behind "-t-" (the transport-stream segments of a live time template).
TEST(segment_name, positions_by_number_and_by_time)
{
  struct case_t
  {
    char const* text;
    bool by_time;
    // A sequence number or a start time, depending on `by_time`. Start times need 64 bits:
    // 161833555260000 is far above the 32-bit range.
    uint64_t value;
  };
  case_t const cases[] = {
    {"-7", false, 7},
    {"-t-161833555260000", true, 161833555260000},
    {"-t-0", true, 0},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.text);
    std::string const text = c.text;
    trov::segment_position_t const position =
      trov::parse_segment_position(text.data(), text.data() + text.size());
    EXPECT_EQ(position.by_time_, c.by_time);
    EXPECT_EQ(position.value_, c.value);
  }
  // In turn: no digits, a non-digit, no second hyphen, no leading hyphen, and text left over after
  // the number.
  for(char const* text : {"-t-", "-t-x", "-t", "t-5", "-t-5-"})
  {
    SCOPED_TRACE(text);
    std::string const name = text;
    trov::exception const e = trov_test::thrown_by(
      [&] { trov::parse_segment_position(name.data(), name.data() + name.size()); });
    EXPECT_EQ(e.get_result(), TROV_400) << e.what();
  }
}

// However a client's name is wrong, it is a bad request.
TEST(segment_name, wrong_names_are_bad_requests)
{
  trov::ism_t const ism(trov::url_t("/media/movie.ism"));
  // The manifest's name with no track specs after it, with and without a directory, and then
  // without even the hyphen.
  for(char const* text : {"movie-", "dash/movie-", "movie"})
  {
    SCOPED_TRACE(text);
    std::string const name = text;
    expect_failure(
      [&] { trov::read_segment_name(ism, name.data(), name.data() + name.size()); },
      TROV_400, "Invalid request");
  }
  struct number_t
  {
    char const* text;
    char const* message; // null: any text
  };
  // The first two rows lack the leading hyphen and share one fixed message. The others have it but
  // fail on the digits; the last is too large for 64 bits and has to be refused, not wrapped to
  // some other segment.
  number_t const numbers[] = {
    {"", "Missing fragment specifier"},
    {"7", "Missing fragment specifier"},
    {"-x", nullptr},
    {"-1x", nullptr},
    {"-99999999999999999999999", nullptr},
  };
  for(number_t const& n : numbers)
  {
    SCOPED_TRACE(n.text);
    std::string const text = n.text;
    trov::exception const e = trov_test::thrown_by(
      [&] { trov::parse_segment_number(text.data(), text.data() + text.size()); });
    EXPECT_EQ(e.get_result(), TROV_400) << e.what();
    // EXPECT_STREQ treats null as different from every string, so rows without a fixed message
    // have to skip the comparison.
    if(n.message != nullptr)
    {
      EXPECT_STREQ(e.what(), n.message);
    }
  }
}

} // namespace
