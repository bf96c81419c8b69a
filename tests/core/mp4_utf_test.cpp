/*
 * Checks the decoding of UTF-8, UTF-16 and Latin-1 text, by code point and by line, the detection
 * of byte-order marks and the conversion from UTF-8 to UTF-16LE. Inputs are mostly written as hex
 * and turned into bytes; expected results come from tables or from the iconv command, which serves
 * as an independent reference. The readers take their cursor by reference and move it forward, so
 * loops here call them until the cursor meets the end. Refused input is recognized by the text of
 * the precondition that failed. The iconv comparisons need that command and a writable /tmp.
 */
#include "core/mp4_utf.h"

#include "core/mp4_exception.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using bytes_t = std::vector<uint8_t>;

// Drops spaces first, so rows may group digits freely, then takes digits in pairs: "41 0D" gives
// 0x41 and 0x0D. A single digit left at the end is ignored.
bytes_t from_hex(std::string const& hex)
{
  bytes_t result;
  std::string digits;
  for(char c : hex)
  {
    if(c != ' ')
      digits += c;
  }
  for(std::size_t i = 0; i + 1 < digits.size(); i += 2)
    result.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return result;
}

bytes_t from_text(std::string const& text)
{
  return bytes_t(text.begin(), text.end());
}

// Writes lower-case digits without spaces, high half first, so expected literals must be lower
// case too. Comparing hex strings makes a mismatch readable in the test output.
std::string to_hex(bytes_t const& bytes)
{
  static char const digits[] = "0123456789abcdef";
  std::string result;
  for(uint8_t b : bytes)
  {
    result += digits[b >> 4];
    result += digits[b & 15];
  }
  return result;
}

// Runs the glibc iconv command over `input`; false when it refuses the input.
bool run_iconv(bytes_t const& input, char const* from, char const* to, bytes_t& output)
{
  // mkstemp overwrites the X characters with the name it chose, so this must be a writable array
  // and not a pointer to a literal.
  char path[] = "/tmp/quillon_utf_test_XXXXXX";
  int fd = mkstemp(path);
  if(fd < 0)
    return false;
  std::size_t written = 0;
  // write may take fewer bytes than asked, so each round goes on from the count already written.
  while(written != input.size())
  {
    ssize_t n = write(fd, input.data() + written, input.size() - written);
    if(n <= 0)
      break;
    written += static_cast<std::size_t>(n);
  }
  close(fd);

  // Many rows are meant to be refused, and dropping stderr keeps iconv's complaints about them out
  // of the test output.
  std::string command = std::string("iconv -f ") + from + " -t " + to + " " + path + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  output.clear();
  if(pipe != nullptr)
  {
    uint8_t buffer[65536];
    std::size_t n;
    // The pipe is read to its end before pclose, so iconv can finish writing. It may emit some
    // output before it meets a bad byte, so the output counts only when the function returns true.
    while((n = std::fread(buffer, 1, sizeof buffer, pipe)) != 0)
      output.insert(output.end(), buffer, buffer + n);
  }
  // pclose waits for the command and returns its exit status, where 0 means success. The file is
  // unlinked only afterwards because iconv opens it by name. A pipe that could not be opened
  // counts as -1 and so returns false.
  int status = pipe != nullptr ? pclose(pipe) : -1;
  unlink(path);
  return status == 0;
}

// For input that iconv has to accept. The expectation is not fatal, since gtest's fatal assertions
// cannot be used in a function that returns a value; the caller goes on with whatever output there
// is.
bytes_t iconv_or_fail(bytes_t const& input, char const* from, char const* to)
{
  bytes_t output;
  bool ok = run_iconv(input, from, to, output);
  EXPECT_TRUE(ok) << "iconv -f " << from << " -t " << to << " refused " << to_hex(input);
  return output;
}

// Every line of the data in the given encoding.
std::vector<std::string> read_lines(bytes_t const& data, trov::text_encoding_t encoding)
{
  std::vector<std::string> lines;
  uint8_t const* first = data.data();
  uint8_t const* last = first + data.size();
  // Ends only when a reader stops exactly at the end of the data. A last line without LF is still
  // collected, and a final LF adds no empty line after it.
  while(first != last)
    lines.push_back(trov::read_text_line(first, last, encoding));
  return lines;
}

// The lines of a UTF-8 text cut at LF, without any CR.
std::vector<std::string> expected_lines(std::string const& text)
{
  std::vector<std::string> lines;
  std::string line;
  // CR is dropped wherever it stands, not just before LF, which is the behaviour expected of the
  // line readers.
  for(std::size_t i = 0; i != text.size(); ++i)
  {
    if(text[i] == '\n')
    {
      lines.push_back(line);
      line.clear();
    }
    else if(text[i] != '\r')
    {
      line += text[i];
    }
  }
  // Text after the last LF forms a line of its own: "a\nb" gives "a" and "b", while "a\n" gives
  // only "a". The original text is tested, not the collected line, so a lone CR at the end still
  // yields an empty line.
  if(!text.empty() && text.back() != '\n')
    lines.push_back(line);
  return lines;
}

// Calls `f` and checks that it throws the assertion form with the given
// condition and short message.
template<typename F>
void expect_check_fails(F f, std::string const& condition, std::string const& where)
{
  try
  {
    f();
    ADD_FAILURE() << "no exception, expected '" << condition << "'";
  }
  catch(trov::exception const& e)
  {
    std::string text = e.what();
    EXPECT_EQ(e.get_result(), TROV_500) << text;
    // The message carries a line number after the file name. Checking the beginning and the end
    // separately leaves that number open, so edits to mp4_utf.cpp don't break the tests.
    std::string head = "precondition failed '" + condition + "' in mp4_utf.cpp:";
    EXPECT_EQ(text.compare(0, head.size(), head), 0) << text;
    std::string tail = " (" + where + ")";
    // Must stop here on a shorter text, because the unsigned subtraction below would wrap around.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  }
}

TEST(detect_utf_bom, marks_and_their_absence)
{
  struct row_t { char const* hex; trov::text_encoding_t encoding; std::ptrdiff_t skipped; };
  // A mark is recognized even with nothing after it. A cut-short one such as "EFBB" is no mark:
  // the answer is Latin-1 and the cursor stays at 0, so those bytes are read as text.
  row_t const rows[] = {
    { "EFBBBF41", trov::text_encoding_utf8, 3 },
    { "EFBBBF", trov::text_encoding_utf8, 3 },
    { "FFFE", trov::text_encoding_utf16le, 2 },
    { "FFFE4100", trov::text_encoding_utf16le, 2 },
    { "FEFF0041", trov::text_encoding_utf16be, 2 },
    { "FE", trov::text_encoding_latin1, 0 },
    { "EFBB", trov::text_encoding_latin1, 0 },
    { "", trov::text_encoding_latin1, 0 },
    { "4142", trov::text_encoding_latin1, 0 },
    { "FEFE", trov::text_encoding_latin1, 0 },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.hex);
    bytes_t data = from_hex(row.hex);
    uint8_t const* first = data.data();
    EXPECT_EQ(trov::detect_utf_bom(first, data.data() + data.size()), row.encoding);
    EXPECT_EQ(first - data.data(), row.skipped);
  }
}

TEST(read_text_line, latin1_lines)
{
  bytes_t data = from_hex("41 E9 0D 0A 42");
  uint8_t const* first = data.data();
  uint8_t const* last = first + data.size();
  EXPECT_EQ(trov::read_text_line(first, last, trov::text_encoding_latin1), "A\xC3\xA9");
  // The cursor has passed 41 E9 0D 0A: CR and LF are consumed although neither appears in the
  // returned line.
  EXPECT_EQ(first, data.data() + 4);
  EXPECT_EQ(*first, 0x42);
  EXPECT_EQ(trov::read_text_line(first, last, trov::text_encoding_latin1), "B");
  EXPECT_EQ(first, last);
}

TEST(read_text_line, carriage_return_is_dropped_anywhere)
{
  bytes_t data = from_hex("41 0D 42");
  EXPECT_EQ(read_lines(data, trov::text_encoding_utf8), std::vector<std::string>{ "AB" });
  // The lone CR after the line feed is still data, so it starts a second line, which is empty once
  // the CR is dropped.
  bytes_t utf16 = from_hex("4100 0D00 4200 0A00 0D00");
  EXPECT_EQ(read_lines(utf16, trov::text_encoding_utf16le),
            (std::vector<std::string>{ "AB", "" }));
}

TEST(read_text_line, empty_lines_and_end_of_data)
{
  bytes_t data = from_text("\n\nx\n");
  EXPECT_EQ(read_lines(data, trov::text_encoding_utf8),
            (std::vector<std::string>{ "", "", "x" }));
  bytes_t empty;
  uint8_t const* first = empty.data();
  // Called directly because read_lines never calls the reader on an empty range. The reader
  // returns an empty line there instead of throwing.
  EXPECT_EQ(trov::read_text_line(first, first, trov::text_encoding_utf8), "");
}

TEST(read_text_line, utf16_surrogate_pair)
{
  // The units are D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is F0 9F 98 80 in
  // UTF-8.
  bytes_t le = from_hex("3D D8 00 DE");
  EXPECT_EQ(read_lines(le, trov::text_encoding_utf16le),
            std::vector<std::string>{ "\xF0\x9F\x98\x80" });
  bytes_t be = from_hex("D8 3D DE 00");
  EXPECT_EQ(read_lines(be, trov::text_encoding_utf16be),
            std::vector<std::string>{ "\xF0\x9F\x98\x80" });
}

TEST(read_text_line, invalid_encoding)
{
  bytes_t data = from_text("A");
  uint8_t const* first = data.data();
  try
  {
    trov::read_text_line(first, first + 1, static_cast<trov::text_encoding_t>(4));
    FAIL() << "no exception";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_500);
    // This message has no condition or file name in it, so expect_check_fails would not match it.
    EXPECT_STREQ(e.what(), "Invalid encoding");
  }
}

// Unpaired and cut-short UTF-16, in both byte orders; iconv refuses each too.
TEST(read_utf16, unpaired_surrogates_and_odd_bytes_are_refused)
{
  struct row_t { char const* le_hex; char const* condition; };
  // The rows cover a low surrogate with no high one before it, a high one followed by something
  // else, and data that ends inside a unit or a pair. 00E0 is 0xE000, the first value past the low
  // surrogates. In "4100 42" the first unit is fine and the failure comes on the next read.
  row_t const rows[] = {
    { "00DE", "!is_low_surrogate(codepoint)" },
    { "00DC", "!is_low_surrogate(codepoint)" },
    { "4100 FFDF", "!is_low_surrogate(codepoint)" },
    { "00D8 4100", "is_low_surrogate(low)" },
    { "FFDB 00D8", "is_low_surrogate(low)" },
    { "3DD8 00E0", "is_low_surrogate(low)" },
    { "3DD8", "last - first >= 2" },
    { "3DD8 00", "last - first >= 2" },
    { "41", "last - first >= 2" },
    { "4100 42", "last - first >= 2" },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.le_hex);
    bytes_t le = from_hex(row.le_hex);
    bytes_t be = le;
    // Swapping each pair turns the row into big-endian. An odd last byte has no partner and stays
    // in place, so "4100 42" becomes "0041 42" and is still one byte short.
    for(std::size_t i = 0; i + 1 < be.size(); i += 2)
      std::swap(be[i], be[i + 1]);

    expect_check_fails([&] { read_lines(le, trov::text_encoding_utf16le); },
                       row.condition, "Invalid UTF-16");
    expect_check_fails([&] { read_lines(be, trov::text_encoding_utf16be); },
                       row.condition, "Invalid UTF-16");
    // The big-endian line reader can also be called without going through read_text_line, and must
    // refuse the same input.
    expect_check_fails([&] {
                         std::string out;
                         uint8_t const* first = be.data();
                         while(first != be.data() + be.size())
                           trov::read_utf16be_line(out, first, be.data() + be.size());
                       },
                       row.condition, "Invalid UTF-16");

    bytes_t ignored;
    EXPECT_FALSE(run_iconv(le, "UTF-16LE", "UTF-8", ignored));
    EXPECT_FALSE(run_iconv(be, "UTF-16BE", "UTF-8", ignored));
  }
}

TEST(read_utf16le_code_point, units_and_pairs)
{
  struct row_t { char const* hex; uint32_t codepoint; std::ptrdiff_t size; };
  // D7FF and E000 are the neighbours of the surrogate range and take a single unit. The pairs
  // include the lowest and the highest possible, 0x10000 and 0x10FFFF. The row with 4100 after its
  // pair shows that only the 4 bytes of the pair are consumed.
  row_t const rows[] = {
    { "4100", 0x41, 2 },
    { "0000", 0, 2 },
    { "FFD7", 0xD7FF, 2 },
    { "00E0", 0xE000, 2 },
    { "FFFF", 0xFFFF, 2 },
    { "00D8 00DC", 0x10000, 4 },
    { "3DD8 00DE 4100", 0x1F600, 4 },
    { "FFDB FFDF", 0x10FFFF, 4 },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.hex);
    bytes_t data = from_hex(row.hex);
    uint8_t const* first = data.data();
    EXPECT_EQ(trov::read_utf16le_code_point(first, data.data() + data.size()), row.codepoint);
    EXPECT_EQ(first - data.data(), row.size);
  }
}

// Well-formed boundary sequences: decoded as iconv decodes them.
TEST(read_utf8_code_point, boundaries_agree_with_iconv)
{
  struct row_t { char const* hex; uint32_t codepoint; };
  // Mostly the first and last value of each sequence length, such as 7F and 80 or 7FF and 800,
  // plus the two neighbours of the surrogate range.
  row_t const rows[] = {
    { "00", 0 },
    { "2F", 0x2F },
    { "7F", 0x7F },
    { "C280", 0x80 },
    { "DFBF", 0x7FF },
    { "E0A080", 0x800 },
    { "ED9FBF", 0xD7FF },
    { "EE8080", 0xE000 },
    { "EFBFBF", 0xFFFF },
    { "F0908080", 0x10000 },
    { "F09F9880", 0x1F600 },
    { "F48FBFBF", 0x10FFFF },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.hex);
    bytes_t data = from_hex(row.hex);
    uint8_t const* first = data.data();
    EXPECT_EQ(trov::read_utf8_code_point(first, data.data() + data.size()), row.codepoint);
    EXPECT_EQ(first, data.data() + data.size());
    EXPECT_EQ(to_hex(trov::utf8_to_utf16le(data.data(), data.data() + data.size())),
              to_hex(iconv_or_fail(data, "UTF-8", "UTF-16LE")));
  }
}

// Malformed UTF-8: every reader refuses it, as iconv does. Overlong forms,
// encoded surrogates and values above U+10FFFF are refused too, so that
// '/', NUL or a line feed cannot arrive in a second spelling and no lone
// surrogate reaches the UTF-16 output.
TEST(read_utf8_code_point, malformed_input_is_refused)
{
  struct row_t { char const* hex; char const* condition; };
  // Grouped by the check that fires: a lead byte without a valid length, too few bytes, a wrong
  // following byte, then the decoded value. C0 AF decodes to 0x2F, which fits in one byte, so it
  // is overlong. ED A0 80 decodes to 0xD800, a surrogate, and F4 90 80 80 to 0x110000, one past
  // the limit.
  row_t const rows[] = {
    { "80", "len" },
    { "BF", "len" },
    { "F8888080 80", "len" },
    { "FC848080 8080", "len" },
    { "FE", "len" },
    { "FF", "len" },
    { "E282", "first + len <= last" },
    { "C2", "first + len <= last" },
    { "F09F98", "first + len <= last" },
    { "C241", "is_continuation_byte(byte)" },
    { "E20A41", "is_continuation_byte(byte)" },
    { "F09F9841", "is_continuation_byte(byte)" },
    { "E2C280", "is_continuation_byte(byte)" },
    { "C0AF", "!is_overlong(codepoint, len)" },
    { "C080", "!is_overlong(codepoint, len)" },
    { "C08A", "!is_overlong(codepoint, len)" },
    { "C1BF", "!is_overlong(codepoint, len)" },
    { "E080AF", "!is_overlong(codepoint, len)" },
    { "E09FBF", "!is_overlong(codepoint, len)" },
    { "F08080AF", "!is_overlong(codepoint, len)" },
    { "F08FBFBF", "!is_overlong(codepoint, len)" },
    { "EDA080", "!is_surrogate(codepoint)" },
    { "EDBFBF", "!is_surrogate(codepoint)" },
    { "EDA0BDEDB880", "!is_surrogate(codepoint)" },
    { "F4908080", "codepoint <= 0x10FFFF" },
    { "F7BFBFBF", "codepoint <= 0x10FFFF" },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.hex);
    bytes_t data = from_hex(row.hex);
    uint8_t const* last = data.data() + data.size();

    uint8_t const* first = data.data();
    expect_check_fails([&] { trov::read_utf8_code_point(first, last); },
                       row.condition, "Invalid UTF8");
    // The lambda holds the cursor by reference, so any movement before the throw would show. A
    // caller can rely on it still pointing at the start of the bad sequence.
    EXPECT_EQ(first, data.data()) << "the cursor moved on failure";

    expect_check_fails([&] { read_lines(data, trov::text_encoding_utf8); },
                       row.condition, "Invalid UTF8");
    expect_check_fails([&] { trov::utf8_to_utf16le(data.data(), last); },
                       row.condition, "Invalid UTF8");

    // The same bytes after valid text: the failure is not hidden by a prefix.
    bytes_t prefixed = from_text("ok/");
    prefixed.insert(prefixed.end(), data.begin(), data.end());
    expect_check_fails([&] { trov::utf8_to_utf16le(prefixed.data(), prefixed.data() + prefixed.size()); },
                       row.condition, "Invalid UTF8");

    bytes_t ignored;
    EXPECT_FALSE(run_iconv(data, "UTF-8", "UTF-16LE", ignored));
  }
}

// The code point reader needs at least one byte and throws on an empty range, unlike
// read_text_line, so a caller must compare its cursor with the end first.
TEST(read_utf8_code_point, empty_range)
{
  bytes_t data = from_text("A");
  uint8_t const* first = data.data();
  expect_check_fails([&] { trov::read_utf8_code_point(first, first); },
                     "last - first >= 1", "Invalid UTF8");
}

TEST(utf8_to_utf16le, terminator_and_surrogate_pair)
{
  char const text[] = "A";
  // The range of 2 takes in the literal's closing NUL, which is converted like any character:
  // 4100, then 0000. The converter neither stops at a NUL nor adds one, as the empty range below
  // confirms.
  EXPECT_EQ(to_hex(trov::utf8_to_utf16le(text, text + 2)), "41000000");
  bytes_t smiley = from_hex("F0 9F 98 80");
  // U+1F600 becomes the units D83D and DE00, each written low byte first.
  EXPECT_EQ(to_hex(trov::utf8_to_utf16le(smiley.data(), smiley.data() + 4)), "3dd800de");
  EXPECT_TRUE(trov::utf8_to_utf16le(text, text).empty());
}

// A text of several lines with characters of one to four bytes, BMP and
// beyond, against iconv in each direction and each byte order.
TEST(round_trip, mixed_text_against_iconv)
{
  // The literal is split before "e" because a hex escape takes in every hex digit that follows it,
  // so \x9Fe would be read as one value. The lines cover a plain LF, a CRLF, an empty line and an
  // end without LF.
  std::string const text =
    "Gr\xC3\xBC\xC3\x9F" "e, \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80\n"
    "\xF0\x9D\x84\x9E music \xE2\x80\x94 \xC4\xB3\r\n"
    "\n"
    "flag \xF0\x9F\x87\xB3\xF0\x9F\x87\xB1 end \xEF\xBF\xBD";
  bytes_t utf8 = from_text(text);
  std::vector<std::string> lines = expected_lines(text);
  ASSERT_EQ(lines.size(), 4u);

  // With the byte order in its name, iconv writes no byte-order mark, so its output can be
  // compared byte for byte.
  bytes_t le = iconv_or_fail(utf8, "UTF-8", "UTF-16LE");
  bytes_t be = iconv_or_fail(utf8, "UTF-8", "UTF-16BE");
  EXPECT_EQ(to_hex(trov::utf8_to_utf16le(utf8.data(), utf8.data() + utf8.size())), to_hex(le));

  EXPECT_EQ(read_lines(utf8, trov::text_encoding_utf8), lines);
  EXPECT_EQ(read_lines(le, trov::text_encoding_utf16le), lines);
  EXPECT_EQ(read_lines(be, trov::text_encoding_utf16be), lines);

  // Our UTF-16LE read back by iconv gives the text again.
  bytes_t ours = trov::utf8_to_utf16le(utf8.data(), utf8.data() + utf8.size());
  EXPECT_EQ(iconv_or_fail(ours, "UTF-16LE", "UTF-8"), utf8);

  // With a byte-order mark the encoding is found before reading; iconv's
  // UTF-16 writes its mark in the machine's byte order.
  bytes_t with_bom = iconv_or_fail(utf8, "UTF-8", "UTF-16");
  bytes_t utf8_bom = from_hex("EFBBBF");
  utf8_bom.insert(utf8_bom.end(), utf8.begin(), utf8.end());
  bytes_t be_bom = from_hex("FEFF");
  be_bom.insert(be_bom.end(), be.begin(), be.end());
  for(bytes_t const* data : { &with_bom, &utf8_bom, &be_bom })
  {
    uint8_t const* first = data->data();
    uint8_t const* last = first + data->size();
    // Detection moves the cursor past the mark, so the loop below reads only text. Latin-1 would
    // mean that no mark was found.
    trov::text_encoding_t encoding = trov::detect_utf_bom(first, last);
    EXPECT_NE(encoding, trov::text_encoding_latin1);
    std::vector<std::string> got;
    while(first != last)
      got.push_back(trov::read_text_line(first, last, encoding));
    EXPECT_EQ(got, lines);
  }
}

TEST(round_trip, latin1_against_iconv)
{
  // Uses only characters that exist in ISO-8859-1. There each accented letter is one byte, which
  // the reader has to widen again: E9 becomes C3 A9.
  std::string const text = "caf\xC3\xA9 \xC3\xB1 \xC3\xBF \xC2\xA0\xC2\xB5\r\nZ\xC3\x9F\x7F";
  bytes_t latin1 = iconv_or_fail(from_text(text), "UTF-8", "ISO-8859-1");
  EXPECT_EQ(read_lines(latin1, trov::text_encoding_latin1), expected_lines(text));
}

// Every Unicode scalar value except LF and CR, made by iconv from UTF-32:
// our conversion and every line reader agree with it.
TEST(round_trip, every_scalar_value_against_iconv)
{
  bytes_t utf32;
  // Room for 4 bytes for each of 0x110000 values, about 4.4 million bytes; slightly more than
  // needed, as some values are skipped.
  utf32.reserve(4 * 0x110000);
  // Starts at 1, so NUL is left out as well.
  for(uint32_t cp = 1; cp <= 0x10FFFF; ++cp)
  {
    // LF would split the text and CR would be dropped, and either would spoil the comparison as a
    // single line. Surrogates are not scalar values, and iconv would refuse them.
    if(cp == '\n' || cp == '\r' || (cp >= 0xD800 && cp <= 0xDFFF))
      continue;
    // Low byte first, as UTF-32LE requires: 0x1F600 is stored as 00 F6 01 00.
    for(int shift = 0; shift != 32; shift += 8)
      utf32.push_back(static_cast<uint8_t>(cp >> shift));
  }
  bytes_t utf8 = iconv_or_fail(utf32, "UTF-32LE", "UTF-8");
  bytes_t le = iconv_or_fail(utf32, "UTF-32LE", "UTF-16LE");
  bytes_t be = iconv_or_fail(utf32, "UTF-32LE", "UTF-16BE");
  // iconv_or_fail does not stop the test, so this ends it when there is no reference text to
  // compare with.
  ASSERT_FALSE(utf8.empty());

  bytes_t ours = trov::utf8_to_utf16le(utf8.data(), utf8.data() + utf8.size());
  // A plain comparison inside EXPECT_TRUE keeps gtest from printing megabytes of data on a
  // mismatch, as EXPECT_EQ would try to do.
  EXPECT_TRUE(ours == le);

  std::string text(utf8.begin(), utf8.end());
  for(auto encoding : { trov::text_encoding_utf8, trov::text_encoding_utf16le,
                        trov::text_encoding_utf16be })
  {
    bytes_t const& data = encoding == trov::text_encoding_utf8 ? utf8
                        : encoding == trov::text_encoding_utf16le ? le : be;
    std::vector<std::string> lines = read_lines(data, encoding);
    // Without any LF in the data the whole text has to come back as one line, and lines[0] below
    // needs that line to exist.
    ASSERT_EQ(lines.size(), 1u) << encoding;
    EXPECT_TRUE(lines[0] == text) << encoding;
  }
}

} // namespace
