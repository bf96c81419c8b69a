// Track specs in request names: where they end, how they parse, and which
// records they select.
#include "manifest/track_spec.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "manifest/smil_switch.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_sample_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Covers the "name=bitrate" specs of a request name in three steps: parsing the text into specs,
// finding where they end in a longer name, and testing records against them. Parsing and end
// finding work on a pointer range. The matching test feeds parsed specs into insert_track_t and
// tries it on hand-built records.
std::vector<trov::track_spec_t> parse(char const* text)
{
  return trov::parse_track_spec(text, text + std::strlen(text));
}

TEST(track_spec, parses)
{
  // A dash ends a spec only after a bitrate, so "audio_eng-x" stays one name. A leading dash is
  // skipped, and an incomplete last spec is dropped if one came before it. An empty bitrate in the
  // middle reads as 0. The largest bitrate is 4294967295, the top of uint32_t.
  struct
  {
    char const* text;
    std::vector<std::pair<std::string, uint32_t>> expected;
  } const cases[] = {
    { "audio=128000-video=400000", { { "audio", 128000 }, { "video", 400000 } } },
    { "audio_eng-x=64000", { { "audio_eng-x", 64000 } } },
    { "-a=1,b=2", { { "a", 1 }, { "b", 2 } } },
    { "a=1-b=2-c=3", { { "a", 1 }, { "b", 2 }, { "c", 3 } } },
    { "a=", {} },
    { "a=5-b", { { "a", 5 } } },
    { "a=5-b=", { { "a", 5 } } },
    { "a=-b=1", { { "a", 0 }, { "b", 1 } } },
    { "=7", { { "", 7 } } },
    { "a=4294967295", { { "a", 4294967295u } } },
  };
  for(auto const& c : cases)
  {
    // An empty expected list marks a text that must be refused, here "a=".
    if(c.expected.empty())
    {
      EXPECT_THROW(parse(c.text), trov::exception) << c.text;
      continue;
    }
    std::vector<trov::track_spec_t> const specs = parse(c.text);
    ASSERT_EQ(specs.size(), c.expected.size()) << c.text;
    for(std::size_t i = 0; i != specs.size(); ++i)
    {
      EXPECT_EQ(specs[i].name, c.expected[i].first) << c.text;
      EXPECT_EQ(specs[i].bitrate, c.expected[i].second) << c.text;
    }
  }
}

TEST(track_spec, refuses)
{
  // Three specs parse in the test above, but a fourth is refused, as is the same name twice.
  struct
  {
    char const* text;
    trov_result code;
    char const* message;
  } const cases[] = {
    { "audio=128000,audio=64000", TROV_400, "Invalid track_spec" },
    { "a=1-b=2-c=3-d=4", TROV_400, "Invalid track_spec" },
    { "", TROV_400, "Invalid track_spec" },
    { "audio", TROV_400, "Invalid track_spec" },
    { "audio=12k", TROV_400, "Invalid character conversion (12k)" },
    { "audio=4294967296", TROV_400, "Positive integer overflow (4294967296)" },
  };
  for(auto const& c : cases)
  {
    try
    {
      parse(c.text);
      FAIL() << c.text;
    }
    catch(trov::exception const& e)
    {
      EXPECT_EQ(e.get_result(), c.code) << c.text;
      // Wrapped in a string so that the text is compared, not the pointers.
      EXPECT_EQ(std::string(e.what()), c.message) << c.text;
    }
  }
}

TEST(track_spec, end)
{
  // The end is an offset, and 0 means there is no spec at the start. "audio=128000" is 12
  // characters, and "-foo" has no bitrate, so the end stays at 12, before the dash.
  struct
  {
    char const* text;
    std::size_t end;
  } const cases[] = {
    { "audio=128000-video=400000(text).ismt", 25 },
    { "audio=128000-foo", 12 },
    { "audio=128000-video=400000", 25 },
    { "audio=128000", 12 },
    { "(x)", 0 },
    { "plain", 0 },
    { "", 0 },
  };
  for(auto const& c : cases)
  {
    char const* first = c.text;
    char const* last = first + std::strlen(first);
    EXPECT_EQ(trov::find_track_spec_end(first, last) - first,
              static_cast<std::ptrdiff_t>(c.end))
      << c.text;
  }
}

trov::smil_switch_t make(char const* handler, char const* code, uint32_t bitrate,
                         char const* language)
{
  // Both codes must be four characters plus the terminator, since five bytes are read; hence the
  // space in "png ".
  uint32_t const h = trov::make_fourcc(*reinterpret_cast<char const(*)[5]>(handler));
  uint32_t const c = trov::make_fourcc(*reinterpret_cast<char const(*)[5]>(code));
  trov::smil_switch_t r(h);
  r.trak_.mdia_.set_language(language);
  std::shared_ptr<trov::sample_entry_t> entry;
  if(h == trov::make_fourcc("vide"))
    entry = std::make_shared<trov::video_sample_entry_t>(c);
  else
    entry = std::make_shared<trov::audio_sample_entry_t>(c);
  entry->avg_bitrate_ = bitrate;
  r.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
  // Taken from the trak once its language and entry are in place.
  r.type_ = trov::get_track_type(r.trak_);
  return r;
}

TEST(track_spec, matches)
{
  trov::insert_track_t const specs(parse("audio_eng=128000-video=400000"), false);
  trov::insert_track_t const with_images(parse("audio_eng=128000"), true);
  // A record with bitrate 0 matches whatever bitrate the spec asks for, and meta matches without
  // being named. Images match only through the flag, as neither spec list names them. The video
  // row fails the second matcher because that one has just the audio spec.
  struct
  {
    char const* what;
    trov::smil_switch_t record;
    bool plain;
    bool images;
  } const cases[] = {
    { "name and bitrate", make("soun", "mp4a", 128000, "en"), true, true },
    { "other bitrate", make("soun", "mp4a", 64000, "en"), false, false },
    { "other name", make("soun", "mp4a", 128000, "fr"), false, false },
    { "bitrate 0 takes any", make("soun", "mp4a", 0, "en"), true, true },
    { "video", make("vide", "avc1", 400000, "und"), true, false },
    { "meta always", make("meta", "mp4a", 1, "und"), true, true },
    { "image with the flag", make("vide", "jpeg", 1, "und"), false, true },
    { "png with the flag", make("vide", "png ", 1, "und"), false, true },
  };
  for(auto const& c : cases)
  {
    EXPECT_EQ(specs.matches(c.record), c.plain) << c.what;
    EXPECT_EQ(with_images.matches(c.record), c.images) << c.what;
  }
}

} // namespace
