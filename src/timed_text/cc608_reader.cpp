/*
 * Decodes caption byte pairs into timed cues. process_pair strips parity, drops repeated control
 * pairs and sends the rest either to put_char or through control_pair to the cursor, style and
 * command handlers. Both data channels keep their own cursor, style and two memories, and current_
 * tells which one the next pair works on. Text normally goes to the hidden memory; end_of_caption
 * swaps it onto the screen, and a later swap, erase or finish ends it and has add_cue render it
 * through the callbacks. Pairs must come in time order, with finish after the last.
 */
#include "timed_text/cc608_reader.h"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <utility>

namespace trov {
namespace {

// A stream buffer that accepts and discards every character, so that a
// decoder without debugging writes its debug texts nowhere.
struct null_buffer_t : std::streambuf
{
  // With no buffer set, each character written lands here. Returning it rather than end-of-file
  // reports success, so the stream never enters a failed state.
  int_type overflow(int_type c) override { return c; }
};

struct null_stream_t : std::ostream
{
  null_stream_t() : std::ostream(&buffer_) {}
  null_buffer_t buffer_;
};

// Code points of the basic characters that differ from ASCII.
char32_t basic_char(uint8_t code)
{
  switch(code)
  {
  case 0x2a: return 0xe1;
  case 0x5c: return 0xe9;
  case 0x5e: return 0xed;
  case 0x5f: return 0xf3;
  case 0x60: return 0xfa;
  case 0x7b: return 0xe7;
  case 0x7c: return 0xf7;
  case 0x7d: return 0xd1;
  case 0x7e: return 0xf1;
  case 0x7f: return 0x2588; // the solid block, never a control character
  default: return code;
  }
}

// Code points of the internal codes 0x80 to 0xCF: the special characters,
// then the two extended sets.
constexpr char32_t special_chars[80] = {
  0xae, 0xb0, 0xbd, 0xbf, 0x2122, 0xa2, 0xa3, 0x266a,
  0xe0, 0x20, 0xe8, 0xe2, 0xea, 0xee, 0xf4, 0xfb,
  0xc1, 0xc9, 0xd3, 0xda, 0xdc, 0xfc, 0x27, 0xa1,
  0x2a, 0x27, 0x2d, 0xa9, 0x2120, 0x2e, 0x22, 0x22,
  0xc0, 0xc2, 0xc7, 0xc8, 0xca, 0xcb, 0xeb, 0xce,
  0xcf, 0xef, 0xd4, 0xd9, 0xf9, 0xdb, 0xab, 0xbb,
  0xc3, 0xe3, 0xcd, 0xcc, 0xec, 0xd2, 0xf2, 0xd5,
  0xf5, 0x7b, 0x7d, 0x5c, 0x5e, 0x5f, 0xa6, 0x7e,
  0xc4, 0xe4, 0xd6, 0xf6, 0xdf, 0xa5, 0xa4, 0x7c,
  0xc5, 0xe5, 0xd8, 0xf8, 0x231c, 0x231d, 0x231e, 0x231f,
};

void append_utf8(std::string& out, char32_t c)
{
  // Three bytes are enough, as the tables hold no code point above 0xffff. 0xe9 becomes c3 a9, and
  // 0x2588 becomes e2 96 88.
  if(c < 0x80)
    out += static_cast<char>(c);
  else if(c < 0x800)
  {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
  else
  {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// Rows of the preamble address codes, by 2 x (first byte & 7) + bit 5 of
// the second byte; -1 marks the combination that names no row.
constexpr int pac_rows[16] = {10, -1, 0, 1, 2, 3, 11, 12, 13, 14, 4, 5, 6, 7, 8, 9};

std::string hex_pair(uint8_t a, uint8_t b)
{
  // The casts make the bytes print as numbers instead of characters, and the width is set twice
  // because it lasts for one field only: 0x14 and 0x2f give 0x142f.
  std::ostringstream os;
  os << "0x" << std::hex << std::setfill('0') << std::setw(2) << uint32_t(a)
     << std::setw(2) << uint32_t(b);
  return os.str();
}

// The colour and font of an attribute number 0 to 15 (of a preamble
// address code or a mid-row code): even numbers plain, odd underlined;
// number pairs 0 to 6 a colour, 7 white italics.
void set_attributes(uint32_t attribute, uint8_t& color, font_t& font)
{
  // Attribute 5 gives k = 2, blue, with underline; attribute 15 gives k = 7, white, with both
  // italics and underline.
  uint32_t const k = attribute >> 1;
  font = (attribute & 1) != 0 ? font_underline : 0;
  color = static_cast<uint8_t>(k < 7 ? k : uint32_t(color_white));
  if(k == 7)
    font |= font_italics;
}

constexpr cc608_reader_t::cell_t blank_cell{};

// Colour and font don't count, so a styled space is blank as well. Internal code 0x89 also prints
// as a space but is not blank here, and so survives the trimming in add_cue.
bool is_blank(cc608_reader_t::cell_t const& cell) { return cell.code_ == 0x20; }

void clear_memory(cc608_reader_t::caption_memory_t& memory)
{
  // begin_ and end_ keep their old values; what stops a cleared memory from giving a cue is
  // empty_.
  for(auto& row : memory.cells_)
    row.fill(blank_cell);
  memory.empty_ = true;
}

} // namespace

bool cc608_reader_t::cell_t::operator==(cell_t const& other) const
{
  return code_ == other.code_ && color_ == other.color_ && font_ == other.font_;
}

std::string cc608_char_to_utf8(uint8_t code)
{
  std::string text;
  // These bounds keep the table index below within 0 to 79, since 0xcf - 0x80 = 79.
  if(code < 0x20 || code >= 0xd0)
    text = " ";
  else if(code < 0x80)
    append_utf8(text, basic_char(code));
  else
    append_utf8(text, special_chars[code - 0x80]);
  return text;
}

// debug_ takes its pointer from null_stream_, so null_stream_ must stay declared before it in the
// class. Only the lowest bit of the channel number is used, which keeps it a valid index into
// channels_.
cc608_reader_t::cc608_reader_t(cc608_on_cue_t on_cue, cc608_on_text_t on_text,
                               cc608_on_style_t on_style,
                               cc608_on_row_break_t on_row_break,
                               cc608_on_cue_end_t on_cue_end, bool debug,
                               uint32_t channel)
: on_cue_(std::move(on_cue)),
  on_text_(std::move(on_text)),
  on_style_(std::move(on_style)),
  on_row_break_(std::move(on_row_break)),
  on_cue_end_(std::move(on_cue_end)),
  null_stream_(debug ? nullptr : new null_stream_t),
  debug_(debug ? &std::cerr : null_stream_.get()),
  delivered_channel_(channel & 1)
{
}

// Defined here because the header only forward-declares std::ostream, and deleting null_stream_
// needs the complete type.
cc608_reader_t::~cc608_reader_t() = default;

std::ostream& cc608_reader_t::debug() const { return *debug_; }

void cc608_reader_t::process_pair(uint64_t time, uint8_t byte1, uint8_t byte2)
{
  // The top bit is parity: bytes 0x94 0x2c become 0x14 0x2c.
  uint8_t const d = byte1 & 0x7f;
  uint8_t const e = byte2 & 0x7f;
  // Padding returns before last_control_ is touched, so a control pair and its copy still match
  // with padding between them.
  if(d == 0 && e == 0)
    return;
  uint16_t const pair = static_cast<uint16_t>(d << 8 | e);
  bool const repeated = pair == last_control_;
  // Clearing first means that text between two equal control pairs makes the second one count. It
  // also limits the skip to one copy: of three in a row, the first and third run.
  last_control_ = 0;
  if(d <= 0x10 && e <= 0x10)
  {
    *debug_ << "XDS: " << hex_pair(d, e);
    return;
  }
  if(d >= 0x20)
  {
    put_char(current(), d);
    if(e >= 0x20)
      put_char(current(), e);
    return;
  }
  if(repeated)
    return;
  last_control_ = pair;
  // Bit 3 of a control code's first byte names its data channel.
  if(d >= 0x10)
    current_ = (d & 0x08) != 0 ? 1 : 0;
  // Codes of the second channel are folded onto those of the first, so 0x1c is handled as 0x14
  // once current_ is 1.
  control_pair(time, d < 0x18 ? d : static_cast<uint8_t>(d - 8), e);
}

void cc608_reader_t::control_pair(uint64_t time, uint8_t g, uint8_t e)
{
  // Preamble codes are taken out first, so the tests below see second bytes under 0x40 only.
  if(e >= 0x40)
    return preamble_address(g, e);
  if(g == 0x10 && e >= 0x14 && e <= 0x1d)
    return;
  if((g == 0x11 || g == 0x17) && e >= 0x20)
    return attribute_pair(g, e);
  if((g == 0x12 || g == 0x13) && e >= 0x20)
  {
    // An extended character replaces the basic character sent before it
    // for decoders that lack the extended set.
    channel_t& channel = current();
    if(channel.column_ > 0)
      --channel.column_;
    // Second bytes 0x20 to 0x3f land on 0x90 to 0xaf for 0x12 and on 0xb0 to 0xcf for 0x13. The
    // pair 0x12 0x21 becomes 0x91, table index 17, a capital E with acute accent.
    return put_char(channel, static_cast<uint8_t>(e + (g == 0x12 ? 0x70 : 0x90)));
  }
  if((g == 0x14 || g == 0x15) && e >= 0x20 && e <= 0x2f)
    return handle_cmd(time, g, e);
  skipped(g, e);
}

void cc608_reader_t::preamble_address(uint8_t g, uint8_t e)
{
  channel_t& channel = current();
  // For the pair 0x14 0x70 the index is 2 * 4 + 1 = 9, which gives row 14, the bottom one. Where
  // no row is named the old row stays, but column and style are still set.
  int const row = pac_rows[2 * (g & 7) + ((e >> 5) & 1)];
  if(row < 0)
    *debug_ << "Invalid screen row position indicator: 1\n";
  else
    channel.row_ = static_cast<uint32_t>(row);
  uint32_t const a = e & 0x1f;
  // Values from 0x10 are indents in steps of four columns: a second byte of 0x56 gives a = 0x16
  // and column 12. They carry only the underline bit, so the colour goes back to white.
  channel.column_ = a >= 0x10 ? 4 * ((a - 0x10) >> 1) : 0;
  set_attributes(a < 0x10 ? a : (a & 1), channel.color_, channel.font_);
}

void cc608_reader_t::attribute_pair(uint8_t g, uint8_t e)
{
  channel_t& channel = current();
  // 0x30 to 0x3f map to internal codes 0x80 to 0x8f; 0x37 becomes 0x87, the music note.
  if(g == 0x11 && e >= 0x30)
    return put_char(channel, static_cast<uint8_t>(e + 0x50));
  if(g == 0x11 && e < 0x30)
  {
    // A mid-row code takes a column, shown as a space in the new style.
    set_attributes(e - 0x20u, channel.color_, channel.font_);
    return put_char(channel, 0x20);
  }
  // Only 0x17 gets this far. The time can be 0 because the tab branch of handle_cmd returns
  // without using it.
  if(e >= 0x21 && e <= 0x23)
    return handle_cmd(0, g, e);
  if(e == 0x2e || e == 0x2f)
  {
    channel.color_ = color_black;
    channel.font_ = (e & 1) != 0 ? font_underline : 0;
    return;
  }
  skipped(g, e);
}

void cc608_reader_t::handle_cmd(uint64_t time, uint8_t g, uint8_t e)
{
  channel_t& channel = current();
  if(g == 0x17)
  {
    // A tab moves 1 to 3 columns and stops at the last one: from column 30, a move of 3 ends at
    // 31.
    channel.column_ = std::min(channel.column_ + (e - 0x20u), columns - 1);
    return;
  }
  // Commands that came with 0x15 are turned into 0, match no case and are only logged.
  switch(g == 0x14 ? e : 0)
  {
  case 0x20: *debug_ << "{RCL}"; channel.mode_ = 0; return;
  case 0x21: return backspace();
  case 0x24: return delete_to_end_of_row();
  case 0x25: *debug_ << "{RU2}"; return;
  case 0x26: *debug_ << "{RU3}"; return;
  case 0x27: *debug_ << "{RU4}"; return;
  case 0x29: *debug_ << "{RDC}"; return;
  case 0x2a: *debug_ << "{TR}"; channel.mode_ = 1; return;
  case 0x2b: *debug_ << "{RTD}"; channel.mode_ = 1; return;
  case 0x2c: return erase_displayed_memory(time);
  case 0x2d: *debug_ << "{CR}"; return;
  case 0x2e:
    *debug_ << "{ENM}\n";
    return clear_memory(channel.hidden_memory());
  case 0x2f: return end_of_caption(time);
  default:
    *debug_ << "handle_cmd: " << hex_pair(g, e) << '\n';
  }
}

void cc608_reader_t::backspace()
{
  channel_t& channel = current();
  if(channel.column_ == 0)
    return;
  --channel.column_;
  caption_memory_t& memory = channel.write_memory();
  // The erased cell becomes a space in the current style, and the cursor stays on it for the next
  // character.
  memory.cells_[channel.row_][channel.column_] = {0x20, channel.color_, channel.font_};
  memory.empty_ = false;
}

void cc608_reader_t::delete_to_end_of_row()
{
  channel_t& channel = current();
  auto& row = channel.write_memory().cells_[channel.row_];
  std::fill(row.begin() + channel.column_, row.end(), blank_cell);
}

void cc608_reader_t::erase_displayed_memory(uint64_t time)
{
  caption_memory_t& memory = current().displayed_memory();
  // Pairs of one video sample share a time, so an erase can arrive at the very moment its caption
  // appeared. It is then ignored completely: the memory is not cleared and the caption stays up.
  if(time == memory.begin_)
  {
    *debug_ << "IGNORING {EDM} end=" << time << " (zero duration!)\n";
    return;
  }
  *debug_ << "{EDM} end=" << time << '\n';
  memory.end_ = time;
  // The other channel's memory is cleared just the same, but gives no cue.
  if(current_ == delivered_channel_)
    add_cue(memory);
  clear_memory(memory);
}

void cc608_reader_t::end_of_caption(uint64_t time)
{
  *debug_ << "{EOC} begin=" << time << '\n';
  channel_t& channel = current();
  // The caption that the swap takes off the screen ends now.
  caption_memory_t& leaving = channel.displayed_memory();
  // If A went up at 1 s and this swap comes at 3 s, A is delivered as 1 s to 3 s and B begins at 3
  // s. The end must be set before add_cue reads it.
  leaving.end_ = time;
  if(time != leaving.begin_ && current_ == delivered_channel_)
    add_cue(leaving);
  // The memory that leaves becomes the hidden one with its cells intact; only the erase of the
  // hidden memory wipes them.
  channel.displayed_ = 1 - channel.displayed_;
  channel.row_ = 0;
  channel.column_ = 0;
  channel.color_ = color_white;
  channel.font_ = 0;
  // Set after the swap, so that the start time goes to the new caption and not to the one just
  // removed.
  channel.displayed_memory().begin_ = time;
}

void cc608_reader_t::finish(uint64_t end)
{
  caption_memory_t& memory = channels_[delivered_channel_].displayed_memory();
  // This also covers a caption that appeared at the end itself. Clearing after delivery keeps a
  // second call from giving the same cue again.
  if(end <= memory.begin_)
    return;
  memory.end_ = end;
  add_cue(memory);
  clear_memory(memory);
}

void cc608_reader_t::put_char(channel_t& channel, uint8_t code)
{
  caption_memory_t& memory = channel.write_memory();
  memory.cells_[channel.row_][channel.column_] = {code, channel.color_, channel.font_};
  memory.empty_ = false;
  // The cursor stops at column 31, so characters beyond a full row overwrite the last cell instead
  // of running past the array.
  channel.column_ = std::min(channel.column_ + 1, columns - 1);
}

void cc608_reader_t::skipped(uint8_t g, uint8_t e)
{
  *debug_ << "skipped: " << hex_pair(g, e) << '\n';
}

void cc608_reader_t::add_cue(caption_memory_t const& memory)
{
  if(memory.empty_)
    return;
  std::ostringstream cue;
  // The style starts as plain white and carries over from row to row, so on_style_ is called only
  // on a real change.
  uint8_t color = color_white;
  font_t font = 0;
  bool first_row = true;
  for(auto const& row : memory.cells_)
  {
    auto first = std::find_if_not(row.begin(), row.end(), is_blank);
    if(first == row.end())
      continue;
    // base() points one past the last filled cell: text in columns 4 to 9 gives the range 4 to 10.
    // Blanks between words stay, while blanks at the edges and empty rows go.
    auto const last = std::find_if_not(row.rbegin(), row.rend(), is_blank).base();
    if(!first_row)
      on_row_break_(cue);
    first_row = false;
    std::string run;
    for(; first != last; ++first)
    {
      if(first->color_ != color || first->font_ != font)
      {
        // Text gathered so far belongs to the old style and must go out first. The run can be
        // empty, for instance when the cue opens in yellow, so on_text_ has to accept that.
        on_text_(cue, run);
        run.clear();
        color = first->color_;
        font = first->font_;
        on_style_(cue, static_cast<color_t>(color), font);
      }
      run += cc608_char_to_utf8(first->code_);
    }
    on_text_(cue, run);
  }
  on_cue_end_(cue);
  std::string const text = cue.str();
  *debug_ << "add_cue(" << memory.begin_ << "," << memory.end_ << "," << text << '\n';
  on_cue_(memory.begin_, memory.end_, text);
}

std::unique_ptr<cc608_reader_t>
create_cc608_reader(cc608_on_cue_t on_cue, cc608_on_text_t on_text,
                    cc608_on_style_t on_style, cc608_on_row_break_t on_row_break,
                    cc608_on_cue_end_t on_cue_end, bool debug, uint32_t channel)
{
  return std::make_unique<cc608_reader_t>(
    std::move(on_cue), std::move(on_text), std::move(on_style),
    std::move(on_row_break), std::move(on_cue_end), debug, channel);
}

} // namespace trov
