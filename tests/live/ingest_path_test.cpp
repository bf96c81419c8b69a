/*
 * Runs tables of request paths through the ingest path parser, which takes a pointer range and
 * fills in an event id and a stream id. Accepted rows go on through the default extension step, so
 * they check the final stream name and not the bare id. Refused rows must throw with a given code
 * and text. A last test calls the parser of a single segment directly, where the order of
 * splitting and decoding shows best.
 */
#include "live/ingest_path.h"

#include "core/mp4_exception.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct accepted_t
{
  char const* path;
  // Empty when no Events segment is present; with several, the last one counts.
  char const* event_id;
  // The name after the default extension: "video" becomes "video.ismv", while "audio.isma" keeps
  // its own.
  char const* stream_name;
};

// Paths an encoder may post to, and the event and stream name they give.
accepted_t const accepted[] = {
  {"Streams(video)", "", "video.ismv"},
  {"Streams(audio.isma)", "", "audio.isma"},
  {"Events(match1)/Streams(video-1500)", "match1", "video-1500.ismv"},
  // Split at '/' before decoding: the escaped slash stays in the id, and
  // only its last component decides the extension.
  {"Streams(a.b%2Fc)", "", "a.b/c.ismv"},
  {"events(e1)/STREAMS(cam)", "e1", "cam.ismv"},
  {"Stream(cam)", "", "cam.ismv"},
  {"Events(e1)/Streams(cam)/more", "e1", "cam.ismv"},
  {"Events(e1)/Events(e2)/Streams(cam)", "e2", "cam.ismv"},
  {"Channel(x)/Streams(cam)", "", "cam.ismv"},
  {"Streams(cam)trailing/Track(x", "", "cam.ismv"},
  {"Streams(cam)/", "", "cam.ismv"},
};

TEST(ingest_path, accepted_paths_name_event_and_stream)
{
  for(accepted_t const& c : accepted)
  {
    SCOPED_TRACE(c.path);
    std::string const path = c.path;
    // Both outputs start filled, so a path without an event passes only if the parser clears the
    // old value.
    std::string event_id = "stale";
    std::string stream_id = "stale";
    trov::parse_ingest_path(path.data(), path.data() + path.size(), event_id,
                            stream_id);
    EXPECT_EQ(event_id, c.event_id);
    EXPECT_EQ(trov::add_default_extension(stream_id), c.stream_name);
  }
}

struct refused_t
{
  char const* path;
  // A malformed escape gives TROV_415; the other refusals in the table give TROV_PARSE_ERROR.
  trov_result code;
  char const* text;
};

// Paths that must be refused before anything is built from them.
refused_t const refused[] = {
  {"x/Streams(cam)", TROV_PARSE_ERROR, "Missing ("},
  {"Events(e1)//Streams(cam)", TROV_PARSE_ERROR, "Missing ("},
  {"/Streams(cam)", TROV_PARSE_ERROR, "Missing ("},
  {"Streams(cam", TROV_PARSE_ERROR, "Missing )"},
  {"Track(cam)", TROV_PARSE_ERROR, "Missing stream id"},
  {"Streams()", TROV_PARSE_ERROR, "Missing stream id"},
  {"", TROV_PARSE_ERROR, "Missing stream id"},
  {"Streams(%zz)", TROV_415, "Invalid escape sequence"},
  // Nothing may lead out of the publishing point's directory or be read as
  // a URL or an absolute path.
  {"Streams(..)", TROV_PARSE_ERROR, "Invalid stream id"},
  {"Streams(.)", TROV_PARSE_ERROR, "Invalid stream id"},
  // A raw '/' splits the segment before its ')'.
  {"Streams(../live.isml)", TROV_PARSE_ERROR, "Missing )"},
  {"Streams(my+cam)", TROV_PARSE_ERROR, "Invalid stream id"},
  {"Streams(a%2F..%2F..%2Fetc)", TROV_PARSE_ERROR, "Invalid stream id"},
  {"Streams(%2F..)", TROV_PARSE_ERROR, "Invalid stream id"},
  {"Streams(%2Fetc%2Fpasswd)", TROV_PARSE_ERROR, "Invalid stream id"},
  {"Streams(a%2F%2Fb)", TROV_PARSE_ERROR, "Invalid stream id"},
  {"Streams(a%2F)", TROV_PARSE_ERROR, "Invalid stream id"},
  {"Streams(..%5Cx)", TROV_PARSE_ERROR, "Invalid stream id"},
  {"Streams(file:cam)", TROV_PARSE_ERROR, "Invalid stream id"},
  {"Streams(c%3Acam)", TROV_PARSE_ERROR, "Invalid stream id"},
  {"Streams(cam%00x)", TROV_PARSE_ERROR, "Invalid stream id"},
  {"Streams(cam%20x)", TROV_PARSE_ERROR, "Invalid stream id"},
  {"Events(..)/Streams(cam)", TROV_PARSE_ERROR, "Invalid event id"},
  {"Events(%2Ftmp)/Streams(cam)", TROV_PARSE_ERROR, "Invalid event id"},
  {"Events(e:1)/Streams(cam)", TROV_PARSE_ERROR, "Invalid event id"},
};

TEST(ingest_path, refused_paths_fail_with_their_code)
{
  for(refused_t const& c : refused)
  {
    // The rows share one test, so the trace tells which path failed.
    SCOPED_TRACE(c.path);
    std::string const path = c.path;
    std::string event_id;
    std::string stream_id;
    trov_test::expect_failure(
      [&] {
        trov::parse_ingest_path(path.data(), path.data() + path.size(),
                                event_id, stream_id);
      },
      c.code, c.text);
  }
}

TEST(ingest_path, segment_splits_name_and_value)
{
  // Splitting comes before decoding: the first raw '(' ends the name and the next raw ')' ends the
  // value, so "rest)" is dropped. Only then does %65 become 'e' and %28 become '('. Decoded first,
  // the new '(' would be indistinguishable from a delimiter.
  std::string const segment = "Str%65ams(a%28b)rest)";
  std::string name;
  std::string value;
  trov::parse_path_segment(segment.data(), segment.data() + segment.size(),
                           name, value);
  EXPECT_EQ(name, "Streams");
  EXPECT_EQ(value, "a(b");
}

} // namespace
