/*
 * Turns cues into WebVTT text and prepares the text that goes into them. Payloads are written
 * exactly as stored, so escaping has to happen earlier: webvtt_escape for plain text, as the
 * CEA-608 callbacks do, or webvtt_escape_stray for text that may already hold tags and references.
 * write_webvtt emits the header, an optional timestamp map and then each cue through
 * write_webvtt_cue. Times are in microseconds, while the base of the timestamp map counts 90 kHz
 * ticks.
 */
#include "timed_text/webvtt_writer.h"

#include "core/mp4_math.h"
#include "core/mp4_time.h"

#include <cctype>
#include <cstddef>
#include <ostream>
#include <string_view>

namespace trov {

namespace {

constexpr uint64_t one_day_us = 86400000000ull;
constexpr uint32_t mpegts_timescale = 90000;
// MPEG-2 transport stream timestamps have 33 bits and start again at 0 after this many ticks.
constexpr uint64_t mpegts_wrap = uint64_t(1) << 33;

// Null means the character stands for itself; both escape functions rely on that to choose between
// entity and character.
char const* escaped(char c)
{
  switch(c)
  {
  case '&':
    return "&amp;";
  case '<':
    return "&lt;";
  case '>':
    return "&gt;";
  default:
    return nullptr;
  }
}

// The casts matter: the cctype functions are undefined for negative values, which bytes of UTF-8
// text have where char is signed.
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool is_xdigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The length of the character reference "&name;", "&#digits;" or
// "&#xhex;" at `first` (a '&'); 0 when none begins there.
std::size_t reference_size(char const* first, char const* last)
{
  // Only the form is checked, not whether the name exists: "&foo;" gives 5 and "&#x26;" gives 6,
  // while "&;", "&#;" and "&amp" without its semicolon give 0.
  char const* p = first + 1;
  bool (*accept)(char) = is_alnum;
  if(p != last && *p == '#')
  {
    ++p;
    accept = is_digit;
    if(p != last && (*p == 'x' || *p == 'X'))
    {
      ++p;
      accept = is_xdigit;
    }
  }
  char const* const body = p;
  while(p != last && accept(*p))
    ++p;
  if(p == body || p == last || *p != ';')
    return 0;
  return static_cast<std::size_t>(p + 1 - first);
}

// The length of the tag at `first` (a '<'): a start tag, an end tag or a
// timestamp closed by '>' on the same line; 0 when none begins there.
std::size_t tag_size(char const* first, char const* last)
{
  char const* p = first + 1;
  // Requiring a letter, digit or slash leaves the '<' of "a < b" a stray character, while "<i>"
  // gives 3 and "</i>" gives 4. A second '<' before any '>' also ends the search with 0.
  if(p == last || !(is_alnum(*p) || *p == '/'))
    return 0;
  for(; p != last && *p != '\n' && *p != '<'; ++p)
  {
    if(*p == '>')
      return static_cast<std::size_t>(p + 1 - first);
  }
  return 0;
}

// The tags open in the caption text being built.
struct caption_style_t
{
  bool italic_ = false;
  bool underline_ = false;
};

// Closes in the reverse of the order in which the style callback opens, italics then underline, so
// that the tags nest.
void close_tags(std::ostream& cue, caption_style_t const& style)
{
  if(style.underline_)
    cue << "</u>";
  if(style.italic_)
    cue << "</i>";
}

} // namespace

// The first callback holds a reference to `webvtt`, so the document must outlive the returned
// reader.
std::unique_ptr<cc608_reader_t> create_webvtt_cc608_reader(webvtt_t& webvtt, bool debug)
{
  // Shared by the callbacks, which the decoder copies.
  auto style = std::make_shared<caption_style_t>();
  return create_cc608_reader(
    [&webvtt](uint64_t begin, uint64_t end, std::string const& text) {
      webvtt.cues_.emplace_back(begin, end);
      webvtt.cues_.back().vttc_.payload_ = text;
    },
    [](std::ostream& cue, std::string const& run) {
      cue << webvtt_escape(run.data(), run.data() + run.size());
    },
    [style](std::ostream& cue, color_t, font_t font) {
      // Each style change closes what is open and reopens from the new font, so going from italics
      // to underlined italics writes "</i><i><u>". Colour is ignored.
      close_tags(cue, *style);
      style->italic_ = (font & font_italics) != 0;
      style->underline_ = (font & font_underline) != 0;
      if(style->italic_)
        cue << "<i>";
      if(style->underline_)
        cue << "<u>";
    },
    [](std::ostream& cue) { cue << '\n'; },
    [style](std::ostream& cue) {
      // The reset after closing keeps the next caption from closing tags it never opened.
      close_tags(cue, *style);
      *style = caption_style_t();
    },
    debug);
}

// `first` must point at a '&' before `last`. A well-formed name outside the table, such as
// "&copy;", gives the default result, just like text that is no reference.
webvtt_reference_t read_webvtt_reference(char const* first, char const* last)
{
  static constexpr struct
  {
    std::string_view name;
    uint32_t code_point;
  } named[] = { { "&amp;", '&' },   { "&lt;", '<' },      { "&gt;", '>' },
                { "&nbsp;", 0xa0 }, { "&lrm;", 0x200e }, { "&rlm;", 0x200f } };
  std::size_t const size = reference_size(first, last);
  if(size == 0)
    return webvtt_reference_t();
  std::string_view const text(first, size);
  for(auto const& reference : named)
    if(text == reference.name)
      return webvtt_reference_t{ reference.code_point, size };
  if(text.size() < 4 || text[1] != '#')
    return webvtt_reference_t();
  bool const hex = text[2] == 'x' || text[2] == 'X';
  // Strips "&#" or "&#x" and the semicolon: "&#x41;" has size 6, so two characters from index 3
  // remain, "41", giving 65. reference_size has already ensured at least one valid digit.
  std::string_view const digits = text.substr(hex ? 3 : 2, text.size() - (hex ? 4 : 3));
  uint32_t code_point = 0;
  for(char c : digits)
  {
    uint32_t const digit = is_digit(c) ? uint32_t(c - '0')
                                       : uint32_t(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    // Checked after every digit, so the value is at most 0x10ffff before the multiplication and
    // cannot overflow 32 bits.
    code_point = code_point * (hex ? 16 : 10) + digit;
    // Past the last code point: no character.
    if(code_point > 0x10ffff)
      return webvtt_reference_t();
  }
  return webvtt_reference_t{ code_point, size };
}

// Treats the input as plain text, so an existing reference is escaped too: "&lt;" becomes
// "&amp;lt;".
std::string webvtt_escape(char const* first, char const* last)
{
  std::string text;
  text.reserve(static_cast<std::size_t>(last - first));
  for(; first != last; ++first)
  {
    if(char const* entity = escaped(*first))
      text += entity;
    else
      text += *first;
  }
  return text;
}

// "Q & <i>A</i> &lt;" becomes "Q &amp; <i>A</i> &lt;". A second pass changes nothing, because the
// entities it adds are themselves kept as references.
std::string webvtt_escape_stray(std::string const& payload)
{
  std::string text;
  text.reserve(payload.size());
  char const* const last = payload.data() + payload.size();
  for(char const* p = payload.data(); p != last;)
  {
    std::size_t kept = 0;
    if(*p == '&')
      kept = reference_size(p, last);
    else if(*p == '<')
      kept = tag_size(p, last);
    if(kept != 0)
    {
      // Copied whole, so a '>' that closes a tag never reaches the escaping below.
      text.append(p, kept);
      p += kept;
      continue;
    }
    if(char const* entity = escaped(*p))
      text += entity;
    else
      text += *p;
    ++p;
  }
  return text;
}

// Cuts rather than rounds: 1999 us counts as 1 ms.
std::string format_webvtt_time(uint64_t microseconds)
{
  std::string text = format_time_hms(microseconds);
  // The clock text ends in the three sub-millisecond digits.
  text.resize(text.size() - 3);
  return text;
}

webvtt_timing_t get_webvtt_timing(uint64_t t0, uint32_t timescale,
                                  uint64_t base)
{
  uint64_t const t0us = rescale_time(t0, 1000000, timescale);
  // Below 24 hours the first value is 0 and the base is unchanged. From there on the start goes
  // into both values: 90000 s gives 90000000000 us and adds 8100000000 ticks to the base.
  if(t0us < one_day_us)
    return {0, base};
  return {t0us, base + rescale_time(t0, mpegts_timescale, timescale)};
}

void write_webvtt_cue(bucket_writer& writer, webvtt_cue_t const& cue)
{
  uint64_t begin = cue.begin_;
  // A start with the top bit set reads as negative. It is replaced by 0 in the local copy only,
  // with a line in the output giving the former value.
  if(static_cast<int64_t>(begin) < 0)
  {
    writer.write_string("NOTE: patched invalid timestamp: " +
                        format_webvtt_time(begin) + "!!!\n\n");
    begin = 0;
  }
  vttc_t const& vttc = cue.vttc_;
  if(!vttc.iden_.empty())
    writer.write_string(vttc.iden_ + "\n");
  std::string timing = format_webvtt_time(begin) + " --> " + format_webvtt_time(cue.end_);
  if(!vttc.settings_.empty())
    timing += " " + vttc.settings_;
  writer.write_string(timing + "\n");
  writer.write_string(vttc.payload_);
  // The empty line ends the cue block; without it the next cue would be read as more payload.
  writer.write_chars("\n\n", 2);
  if(!cue.comments_.empty())
  {
    writer.write_string(cue.comments_);
    writer.write_chars("\n\n", 2);
  }
}

void write_webvtt(bucket_writer& writer, webvtt_t const& webvtt, uint64_t base)
{
  writer.write_string(webvtt.header_.empty() ? std::string("WEBVTT") : webvtt.header_);
  writer.write_chars("\n", 1);
  // The map belongs to the header, so it precedes the empty line. The test is on the unreduced
  // base: 0 writes no map, while 8589934592 writes MPEGTS:0 and 8590024592 writes MPEGTS:90000.
  if(base != 0)
    writer.write_string("X-TIMESTAMP-MAP=MPEGTS:" + std::to_string(base % mpegts_wrap) +
                        ",LOCAL:00:00:00.000\n");
  writer.write_chars("\n", 1);
  for(webvtt_cue_t const& cue : webvtt.cues_)
    write_webvtt_cue(writer, cue);
}

} // namespace trov
