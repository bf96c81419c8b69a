// Track-selection expressions evaluated against track records: the value of
// every variable on audio and video tracks, short-circuit evaluation,
// arithmetic and comparison, "count", every evaluation error, and the
// selections that typical filters make from a presentation of 20 tracks.
#include "manifest/track_expression.h"

#include "codec/avc_util.h"
#include "core/mp4_read.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using trov::make_fourcc;
using trov::smil_switch_t;

// The tests expect "roles contains" to see only values stored under this scheme. Track 15 also
// carries "main" under another scheme and must not match it.
char const* const role_scheme = "urn:mpeg:dash:role:2011";

// Input for video(), filled by position in the presentation table, so the order of the fields
// matters. The two AVC fields come last and have defaults, which lets a row stop after the
// bitrate.
struct video_t
{
  char const* fourcc;
  uint16_t width;
  uint16_t height;
  uint32_t bitrate;
  // Used only for "avc1" rows. Tracks 4 and 5 rely on these defaults, and the filter for the High
  // profile with avc_level <= 31 selects exactly those two, so changing either value changes that
  // expected list.
  uint8_t avc_profile = 100;
  uint8_t avc_level = 31;
};

// Input for audio(), filled by position. There is no channel field: audio() sets no channel count
// on the entry, so the 1 or 2 that the "channels" tests expect has to come from the config bytes.
struct audio_t
{
  char const* fourcc;
  std::vector<uint8_t> config;
  uint32_t bitrate;
  char const* language;
};

/// AudioSpecificConfig of AAC-LC at 48 kHz: stereo and mono; HE-AAC.
std::vector<uint8_t> const aac_stereo = { 0x11, 0x90 };
// Used by track 14 alone, where "channels == 1" must hold. It is also what keeps that track out of
// the "channels == 2" filter.
std::vector<uint8_t> const aac_mono = { 0x11, 0x88 };
// Track 11 has the same "mp4a" code as the other audio tracks, so the expected "AACH" instead of
// "AACL" depends on these bytes.
std::vector<uint8_t> const he_aac_stereo = { 0x2b, 0x10, 0x88, 0x00 };

// The cast gives the pointer back the array type that make_fourcc takes: four characters and the
// terminator. The text must therefore have at least five readable bytes, as a four-character
// literal such as "hvc1" does.
uint32_t code_of(char const* text)
{
  return make_fourcc(*reinterpret_cast<char const(*)[5]>(text));
}

// Last step of the three builders. The type is computed from the finished trak_, so this runs
// after the media header and the sample entry are in place. The record is taken by value and
// handed back, so the caller keeps its own copy untouched.
smil_switch_t finish(smil_switch_t record, uint32_t track_id)
{
  record.trak_.tkhd_.track_id_ = track_id;
  record.type_ = trov::get_track_type(record.trak_);
  return record;
}

// Sets just the properties the expressions read from a video track. No timing, scan or aspect
// ratio data is added, which is why the tests expect a frame rate of 0, the scan type "unknown"
// and a display size equal to width and height.
smil_switch_t video(video_t const& v, uint32_t track_id)
{
  smil_switch_t record(make_fourcc("vide"));
  record.trak_.mdia_.mdhd_.timescale_ = 90000;
  auto entry = std::make_shared<trov::video_sample_entry_t>(code_of(v.fourcc));
  entry->width_ = v.width;
  entry->height_ = v.height;
  entry->avg_bitrate_ = v.bitrate;
  // An HEVC entry gets no avcC_ here. Reading avc_profile or avc_level on such a track is expected
  // to fail with "hvc1 is not avc1", so filters test the fourcc before they read either variable.
  if(std::string(v.fourcc) == "avc1")
  {
    entry->avcC_ = std::make_unique<trov::avc::avcC_t>();
    entry->avcC_->profile_ = v.avc_profile;
    entry->avcC_->level_ = v.avc_level;
  }
  record.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
  return finish(record, track_id);
}

// Every audio track gets a timescale and sample rate of 48000, whatever its config. The rows
// differ in config, bitrate and language.
smil_switch_t audio(audio_t const& a, uint32_t track_id)
{
  smil_switch_t record(make_fourcc("soun"));
  record.trak_.mdia_.mdhd_.timescale_ = 48000;
  // Rows may pass two-letter codes: the tests expect "en" to read back as "eng", and "fr" on a
  // text track as "fra".
  record.trak_.mdia_.set_language(a.language);
  auto entry = std::make_shared<trov::audio_sample_entry_t>(code_of(a.fourcc));
  entry->codec_config_ = a.config;
  entry->samplerate_ = 48000;
  entry->avg_bitrate_ = a.bitrate;
  record.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
  return finish(record, track_id);
}

// No bitrate is set, so a text track adds nothing to "count systembitrate", which the count test
// expects to be 15: 8 video and 7 audio tracks.
smil_switch_t text(char const* language, uint32_t track_id)
{
  smil_switch_t record(make_fourcc("text"));
  record.trak_.mdia_.set_language(language);
  record.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    std::make_shared<trov::wvtt_sample_entry_t>(make_fourcc("wvtt")));
  return finish(record, track_id);
}

// Changes the record in place. Called with t.back(), it applies to the track pushed just before,
// so each call has to stay directly below its push_back.
void add_role(smil_switch_t& record, char const* scheme, char const* value)
{
  record.trak_.udta_.kinds_.insert(trov::scheme_id_value_pair_t(scheme, value));
}

/// A presentation as an operator stores it: a ladder of AVC renditions and
/// two HEVC ones, audio in three languages and two codings, a commentary
/// and a description track, subtitles.
std::vector<smil_switch_t> const& presentation()
{
  // The list is built once, on the first call, and is const from then on. The references that
  // track() and the test tables hold stay valid because the vector never changes after that.
  static std::vector<smil_switch_t> const tracks = [] {
    std::vector<smil_switch_t> t;
    // Ids follow the order of the pushes, 1 to 20, so a track's id is its index plus one. track()
    // and the expected id lists depend on this: a track inserted in the middle shifts every id
    // after it.
    uint32_t id = 1;
    t.push_back(video({ "avc1", 320, 180, 200000, 66, 13 }, id++));
    t.push_back(video({ "avc1", 480, 270, 400000, 77, 21 }, id++));
    t.push_back(video({ "avc1", 640, 360, 700000, 77, 30 }, id++));
    // Leaves out profile and level, so the defaults 100 and 31 apply.
    t.push_back(video({ "avc1", 960, 540, 1200000 }, id++));
    t.push_back(video({ "avc1", 1280, 720, 2500000 }, id++));
    t.push_back(video({ "avc1", 1920, 1080, 4500000, 100, 40 }, id++));
    t.push_back(video({ "hvc1", 1920, 1080, 3000000 }, id++));
    t.push_back(video({ "hvc1", 3840, 2160, 12000000 }, id++));
    t.push_back(audio({ "mp4a", aac_stereo, 128000, "en" }, id++));
    t.push_back(audio({ "mp4a", aac_stereo, 64000, "en" }, id++));
    t.push_back(audio({ "mp4a", he_aac_stereo, 48000, "en" }, id++));
    t.push_back(audio({ "mp4a", aac_stereo, 128000, "nl" }, id++));
    t.push_back(audio({ "mp4a", aac_stereo, 128000, "fre" }, id++));
    t.push_back(audio({ "mp4a", aac_mono, 64000, "en" }, id++));
    add_role(t.back(), role_scheme, "commentary");
    t.push_back(audio({ "mp4a", aac_stereo, 96000, "en" }, id++));
    add_role(t.back(), role_scheme, "description");
    // A role value under a foreign scheme. It proves that the scheme is compared too: the filter
    // for "main" selects track 20 and not this one.
    add_role(t.back(), "urn:tva:metadata:cs:AudioPurposeCS:2007", "main");
    t.push_back(text("en", id++));
    add_role(t.back(), role_scheme, "subtitle");
    t.push_back(text("nl", id++));
    // The capital letter is deliberate test data: the filter for "subtitle" finds track 16 but
    // must leave this track out.
    add_role(t.back(), role_scheme, "Subtitle");
    t.push_back(text("fr", id++));
    t.push_back(text("de", id++));
    add_role(t.back(), role_scheme, "caption");
    t.push_back(text("und", id++));
    add_role(t.back(), role_scheme, "main");
    return t;
  }();
  return tracks;
}

// Ids start at 1. An id of 0 wraps around in the unsigned subtraction, and at() then throws, as it
// does for an id above 20.
smil_switch_t const& track(uint32_t id) { return presentation().at(id - 1); }

// Shorthands for the records used most. The numbers are positions in presentation() and have to
// follow any change of its order.
smil_switch_t const& avc_720p() { return track(5); }
smil_switch_t const& hevc_1080p() { return track(7); }
smil_switch_t const& aac_english() { return track(9); }
smil_switch_t const& subtitles() { return track(16); }

// The parser takes a begin and an end pointer, so the length comes from the string and not from a
// terminator. The caller owns the resulting expression.
std::unique_ptr<trov::client::expression_t> parse(std::string const& text)
{
  return trov::client::create_expression(text.data(),
                                         text.data() + text.size());
}

// Parses the text afresh on each call, so a parse error would surface here as well as an
// evaluation error. The tracks are what "count" runs over; with the empty default a count is 0,
// even if the record itself would match.
bool matches(std::string const& expression, smil_switch_t const& record,
             std::vector<smil_switch_t> const& tracks = {})
{
  return trov::client::evaluate(*parse(expression), record, tracks);
}

/// The ids of the presentation's tracks that the expression selects.
std::vector<uint32_t> selection(std::string const& expression)
{
  // Parsed once and evaluated against each track, with the whole presentation as the list that
  // "count" runs over. The ids come out in presentation order, so the expected lists are
  // ascending.
  auto const parsed = parse(expression);
  std::vector<uint32_t> ids;
  for(smil_switch_t const& record : presentation())
    if(trov::client::evaluate(*parsed, record, presentation()))
      ids.push_back(record.trak_.tkhd_.track_id_);
  return ids;
}

// The expected message is completed with the expression in parentheses, so the tables hold just
// the part before it. No track list is passed, so this helper does not suit failures inside the
// operand of a "count".
void expect_eval_failure(std::string const& expression,
                         smil_switch_t const& record, trov_result code,
                         std::string const& message)
{
  trov_test::expect_failure([&] { matches(expression, record); }, code,
                             message + " (" + expression + ")");
}

TEST(track_expression_eval, variables_on_audio_and_video)
{
  // The records are held by reference, which is sound because they live in the static list of
  // presentation(). Variables that the builders never set, such as audiotag and bitspersample, are
  // expected to have a value all the same.
  struct
  {
    char const* expression;
    smil_switch_t const& record;
  } const holds[] = {
    { "type == \"video\"", avc_720p() },
    { "type == \"audio\"", aac_english() },
    { "type == \"textstream\"", subtitles() },
    { "fourcc == \"AVC1\"", avc_720p() },
    { "fourcc == \"hvc1\"", hevc_1080p() },
    { "fourcc == \"AACL\"", aac_english() },
    { "fourcc == \"AACH\"", track(11) },
    { "trackid == 5", avc_720p() },
    { "audiotag == 255", aac_english() },
    { "channels == 2", aac_english() },
    { "channels == 1", track(14) },
    { "samplingrate == 48000", aac_english() },
    { "bitspersample == 16", aac_english() },
    { "maxwidth == 1280 && maxheight == 720", avc_720p() },
    { "displaywidth == 1280 && displayheight == 720", avc_720p() },
    { "trackname == \"video\"", avc_720p() },
    { "trackname == \"audio_eng\"", aac_english() },
    { "timescale == 90000", avc_720p() },
    { "timescale == 48000", aac_english() },
    { "avc_level == 31 && avc_profile == AVC_PROFILE_HIGH", avc_720p() },
    { "avc_profile == AVC_PROFILE_BASELINE", track(1) },
    { "avc_profile == AVC_PROFILE_MAIN", track(2) },
    // Entries built without timing or scan information.
    { "framerate == 0", avc_720p() },
    { "scantype == \"unknown\"", avc_720p() },
    { "systembitrate == 2500000", avc_720p() },
    { "systembitrate == 128000", aac_english() },
    { "systemlanguage == \"eng\"", aac_english() },
    { "roles contains \"commentary\"", track(14) },
    { "!(roles contains \"commentary\")", aac_english() },
    // Names are looked up in any letter case.
    { "SystemBitrate == 2500000 && MAXWIDTH == 1280 && Type == \"video\"",
      avc_720p() },
  };
  for(auto const& c : holds)
    EXPECT_TRUE(matches(c.expression, c.record)) << c.expression;

  // The message repeats the variable name in the letter case the expression used, as with
  // "AudioTag". "TRUE" is refused as an unknown variable because keywords, unlike variable names,
  // are matched in their exact case.
  struct
  {
    char const* expression;
    smil_switch_t const& record;
    char const* message;
  } const refused[] = {
    { "AudioTag == 255", avc_720p(), "AudioTag is audio only variable" },
    { "channels == 2", subtitles(), "channels is audio only variable" },
    { "samplingrate == 48000", avc_720p(), "samplingrate is audio only variable" },
    { "BitsPerSample == 16", avc_720p(), "BitsPerSample is audio only variable" },
    { "MaxWidth > 0", aac_english(), "MaxWidth is video only variable" },
    { "maxheight > 0", aac_english(), "maxheight is video only variable" },
    { "avc_level > 0", aac_english(), "avc_level is video only variable" },
    { "avc_profile > 0", aac_english(), "avc_profile is video only variable" },
    { "framerate > 0", aac_english(), "framerate is video only variable" },
    { "displaywidth > 0", subtitles(), "displaywidth is video only variable" },
    { "displayheight > 0", aac_english(), "displayheight is video only variable" },
    { "scantype == \"progressive\"", aac_english(), "scantype is video only variable" },
    { "avc_profile == AVC_PROFILE_HIGH", hevc_1080p(), "hvc1 is not avc1" },
    { "avc_level > 0", hevc_1080p(), "hvc1 is not avc1" },
    { "bitrate > 0", avc_720p(), "Unknown variable name: bitrate" },
    { "TRUE", avc_720p(), "Unknown variable name: TRUE" },
  };
  for(auto const& c : refused)
    expect_eval_failure(c.expression, c.record, TROV_400, c.message);
}

TEST(track_expression_eval, short_circuit)
{
  // The right side is not read when the left side decides: no "video only"
  // failure on audio, no failure on a track of the other kind.
  EXPECT_FALSE(matches("type == \"video\" && maxwidth > 640", aac_english()));
  // Mirror of the case above: here a true left side settles the result, and reading maxwidth on an
  // audio track would fail.
  EXPECT_TRUE(matches("type == \"audio\" || maxwidth > 640", aac_english()));
  // Shows that the right side does count once the left side leaves the result open: 1280 > 640.
  EXPECT_TRUE(matches("type == \"video\" && maxwidth > 640", avc_720p()));
  // Evaluated, the right side would be refused as a division by zero.
  EXPECT_FALSE(matches("false && 1 / 0", avc_720p()));
  // Evaluated, the right side would be refused because "||" takes numbers and not strings.
  EXPECT_TRUE(matches("true || \"x\"", avc_720p()));
  // The side that is evaluated still fails.
  expect_eval_failure("type == \"video\" || maxwidth > 640", aac_english(),
                      TROV_400, "maxwidth is video only variable");
}

TEST(track_expression_eval, values_and_results)
{
  // Division is exact: 1/3 + 1/6 gives 1/2, where integer division would give 0 on both sides of
  // the sum. The chains check grouping from the left: 7 - 2 - 1 is 4 and not 6, and 8 / 2 / 2 is 2
  // and not 8. Strings compare by character code, so "B" (66) sorts before "a" (97). No expression
  // here reads a variable, so the record makes no difference.
  struct
  {
    char const* expression;
    bool expected;
  } const cases[] = {
    { "1", true },
    { "0", false },
    { "true + true == 2", true },
    { "1 / 2 < 1", true },
    { "1 / 2 == 2 / 4", true },
    { "1 / 3 + 1 / 6 == 1 / 2", true },
    { "2 * 3 - 4 / 2 == 4", true },
    { "7 - 2 - 1 == 4", true },
    { "8 / 2 / 2 == 2", true },
    { "-3 < 0 && +3 == 3 && -(-3) == 3", true },
    { "!0 && !(1 == 2)", true },
    { "!5", false },
    { "\"abc\" < \"abd\" && \"ab\" < \"abc\" && \"B\" < \"a\"", true },
    { "\"a\" != \"A\"", true },
    { "2147483647 + 0 == 2147483647", true },
    { "0 - 2147483647 < 0", true },
  };
  for(auto const& c : cases)
    EXPECT_EQ(matches(c.expression, avc_720p()), c.expected) << c.expression;
}

TEST(track_expression_eval, language)
{
  // A copy, because the records of presentation() are shared by all tests.
  smil_switch_t two_letter_record = aac_english();
  two_letter_record.trak_.mdia_.extended_language_ = "en";
  // The const reference makes &two_letter the same pointer type as &aac_english(). The braced list
  // in the loop needs one common type for its elements.
  smil_switch_t const& two_letter = two_letter_record;
  for(smil_switch_t const* record : { &aac_english(), &two_letter })
  {
    EXPECT_TRUE(matches("systemlanguage == \"eng\"", *record));
    // The literal may be on either side of the operator and in capitals.
    EXPECT_TRUE(matches("\"ENG\" == SystemLanguage", *record));
    // The track's language is brought to three letters, but the literal is not, so "en" does not
    // equal "eng".
    EXPECT_FALSE(matches("systemlanguage == \"en\"", *record));
    EXPECT_TRUE(matches("systemlanguage < \"fra\"", *record));
    EXPECT_TRUE(matches("\"fra\" > systemlanguage", *record));
  }
}

TEST(track_expression_eval, roles)
{
  // This track carries "description" under the DASH scheme and "main" under another one.
  EXPECT_TRUE(matches("roles contains \"description\"", track(15)));
  // Only values under the DASH role scheme, compared case-sensitively.
  EXPECT_FALSE(matches("roles contains \"main\"", track(15)));
  // Track 17 stores the value with a capital S, so the same word in lower case must not match.
  EXPECT_TRUE(matches("roles contains \"Subtitle\"", track(17)));
  EXPECT_FALSE(matches("roles contains \"subtitle\"", track(17)));
  EXPECT_FALSE(matches("roles contains \"\"", aac_english()));
}

// Mixed types and division by zero are the writer's mistake: 400, in
// assertion form.
TEST(track_expression_eval, type_errors)
{
  // The condition column is the source text of the failed check, as it appears in the message.
  // Renaming lhs or rhs in the evaluator, or rewording a check, means updating this table.
  struct
  {
    char const* expression;
    char const* condition;
    char const* message;
  } const cases[] = {
    { "\"a\" || 1", "lhs.type() == typeid(rational_t)", "operator|| Invalid type" },
    { "0 || \"a\"", "rhs.type() == typeid(rational_t)", "operator||: Invalid type" },
    { "\"a\" && 1", "lhs.type() == typeid(rational_t)", "operator&&: Invalid type" },
    { "1 && roles", "rhs.type() == typeid(rational_t)", "operator&&: Invalid type" },
    { "\"a\" + 1", "lhs.type() == typeid(rational_t)", "operator+: Invalid lhs" },
    { "1 + type", "rhs.type() == typeid(rational_t)", "operator+: Invalid rhs" },
    { "roles - 1", "lhs.type() == typeid(rational_t)", "operator-: Invalid lhs" },
    { "1 - \"a\"", "rhs.type() == typeid(rational_t)", "operator-: Invalid rhs" },
    { "systemlanguage * 1", "lhs.type() == typeid(rational_t)", "operator*: Invalid lhs" },
    { "1 * \"a\"", "rhs.type() == typeid(rational_t)", "operator*: Invalid rhs" },
    { "\"a\" / 1", "lhs.type() == typeid(rational_t)", "operator/: Invalid lhs" },
    { "1 / \"a\"", "rhs.type() == typeid(rational_t)", "operator/: Invalid rhs" },
    { "1 / 0", "boost::any_cast<rational_t>(rhs) != 0", "divide by zero" },
    { "1 / (1 - 1) == 0", "boost::any_cast<rational_t>(rhs) != 0", "divide by zero" },
    { "1 == \"1\"", "lhs.type() == rhs.type()", "compare: Invalid types" },
    { "systemlanguage == 1", "lhs.type() == rhs.type()", "compare: Invalid types" },
    { "roles < 1", "lhs.type() == rhs.type()", "compare: Invalid types" },
    { "roles == roles", "!\"compare: must be rational int, or string\"",
      "trov::client::ast::compare" },
    { "systemlanguage == systemlanguage",
      "!\"compare: must be rational int, or string\"",
      "trov::client::ast::compare" },
    { "type contains \"video\"", "lhs.type() == typeid(std::set<std::string>)",
      "contains Invalid type" },
    { "roles contains 1", "rhs.type() == typeid(std::string)", "contains Invalid type" },
    { "+\"a\"", "lhs.type() == typeid(rational_t)", "operator+: Invalid type" },
    { "-type", "lhs.type() == typeid(rational_t)", "operator-: Invalid type" },
    { "!roles", "rhs.type() == typeid(rational_t)", "operator!: Invalid type" },
    { "count type == 1", "rhs.type() == typeid(rational_t)",
      "operator count: Invalid type" },
  };
  // "count type" can fail only if there is a track to read its operand on, so this test passes a
  // list of one instead of the empty default.
  std::vector<smil_switch_t> const one = { avc_720p() };
  for(auto const& c : cases)
  {
    std::string const expression = c.expression;
    std::string const text = trov_test::failure_text(
      [&] { trov::client::evaluate(*parse(expression), avc_720p(), one); },
      TROV_400);
    // rfind with position 0 can match only at the very start, so a result of 0 means the text
    // begins with this prefix. The prefix stops after the colon, which leaves the line number out
    // of the comparison.
    EXPECT_EQ(text.rfind(std::string("precondition failed '") + c.condition +
                           "' in track_expression.cpp:",
                         0),
              0u)
      << text;
    std::string const tail =
      std::string(" (") + c.message + ") (" + expression + ")";
    // Guards the subtraction below: for a text shorter than the tail it would wrap, and substr
    // would throw.
    ASSERT_GE(text.size(), tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  }
}

TEST(track_expression_eval, result_checks)
{
  // A final result has to be exactly 0 or 1. Numbers are not reduced to true or false at the top
  // level, though "!5" accepts any number as an operand.
  expect_eval_failure("2", avc_720p(), TROV_400, "Result must be bool");
  expect_eval_failure("1 / 2", avc_720p(), TROV_400, "Result must be bool");
  expect_eval_failure("-1", avc_720p(), TROV_400, "Result must be bool");
  expect_eval_failure("true + true", avc_720p(), TROV_400,
                      "Result must be bool");
  // The value is 1280: a bare variable is no test for "not zero".
  expect_eval_failure("maxwidth", avc_720p(), TROV_400, "Result must be bool");
  // A result that is no number at all gets a different message from a number other than 0 and 1.
  expect_eval_failure("\"x\"", avc_720p(), TROV_400,
                      "Result must be rational int");
  expect_eval_failure("type", avc_720p(), TROV_400,
                      "Result must be rational int");
  expect_eval_failure("roles", avc_720p(), TROV_400,
                      "Result must be rational int");
}

TEST(track_expression_eval, arithmetic_stays_in_range)
{
  // A client's arithmetic that leaves the 32-bit rational range is a bad
  // request, never a wrapped value.
  struct
  {
    char const* expression;
    // The exact result as numerator and denominator in lowest terms, which shows that it is
    // computed in a wider type before the range check. In the last row the sum is (2147483646 +
    // 2147483647) / (2147483647 * 2147483646): both parts are too large, although the value itself
    // is tiny. The denominator alone can be the reason, as in 1 / 65536 / 65536.
    char const* value;
  } const cases[] = {
    { "2147483647 + 1 > 0", "2147483648/1" },
    { "0 - 2147483647 - 2 < 0", "-2147483649/1" },
    // The range is kept symmetric, so that negation never overflows.
    { "-2147483647 - 1 < 0", "-2147483648/1" },
    { "65536 * 65536 > 0", "4294967296/1" },
    { "1 / 65536 / 65536 > 0", "1/4294967296" },
    { "1 / 2147483647 + 1 / 2147483646 > 0", "4294967293/4611686011984936962" },
  };
  for(auto const& c : cases)
    expect_eval_failure(c.expression, avc_720p(), TROV_400,
                        std::string("track expression value ") + c.value +
                          " is outside the 32-bit rational range");
}

TEST(track_expression_eval, count)
{
  // The record is a video track, yet the count is 0: it runs over the track list, which is empty
  // here, and not over the record.
  EXPECT_TRUE(matches("count (type == \"video\") == 0", avc_720p()));
  EXPECT_TRUE(matches("count (type == \"video\") == 8", avc_720p(),
                      presentation()));
  // The current track is counted too, and counting ignores it otherwise.
  EXPECT_TRUE(matches("count (maxwidth == 1280) == 1", avc_720p(),
                      { avc_720p() }));
  // The two halves look at different things: the count covers the 7 audio tracks of the list,
  // while the type after "&&" is that of the current record.
  EXPECT_TRUE(matches("count (type == \"audio\") == 7 && type == \"textstream\"",
                      subtitles(), presentation()));
  // The operand need not be a comparison: each track with a bitrate other than 0 counts as one,
  // not by its value.
  EXPECT_TRUE(matches("count systembitrate == 15", avc_720p(), presentation()));
  // A count inside a count: the inner one is the same for every track.
  EXPECT_TRUE(matches("count (count (type == \"video\") == 8) == 20",
                      avc_720p(), presentation()));
  // Nested deep, over every track: each count is computed once per
  // evaluation, so this finishes instead of taking 20^10 steps.
  std::string deep = "type == \"video\"";
  // The innermost count is 8, so "> 0" is true for every track; each further level then counts all
  // 20 and is true again. Ten levels of parentheses stay well below the parser's limit of 64.
  for(int i = 0; i != 10; ++i)
    deep = "count (" + deep + ") > 0";
  EXPECT_TRUE(matches(deep, avc_720p(), presentation()));
  // The operand is read on every track: a video-only variable fails on
  // the first audio track.
  trov_test::expect_failure(
    [&] { matches("count (maxwidth > 0) > 0", avc_720p(), presentation()); },
    TROV_400, "maxwidth is video only variable (count (maxwidth > 0) > 0)");
}

// Every filter runs on all 20 tracks, so a variable of one kind of track must come after a type or
// fourcc test that stops the others.
TEST(track_expression_eval, selections_over_a_presentation)
{
  struct
  {
    char const* expression;
    // In the third row "&&" binds tighter than "||": video below 800000 gives 1, 2 and 3, audio
    // from 128000 gives 9, 12 and 13. The aspect ratio row can use "==" because quotients are
    // exact: 480 / 270 and 3840 / 2160 both reduce to 16 / 9. In the last row the count of 8 is
    // above 4 for every track, so the bitrate decides, leaving 4500000 and 12000000.
    std::vector<uint32_t> ids;
  } const cases[] = {
    { "type == \"video\"", { 1, 2, 3, 4, 5, 6, 7, 8 } },
    { "type == \"video\" && systemBitrate < 800000", { 1, 2, 3 } },
    { "type == \"video\" && systemBitrate < 800000 || type == \"audio\" && "
      "systemBitrate >= 128000",
      { 1, 2, 3, 9, 12, 13 } },
    { "type == \"video\" && maxHeight <= 720 && fourcc == \"AVC1\"",
      { 1, 2, 3, 4, 5 } },
    { "fourcc == \"hvc1\"", { 7, 8 } },
    { "type == \"video\" && FourCC != \"AVC1\" && maxwidth >= 3840", { 8 } },
    { "type == \"video\" && fourcc == \"AVC1\" && "
      "avc_profile == AVC_PROFILE_HIGH && avc_level <= 31",
      { 4, 5 } },
    { "type == \"video\" && fourcc == \"AVC1\" && avc_profile < AVC_PROFILE_HIGH",
      { 1, 2, 3 } },
    { "type == \"audio\" && systemLanguage == \"eng\"", { 9, 10, 11, 14, 15 } },
    { "type == \"audio\" && systemLanguage != \"eng\"", { 12, 13 } },
    { "type == \"textstream\" && systemLanguage == \"FRA\"", { 18 } },
    { "type == \"audio\" && channels == 2 && fourcc == \"AACL\" && "
      "!(roles contains \"commentary\" || roles contains \"description\")",
      { 9, 10, 12, 13 } },
    { "fourcc == \"AACH\"", { 11 } },
    { "roles contains \"subtitle\" || roles contains \"caption\"", { 16, 19 } },
    { "roles contains \"main\"", { 20 } },
    { "fourcc == \"wvtt\" && systemlanguage != \"und\"", { 16, 17, 18, 19 } },
    { "type == \"audio\" && systemBitrate == 64000", { 10, 14 } },
    { "trackid > 18", { 19, 20 } },
    { "type == \"video\" && maxwidth / maxheight == 16 / 9", { 1, 2, 3, 4, 5, 6, 7, 8 } },
    { "type == \"video\" && count (type == \"video\") > 4 && systembitrate > 4000000",
      { 6, 8 } },
  };
  for(auto const& c : cases)
    EXPECT_EQ(selection(c.expression), c.ids) << c.expression;
}

} // namespace
