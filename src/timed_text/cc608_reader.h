#ifndef QUILLON_TIMED_TEXT_CC608_READER_H
#define QUILLON_TIMED_TEXT_CC608_READER_H

// The CEA-608 caption decoder: a state machine over the field-1 byte pairs
// of a caption stream, in presentation order. It keeps the two caption
// memories of each data channel and turns every pop-on caption that leaves
// the screen into a cue, whose text the caller builds through five
// callbacks (text runs, style changes, row breaks, cue end, and the
// finished cue). Roll-up and paint-on captions are recognised but give no
// cues.

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

namespace trov {

/// Caption colours, by their CEA-608 attribute numbers.
enum color_t : uint8_t
{
  color_white = 0,
  color_green = 1,
  color_blue = 2,
  color_cyan = 3,
  color_red = 4,
  color_yellow = 5,
  color_magenta = 6,
  color_black = 7
};

/// Caption font flags.
using font_t = uint8_t;
constexpr font_t font_italics = 1;
constexpr font_t font_underline = 2;

/// A finished cue: begin and end in microseconds, and everything the other
/// callbacks wrote into the cue stream.
using cc608_on_cue_t =
  std::function<void(uint64_t begin, uint64_t end, std::string const& text)>;
/// A run of characters (UTF-8) that share one colour and font.
using cc608_on_text_t = std::function<void(std::ostream& cue, std::string const& run)>;
/// The colour or font changes inside a cue.
using cc608_on_style_t = std::function<void(std::ostream& cue, color_t, font_t)>;
/// Between two rows of a cue.
using cc608_on_row_break_t = std::function<void(std::ostream& cue)>;
/// After the last row of a cue.
using cc608_on_cue_end_t = std::function<void(std::ostream& cue)>;

/// One field-1 byte pair of a caption stream, as carried in the video.
struct cc_pair_t
{
  uint64_t time_ = 0; // microseconds
  uint8_t cc_data_1 = 0;
  uint8_t cc_data_2 = 0;
};

class cc608_reader_t
{
public:
  static constexpr uint32_t rows = 15;
  static constexpr uint32_t columns = 32;

  /// A decoder that delivers the captions of data channel `channel` (0:
  /// CC1, 1: CC2) through the callbacks, and writes what it does to
  /// std::cerr when `debug` is set.
  cc608_reader_t(cc608_on_cue_t on_cue, cc608_on_text_t on_text,
                 cc608_on_style_t on_style, cc608_on_row_break_t on_row_break,
                 cc608_on_cue_end_t on_cue_end, bool debug, uint32_t channel);
  ~cc608_reader_t();

  /// One byte pair at `time` (microseconds); parity bits are ignored.
  void process_pair(uint64_t time, uint8_t byte1, uint8_t byte2);

  /// End of the stream at `end` (microseconds): the caption still on
  /// screen is delivered, ending at `end` (nothing when it would have no
  /// duration).
  void finish(uint64_t end);

  /// The debug stream (discards everything unless debugging was asked).
  std::ostream& debug() const;

  struct cell_t
  {
    uint8_t code_ = 0x20;
    uint8_t color_ = color_white;
    uint8_t font_ = 0;
    bool operator==(cell_t const& other) const;
    bool operator!=(cell_t const& other) const { return !(*this == other); }
  };

  struct caption_memory_t
  {
    uint64_t begin_ = 0;
    uint64_t end_ = 0;
    bool empty_ = true;
    std::array<std::array<cell_t, columns>, rows> cells_{};
  };

  struct channel_t
  {
    uint32_t mode_ = 0; // 0 pop-on loading, 1 direct to screen
    uint32_t column_ = 0;
    uint32_t row_ = 0;
    uint8_t color_ = color_white;
    font_t font_ = 0;
    uint32_t displayed_ = 0;
    std::array<caption_memory_t, 2> memories_;

    caption_memory_t& displayed_memory() { return memories_[displayed_]; }
    caption_memory_t& hidden_memory() { return memories_[1 - displayed_]; }
    caption_memory_t& write_memory() { return memories_[mode_ == 1 ? displayed_ : 1 - displayed_]; }
  };

private:
  void control_pair(uint64_t time, uint8_t g, uint8_t e);
  void preamble_address(uint8_t g, uint8_t e);
  void attribute_pair(uint8_t g, uint8_t e);
  void handle_cmd(uint64_t time, uint8_t g, uint8_t e);
  void backspace();
  void delete_to_end_of_row();
  void erase_displayed_memory(uint64_t time);
  void end_of_caption(uint64_t time);
  void put_char(channel_t& channel, uint8_t code);
  void add_cue(caption_memory_t const& memory);
  void skipped(uint8_t g, uint8_t e);
  channel_t& current() { return channels_[current_]; }

  cc608_on_cue_t on_cue_;
  cc608_on_text_t on_text_;
  cc608_on_style_t on_style_;
  cc608_on_row_break_t on_row_break_;
  cc608_on_cue_end_t on_cue_end_;
  std::unique_ptr<std::ostream> null_stream_;
  std::ostream* debug_;
  uint32_t delivered_channel_;
  uint32_t current_ = 0;
  std::array<channel_t, 2> channels_;
  // The last control pair, while no other pair followed it: control pairs
  // are sent twice and the copy is ignored.
  uint16_t last_control_ = 0;
};

/// A new decoder of data channel `channel` (see cc608_reader_t); the
/// callables are copied.
std::unique_ptr<cc608_reader_t>
create_cc608_reader(cc608_on_cue_t on_cue, cc608_on_text_t on_text,
                    cc608_on_style_t on_style, cc608_on_row_break_t on_row_break,
                    cc608_on_cue_end_t on_cue_end, bool debug,
                    uint32_t channel = 0);

/// The UTF-8 text of an internal character code of the decoder.
std::string cc608_char_to_utf8(uint8_t code);

} // namespace trov

#endif
