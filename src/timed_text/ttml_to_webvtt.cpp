/*
 * Turns the cues of a TTML document into WebVTT cues. Neighbouring cues with equal times form one
 * group, whose text is collected through a shared bucket writer and read back as a string. A cue
 * in the group gives either an image reference line or markup, which runs through the XML parser:
 * a root handler checks the html wrapper, and nested element handlers write tags, line feeds and
 * escaped text in document order. The finished group text becomes a new cue or lengthens the
 * previous one. Both steps look at neighbours alone, so they depend on the order of the input
 * cues.
 */
#include "timed_text/ttml_to_webvtt.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "core/mp4_util.h"
#include "io/output_buckets.h"
#include "timed_text/webvtt_writer.h"
#include "xml/mp4_xml.h"
#include "xml/mp4_xml_writer.h"

#include <cstring>
#include <memory>
#include <utility>

namespace trov {

namespace {

constexpr uint64_t group_min_block_size = 4096;

// These are the four characters XML itself counts as white space, so a no-break space is kept as
// text.
bool is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// TTML renders a line break in its text, with the indentation around it, as
// one space; written as they are, two of them would end the WebVTT cue.
std::string fold_line_breaks(std::string const& text)
{
  std::string folded;
  folded.reserve(text.size());
  for(std::size_t i = 0; i != text.size();)
  {
    std::size_t end = i;
    bool line_break = false;
    for(; end != text.size() && is_white(text[end]); ++end)
      line_break = line_break || text[end] == '\n' || text[end] == '\r';
    // A character that is not white leaves end at i and is copied by itself, so the loop advances
    // in both branches.
    if(end == i)
      folded += text[i++];
    else
    {
      // A run without a line break stays as it is: two spaces between words remain two, while a
      // space, a line feed and four spaces become one space.
      folded.append(line_break ? std::string(" ") : text.substr(i, end - i));
      i = end;
    }
  }
  return folded;
}

// The WebVTT tag that the first styling attribute WebVTT can express
// stands for (0: none).
char get_style_tag(char const** atts)
{
  struct style_t
  {
    char const* name;
    char const* value;
    char tag;
  };
  static style_t const styles[] = {
    {"tts:fontStyle", "italic", 'i'},
    {"tts:fontWeight", "bold", 'b'},
    {"tts:textDecoration", "underline", 'u'},
    {"tts:textDecoration", "lineThrough", 's'},
  };
  // Names and values alternate in atts, and a null name ends the list. The order of the attributes
  // decides, not that of the table: fontWeight bold followed by fontStyle italic gives b, and the
  // italic is not expressed.
  for(; atts[0] != nullptr; atts += 2)
  {
    for(style_t const& style : styles)
    {
      if(std::strcmp(atts[0], style.name) == 0 && std::strcmp(atts[1], style.value) == 0)
        return style.tag;
    }
  }
  return 0;
}

// The content of an element, inside the WebVTT tag `tag` (0: none). A run
// of text is written once it ends, so that the pieces of one run (the XML
// reader delivers entities apart) are judged white or not as a whole.
class cue_html_handler : public xml_element_parser
{
public:
  cue_html_handler(bucket_writer& writer, char tag) : writer_(writer), tag_(tag)
  {
    if(tag_ != 0)
      write_tag("<");
  }

  std::unique_ptr<xml_element_parser>
  on_child_element(char const* name, uint32_t, char const** atts) override
  {
    // Text gathered before the child has to go out first, because the child's handler writes its
    // opening tag as soon as it is constructed.
    flush_text();
    if(std::strcmp(name, "br") == 0)
    {
      writer_.write_chars("\n", 1);
      return std::make_unique<cue_html_handler>(writer_, 0);
    }
    bool const paragraph = std::strcmp(name, "p") == 0;
    if(paragraph && writer_.written() != 0)
      writer_.write_chars("\n", 1);
    if(paragraph || std::strcmp(name, "div") == 0 || std::strcmp(name, "span") == 0)
      return std::make_unique<cue_html_handler>(writer_, get_style_tag(atts));
    return std::make_unique<xml_warning_element_parser>();
  }

  void characters(char const* first, char const* last) override
  {
    text_.append(first, last);
  }

  void end_element(char const*) override
  {
    // The run after the last child is still pending here and belongs in front of the closing tag.
    flush_text();
    if(tag_ != 0)
      write_tag("</");
  }

private:
  void write_tag(char const* open)
  {
    char const close[] = {tag_, '>'};
    writer_.write_chars(open, std::strlen(open));
    writer_.write_chars(close, sizeof close);
  }

  // Writes the pending run, escaped and folded. A run that is white throughout writes nothing,
  // which keeps indentation between elements out of the cue. The buffer is cleared either way, so
  // the next run starts empty.
  void flush_text()
  {
    char const* const first = text_.data();
    char const* const last = first + text_.size();
    if(trim_left(first, last) != last)
    {
      std::string const text = webvtt_escape(first, last);
      writer_.write_string(fold_line_breaks(text));
    }
    text_.clear();
  }

  bucket_writer& writer_;
  char const tag_;
  std::string text_;
};

class cue_root_handler : public xml_element_parser
{
public:
  explicit cue_root_handler(bucket_writer& writer) : writer_(writer) {}

  std::unique_ptr<xml_element_parser>
  on_child_element(char const* name, uint32_t, char const**) override
  {
    if(std::strcmp(name, "html") != 0)
      throw exception(TROV_400, "Expected html as root element");
    return std::make_unique<cue_html_handler>(writer_, 0);
  }

private:
  bucket_writer& writer_;
};

// The text of the cues [first, last), which share their times.
std::string group_text(mp4_process_context_t& context, ttml_t const& ttml,
                       std::vector<ttml_t::cue_t>::const_iterator first,
                       std::vector<ttml_t::cue_t>::const_iterator last)
{
  unique_buckets_ptr buckets = buckets_create();
  {
    // The inner block ends the writer's life before the buckets are flattened, so the bytes are
    // read once writing is over.
    bucket_writer writer(buckets.get(), group_min_block_size);
    for(auto cue = first; cue != last; ++cue)
    {
      if(cue != first)
        writer.write_chars("\n", 1);
      // A background image takes precedence: the markup of such a cue is not converted.
      std::string const& image = cue->background_image();
      if(!image.empty())
        write_image_cue(writer, ttml.head_, image);
      else
        ttml_html_to_webvtt(context, writer, cue->html_.data(),
                            cue->html_.data() + cue->html_.size());
    }
  }
  std::vector<uint8_t> const bytes = buckets_flatten_to_vector(buckets.get());
  return std::string(bytes.begin(), bytes.end());
}

// Adds a cue of `text`, or extends the last cue when it is the same text
// and ends where this one begins.
void add_cue(webvtt_t& webvtt, uint64_t begin, uint64_t end, std::string text)
{
  if(!webvtt.cues_.empty())
  {
    webvtt_cue_t& last = webvtt.cues_.back();
    // The end must match exactly, in microseconds: "A" over 0 to 2000000 followed by "A" over
    // 2000000 to 4000000 becomes one cue over 0 to 4000000, while a gap or overlap of one
    // microsecond keeps them apart.
    if(last.end_ == begin && last.vttc_.payload_ == text)
    {
      last.end_ = end;
      return;
    }
  }
  webvtt.cues_.emplace_back(begin, end);
  webvtt.cues_.back().vttc_.payload_ = std::move(text);
}

} // namespace

webvtt_t webvtt_from_ttml(mp4_process_context_t& context, ttml_t const& ttml)
{
  webvtt_t webvtt;
  auto const& cues = ttml.cues_;
  for(auto first = cues.begin(); first != cues.end();)
  {
    // The group starts with one cue, so it is never empty and the outer loop always moves on.
    auto last = first + 1;
    while(last != cues.end() && last->begin_ == first->begin_ && last->end_ == first->end_)
      ++last;
    std::string text = group_text(context, ttml, first, last);
    // With a timescale of 1000, a begin of 1500 becomes 1500000.
    if(!text.empty())
      add_cue(webvtt, rescale_time(first->begin_, 1000000, ttml.timescale_),
              rescale_time(first->end_, 1000000, ttml.timescale_), std::move(text));
    first = last;
  }
  return webvtt;
}

void write_image_cue(bucket_writer& writer, ttml_t::head_t const& head,
                     std::string const& reference)
{
  writer.write_string("image: " + reference);
  // A reference that does not start with '#' does not name an image of the head and stays as
  // written, without a suffix.
  if(reference.empty() || reference[0] != '#')
    return;
  auto const& images = head.metadata_.images_;
  auto const image = find_image(images, reference.substr(1));
  if(image == images.end())
    return;
  // The key has an empty namespace, so a qualified imagetype attribute is not found. For "#a" and
  // the value "PNG" the line reads "image: #a.PNG".
  auto const type = image->attributes_.find(ttml_t::qname_t{std::string(), "imagetype"});
  if(type != image->attributes_.end())
    writer.write_string("." + type->second);
}

void ttml_html_to_webvtt(mp4_process_context_t& context, bucket_writer& writer,
                         char const* first, char const* last)
{
  first = trim_left(first, last);
  last = trim_right(first, last);
  // Cue content may be bare text or several sibling elements, but XML demands a single root. The
  // html wrapper supplies it, and cue_root_handler expects that name. The parser takes the
  // document in three pieces, and the true flag on the last one marks the end of the input.
  xml_parser_t parser(&context, std::make_unique<cue_root_handler>(writer), false);
  static char const open[] = "<html>";
  static char const close[] = "</html>";
  parser(open, open + std::strlen(open), false);
  parser(first, last, false);
  parser(close, close + std::strlen(close), true);
}

} // namespace trov
