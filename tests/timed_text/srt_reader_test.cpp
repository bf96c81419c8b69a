// Reading SRT and WebVTT texts: headers, comment and style blocks,
// byte-order marks and encodings, timestamp maps and concatenated documents,
// line ends and trailing white space, the time forms of both formats, the
// diagnostics, the clean-up, damaged texts, and ffmpeg's WebVTT of an SRT.

#include "timed_text/srt_reader.h"

#include "core/mp4_exception.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "timed_text/webvtt_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using trov::webvtt_t;
using trov_test::read_webvtt;
using trov_test::webvtt_context_t;
using namespace std::string_literals;

// What a test expects of one cue. The tables below fill it by position, as in {1 * s, 2500000,
// "1", "", "Hello", ""}, and four of the six fields are strings, so reordering them would still
// compile but compare the wrong things.
struct cue_t
{
  // Both times are in microseconds: 00:00:02,500 is expected as 2500000.
  uint64_t begin;
  uint64_t end;
  std::string iden;
  std::string settings;
  std::string payload;
  // Text that follows the cue's payload, up to the next cue or the end. A note standing between
  // two cues is therefore expected on the earlier one, while text before the first cue is expected
  // in the header.
  std::string comments;
};

// Compares field by field rather than as a whole, so that a failure names the cue and the field
// that differ.
void expect_cues(webvtt_t const& webvtt, std::vector<cue_t> const& cues)
{
  // A fatal check, because the loop indexes both vectors by the expected size. It leaves only this
  // function; the calling test goes on with its next row.
  ASSERT_EQ(webvtt.cues_.size(), cues.size());
  for(std::size_t i = 0; i != cues.size(); ++i)
  {
    SCOPED_TRACE("cue " + std::to_string(i));
    trov::webvtt_cue_t const& cue = webvtt.cues_[i];
    EXPECT_EQ(cue.begin_, cues[i].begin);
    EXPECT_EQ(cue.end_, cues[i].end);
    EXPECT_EQ(cue.vttc_.iden_, cues[i].iden);
    EXPECT_EQ(cue.vttc_.settings_, cues[i].settings);
    EXPECT_EQ(cue.vttc_.payload_, cues[i].payload);
    EXPECT_EQ(cue.comments_, cues[i].comments);
    EXPECT_EQ(cue.vttc_.source_id_, 0u);
  }
}

// `text` with each character as one UTF-16 unit (the texts are Latin-1),
// after a byte-order mark.
std::string utf16(std::string const& text, bool big_endian)
{
  // The mark is the character U+FEFF in the chosen byte order, so it also tells a reader which
  // order the units after it have.
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for(char c : text)
  {
    // A Latin-1 character has the same number in Unicode, so the high byte is zero: 0xE9 becomes
    // 00 E9 in big-endian and E9 00 in little-endian. Text already in UTF-8 would come out wrong
    // here, each of its bytes turned into a character of its own.
    out += big_endian ? '\0' : c;
    out += big_endian ? c : '\0';
  }
  return out;
}

// One second in the unit of the cue times.
constexpr uint64_t s = 1000000;

TEST(srt_reader, texts_give_their_headers_and_cues)
{
  struct row_t
  {
    char const* what;
    std::string text;
    std::string header;
    std::vector<cue_t> cues;
  };
  std::string const srt = "1\n00:00:01,000 --> 00:00:02,500\nHello\n\n";
  // The maps move the second document by their MPEGTS difference, counted at 90 kHz: (1800000 -
  // 900000) / 90000 = 10 s. Its cue lies 1 s after LOCAL and so begins at 11 s, the first one at 1
  // s. The two maps name their parts in opposite order, and no blank line separates "first" from
  // the second WEBVTT line, which must still not become payload.
  std::string const concatenated =
    "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:01.000\n\n"
    "00:02.000 --> 00:03.000\nfirst\n"
    "WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:01.000,MPEGTS:1800000\n\n"
    "00:02.000 --> 00:03.000\nsecond\n";
  // Blank lines between blocks do not survive in the expected headers. In the row with spaces, the
  // blank-looking line ends the payload "A", so "B" becomes a comment of that cue. A timing line
  // without a line end makes no cue, and the "id" above it falls to the header. The NUL row needs
  // the s suffix, as a plain literal would be cut at its first NUL; U+FFFD is EF BF BD in UTF-8.
  row_t const rows[] = {
    {"srt", srt, "", {{1 * s, 2500000, "1", "", "Hello", ""}}},
    {"srt without final blank line", "1\n00:00:01,000 --> 00:00:02,500\nHello", "",
     {{1 * s, 2500000, "1", "", "Hello", ""}}},
    {"srt with CRLF and trailing white space",
     "1\r\n00:00:01,000 --> 00:00:02,500  \r\nHello \t\r\nWorld\f\r\n\r\n"
     "2\r\n00:00:03,000 --> 00:01:00,000\r\nBye\r\n",
     "",
     {{1 * s, 2500000, "1", "", "Hello\nWorld", ""}, {3 * s, 60 * s, "2", "", "Bye", ""}}},
    {"a payload line of spaces ends the payload",
     "1\n00:00:01,000 --> 00:00:02,000\nA\n   \nB\n", "",
     {{1 * s, 2 * s, "1", "", "A", "B"}}},
    {"webvtt header and settings",
     "WEBVTT - title\nKind: captions\nLanguage: en\n\n"
     "00:01.000 --> 00:02.000 align:start line:0  \nHi\n",
     "WEBVTT - title\nKind: captions\nLanguage: en",
     {{1 * s, 2 * s, "", "align:start line:0", "Hi", ""}}},
    {"hours optional, dot or comma, tabs, no spaces",
     "WEBVTT\n\n00:00.500 --> 01:02:03.004\nx\n\n"
     "00:01,5\t-->\t00:02.25\ny\n\n"
     "00:03.000-->00:04.000\nz\n",
     "WEBVTT",
     {{500000, 3723004000, "", "", "x", ""},
      {1500000, 2250000, "", "", "y", ""},
      {3 * s, 4 * s, "", "", "z", ""}}},
    {"style, region and note blocks",
     "WEBVTT\n\nSTYLE\n::cue { color: red }\n\nREGION\nid:r1 width:40%\n\n"
     "NOTE before\n\nid1\n00:00:01.000 --> 00:00:02.000\nA\n\n"
     "NOTE between\ntwo lines\n\n00:00:03.000 --> 00:00:04.000\nB\n\nNOTE tail\n",
     "WEBVTT\nSTYLE\n::cue { color: red }\nREGION\nid:r1 width:40%\nNOTE before",
     {{1 * s, 2 * s, "id1", "", "A", "NOTE between\ntwo lines"},
      {3 * s, 4 * s, "", "", "B", "NOTE tail"}}},
    {"utf-8 mark", "\xEF\xBB\xBFWEBVTT\n\n00:01.000 --> 00:02.000\n\xC3\xA7\xC3\xA9\n",
     "WEBVTT", {{1 * s, 2 * s, "", "", "\xC3\xA7\xC3\xA9", ""}}},
    {"utf-16 mark before WEBVTT in single bytes",
     "\xFF\xFEWEBVTT\n\n00:01.000 --> 00:02.000\n\xC3\xA9\n", "WEBVTT",
     {{1 * s, 2 * s, "", "", "\xC3\xA9", ""}}},
    {"utf-16le srt", utf16("1\r\n00:00:01,000 --> 00:00:02,000\r\n\xE9t\xE9\r\n", false),
     "", {{1 * s, 2 * s, "1", "", "\xC3\xA9t\xC3\xA9", ""}}},
    {"utf-16be srt", utf16("7\n00:00:01,000 --> 00:00:02,000\n\xE9\n", true), "",
     {{1 * s, 2 * s, "7", "", "\xC3\xA9", ""}}},
    {"latin-1 srt", "1\n00:00:01,000 --> 00:00:02,000\n\xE9t\xE9\n", "",
     {{1 * s, 2 * s, "1", "", "\xC3\xA9t\xC3\xA9", ""}}},
    {"a timing line as the last line makes no cue",
     "WEBVTT\n\nid\n00:01.000 --> 00:02.000", "WEBVTT\nid", {}},
    {"one timestamp map is header text",
     "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000\n\n"
     "00:01.000 --> 00:02.000\nx\n",
     "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000",
     {{1 * s, 2 * s, "", "", "x", ""}}},
    {"concatenated documents placed by their maps", concatenated, "WEBVTT",
     {{1 * s, 2 * s, "", "", "first", ""}, {11 * s, 12 * s, "", "", "second", ""}}},
    {"NUL characters are replaced",
     "WEBVTT\0\n\n1\0\n00:01.000 --> 00:02.000\na\0b\0\n\n\0\n"s,
     "WEBVTT\xEF\xBF\xBD",
     {{1 * s, 2 * s, "1\xEF\xBF\xBD", "", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD", "\xEF\xBF\xBD"}}},
    {"empty text", "", "", {}},
    {"only a mark", "\xEF\xBB\xBF", "", {}},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.what);
    // Header and cues must come out the same for both values of `piece`.
    for(std::size_t piece : {std::size_t{0}, std::size_t{3}})
    {
      webvtt_context_t holder;
      webvtt_t const webvtt = read_webvtt(holder, row.text, piece);
      EXPECT_EQ(webvtt.header_, row.header);
      expect_cues(webvtt, row.cues);
    }
  }
}

TEST(srt_reader, damaged_texts_are_refused_as_damaged_media)
{
  struct row_t
  {
    char const* what;
    std::string text;
    char const* contains;
  };
  std::string const vtt = "WEBVTT\n\n";
  // The second map has the same LOCAL but a lower MPEGTS, which would place the second document
  // before the first.
  std::string const maps_backwards =
    "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:1800000,LOCAL:0\n\n00:01.000 --> 00:02.000\na\n\n"
    "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:0\n\n00:01.000 --> 00:02.000\nb\n";
  row_t const rows[] = {
    {"no arrow after the start", vtt + "00:01.000 -> 00:02.000 -->\nx\n", "Expected '-->'"},
    {"arrow cut short", vtt + "00:01.000 --x-->\nx\n", "Expected '-->'"},
    {"start is not a time", vtt + "abc --> 00:02.000\nx\n", "Invalid cue time 'abc' (line 3)"},
    {"end is not a time", vtt + "00:01.000 --> x\ny\n", "Invalid cue time 'x'"},
    {"no start", vtt + " --> 00:02.000\nx\n", "missing time specifier"},
    {"no end", vtt + "00:01.000 -->\nx\n", "missing time specifier"},
    {"frames without a rate", vtt + "00:01:02:03 --> 00:02.000\nx\n", "Invalid cue time"},
    {"one minute digit", vtt + "00:1.000 --> 00:02.000\nx\n", "Expected exactly"},
    {"sixteen fraction digits", vtt + "00:01.0000000000000000 --> 00:02.000\nx\n",
     "digits < 16"},
    {"suffix after a clock time", vtt + "00:01.5s --> 00:02.000\nx\n", "Invalid cue time"},
    {"malformed utf-8", "\xEF\xBB\xBF" "1\n\xFF\xFE\n", "Invalid text in subtitle file (line 2)"},
    {"utf-16 cut in a unit", std::string("\xFF\xFE" "1\0\n\0A", 7),
     "Invalid text in subtitle file (line 2)"},
    {"utf-16 lone surrogate", std::string("\xFF\xFE\x00\xDC\n\x00", 6),
     "Invalid text in subtitle file (line 1)"},
    {"maps going back in time", maps_backwards, "MPEGTS below"},
    {"map with a bad MPEGTS",
     "X-TIMESTAMP-MAP=MPEGTS:9x,LOCAL:0\nX-TIMESTAMP-MAP=MPEGTS:1,LOCAL:0\n",
     "Invalid character conversion"},
    {"map with a bad LOCAL",
     "X-TIMESTAMP-MAP=MPEGTS:1,LOCAL:x\nX-TIMESTAMP-MAP=MPEGTS:1,LOCAL:0\n",
     "Invalid cue time 'x'"},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.what);
    webvtt_context_t holder;
    try
    {
      read_webvtt(holder, row.text);
      // Records the failure without throwing, so the handler below cannot swallow it.
      ADD_FAILURE() << "read without failure";
    }
    catch(trov::exception const& e)
    {
      EXPECT_EQ(e.get_result(), TROV_415);
      EXPECT_NE(std::string(e.what()).find(row.contains), std::string::npos) << e.what();
    }
  }
}

TEST(srt_reader, size_and_cue_count_are_bounded)
{
  webvtt_context_t holder;
  // One byte over the limit, and nothing but line ends, so no cue or time in it can be the cause
  // of the refusal.
  std::string too_large(trov::webvtt_max_document_size + 1, '\n');
  EXPECT_THROW(
    {
      try
      {
        read_webvtt(holder, too_large);
      }
      catch(trov::exception const& e)
      {
        EXPECT_EQ(e.get_result(), TROV_415);
        EXPECT_NE(std::string(e.what()).find("larger than"), std::string::npos);
        // Thrown again so that EXPECT_THROW sees it; the handler is there only to check the result
        // and the message first.
        throw;
      }
    },
    trov::exception);

  std::string many;
  // The <= writes one cue more than the limit. The message checked below spells the limit out as
  // 262144, so a change of the constant has to be made there too.
  for(uint64_t i = 0; i <= trov::webvtt_max_cues; ++i)
    many += "0 --> 1\nx\n\n";
  try
  {
    read_webvtt(holder, many);
    ADD_FAILURE() << "read without failure";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_415);
    EXPECT_NE(std::string(e.what()).find("more than 262144 cues"), std::string::npos);
  }
  // Drops exactly the last cue, which leaves the limit itself, and that must still be read.
  many.resize(many.size() - std::string("0 --> 1\nx\n\n").size());
  EXPECT_EQ(read_webvtt(holder, many).cues_.size(), trov::webvtt_max_cues);
}

TEST(srt_reader, questionable_cues_are_reported_and_kept)
{
  webvtt_context_t holder(trov::log_level_info);
  // Cue 1 ends before it begins, cue 2 has no payload, cue 3 has the times of cue 2, and cue 4
  // starts at 3.5 s, before cue 3 ends at 4 s. The closing note has no cue after it and so belongs
  // to cue 4.
  webvtt_t const webvtt = read_webvtt(holder,
                                      "WEBVTT\n\n"
                                      "00:02.000 --> 00:01.000\nbackwards\n\n"
                                      "00:03.000 --> 00:04.000\n\n"
                                      "00:03.000 --> 00:04.000\nsame\n\n"
                                      "00:03.500 --> 00:05.000\nlater\n\n"
                                      "NOTE X-TIMESTAMP-MAP=MPEGTS:1\n"
                                      "X-TIMESTAMP-MAP=MPEGTS:1\n");
  ASSERT_EQ(webvtt.cues_.size(), 4u);
  EXPECT_EQ(webvtt.cues_[1].vttc_.payload_, "");
  EXPECT_EQ(webvtt.cues_[3].comments_, "NOTE X-TIMESTAMP-MAP=MPEGTS:1\nX-TIMESTAMP-MAP=MPEGTS:1");
  EXPECT_EQ(holder.count(trov::log_level_error,
                         "invalid cue duration: 00:02.000 --> 00:01.000 (line 3)"),
            1);
  EXPECT_EQ(holder.count(trov::log_level_warning, "missing cue payload (line 7)"), 1);
  EXPECT_EQ(holder.count(trov::log_level_info, "simultaneous cues: "), 1);
  EXPECT_EQ(holder.count(trov::log_level_info,
                         "overlapping timeline: later starts before previous cue has ended"),
            1);
  EXPECT_EQ(holder.count(trov::log_level_warning,
                         "unexpected signaling: X-TIMESTAMP-MAP=MPEGTS:1 in webvtt comments "
                         "(line 15)"),
            1);

  // A holder of its own, so that the messages of the first text are not among those counted here.
  webvtt_context_t header_holder;
  read_webvtt(header_holder, "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000\n");
  EXPECT_EQ(header_holder.count(trov::log_level_warning,
                                "unexpected signaling: X-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:"
                                "00:00:00.000 in webvtt header (line 2)"),
            1);

  // Below their levels nothing is reported.
  webvtt_context_t quiet(trov::log_level_error - 1);
  // This text has a negative duration and a missing payload, reported above as an error and a
  // warning; a level just below error must silence both.
  read_webvtt(quiet, "WEBVTT\n\n00:02.000 --> 00:01.000\n\n");
  EXPECT_TRUE(quiet.lines.empty());
}

TEST(srt_reader, clean_trims_the_header_and_drops_cues_without_payload)
{
  struct row_t
  {
    std::string header;
    std::string cleaned;
    // This message and the next are null where clean() has nothing to report.
    char const* trailing;
    char const* duplicates;
  };
  // In the last row the CR LF pass removes one pair, the passes over single CR and LF then three
  // CRs and two LFs: six in all. Removing a CR there leaves two CR LF side by side at the front,
  // and they stay, because the CR LF pass is already over. In the second row the final CR LF
  // counts as two trailing characters.
  row_t const rows[] = {
    {"WEBVTT\n\n\nKind: captions  ", "WEBVTT\nKind: captions",
     "Removed 2 trailing spaces from WebVTT config",
     "Removed 2 duplicate terminators from WebVTT config"},
    {"WEBVTT\r\n\r\n\r\n\r\nKind\r\n", "WEBVTT\r\nKind",
     "Removed 2 trailing spaces from WebVTT config",
     "Removed 3 duplicate terminators from WebVTT config"},
    {"WEBVTT\r\rKind", "WEBVTT\rKind", nullptr,
     "Removed 1 duplicate terminators from WebVTT config"},
    {"WEBVTT", "WEBVTT", nullptr, nullptr},
    // Each terminator collapses in its own pass, CR LF first.
    {"\r\n\r\r\n\r\nA\r\r\r\n\n\nB", "\r\n\r\nA\r\nB", nullptr,
     "Removed 6 duplicate terminators from WebVTT config"},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.header);
    webvtt_context_t holder;
    webvtt_t webvtt;
    webvtt.header_ = row.header;
    webvtt.clean(holder.context);
    EXPECT_EQ(webvtt.header_, row.cleaned);
    // Counts all removal messages, so one that the row does not expect fails as well.
    EXPECT_EQ(holder.count(trov::log_level_debug, "Removed "),
              (row.trailing ? 1 : 0) + (row.duplicates ? 1 : 0));
    if(row.trailing)
    {
      EXPECT_EQ(holder.count(trov::log_level_debug, row.trailing), 1);
    }
    if(row.duplicates)
    {
      EXPECT_EQ(holder.count(trov::log_level_debug, row.duplicates), 1);
    }
  }

  // A configuration from stored media can be large: cleaning it is linear.
  {
    webvtt_context_t holder;
    webvtt_t webvtt;
    webvtt.header_ = "WEBVTT" + std::string(4 * 1024 * 1024, '\n') + "A";
    auto const start = std::chrono::steady_clock::now();
    webvtt.clean(holder.context);
    // A wide bound for slow machines that still catches quadratic work: erasing the 4 Mi line ends
    // one by one, moving the rest each time, would shift about 8.8e12 bytes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(webvtt.header_, "WEBVTT\nA");
  }

  webvtt_context_t holder;
  // Reading keeps cues 1 and 3 although a blank line follows their times; only clean() drops them.
  webvtt_t webvtt = read_webvtt(holder,
                                "1\n00:00:01,000 --> 00:00:02,000\n\n"
                                "2\n00:00:02,000 --> 00:00:03,000\nkept\n\n"
                                "3\n00:00:03,000 --> 00:00:04,000\n\n");
  webvtt.clean(holder.context);
  expect_cues(webvtt, {{2 * s, 3 * s, "2", "", "kept", ""}});
  EXPECT_EQ(holder.count(trov::log_level_info, "Removed 2 cues with empty payload"), 1);
}

// ffmpeg converts an SRT into WebVTT; both texts read to the same cues.
TEST(srt_reader, ffmpeg_webvtt_of_an_srt_reads_as_the_srt)
{
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg");
  std::string const srt_text =
    "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello\r\n\r\n"
    "2\r\n00:00:02,500 --> 00:00:04,040\r\nTwo lines,\r\nof text\r\n\r\n"
    "3\r\n00:01:00,001 --> 00:01:05,999\r\nA minute in\r\n\r\n"
    "4\r\n01:02:03,456 --> 01:02:04,000\r\nAn hour in\r\n\r\n";
  trov_test::temp_dir_t dir;
  std::string const srt_path = dir.write_file("in.srt", srt_text);
  std::string const vtt_path = dir.file("out.vtt");
  trov_test::run_command("ffmpeg -v error -nostdin -y -i " + srt_path + " " + vtt_path);
  std::string const vtt_text = trov_test::read_text_file(vtt_path);
  // Stops here if ffmpeg wrote nothing usable, and prints what it wrote. On a text shorter than
  // six characters compare() just reports a difference.
  ASSERT_EQ(vtt_text.compare(0, 6, "WEBVTT"), 0) << vtt_text;

  webvtt_context_t holder;
  webvtt_t srt = read_webvtt(holder, srt_text);
  webvtt_t vtt = read_webvtt(holder, vtt_text);
  srt.clean(holder.context);
  vtt.clean(holder.context);
  // Only the start is compared, so further header text from ffmpeg does no harm. The SRT has no
  // header at all, as its leading "1" is the first cue's identifier.
  EXPECT_EQ(vtt.header_.compare(0, 6, "WEBVTT"), 0);
  EXPECT_EQ(srt.header_, "");
  // Both counts are fatal checks, since the loop and the last two checks index the cues.
  ASSERT_EQ(vtt.cues_.size(), 4u) << vtt_text;
  ASSERT_EQ(srt.cues_.size(), 4u);
  for(std::size_t i = 0; i != srt.cues_.size(); ++i)
  {
    SCOPED_TRACE(i);
    EXPECT_EQ(vtt.cues_[i].begin_, srt.cues_[i].begin_);
    EXPECT_EQ(vtt.cues_[i].end_, srt.cues_[i].end_);
    EXPECT_EQ(vtt.cues_[i].vttc_.payload_, srt.cues_[i].vttc_.payload_);
  }
  // Fixed values, because two readings that are wrong in the same way would still agree:
  // 01:02:03,456 is 3723 s and 456 ms. The CR LF inside a payload is read as LF.
  EXPECT_EQ(srt.cues_[3].begin_, 3723456000u);
  EXPECT_EQ(srt.cues_[1].vttc_.payload_, "Two lines,\nof text");
}

} // namespace
