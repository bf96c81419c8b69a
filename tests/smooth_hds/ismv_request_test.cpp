// The grammar of Smooth fragment request names: what is accepted (in any
// case, with custom attributes) and the exact failure of each malformed
// form.
#include "smooth_hds/ismv_request.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace trov;

// Runs request names through the parser and checks either the fields it returns or the exact
// result code and message it fails with. The parser takes a pair of pointers, which this helper
// derives from a string. It hands back the noun as text, and a separate lookup turns that text
// into a code, so unknown nouns are tested on their own. Numbers are tried at the top of their
// range among the accepted names and one above it among the malformed ones.
ismv_request_t parse(std::string const& name)
{
  return parse_ismv_request(name.data(), name.data() + name.size());
}

TEST(ismv_request, accepted_names)
{
  struct row_t
  {
    std::string name;
    uint32_t bitrate;
    std::string noun;
    uint32_t noun_code;
    std::string track;
    uint64_t time;
    url_args_t attributes;
  };
  // The bitrate goes up to 4294967295, the largest 32-bit value, and the start time up to
  // 18446744073709551615, the largest 64-bit one. Custom attributes are expected in the order of
  // the request. In the last row the bitrate ends at the slash.
  row_t const rows[] = {
    { "QualityLevels(1500000)/Fragments(video=0)", 1500000, "Fragments", 0, "video", 0, {} },
    { "qualitylevels(1500000)/fragments(video=0)", 1500000, "fragments", 0, "video", 0, {} },
    { "QualityLevels(1500000,CustomAttr=x)/Fragments(video=0)", 1500000, "Fragments", 0,
      "video", 0, { { "CustomAttr", "x" } } },
    { "QualityLevels(64000,a=1,b=two)/FRAGMENTINFO(audio_eng=20000000)", 64000,
      "FRAGMENTINFO", 1, "audio_eng", 20000000, { { "a", "1" }, { "b", "two" } } },
    { "QualityLevels(0)/KeyFrames(video=18446744073709551615)", 0, "KeyFrames", 2, "video",
      18446744073709551615ull, {} },
    { "QualityLevels(4294967295)/Fragments(my video=10)", 4294967295u, "Fragments", 0,
      "my video", 10, {} },
    // Without a closing parenthesis the bitrate runs to the end.
    { "QualityLevels(800/Fragments(v=5)", 800, "Fragments", 0, "v", 5, {} },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    ismv_request_t const request = parse(row.name);
    EXPECT_EQ(request.bitrate, row.bitrate);
    // The noun keeps the letter case of the request.
    EXPECT_EQ(request.noun, row.noun);
    EXPECT_EQ(request.track_name, row.track);
    EXPECT_EQ(request.start_time, row.time);
    EXPECT_EQ(request.custom_attributes, row.attributes);
    // The lookup ignores case, so "FRAGMENTINFO" gives 1 just as "FragmentInfo" does.
    EXPECT_EQ(get_ismv_noun(request.noun), row.noun_code);
  }
}

TEST(ismv_request, malformed_names)
{
  struct row_t
  {
    std::string name;
    // A name with the wrong shape or a bad escape gives TROV_PARSE_ERROR, while a number that does
    // not convert gives TROV_400 and quotes the number. Unlike the bitrate, the start time needs
    // its closing parenthesis.
    trov_result code;
    std::string text;
  };
  // The client's mistakes all: 400, never the 415 of damaged media.
  row_t const rows[] = {
    { "QualityLevels/Fragments(video=0)", TROV_PARSE_ERROR,
      "Error parsing bitrate (QualityLevels)" },
    { "QualityLevels(15x0)/Fragments(video=0)", TROV_400,
      "Invalid character conversion (15x0)" },
    { "QualityLevels(4294967296)/Fragments(video=0)", TROV_400,
      "Positive integer overflow (4294967296)" },
    { "QualityLevels(-1)/Fragments(video=0)", TROV_400, "Invalid character conversion (-1)" },
    { "QualityLevels(1500000)", TROV_PARSE_ERROR, "Invalid fragments noun" },
    { "QualityLevels(1500000)/", TROV_PARSE_ERROR, "Invalid fragments noun" },
    { "QualityLevels(1500000)/Fragments", TROV_PARSE_ERROR, "Invalid fragments noun" },
    { "QualityLevels(1500000)/Fragments(video)", TROV_PARSE_ERROR, "Invalid track name" },
    { "QualityLevels(1500000)/Fragments(video=0", TROV_PARSE_ERROR, "Missing start time" },
    { "QualityLevels(1500000)/Fragments(video=1e3)", TROV_400,
      "Invalid character conversion (1e3)" },
    { "QualityLevels(1500000)/Fragments(video=18446744073709551616)", TROV_400,
      "Positive integer overflow (18446744073709551616)" },
    { "QualityLevels(1,a=%zz)/Fragments(video=0)", TROV_PARSE_ERROR,
      "Invalid escape sequence" },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    // The parsed request is dropped, since only the failure counts here.
    trov_test::expect_failure([&] { parse(row.name); }, row.code, row.text);
  }
}

TEST(ismv_request, nouns)
{
  trov_test::expect_failure([] { get_ismv_noun("Chunks"); }, TROV_PARSE_ERROR,
                       "Invalid fragments noun: Chunks");
  // An empty noun is refused like an unknown one, with nothing after the colon.
  trov_test::expect_failure([] { get_ismv_noun(""); }, TROV_PARSE_ERROR,
                       "Invalid fragments noun: ");
  // A noun that only begins like a known one is not that noun.
  trov_test::expect_failure([] { get_ismv_noun("FragmentsX"); }, TROV_PARSE_ERROR,
                       "Invalid fragments noun: FragmentsX");

  EXPECT_STREQ(ismv_noun_name(ismv_noun_fragments), "Fragments");
  EXPECT_STREQ(ismv_noun_name(ismv_noun_fragment_info), "FragmentInfo");
  EXPECT_STREQ(ismv_noun_name(ismv_noun_key_frames), "KeyFrames");
  // A code just past the last noun gives a fixed text and does not throw, unlike the lookup in the
  // other direction.
  EXPECT_STREQ(ismv_noun_name(3), "Invalid noun");
  // Names and codes must map back to each other, so a noun added on one side only would break the
  // pair.
  for(uint32_t code : { ismv_noun_fragments, ismv_noun_fragment_info, ismv_noun_key_frames })
    EXPECT_EQ(get_ismv_noun(ismv_noun_name(code)), code);
}

} // namespace
