// Writing WebVTT documents: the times, the X-TIMESTAMP-MAP of segments late
// in the timeline, the cue blocks with their optional parts, and the
// escaping of what would be taken for markup.

#include "timed_text/webvtt_writer.h"

#include "timed_text/cc608_test_util.h"
#include "timed_text/webvtt_test_util.h"

#include "xml/mp4_xml_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the muxer-side writer into a fresh bucket chain and returns its bytes as one string, so the
// tests below can compare whole documents including blank lines.
std::string write_document(trov::webvtt_t const& webvtt, uint64_t base)
{
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  {
    // The inner block destroys the writer before the chain is flattened, so whatever its
    // destructor still does to the chain is done by then.
    trov::bucket_writer writer(buckets.get(), 0);
    trov::write_webvtt(writer, webvtt, base);
  }
  std::vector<uint8_t> const bytes = trov::buckets_flatten_to_vector(buckets.get());
  return std::string(bytes.begin(), bytes.end());
}

// Times are in microseconds: 500000 comes out as 00:00:00.500. The identifier, settings and
// comments are left for the caller to fill in.
trov::webvtt_cue_t make_cue(uint64_t begin, uint64_t end, std::string payload)
{
  trov::webvtt_cue_t cue(begin, end);
  cue.vttc_.payload_ = std::move(payload);
  return cue;
}

TEST(format_webvtt_time, milliseconds_rounded_down)
{
  struct row_t
  {
    uint64_t us;
    char const* text;
  };
  // 3723004999 us is 1 h 2 min 3 s and 4.999 ms, which must print as .004, not .005. The last two
  // rows lie one microsecond apart and show the hours growing from two digits to three instead of
  // wrapping.
  row_t const rows[] = {
    {0, "00:00:00.000"},
    {999, "00:00:00.000"},
    {1000, "00:00:00.001"},
    {3723004999ull, "01:02:03.004"},
    {359999999999ull, "99:59:59.999"},
    {360000000000ull, "100:00:00.000"},
  };
  for(row_t const& row : rows)
    EXPECT_EQ(trov::format_webvtt_time(row.us), row.text) << row.us;
}

TEST(get_webvtt_timing, segments_from_24_hours_on_are_shifted_to_zero)
{
  constexpr uint64_t hour_90k = 3600ull * 90000;
  struct row_t
  {
    // Segment start in units of `timescale`.
    uint64_t t0;
    uint32_t timescale;
    uint64_t base;
    // Microseconds, whatever the timescale.
    uint64_t shift;
    // Ticks of the 90 kHz clock: the old base plus the shift converted to that clock.
    uint64_t new_base;
  };
  // One tick below 24 hours leaves the base alone; at exactly 24 hours the whole start time moves
  // into it. For 25 hours that is 25 * 324000000 = 8100000000, plus 900000. A base of 0 is shifted
  // too. In the last row 90000000001 us gives 8100000000.09 ticks, cut to 8100000000.
  row_t const rows[] = {
    {0, 90000, 900000, 0, 900000},
    {23 * hour_90k, 90000, 900000, 0, 900000},
    {24 * hour_90k - 1, 90000, 900000, 0, 900000},
    {24 * hour_90k, 90000, 900000, 86400000000ull, 900000 + 24 * hour_90k},
    {25 * hour_90k, 90000, 900000, 90000000000ull, 8100900000ull},
    {25 * hour_90k, 90000, 0, 90000000000ull, 8100000000ull},
    // 25 hours of milliseconds; 90 kHz ticks of 1/3 of a tick round down.
    {90000000ull, 1000, 900000, 90000000000ull, 8100900000ull},
    {90000000001ull, 1000000, 0, 90000000001ull, 8100000000ull},
  };
  for(row_t const& row : rows)
  {
    trov::webvtt_timing_t const timing = trov::get_webvtt_timing(row.t0, row.timescale, row.base);
    EXPECT_EQ(timing.shift_, row.shift) << row.t0 << "/" << row.timescale;
    EXPECT_EQ(timing.base_, row.new_base) << row.t0 << "/" << row.timescale;
  }
}

TEST(write_webvtt, header_and_timestamp_map)
{
  struct row_t
  {
    std::string header;
    uint64_t base;
    // The complete output, since these documents have no cues.
    std::string head;
  };
  // A base of 0 leaves the map line out, and a header of its own takes the place of the plain
  // WEBVTT line. 8100900000 is still below 2^33 = 8589934592, so it is printed unreduced.
  std::vector<row_t> const rows = {
    {"", 900000, "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000\n\n"},
    {"", 0, "WEBVTT\n\n"},
    {"WEBVTT - kept\nRegion: id=r1", 0, "WEBVTT - kept\nRegion: id=r1\n\n"},
    {"", 8100900000ull, "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:8100900000,LOCAL:00:00:00.000\n\n"},
    // The 33-bit MPEG-2 clock wraps.
    {"", (1ull << 33) + 5, "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:5,LOCAL:00:00:00.000\n\n"},
  };
  for(row_t const& row : rows)
  {
    trov::webvtt_t webvtt;
    webvtt.header_ = row.header;
    EXPECT_EQ(write_document(webvtt, row.base), row.head) << row.base;
  }
}

TEST(write_webvtt, cue_blocks_with_their_optional_parts)
{
  trov::webvtt_t webvtt;
  webvtt.cues_.push_back(make_cue(500000, 2000000, "First\nsecond line"));
  trov::webvtt_cue_t full = make_cue(3600000000ull, 3601500000ull, "<i>Full</i>");
  full.vttc_.iden_ = "cue-2";
  full.vttc_.settings_ = "line:0 align:start";
  full.comments_ = "NOTE kept\nover two lines";
  webvtt.cues_.push_back(full);
  // A cue that began before its segment's start wrapped below zero.
  webvtt.cues_.push_back(make_cue(uint64_t(0) - 1500000, 1000000, "wrapped"));
  // Comments follow the cue they are stored with, while the identifier goes above the timing line
  // and the settings behind it. The wrapped begin is 2^64 - 1500000 us, or 5124095576 h 1 min
  // 48.051 s; the note shows those hours modulo 2^32, 829128280. That cue then starts at zero and
  // keeps its end.
  EXPECT_EQ(write_document(webvtt, 0),
            "WEBVTT\n\n"
            "00:00:00.500 --> 00:00:02.000\nFirst\nsecond line\n\n"
            "cue-2\n01:00:00.000 --> 01:00:01.500 line:0 align:start\n<i>Full</i>\n\n"
            "NOTE kept\nover two lines\n\n"
            "NOTE: patched invalid timestamp: 829128280:01:48.051!!!\n\n"
            "00:00:00.000 --> 00:00:01.000\nwrapped\n\n");
}

// Plain text goes in here, so even something shaped like a tag is escaped; quotes stay as they
// are.
TEST(webvtt_escape, characters_webvtt_reads_as_markup)
{
  std::string const text = "Fish & chips <five> \"x\"";
  EXPECT_EQ(trov::webvtt_escape(text.data(), text.data() + text.size()),
            "Fish &amp; chips &lt;five&gt; \"x\"");
}

TEST(webvtt_escape_stray, tags_and_references_stay_and_the_rest_is_escaped)
{
  struct row_t
  {
    char const* payload;
    char const* text;
  };
  // A `<` survives when it opens a tag that is closed by `>`; with a space behind it, or no `>` to
  // follow, it is escaped. In `<<i>` just the first one is stray. A reference needs a name or
  // digits and its semicolon, so `&#x;` and `&name` are escaped. Escaping the `>` of `-->` keeps
  // the timing arrow out of a payload.
  row_t const rows[] = {
    {"Fish & chips < five", "Fish &amp; chips &lt; five"},
    {"<i>it</i> <b>b</b> <c.red>c</c> <v Roger>v</v>", "<i>it</i> <b>b</b> <c.red>c</c> <v Roger>v</v>"},
    {"karaoke <00:00:01.000>next", "karaoke <00:00:01.000>next"},
    {"&amp; &lt; &gt; &nbsp; &#38; &#x26;", "&amp; &lt; &gt; &nbsp; &#38; &#x26;"},
    {"a & b &; &#; &#x; &name", "a &amp; b &amp;; &amp;#; &amp;#x; &amp;name"},
    {"1 < 2 > 0", "1 &lt; 2 &gt; 0"},
    {"-->", "--&gt;"},
    {"<i unclosed\nline", "&lt;i unclosed\nline"},
    {"<<i>x</i>", "&lt;<i>x</i>"},
    {"<", "&lt;"},
    {"&", "&amp;"},
  };
  for(row_t const& row : rows)
    EXPECT_EQ(trov::webvtt_escape_stray(row.payload), row.text) << row.payload;
}

// Caption pairs (as Scenarist files write them) through the WebVTT
// callbacks of the decoder: the payloads of the cues shown from 1 s to 2 s.
TEST(create_webvtt_cc608_reader, caption_styles_become_tags)
{
  using trov_test::cc608_text;
  std::string const clear = "9420 9420 94ae 94ae ";
  struct row_t
  {
    std::string pairs;
    char const* payload;
  };
  // The expected payloads also pin down spacing: 91ae between IT and X leaves a space, 97af
  // between A and B leaves none. When the style changes, the old tag closes first and the space
  // lands inside the new one, as in `<i>IT</i><u> U</u>`.
  std::vector<row_t> const rows = {
    {clear + "9140 9140" + cc608_text("Fish & chips <5>"), "Fish &amp; chips &lt;5&gt;"},
    {clear + "94ce 94ce" + cc608_text("IT") + "91ae 91ae" + cc608_text("X"), "<i>IT X</i>"},
    {clear + "9140 9140" + cc608_text("A") + "97af 97af" + cc608_text("B"), "A<u>B</u>"},
    // From italics to underline: the one closed, the other opened.
    {clear + "94ce 94ce" + cc608_text("IT") + "91a1 91a1" + cc608_text("U"),
     "<i>IT</i><u> U</u>"},
    {clear + "9140 9140" + cc608_text("A") + "912f 912f" + cc608_text("B"), "A<i><u> B</u></i>"},
    // A row break leaves the tags open.
    {clear + "91ce 91ce" + cc608_text("TOP") + "92ce 92ce" + cc608_text("LOW"),
     "<i>TOP\nLOW</i>"},
  };
  for(row_t const& row : rows)
  {
    // Declared before the reader that fills it, so it is destroyed after the reader.
    trov::webvtt_t webvtt;
    std::unique_ptr<trov::cc608_reader_t> reader = trov::create_webvtt_cc608_reader(webvtt, false);
    // Splits words of four hex digits into byte pairs, high byte first: 9420 becomes 0x94, 0x20.
    // Milliseconds are turned into the microseconds that the cue times below are checked in.
    auto feed = [&](uint64_t ms, std::string const& words) {
      std::istringstream is(words);
      std::string word;
      while(is >> word)
      {
        uint32_t const pair = static_cast<uint32_t>(std::stoul(word, nullptr, 16));
        reader->process_pair(ms * 1000, static_cast<uint8_t>(pair >> 8), static_cast<uint8_t>(pair));
      }
    };
    // The text is fed at 0 s, yet the cue has to begin at 1 s, with 942f, and end at 2 s, with
    // 942c. Both pairs are sent twice, as is usual for CEA-608 control codes, and must still yield
    // a single cue.
    feed(0, row.pairs);
    feed(1000, "942f 942f");
    feed(2000, "942c 942c");
    // Fatal on failure, because the lines below index the first cue. The reader is still alive
    // here, so the cue must have been stored by the last feed and not on destruction.
    ASSERT_EQ(webvtt.cues_.size(), 1u) << row.pairs;
    EXPECT_EQ(webvtt.cues_[0].begin_, 1000000u);
    EXPECT_EQ(webvtt.cues_[0].end_, 2000000u);
    EXPECT_EQ(webvtt.cues_[0].vttc_.payload_, row.payload) << row.pairs;
  }
}

} // namespace
