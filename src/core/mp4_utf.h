#ifndef QUILLON_CORE_MP4_UTF_H
#define QUILLON_CORE_MP4_UTF_H

#include <cstdint>
#include <string>
#include <vector>

namespace trov {

/// The encoding of a text file.
enum text_encoding_t : uint32_t
{
  /// Each byte is one character; also the answer when there is no
  /// byte-order mark.
  text_encoding_latin1 = 0,
  text_encoding_utf8 = 1,
  text_encoding_utf16be = 2,
  text_encoding_utf16le = 3
};

/// Recognises a byte-order mark at `first`: FE FF gives UTF-16BE, FF FE
/// UTF-16LE, EF BB BF UTF-8, and the cursor moves past the mark. Without a
/// mark returns Latin-1 and leaves the cursor where it is.
text_encoding_t detect_utf_bom(uint8_t const*& first, uint8_t const* last);

/// Decodes one UTF-8 sequence at `first` and moves the cursor past it.
/// Refuses, with "Invalid UTF8" in the function's place: an empty range
/// ("last - first >= 1"), a byte that cannot start a sequence ("len"), a
/// sequence cut short ("first + len <= last"), a missing continuation byte,
/// an overlong form, an encoded surrogate and a value above U+10FFFF.
/// On failure the cursor does not move.
uint32_t read_utf8_code_point(uint8_t const*& first, uint8_t const* last);

/// Decodes one UTF-16LE character (a unit or a surrogate pair) at `first`
/// and moves the cursor past it. Refuses, with "Invalid UTF-16" in the
/// function's place, a unit cut short ("last - first >= 2"), a high
/// surrogate not followed by a low one ("is_low_surrogate(low)") and a
/// low surrogate on its own ("!is_low_surrogate(codepoint)").
uint32_t read_utf16le_code_point(uint8_t const*& first, uint8_t const* last);

/// Appends to `out`, in UTF-8, the UTF-16BE line at `first` (see
/// read_text_line) and moves the cursor past its line feed, or to the end.
void read_utf16be_line(std::string& out, uint8_t const*& first,
                       uint8_t const* last);

/// Reads one line at `first` in the given encoding and returns it in UTF-8,
/// without its line feed and without any carriage return. The cursor is left
/// after the line feed, or at the end. An encoding outside 0 to 3 throws
/// TROV_500 "Invalid encoding"; malformed bytes throw as the code-point
/// readers do.
std::string read_text_line(uint8_t const*& first, uint8_t const* last,
                           text_encoding_t encoding);

/// The UTF-16LE bytes (surrogate pairs above U+FFFF, no byte-order mark) of
/// the UTF-8 text [first, last). No terminator is added: include the text's
/// terminating zero in the range when one is needed. Malformed UTF-8 throws
/// as read_utf8_code_point does.
std::vector<uint8_t> utf8_to_utf16le(uint8_t const* first, uint8_t const* last);

/// The same over characters.
std::vector<uint8_t> utf8_to_utf16le(char const* first, char const* last);

} // namespace trov

#endif
