// The pipeline configuration and its text form: the written texts of every
// decoder, filter and encoder form, reading them back, the text inside a
// URL path segment (beside Python's URL quoting), the texts that must be
// refused, and the output description checked by ffprobe.
#include "transcode/pipeline_config.h"
#include "mp4/ffmpeg_suite.h"
#include "transcode/pipeline_text.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "io/corebuf.h"
#include "io/mp4_data_url.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_track_media.h"
#include "support/json.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace trov;
using trov_test::expect_failure;

// A small data: URL as the output description, and its escaped text.
url_t const encoder_url("data:;base64,AAAA");
// The comma of the URL is written as "~,", since a bare one separates arguments.
std::string const encoder_text = "data:;base64~,AAAA";

// The defaults are the values the text leaves out, so encoder() is written with nothing but its
// URL. A test names an argument only to make it appear.
encoder_config_t encoder(uint32_t track_id = 1, uint32_t index = 1,
                         uint32_t quality = 100)
{
  encoder_config_t config;
  config.url_ = encoder_url;
  config.track_id_ = track_id;
  config.sample_description_index_ = index;
  config.quality_ = quality;
  return config;
}

// With track 1 and the default span the decoder is written as "streaming_decoder()"; another track
// adds only its number.
decoder_config_t whole_track(uint32_t track_id = 1)
{
  return decoder_config_t(track_id, default_decoder_timespan());
}

// Puts one filter between the default decoder and the default encoder. It must stay in step with
// text_with_filter, which writes the same frame as text.
pipeline_config_t with_filter(filter_config_t filter)
{
  return make_pipeline_config(whole_track(), {std::move(filter)}, encoder());
}

// The doubled parentheses after "encoder" are part of the format: the inner pair groups the URL
// with its optional track ID, apart from the sample description index and the quality.
std::string text_with_filter(std::string const& filter)
{
  return "pipeline_v1(streaming_decoder(),(" + filter + "),encoder((" +
         encoder_text + ")))";
}

// Serves both logo filters, whose configurations share these field names. A luma key of 256 means
// that the key is off and can be left out of the text.
template<typename Logo>
filter_config_t logo(url_t url, uint32_t x, uint32_t y, uint16_t min, uint16_t max)
{
  Logo config;
  config.url_ = std::move(url);
  config.x_ = x;
  config.y_ = y;
  config.luma_key_min_ = min;
  config.luma_key_max_ = max;
  return filter_config_t(config);
}

// The last four fields are optional in the text, where 0 is their default.
filter_config_t resize(uint32_t w, uint32_t h, uint32_t x, uint32_t y,
                       uint32_t cw, uint32_t ch)
{
  return filter_config_t(resize_filter_config_t{w, h, x, y, cw, ch});
}

// The numerator has 64 bits and the denominator 32, so the two have different upper limits in the
// text.
filter_config_t interval(uint64_t num, uint32_t den)
{
  interval_filter_config_t config;
  config.interval_.x_ = num;
  config.interval_.y_ = den;
  return filter_config_t(config);
}

// The span from 0 to UINT64_MAX is the whole track and is written without arguments.
filter_config_t timespan(uint64_t begin, uint64_t end)
{
  return filter_config_t(timespan_filter_config_t{timespan_t{begin, end}});
}

// In the expected texts each of the three slashes becomes "~s".
url_t const kvx_logo("file:///kvx-logo");

// A configuration and the one text that stands for it, used in both directions. The label only
// names the case in a failure.
struct text_case_t
{
  char const* label;
  pipeline_config_t config;
  std::string text;
};

// The order matters at the end: refuses_every_cut_of_a_text takes the last case as its sample, so
// a new case belongs before it.
std::vector<text_case_t> text_cases()
{
  std::string const e = encoder_text;
  std::string const no_filters_begin = "pipeline_v1(streaming_decoder(),(),";
  // An optional field is dropped only when it and all the fields after it have their defaults. So
  // resize(640,360,0,0,100) keeps the zeros for x and y because 100 follows them, and drops the
  // last zero. In the same way a quality of 75 forces the index 1 to be written, and a decoder
  // span forces track 1. The third element of tile is not optional and is written even as 0.
  return {
    // Decoder forms.
    {"decoder track 1, whole", make_pipeline_config(whole_track(), {}, encoder()),
     no_filters_begin + "encoder((" + e + ")))"},
    {"decoder track 2, whole", make_pipeline_config(whole_track(2), {}, encoder()),
     "pipeline_v1(streaming_decoder(2),(),encoder((" + e + ")))"},
    {"decoder 0 to 90000",
     make_pipeline_config(decoder_config_t(1, timespan_t{0, 90000}), {}, encoder()),
     "pipeline_v1(streaming_decoder(1,(0,90000)),(),encoder((" + e + ")))"},
    {"decoder 10 to the end",
     make_pipeline_config(decoder_config_t(1, timespan_t{10, UINT64_MAX}), {}, encoder()),
     "pipeline_v1(streaming_decoder(1,(10,18446744073709551615)),(),encoder((" + e + ")))"},
    // Every filter.
    {"pts", with_filter(filter_config_t(pts_filter_config_t{{0, 90000, 18446744073709551615u}})),
     text_with_filter("pts((0,90000,18446744073709551615))")},
    {"pts empty", with_filter(filter_config_t(pts_filter_config_t{})),
     text_with_filter("pts(())")},
    {"tile", with_filter(filter_config_t(tile_filter_config_t{4, 3})),
     text_with_filter("tile(4,3,0)")},
    {"resize whole output", with_filter(resize(640, 360, 0, 0, 0, 0)),
     text_with_filter("resize(640,360)")},
    {"resize zero before a set field", with_filter(resize(640, 360, 0, 0, 100, 0)),
     text_with_filter("resize(640,360,0,0,100)")},
    {"resize x only", with_filter(resize(640, 360, 2, 0, 0, 0)),
     text_with_filter("resize(640,360,2)")},
    {"resize every field", with_filter(resize(640, 360, 1, 2, 3, 4294967295u)),
     text_with_filter("resize(640,360,1,2,3,4294967295)")},
    {"grayscale logo keys 0 and 16",
     with_filter(logo<grayscale_logo_filter_config_t>(kvx_logo, 26, 26, 0, 16)),
     text_with_filter("grayscale_logo(file:~s~s~skvx-logo,26,26,0,16)")},
    {"grayscale logo key minimum only",
     with_filter(logo<grayscale_logo_filter_config_t>(kvx_logo, 1, 2, 0, 256)),
     text_with_filter("grayscale_logo(file:~s~s~skvx-logo,1,2,0)")},
    {"grayscale logo keys off",
     with_filter(logo<grayscale_logo_filter_config_t>(kvx_logo, 1, 2, 256, 256)),
     text_with_filter("grayscale_logo(file:~s~s~skvx-logo,1,2)")},
    {"color logo", with_filter(logo<color_logo_filter_config_t>(kvx_logo, 0, 4294967295u, 16, 65535)),
     text_with_filter("color_logo(file:~s~s~skvx-logo,0,4294967295,16,65535)")},
    {"keyframe", with_filter(filter_config_t(keyframe_filter_config_t{{0, 180000}})),
     text_with_filter("keyframe((0,180000))")},
    {"keyframe empty", with_filter(filter_config_t(keyframe_filter_config_t{})),
     text_with_filter("keyframe(())")},
    {"samplerate", with_filter(filter_config_t(samplerate_filter_config_t{48000, 44100})),
     text_with_filter("samplerate((48000,44100))")},
    {"interval", with_filter(interval(1, 1)), text_with_filter("interval((1,1))")},
    // The terms travel as given, unreduced.
    {"interval unreduced", with_filter(interval(18446744073709551615u, 4294967294u)),
     text_with_filter("interval((18446744073709551615,4294967294))")},
    {"timespan whole", with_filter(timespan(0, UINT64_MAX)), text_with_filter("timespan()")},
    {"timespan 5 to 7", with_filter(timespan(5, 7)), text_with_filter("timespan((5,7))")},
    // Encoder forms.
    {"encoder defaults", make_pipeline_config(whole_track(), {}, encoder(1, 1, 100)),
     no_filters_begin + "encoder((" + e + ")))"},
    {"encoder quality 75", make_pipeline_config(whole_track(), {}, encoder(1, 1, 75)),
     no_filters_begin + "encoder((" + e + "),1,75))"},
    {"encoder index 2", make_pipeline_config(whole_track(), {}, encoder(1, 2, 100)),
     no_filters_begin + "encoder((" + e + "),2))"},
    {"encoder index 2 quality 1", make_pipeline_config(whole_track(), {}, encoder(1, 2, 1)),
     no_filters_begin + "encoder((" + e + "),2,1))"},
    {"encoder track 3", make_pipeline_config(whole_track(), {}, encoder(3, 1, 100)),
     no_filters_begin + "encoder((" + e + ",3)))"},
    // Escaping.
    {"logo URL with the escaped bytes",
     with_filter(logo<grayscale_logo_filter_config_t>(url_t("http://h/a(b),c~d"), 0, 0, 256, 256)),
     text_with_filter("grayscale_logo(http:~s~sh~sa~(b~)~,c~~d,0,0)")},
    {"empty logo URL", with_filter(logo<grayscale_logo_filter_config_t>(url_t(), 0, 0, 256, 256)),
     text_with_filter("grayscale_logo(~e,0,0)")},
    // A whole chain, in order.
    {"resize then logo",
     make_pipeline_config(whole_track(),
                          {resize(320, 180, 0, 0, 0, 0),
                           logo<grayscale_logo_filter_config_t>(kvx_logo, 26, 26, 0, 16)},
                          encoder()),
     "pipeline_v1(streaming_decoder(),(resize(320,180),grayscale_logo(file:~s~s~skvx-logo,26,26,0,16)),encoder((" +
       e + ")))"},
    {"every kind in one list",
     make_pipeline_config(decoder_config_t(7, timespan_t{1, 2}),
                          {timespan(5, 7), interval(1, 2), filter_config_t(tile_filter_config_t{2, 2}),
                           filter_config_t(keyframe_filter_config_t{{3}}),
                           filter_config_t(samplerate_filter_config_t{1, 2})},
                          encoder(4, 5, 6)),
     "pipeline_v1(streaming_decoder(7,(1,2)),(timespan((5,7)),interval((1,2)),tile(2,2,0),"
     "keyframe((3)),samplerate((1,2))),encoder((" + e + ",4),5,6))"},
  };
}

// Writing, reading and writing again: the first check fixes the text, the second shows that no
// field was lost or changed on the way, and the third that a text in its short form comes back
// unchanged.
TEST(pipeline_text, writes_and_reads_every_form)
{
  for(text_case_t const& c : text_cases())
  {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(pipeline_text(c.config), c.text);
    pipeline_config_t const read = parse_pipeline_text(c.text);
    EXPECT_TRUE(read == c.config);
    EXPECT_EQ(pipeline_text(read), c.text);
  }
}

// The writer must add to the buffer without clearing it, so that a caller can put the start of a
// URL path there first.
TEST(pipeline_text, appends_to_what_the_buffer_holds)
{
  corebuf out;
  out.sputn("/tc/", 4);
  write_pipeline_text(out, make_pipeline_config(whole_track(), {}, encoder()));
  // The string is built from pointer and size, so the comparison does not rely on a terminator in
  // the buffer.
  EXPECT_EQ(std::string(out.data(), out.size()),
            "/tc/pipeline_v1(streaming_decoder(),(),encoder((" + encoder_text + ")))");
}

// Each pair differs in one respect only. The pts and keyframe filters hold the same time, so the
// type alone tells them apart; two and swapped hold the same filters in another order.
TEST(pipeline_text, configurations_differ_by_type_order_and_field)
{
  pipeline_config_t const base = with_filter(filter_config_t(pts_filter_config_t{{1}}));
  pipeline_config_t const other_type = with_filter(filter_config_t(keyframe_filter_config_t{{1}}));
  pipeline_config_t const other_time = with_filter(filter_config_t(pts_filter_config_t{{2}}));
  pipeline_config_t const two = make_pipeline_config(
    whole_track(), {filter_config_t(pts_filter_config_t{{1}}), timespan(1, 2)}, encoder());
  pipeline_config_t const swapped = make_pipeline_config(
    whole_track(), {timespan(1, 2), filter_config_t(pts_filter_config_t{{1}})}, encoder());
  // Both sides are built separately, so this holds only if filters are compared by value and not
  // by identity.
  EXPECT_TRUE(base == with_filter(filter_config_t(pts_filter_config_t{{1}})));
  EXPECT_FALSE(base == other_type);
  EXPECT_FALSE(base == other_time);
  EXPECT_FALSE(two == swapped);
  // All the fields are equal here, so only the filter's type can make the difference.
  EXPECT_FALSE(with_filter(logo<grayscale_logo_filter_config_t>(kvx_logo, 0, 0, 1, 2)) ==
               with_filter(logo<color_logo_filter_config_t>(kvx_logo, 0, 0, 1, 2)));
  // The same value in other terms is another text.
  EXPECT_FALSE(with_filter(interval(1, 2)) == with_filter(interval(2, 4)));
}

// Written defaults are read, and written back in the short form.
TEST(pipeline_text, reads_defaults_written_out)
{
  struct case_t
  {
    std::string written;
    std::string canonical;
  };
  std::string const e = encoder_text;
  // Reading is more lenient than writing: leading zeros, defaults written in full and an
  // upper-case scheme are accepted, then normalised. In resize(640,360,0,7,0) only the last zero
  // goes, since the first one holds the place before 7. In the last case %41 is an escape the URL
  // does not need, so it comes back as the letter A.
  case_t const cases[] = {
    {"pipeline_v1(streaming_decoder(1),(),encoder((" + e + ",1),1,100))",
     "pipeline_v1(streaming_decoder(),(),encoder((" + e + ")))"},
    {"pipeline_v1(streaming_decoder(1,(0,18446744073709551615)),(),encoder((" + e + ")))",
     "pipeline_v1(streaming_decoder(),(),encoder((" + e + ")))"},
    {"pipeline_v1(streaming_decoder(2,(0,18446744073709551615)),(),encoder((" + e + "),1))",
     "pipeline_v1(streaming_decoder(2),(),encoder((" + e + ")))"},
    {text_with_filter("resize(640,360,0,0,0,0)"), text_with_filter("resize(640,360)")},
    {text_with_filter("resize(640,360,0,7,0)"), text_with_filter("resize(640,360,0,7)")},
    {text_with_filter("grayscale_logo(~e,1,2,256,256)"), text_with_filter("grayscale_logo(~e,1,2)")},
    {text_with_filter("grayscale_logo(~e,1,2,256)"), text_with_filter("grayscale_logo(~e,1,2)")},
    {text_with_filter("timespan((0,18446744073709551615))"), text_with_filter("timespan()")},
    {text_with_filter("tile(0004,3,00)"), text_with_filter("tile(4,3,0)")},
    // A URL is read by the URL parser and written in its printed form.
    {text_with_filter("grayscale_logo(HTTP:~s~sh~sa%41,0,0)"),
     text_with_filter("grayscale_logo(http:~s~sh~saA,0,0)")},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(pipeline_text(parse_pipeline_text(c.written)), c.canonical);
  }
}

// What the writer may write but no logo filter can run: the reader refuses
// the key range whose minimum lies above its maximum.
TEST(pipeline_text, inverted_luma_key_is_written_but_refused)
{
  // The maximum of 16 is not a default, so the minimum of 256 before it has to be written too,
  // although 256 alone would be left out.
  pipeline_config_t const config =
    with_filter(logo<grayscale_logo_filter_config_t>(kvx_logo, 26, 26, 256, 16));
  std::string const text = pipeline_text(config);
  EXPECT_EQ(text, text_with_filter("grayscale_logo(file:~s~s~skvx-logo,26,26,256,16)"));
  // The error is reported where the keys begin, at the comma before the minimum, because the two
  // can be compared only after both are read.
  std::size_t const at = text.find(",256,16");
  expect_failure([&] { parse_pipeline_text(text); }, TROV_400,
                 "Invalid pipeline text: luma key minimum above maximum at offset " +
                   std::to_string(at));
}

// Each text marks with '^' where the fault lies; the message names that
// offset.
TEST(pipeline_text, refuses_malformed_texts)
{
  // One bad text with its mark, and the middle part of the message; the prefix and the offset are
  // added in the loop.
  struct case_t
  {
    std::string text;
    char const* what;
  };
  std::string const e = encoder_text;
  // Starts with an empty filter list. Cases with a list of their own cut that off: substr(3) drops
  // ",()" and goes on at ",encoder", while substr(2) keeps the closing parenthesis, which then
  // stands where a filter name is due.
  std::string const tail = ",(),encoder((" + e + ")))";
  // A complete, valid text, so what follows it in a case is the only fault.
  std::string const ok = "pipeline_v1(streaming_decoder()" + tail;
  // A parser that recursed on each parenthesis could exhaust the stack on this. It has to stop at
  // the first one, where a name is expected.
  std::string const deep(100000, '(');
  // The mark shows the convention for offsets. A number that is malformed or out of range is
  // reported at its first character, and a missing delimiter where it should have stood. Zero in a
  // sample rate or interval pair is reported at the opening parenthesis of the pair, but a
  // denominator too large for 32 bits at the number itself. The range cases use the first value
  // that no longer fits: 4294967296 for 32 bits, 18446744073709551616 for 64 and 65536 for 16.
  // "~e" stands for a whole empty text, so it is refused beside other characters.
  case_t const cases[] = {
    {"^", "'pipeline_v1' expected"},
    {"^pipeline_v2(streaming_decoder()" + tail, "'pipeline_v1' expected"},
    {"pipeline^~_v1(streaming_decoder()" + tail, "invalid escape"},
    {"pipeline_v1^", "'(' expected"},
    {"pipeline_v1(streaming_decoder(),(),encoder((" + e + "))^", "')' expected"},
    {ok + "^x", "end of text expected"},
    {ok + "^)", "end of text expected"},
    {"pipeline_v1(^" + deep, "'streaming_decoder' expected"},
    {"pipeline_v1(streaming_decoder(),(^" + deep.substr(0, 10), "filter name expected"},
    // Escapes.
    {"pipeline_v1(streaming_decoder(),(grayscale_logo(a^~", "escape cut short"},
    {"pipeline_v1(streaming_decoder(),(grayscale_logo(a^~x,0,0))" + tail.substr(3), "invalid escape"},
    {"pipeline_v1(streaming_decoder(),(grayscale_logo(a^~e,0,0))" + tail.substr(3), "'~e' inside a text"},
    {"pipeline_v1(streaming_decoder(),(grayscale_logo(^~ea,0,0))" + tail.substr(3), "'~e' inside a text"},
    // Numbers.
    {"pipeline_v1(streaming_decoder(^4294967296)" + tail, "track ID out of range"},
    {"pipeline_v1(streaming_decoder(^0)" + tail, "track ID is 0"},
    {"pipeline_v1(streaming_decoder(^-1)" + tail, "track ID: number expected"},
    {"pipeline_v1(streaming_decoder(^+1)" + tail, "track ID: number expected"},
    {"pipeline_v1(streaming_decoder(^ 1)" + tail, "track ID: number expected"},
    {"pipeline_v1(streaming_decoder(^1a)" + tail, "track ID: number expected"},
    {"pipeline_v1(streaming_decoder(^~e)" + tail, "track ID: number expected"},
    {"pipeline_v1(streaming_decoder(1,(0,^18446744073709551616))" + tail, "end out of range"},
    {"pipeline_v1(streaming_decoder(1,(0,1^,2))" + tail, "')' expected"},
    {"pipeline_v1(streaming_decoder(1,^0)" + tail, "'(' expected"},
    // Filters.
    {"pipeline_v1(streaming_decoder(),^pts(())" + tail.substr(3), "'(' expected"},
    {"pipeline_v1(streaming_decoder(),(^blur(1))" + tail.substr(3), "unknown filter"},
    {"pipeline_v1(streaming_decoder(),(pts(()),^" + tail.substr(2), "filter name expected"},
    {"pipeline_v1(streaming_decoder(),(pts(^1))" + tail.substr(3), "'(' expected"},
    {"pipeline_v1(streaming_decoder(),(pts((1,^)))" + tail.substr(3), "time: number expected"},
    {"pipeline_v1(streaming_decoder(),(tile(^0,3,0))" + tail.substr(3), "tile width is 0"},
    {"pipeline_v1(streaming_decoder(),(tile(4,^0,0))" + tail.substr(3), "tile height is 0"},
    {"pipeline_v1(streaming_decoder(),(tile(4,3,^1))" + tail.substr(3), "tile third element is not 0"},
    {"pipeline_v1(streaming_decoder(),(tile(4,3^))" + tail.substr(3), "',' expected"},
    {"pipeline_v1(streaming_decoder(),(resize(^0,360))" + tail.substr(3), "resize width is 0"},
    {"pipeline_v1(streaming_decoder(),(resize(640,360,1,2,3,4^,5))" + tail.substr(3), "')' expected"},
    {"pipeline_v1(streaming_decoder(),(grayscale_logo(^,0,0))" + tail.substr(3), "logo URL expected"},
    {"pipeline_v1(streaming_decoder(),(grayscale_logo(^a%zz,0,0))" + tail.substr(3),
     "logo URL: Invalid escape sequence"},
    {"pipeline_v1(streaming_decoder(),(grayscale_logo(^x%3Ay,0,0))" + tail.substr(3),
     "logo URL does not read back as itself"},
    {"pipeline_v1(streaming_decoder(),(grayscale_logo(~e,0,0,^65536))" + tail.substr(3), "luma key out of range"},
    {"pipeline_v1(streaming_decoder(),(color_logo(~e,0,0^,17,16))" + tail.substr(3),
     "luma key minimum above maximum"},
    {"pipeline_v1(streaming_decoder(),(samplerate(^(0,44100)))" + tail.substr(3), "sample rate is 0"},
    {"pipeline_v1(streaming_decoder(),(samplerate(^(48000,0)))" + tail.substr(3), "sample rate is 0"},
    {"pipeline_v1(streaming_decoder(),(interval(^(1,0)))" + tail.substr(3), "interval denominator is 0"},
    {"pipeline_v1(streaming_decoder(),(interval((1,^4294967296)))" + tail.substr(3),
     "interval denominator out of range"},
    {"pipeline_v1(streaming_decoder(),(timespan(^5,7))" + tail.substr(3), "')' expected"},
    // Encoder.
    {"pipeline_v1(streaming_decoder(),(),encoder((^)))", "encoder URL expected"},
    {"pipeline_v1(streaming_decoder(),(),encoder((^~e)))", "encoder URL is not a data: URL"},
    {"pipeline_v1(streaming_decoder(),(),encoder((^file:~s~s~setc~spasswd)))",
     "encoder URL is not a data: URL"},
    {"pipeline_v1(streaming_decoder(),(),encoder((^http:~s~shost~sx.mp4)))",
     "encoder URL is not a data: URL"},
    {"pipeline_v1(streaming_decoder(),(),encoder((" + e + ",^0)))", "encoder track ID is 0"},
    {"pipeline_v1(streaming_decoder(),(),encoder((" + e + "),^0))", "sample description index is 0"},
    {"pipeline_v1(streaming_decoder(),(),encoder((" + e + "),1,^0))", "quality outside 1-100"},
    {"pipeline_v1(streaming_decoder(),(),encoder((" + e + "),1,^101))", "quality outside 1-100"},
    {"pipeline_v1(streaming_decoder(),(),encoder((" + e + "),1,100^,1))", "')' expected"},
  };
  for(case_t const& c : cases)
  {
    // The mark stands before the fault, so its own position is the fault's offset once it is
    // removed: "pipeline_v1^" gives 11, the end of the text.
    std::size_t const at = c.text.find('^');
    // A case without a mark stops the test here; otherwise the erase below would throw
    // out_of_range and hide which case was wrong.
    ASSERT_NE(at, std::string::npos) << c.text;
    std::string text = c.text;
    text.erase(at, 1);
    // The text of 100000 parentheses would flood the failure message, so the trace shows at most
    // 200 characters.
    SCOPED_TRACE(text.size() > 200 ? text.substr(0, 200) + "..." : text);
    // The whole message is compared, so rewording an error or moving its offset by one breaks the
    // case.
    expect_failure([&] { parse_pipeline_text(text); }, TROV_400,
                   std::string("Invalid pipeline text: ") + c.what + " at offset " +
                     std::to_string(at));
  }
}

// Every cut of a valid text is refused as a bad request, never read as
// another configuration.
TEST(pipeline_text, refuses_every_cut_of_a_text)
{
  // The last case has a decoder span, five filters and an encoder with every optional field, so
  // the cuts fall inside many kinds of element.
  std::string const text = text_cases().back().text;
  // Starts with the empty text and stops one short of the full length, since the full text is
  // valid. A cut inside a number leaves a shorter number that is still valid by itself, so it is
  // the missing parentheses that must be noticed.
  for(std::size_t size = 0; size != text.size(); ++size)
  {
    SCOPED_TRACE(size);
    EXPECT_EQ(trov_test::thrown_by([&] { parse_pipeline_text(text.substr(0, size)); })
                .get_result(),
              TROV_400);
  }
}

// ---------------------------------------------------------------------------
// The output description, against ffprobe

using boost::property_tree::ptree;

// The class passes itself to its base as a template argument, so the base can reach the static
// add_files without a virtual call. The URL segment test uses this fixture too, for its real
// description.
class encoder_description : public trov_test::ffmpeg_suite_t<encoder_description>
{
public:
  // The names are the keys that track_of looks up. The width of 64 and the rate of 48000 are
  // expected again in the ffprobe test, so they have to change together.
  static void add_files(trov_test::ffmpeg_files_t& files)
  {
    files.add("avc", "-f lavfi -i testsrc=size=64x48:rate=10 -t 0.5 -c:v libx264");
    files.add("aac", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.5 -ac 2 -c:a aac");
  }

protected:
  // The first sample entry of the only track of a made file.
  static trov::trak_t track_of(std::string const& name)
  {
    // The track is returned by value and outlives the list it was read into; callers take sample
    // entry 1 from it. With at(), a file without tracks throws instead of reading past the end.
    return trov_test::read_traks(trov_test::read_bytes(files_->path(name))).at(0);
  }

  // The payload of a data: URL.
  static std::vector<uint8_t> payload_of(url_t const& url)
  {
    // The payload is binary, so it is copied by pointer and size; a zero byte does not end it.
    corebuf payload;
    data_url_extract(url, &payload);
    return std::vector<uint8_t>(payload.data(), payload.data() + payload.size());
  }

  // ffprobe's first stream of a file.
  static ptree probe(std::string const& path)
  {
    // The path goes to the shell in single quotes, so it must not contain one itself.
    ptree const tree = trov_test::parse_json(trov_test::run_command(
      "ffprobe -v error -show_streams -of json '" + path + "'"));
    // The elements of a JSON array have no names in a ptree, so the first is taken by position.
    // The file must have at least one stream. The result is a copy, as the tree ends with this
    // function.
    return tree.get_child("streams").begin()->second;
  }

  // googletest makes a new fixture object for each test, so each test has a directory of its own.
  trov_test::temp_dir_t dir_;
};

// The description is checked twice: by ffprobe, as an outside reader that must recognise the
// codec, and by our own parser, which compares the sample entry itself.
TEST_F(encoder_description, describes_the_output_entry_to_ffprobe)
{
  struct case_t
  {
    char const* file;
    uint32_t handler;
    char const* codec;
    char const* field;
    char const* value;
  };
  // The expected values are strings because a ptree keeps JSON numbers as text. Each codec is
  // checked by a field that its kind of stream has: width for video, sample rate for audio.
  case_t const cases[] = {
    {"avc", make_fourcc("vide"), "h264", "width", "64"},
    {"aac", make_fourcc("soun"), "aac", "sample_rate", "48000"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.file);
    // Kept in a variable, since entry below is a reference that is used until the end of the loop
    // body.
    trov::trak_t const source = track_of(c.file);
    sample_entry_t const& entry = source.get_sample_entry(1);
    // 75 differs from the default quality of 100, so a quality that was not passed on would show.
    encoder_config_t const config = make_encoder_config(entry, 75);
    EXPECT_TRUE(config.url_.is_data());
    // The track ID and the index point into the description, which is a file with one track and
    // one entry, and not into the source.
    EXPECT_EQ(config.track_id_, 1u);
    EXPECT_EQ(config.sample_description_index_, 1u);
    EXPECT_EQ(config.quality_, 75u);

    // The payload is a complete MP4 file, so it can be written to disk as it is and opened by
    // ffprobe.
    std::vector<uint8_t> const file = payload_of(config.url_);
    std::string const path = dir_.file(std::string(c.file) + "-description.mp4");
    trov_test::write_bytes(path, file);
    ptree const stream = probe(path);
    EXPECT_EQ(stream.get<std::string>("codec_name"), c.codec);
    EXPECT_EQ(stream.get<std::string>(c.field), c.value);

    std::vector<trov::trak_t> const traks = trov_test::read_traks(file);
    ASSERT_EQ(traks.size(), 1u);
    EXPECT_EQ(traks[0].tkhd_.track_id_, 1u);
    // With no creation time in it, the description does not depend on when it was made.
    EXPECT_EQ(traks[0].tkhd_.creation_time_, 0u);
    EXPECT_EQ(traks[0].mdia_.hdlr_.handler_type_, c.handler);
    ASSERT_EQ(traks[0].mdia_.minf_.stbl_.stsd_.sample_entries_.size(), 1u);
    // compare gives 0 for equal entries, so the entry has to survive the way into the URL and
    // back.
    EXPECT_EQ(traks[0].get_sample_entry(1).compare(entry), 0);
  }
}

// The entry is well formed but of a text type. The failure is a TROV_500, unlike the TROV_400 that
// the parser gives for a bad text.
TEST(encoder_description_refusal, refuses_an_entry_that_is_neither_video_nor_audio)
{
  plain_text_sample_entry_t const text(make_fourcc("tx3g"));
  expect_failure([&] { make_encoder_config(text, 100); }, TROV_500,
                 "Unsupported sample entry type");
}

// ---------------------------------------------------------------------------
// The text as one path segment of a transcoder URL

// Python's own URL quoting, as an outside reference for both directions.
std::string python_url(char const* function, std::string const& path, std::string const& text)
{
  // The text goes through a file, so none of its characters need quoting for the shell.
  trov_test::write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
  // Latin-1 maps each byte to one character, so Python quotes bytes and not decoded characters.
  // The first letter of the function tells quote from unquote: only quote takes a safe argument,
  // and the empty one makes it escape '/' as well, which it would otherwise leave alone.
  return trov_test::run_command(
    std::string("python3 -c 'import sys, urllib.parse; "
                "sys.stdout.write(urllib.parse.") +
    function + "(open(sys.argv[1], encoding=\"latin-1\").read(), "
               "encoding=\"latin-1\"" + (function[0] == 'q' ? ", safe=\"\"" : "") +
    "))' '" + path + "'");
}

// The text passes through two layers of escaping: the '~' escapes of the pipeline text, which
// remove the slashes, and the percent encoding of the URL around it. The test goes out and back
// through our own code, then checks the outer layer in each direction against Python.
TEST_F(encoder_description, text_travels_as_one_url_path_segment)
{
  if(!trov_test::have_program("python3"))
    QUILLON_SKIP_WITHOUT_PEER("no python3");
  // A real description (base64 with '/', '+' and '='), and a logo URL
  // whose printed form holds percent escapes of its own.
  url_t logo_url;
  // The fields are set directly, past the URL parser, so the path holds raw characters that
  // printing has to escape. The defined flags are set by hand for the same reason.
  logo_url.scheme_ = "http";
  logo_url.scheme_defined_ = true;
  logo_url.authority_ = "logos.example";
  logo_url.authority_defined_ = true;
  // '%', '?' and '#' are plain path characters here. The hex escape \xA9 takes in every hex digit
  // after it, so it matters that '(' follows.
  logo_url.path_ = "/a b/%?#\xC3\xA9(1),~x.png";
  // The temporary track from track_of lives until the end of this statement, so its sample entry
  // is still valid while the encoder configuration is made from it.
  pipeline_config_t const config = make_pipeline_config(
    decoder_config_t(2, timespan_t{0, 90000}),
    {resize(320, 180, 0, 0, 0, 0),
     logo<grayscale_logo_filter_config_t>(logo_url, 26, 26, 0, 16)},
    make_encoder_config(track_of("avc").get_sample_entry(1), 100));
  std::string const text = pipeline_text(config);
  // The slashes of the logo URL and of the base64 data must have become "~s"; a single one left
  // would split the text into two path segments.
  ASSERT_EQ(text.find('/'), std::string::npos);

  url_t transcoder("http://127.0.0.1:8080/tc/");
  // The text is added to the path without percent encoding; to_string applies that when the URL is
  // printed.
  transcoder.path_ += text + ".mp4";
  std::string const printed = transcoder.to_string();
  std::string const prefix = "http://127.0.0.1:8080/tc/";
  // Fatal, because the segment below is cut off by the length of this prefix.
  ASSERT_EQ(printed.compare(0, prefix.size(), prefix), 0);
  std::string const segment = printed.substr(prefix.size());
  // A '?' or '#' left bare would end the path, and a reader would lose the rest of the text.
  EXPECT_EQ(segment.find_first_of("/?#"), std::string::npos);

  // Back through our URL parser.
  url_t const received(printed);
  // The parser has already undone the percent encoding, so the path compares with the plain text.
  ASSERT_EQ(received.path_, "/tc/" + text + ".mp4");
  // Drops the 4 characters of "/tc/" in front and the 4 of ".mp4" behind, which makes the 8 taken
  // off the length.
  std::string const last = received.path_.substr(4, received.path_.size() - 8);
  EXPECT_TRUE(parse_pipeline_text(last) == config);

  // The core's segment encoding and decoding agree with Python's.
  std::string const encoded =
    percent_encode(text.data(), text.data() + text.size(), url_path_reserved);
  // The suffix needs no escaping, so it can be added after encoding and must match the printed URL
  // exactly.
  EXPECT_EQ(encoded + ".mp4", segment);
  EXPECT_EQ(python_url("unquote", dir_.file("encoded"), encoded), text);
  std::string quoted = python_url("quote", dir_.file("text"), text);
  EXPECT_NE(quoted, encoded); // Python quotes more: '(', ')', ',', '~'...
  // Decodes in place: from here on quoted holds the plain text. Python's heavier escaping must
  // decode to the same text, so a client may escape more than we do.
  percent_decode(quoted, false);
  EXPECT_EQ(quoted, text);
  EXPECT_TRUE(parse_pipeline_text(quoted) == config);
}

} // namespace
