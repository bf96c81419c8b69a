// The CEA-608 decoder over byte-pair sequences: pop-on captions shown by
// End Of Caption and ended by Erase Displayed Memory, a later End Of
// Caption or the end of the stream; characters of every set; styles and
// rows; data channels; the doubled transmission of control codes. The
// reference for pop-on captions is ffmpeg's reading of Scenarist files.

#include "timed_text/cc608_reader.h"

#include "support/peers.h"
#include "support/temp_files.h"
#include "timed_text/cc608_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using trov_test::cc608_recorder_t;
using trov_test::cc608_text;

// Resume caption loading, erase the hidden memory, row 15 (bottom), then
// `text`: a pop-on caption loaded, each control code sent twice.
std::string load(std::string const& text)
{
  // cc608_text starts and ends with a blank of its own, so the address code before it and any code
  // a case appends after it stay separate words. An empty text adds no pair.
  return "9420 9420 94ae 94ae 9470 9470" + cc608_text(text);
}

// The first byte is 14 with its odd parity bit: it has two one bits, so bit 7 is set and gives 94.
// 2f has five one bits and stays as it is.
constexpr char eoc[] = "942f 942f";
constexpr char edm[] = "942c 942c";

struct step_t
{
  uint64_t ms;
  std::string words;
};

// The last two fields have defaults, so a row may stop after its cues. A row that sets a channel
// has to give finish_ms too, with 0 for a stream that does not end.
struct case_t
{
  char const* name;
  std::vector<step_t> steps;
  std::vector<std::string> cues;
  uint64_t finish_ms = 0; // 0: the stream does not end
  // Counted from 0: the rows use 0 for CC1 and 1 for CC2.
  uint32_t channel = 0;
};

// Runs one case through a decoder of its own, so no shown caption or half-seen doubled code
// carries over from one row to the next. The cues come back in the order the callback got them.
std::vector<std::string> decode(case_t const& c)
{
  cc608_recorder_t recorder(c.channel);
  for(step_t const& step : c.steps)
    recorder.feed(step.ms, step.words);
  // The reader counts in microseconds, the rows in milliseconds: 5000 here is passed as 5000000
  // and read back as 5000 in the cue text.
  if(c.finish_ms != 0)
    recorder.reader->finish(c.finish_ms * 1000);
  return recorder.cues;
}

TEST(cc608_reader, byte_pair_sequences_give_their_cues)
{
  // Some expected texts worked out. Thirty-one letters fill columns 0 to 30; X, Y and Z then each
  // land in column 31 and only Z is left. AB, a doubled backspace and C make AC, and the single
  // backspace after C acts again, leaving A. Of three EOC pairs the second is skipped as a repeat,
  // so B is shown and removed at 3000 ms with no duration and gives no cue. A mid-row code fills a
  // cell, hence the blank after {1,0}; the indent of an address code gives no leading blanks.
  case_t const cases[] = {
    {"pop-on: EOC shows, EDM ends; EDM of an empty screen gives nothing",
     {{0, load("HELLO")}, {1000, edm}, {1000, eoc}, {3000, edm}},
     {"1000-3000:HELLO$"}},
    {"without parity bits",
     {{0, "1420 1420 142e 142e 1470 1470" + cc608_text("HELLO")},
      {1000, "142f 142f"}, {3000, "142c 142c"}},
     {"1000-3000:HELLO$"}},
    {"EDM at the time of EOC is ignored; the next one ends the caption",
     {{0, load("HI")}, {2000, eoc}, {2000, edm}, {4000, edm}},
     {"2000-4000:HI$"}},
    {"EOC replacing a shown caption ends it",
     {{0, load("ONE")}, {1000, eoc}, {1500, load("TWO")}, {2000, eoc}, {3000, edm}},
     {"1000-2000:ONE$", "2000-3000:TWO$"}},
    {"the end of the stream ends the shown caption",
     {{0, load("LAST")}, {1000, eoc}}, {"1000-5000:LAST$"}, 5000},
    {"a caption never shown gives nothing at the end",
     {{0, load("HIDDEN")}}, {}, 5000},
    {"a doubled EOC counts once, a tripled one twice (B is shown and taken off)",
     {{0, load("A")}, {1000, eoc}, {2000, edm}, {2500, load("B")},
      {3000, "942f 942f 942f"}, {4000, edm}},
     {"1000-2000:A$"}},
    {"a repeat after another pair counts again",
     {{0, load("AB") + "94a1 94a1" + cc608_text("C") + "94a1"}, {1000, eoc}, {2000, edm}},
     {"1000-2000:A$"}},
    {"backspace: A and C in adjacent cells",
     {{0, load("AB") + "94a1 94a1" + cc608_text("C")}, {1000, eoc}, {2000, edm}},
     {"1000-2000:AC$"}},
    {"basic characters that differ from ASCII; & < > stay characters",
     {{0, load("*\\^_`{|}~\x7f") + cc608_text("&<>")}, {1000, eoc}, {2000, edm}},
     {"1000-2000:\u00e1\u00e9\u00ed\u00f3\u00fa\u00e7\u00f7\u00d1\u00f1\u2588&<>$"}},
    {"special characters, extended characters replacing the one before",
     {{0, load("CAFE") + "92a1 92a1" + cc608_text(" ") + "9137 9137" + cc608_text("x") +
            "13bf 13bf"},
      {1000, eoc}, {2000, edm}},
     {"1000-2000:CAF\u00c9 \u266a\u231f$"}},
    {"mid-row codes: a spacing style change and back",
     {{0, load("AB") + "9122 9122" + cc608_text("CD") + "9120 9120" + cc608_text("EF")},
      {1000, eoc}, {2000, edm}},
     {"1000-2000:AB{1,0} CD{0,0} EF$"}},
    {"italics from a preamble address code and a mid-row code",
     {{0, "9420 9420 94ae 94ae 94ce 94ce" + cc608_text("IT") + "91ae 91ae" +
            cc608_text("X")},
      {1000, eoc}, {2000, edm}},
     {"1000-2000:{0,1}IT X$"}},
    {"underline and black",
     {{0, load("A") + "97af 97af" + cc608_text("B")}, {1000, eoc}, {2000, edm}},
     {"1000-2000:A{7,2}B$"}},
    {"two rows with a blank row between give one row break",
     {{0, "9420 9420 94ae 94ae 9140 9140" + cc608_text("TOP") + "9240 9240" +
            cc608_text("LOW")},
      {1000, eoc}, {2000, edm}},
     {"1000-2000:TOP|LOW$"}},
    {"an indenting preamble address code and a tab offset",
     {{0, "9420 9420 94ae 94ae 9452 9452" + cc608_text("A") + "97a2 97a2" +
            cc608_text("B")},
      {1000, eoc}, {2000, edm}},
     {"1000-2000:A  B$"}},
    {"a caption erased by DER gives a cue without rows",
     {{0, load("GONE") + "9470 9470 9424 9424"}, {1000, eoc}, {2000, edm}},
     {"1000-2000:$"}},
    {"column 31 takes every further character",
     {{0, load(std::string(31, 'a') + "XYZ")}, {1000, eoc}, {2000, edm}},
     {"1000-2000:" + std::string(31, 'a') + "Z$"}},
    {"roll-up captions give no cues",
     {{0, "9425 9425 9470 9470" + cc608_text("ROLL") + "94ad 94ad"},
      {1000, "94ad 94ad"}},
     {}, 3000},
    {"a row-5 address code of CC1 keeps the text in CC1",
     {{0, "9420 9420 94ae 94ae 1540 1540" + cc608_text("ROW5")}, {1000, eoc}, {2000, edm}},
     {"1000-2000:ROW5$"}},
    {"CC2 captions leave CC1 alone",
     {{0, load("ONE")},
      {500, "1c20 1c20 1cae 1cae 1c70 1c70" + cc608_text("DOS") + "1c2f 1c2f"},
      {1000, "142f 142f"}, {1500, "1c2c 1c2c"}, {2000, edm}},
     {"1000-2000:ONE$"}},
    {"a CC2 reader takes CC2 captions",
     {{0, load("ONE")},
      {500, "1c20 1c20 1cae 1cae 1c70 1c70" + cc608_text("DOS") + "1c2f 1c2f"},
      {1000, "142f 142f"}, {1500, "1c2c 1c2c"}, {2000, edm}},
     {"500-1500:DOS$"}, 0, 1},
    {"printable XDS data goes to the current memory",
     {{0, load("A") + "0101" + cc608_text("Z") + "8f00"}, {1000, eoc}, {2000, edm}},
     {"1000-2000:AZ$"}},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Compares the whole list, so an extra cue, a missing one or a different order fails as well
    // as a wrong time, style or row break.
    EXPECT_EQ(decode(c), c.cues);
  }
}

// `words` with the odd parity bit of every byte set as CEA-608 sends it.
std::string with_parity(std::string const& words)
{
  std::istringstream is(words);
  std::string word;
  std::string result;
  while(is >> word)
  {
    uint32_t pair = static_cast<uint32_t>(std::stoul(word, nullptr, 16));
    for(uint32_t bit : {0x80u, 0x8000u})
    {
      // The mask leaves out a parity bit that is already there, so words from load and plain words
      // can be mixed: 1420 becomes 9420, and 9420 stays 9420.
      uint32_t const byte = bit == 0x80 ? pair & 0x7f : (pair >> 8) & 0x7f;
      if(__builtin_popcount(byte) % 2 == 0)
        pair |= bit;
    }
    char text[8];
    std::snprintf(text, sizeof text, "%04x ", pair);
    result += text;
  }
  return result;
}

// The same pop-on captions read by ffmpeg from a Scenarist file: texts and
// times of its SRT output. ffmpeg takes all pairs of a line at the line's
// time, as the recorder does.
TEST(cc608_reader, pop_on_captions_as_ffmpeg_reads_them_from_scenarist_files)
{
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  // Times have to be whole seconds below 60, since only the seconds field of the timecode is
  // filled in below. Some codes are written without parity, others with it; with_parity makes them
  // uniform before use.
  std::vector<step_t> const lines = {
    {1000, load("Hello")},
    {2000, eoc},
    {3000, "1420 1420 142e 142e 1140 1140" + cc608_text("Two") + "1470 1470" +
             cc608_text("Rows & a <b>")},
    {5000, eoc},
    {7000, edm},
    {8000, load("CAFE") + "12a1 12a1" + cc608_text(" ") + "1137 1137"},
    {9000, eoc},
    {10000, load("NEXT")},
    {11000, eoc},
    {12000, edm},
    {13000, load("AB") + "1122 1122" + cc608_text("CD") + "112e 112e" + cc608_text("X")},
    {14000, eoc},
    {15000, edm},
  };
  std::string scc = "Scenarist_SCC V1.0\n";
  cc608_recorder_t recorder;
  for(step_t const& line : lines)
  {
    uint64_t const s = line.ms / 1000;
    char timecode[16];
    std::snprintf(timecode, sizeof timecode, "00:00:%02u:00", static_cast<unsigned>(s));
    // One string goes both to the file and to the recorder, so the two decoders see identical
    // pairs.
    std::string const words = with_parity(line.words);
    scc += std::string("\n") + timecode + "\t" + words + "\n";
    recorder.feed(line.ms, words);
  }
  trov_test::temp_dir_t dir;
  std::string const input = dir.write_file("in.scc", scc);
  std::string const output = dir.file("out.srt");
  trov_test::run_command("ffmpeg -v error -y -i '" + input + "' '" + output + "'");

  std::string const srt = trov_test::read_text_file(output);
  // Styles are stripped from both sides, so this compares times, texts and row breaks only. The
  // raw SRT is printed when they differ.
  EXPECT_EQ(trov_test::plain_cues(recorder.cues), trov_test::srt_cues(srt)) << srt;
}

} // namespace
