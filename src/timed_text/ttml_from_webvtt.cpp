/*
 * Builds TTML documents out of plain cues. add_ttml_defaults lays down one style, one region that
 * refers to it and one div, and add_speaker_cue appends paragraphs that refer to the region, so
 * the three are tied together by the ids "basic" and "speaker". webvtt_text_to_ttml translates a
 * cue's text in a single pass, and ttml_from_webvtt combines these steps for a whole document.
 */
#include "timed_text/ttml_from_webvtt.h"

#include "core/mp4_language.h"
#include "timed_text/webvtt_writer.h"
#include "xml/mp4_xml.h"
#include "xml/mp4_xml_writer.h"

#include <cstddef>
#include <sstream>

namespace trov {

namespace {

using attributes_t = ttml_t::attributes_t;

ttml_t::qname_t styling(char const* name)
{
  return {ttml_styling_namespace, name};
}

ttml_t::qname_t xml_attribute(char const* name)
{
  return {xml_namespace_uri, name};
}

// The characters an XML document may hold.
bool is_xml_character(uint32_t c)
{
  // Leaves out NUL and the other control characters below 0x20 except tab, LF and CR, as well as
  // the surrogates d800 to dfff and fffe and ffff. XML forbids these even as numeric references.
  return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) ||
         (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
}

std::string ttml_language(std::string const& language)
{
  return is_undetermined_language(language) ? "en" : prefer_iso639_1(language);
}

// The span that a WebVTT tag letter opens; null for other letters.
char const* span_of_tag(char letter)
{
  // Serves for start and end tags alike. The match is on a single lower-case letter, so a tag with
  // a class or an upper-case letter stays text.
  switch(letter)
  {
  case 'i': return "<span tts:fontStyle=\"italic\">";
  case 'b': return "<span tts:fontWeight=\"bold\">";
  case 'u': return "<span tts:textDecoration=\"underline\">";
  case 's': return "<span tts:textDecoration=\"lineThrough\">";
  default: return nullptr;
  }
}

} // namespace

void add_ttml_defaults(ttml_t& ttml, std::string const& language)
{
  // Set first, because the xml:lang attributes of the document element and of the div are copied
  // from it below.
  ttml.lang_ = ttml_language(language);
  ttml.namespaces_[xml_namespace_uri] = "xml";
  ttml.namespaces_[ttml_metadata_namespace] = "ttm";
  ttml.namespaces_[ttml_styling_namespace] = "tts";
  ttml.tt_attributes_[xml_attribute("lang")] = ttml.lang_;
  ttml.head_.styles_.push_back(attributes_t{
    {xml_attribute("id"), "basic"},
    {styling("color"), "white"},
    {styling("backgroundColor"), "transparent"},
    {styling("fontFamily"), "proportionalSansSerif"},
    {styling("fontSize"), "16px"},
    {styling("textAlign"), "center"}});
  ttml.head_.regions_.push_back(attributes_t{
    {xml_attribute("id"), "speaker"},
    {{std::string(), "style"}, "basic"},
    {styling("origin"), "10% 85%"},
    {styling("extent"), "80% 10%"},
    {styling("displayAlign"), "center"}});
  ttml.body_elements_.push_back(
    ttml_t::element_t{"div", attributes_t{{xml_attribute("lang"), ttml.lang_}}});
}

void add_speaker_cue(ttml_t& ttml, uint64_t begin, uint64_t end,
                     std::string const& markup)
{
  ttml_t::cue_t cue;
  cue.name_ = "p";
  cue.attributes_[{std::string(), "region"}] = "speaker";
  cue.begin_ = begin;
  cue.end_ = end;
  // Stored as it is, so the caller must have escaped the text and closed its spans.
  cue.html_ = markup;
  ttml.cues_.push_back(std::move(cue));
}

std::string webvtt_text_to_ttml(std::string const& text)
{
  std::ostringstream out;
  std::size_t open_spans = 0;
  std::size_t const size = text.size();
  for(std::size_t i = 0; i != size; ++i)
  {
    char const c = text[i];
    std::size_t const left = size - i;
    if(c == '\r' || c == '\n')
    {
      // Of three LF in a row the first takes the second with it and the third stands alone, which
      // gives two breaks.
      out << "<br />";
      // CR LF is one break, and so is a blank line within the payload.
      if(i + 1 != size && text[i + 1] == '\n')
        ++i;
      continue;
    }
    // The length test comes first so that the two characters after this one exist before they are
    // read.
    char const* const span = left >= 3 && c == '<' && text[i + 2] == '>'
                               ? span_of_tag(text[i + 1]) : nullptr;
    if(span != nullptr)
    {
      out << span;
      ++open_spans;
      // Two here and one from the loop step over the three characters of the tag.
      i += 2;
      continue;
    }
    bool const closing = left >= 4 && c == '<' && text[i + 1] == '/' &&
                         text[i + 3] == '>' && span_of_tag(text[i + 2]) != nullptr;
    if(closing)
    {
      // Which span it closes is not checked: TTML spans need only nest.
      if(open_spans != 0)
      {
        out << "</span>";
        --open_spans;
      }
      i += 3;
      continue;
    }
    if(c == '&')
    {
      // A character reference of the cue text is that character in TTML
      // (a numeric reference, which XML takes as it is); one XML has no
      // character for is left as text.
      webvtt_reference_t const reference =
        read_webvtt_reference(text.data() + i, text.data() + size);
      // A size of 0 means that no reference was read. In that case, or for a character such as 0,
      // the ampersand falls through to the escaping below.
      if(reference.size_ != 0 && is_xml_character(reference.code_point_))
      {
        char const ascii = static_cast<char>(reference.code_point_);
        // An ASCII character may be markup itself, so it is escaped again; a no-break space, 0xa0,
        // is written as the decimal reference 160.
        if(reference.code_point_ < 0x80)
          write_xml_escaped_range(out, &ascii, &ascii + 1);
        else
          out << "&#" << reference.code_point_ << ';';
        i += reference.size_ - 1;
        continue;
      }
    }
    write_xml_escaped_range(out, &text[i], &text[i] + 1);
  }
  for(; open_spans != 0; --open_spans)
    out << "</span>";
  return out.str();
}

ttml_t ttml_from_webvtt(webvtt_t const& webvtt, std::string const& language)
{
  // WebVTT cue times are in microseconds too, so they are copied without conversion.
  ttml_t ttml(ttml_microsecond_timescale);
  add_ttml_defaults(ttml, language);
  for(webvtt_cue_t const& cue : webvtt.cues_)
    add_speaker_cue(ttml, cue.begin_, cue.end_,
                    webvtt_text_to_ttml(cue.vttc_.payload_));
  return ttml;
}

} // namespace trov
