/*
 * Turns the CEA-608 captions of a video track into a TTML document by connecting a caption reader
 * to a small markup writer. The reader's callbacks put escaped text, spans and line breaks into a
 * cue's stream, and the finished markup is appended to the document as a paragraph. The writer
 * keeps the italic and underline state between callbacks, so each style change and each cue end
 * must pass through it for the spans to balance.
 */
#include "timed_text/ttml_from_cc608.h"

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "mp4/model/mp4_track.h"
#include "timed_text/cc608_extract.h"
#include "timed_text/cc608_reader.h"
#include "timed_text/ttml_from_webvtt.h"
#include "xml/mp4_xml_writer.h"

#include <memory>
#include <ostream>
#include <string>
#include <utility>

namespace trov {

namespace {

// Writes the caption reader's callbacks into TTML markup; a span is open
// while italics or underline is on.
class ttml_caption_writer_t
{
public:
  explicit ttml_caption_writer_t(ttml_t& ttml) : ttml_(ttml) {}

  void on_cue(uint64_t begin, uint64_t end, std::string const& text)
  {
    // The text must be markup already, as add_speaker_cue stores it without escaping; on_text has
    // escaped the characters.
    add_speaker_cue(ttml_, begin, end, text);
  }

  static void on_text(std::ostream& cue, std::string const& text)
  {
    write_xml_escaped(cue, text);
  }

  // Colours are not carried over: the style "basic" sets the one colour.
  void on_style(std::ostream& cue, color_t, font_t font)
  {
    // A style replaces the one before it. Going from italics to italics with underline closes the
    // first span and opens one that carries both attributes.
    close_span(cue);
    italic_ = (font & font_italics) != 0;
    underline_ = (font & font_underline) != 0;
    if(!italic_ && !underline_)
      return;
    cue << "<span";
    if(italic_)
      cue << " tts:fontStyle=\"italic\"";
    if(underline_)
      cue << " tts:textDecoration=\"underline\"";
    cue << ">";
  }

  static void on_row_break(std::ostream& cue) { cue << "<br />"; }

  void on_cue_end(std::ostream& cue) { close_span(cue); }

private:
  void close_span(std::ostream& cue)
  {
    // One span carries both styles, so one end tag is enough whichever flags are set. Clearing
    // them keeps a second call from closing twice.
    if(italic_ || underline_)
      cue << "</span>";
    italic_ = false;
    underline_ = false;
  }

  ttml_t& ttml_;
  bool italic_ = false;
  bool underline_ = false;
};

} // namespace

ttml_t load_ttml_from_c608(mp4_process_context_t& context,
                           sample_table_t sample_table)
{
  TROV_ASSERT(is_video(sample_table.trak_));
  ttml_t ttml(ttml_microsecond_timescale);
  ttml_caption_writer_t writer(ttml);
  std::unique_ptr<cc608_reader_t> const reader = create_cc608_reader(
    [&](uint64_t begin, uint64_t end, std::string const& text) {
      writer.on_cue(begin, end, text);
    },
    &ttml_caption_writer_t::on_text,
    [&](std::ostream& cue, color_t color, font_t font) { writer.on_style(cue, color, font); },
    &ttml_caption_writer_t::on_row_break,
    [&](std::ostream& cue) { writer.on_cue_end(cue); },
    context.log_level_ > log_level_info);
  // The language has to be read here, before the next statement moves sample_table away.
  add_ttml_defaults(ttml, sample_table.trak_.mdia_.get_language());
  read_cc608(*reader, context, std::move(sample_table));
  return ttml;
}

} // namespace trov
