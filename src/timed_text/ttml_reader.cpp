/*
 * Parses a TTML document into the ttml_t model. A chain of handlers follows the XML tree from the
 * root through tt to head and body; each picks the handler for a child element and writes into the
 * model through one shared reader_state_t, which also bounds the expanded text. A timed element
 * below body becomes a cue, and what is inside it is written back as a markup string instead of a
 * tree. Once parsing is over, the namespace prefixes are reconciled with that markup, image ids
 * are replaced by content hashes and, on request, cues get a default region.
 */
#include "timed_text/ttml_reader.h"

#include "core/mp4_exception.h"
#include "core/mp4_hash.h"
#include "core/mp4_math.h"
#include "core/mp4_time.h"
#include "core/mp4_util.h"
#include "xml/mp4_xml.h"
#include "xml/mp4_xml_util.h"
#include "xml/mp4_xml_writer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace trov {

namespace {

using parser_ptr = std::unique_ptr<xml_element_parser>;
using attributes_t = ttml_t::attributes_t;

// Text and attribute bytes the XML reader may hand over, entities expanded:
// twice what a document of the largest size holds without entities.
constexpr uint64_t max_expanded_bytes = 2 * ttml_max_document_size;

// What every handler of one document shares.
struct reader_state_t
{
  explicit reader_state_t(ttml_t& ttml) : ttml_(ttml), expanded_(0) {}

  // Counts bytes the XML reader delivered against the bound on expansion.
  void charge(std::size_t size)
  {
    // The sum covers the whole document and is tested after each addition, so many small pieces
    // are stopped as surely as one large one.
    expanded_ += size;
    if(expanded_ > max_expanded_bytes)
      throw exception(TROV_415, "TTML document expands beyond " +
                                  to_decimal_u64(max_expanded_bytes) +
                                  " bytes of text");
  }

  void charge(char const** atts)
  {
    // The array alternates names and values and ends with a null name, hence the step of two here
    // and in the other attribute loops.
    for(; atts[0] != nullptr; atts += 2)
      charge(std::strlen(atts[0]) + std::strlen(atts[1]));
  }

  // Cue content names foreign namespaces by the prefixes of the source,
  // and the writer declares the prefixes of namespaces_ only: each prefix
  // written into content must stay bound to one namespace, and each such
  // namespace to one prefix.
  void pin(std::string const& prefix, std::string const& uri)
  {
    // emplace returns the entry already there, so pinning the same pair again passes. Prefix "a"
    // for a second namespace fails on the first map, and a second prefix for the same namespace on
    // the other.
    auto const by_prefix = pinned_.emplace(prefix, uri);
    auto const by_uri = pinned_uris_.emplace(uri, prefix);
    if(by_prefix.first->second != uri || by_uri.first->second != prefix)
      throw exception(TROV_415, "TTML namespace prefix " + prefix +
                                  " bound inconsistently in cue content");
  }

  ttml_t& ttml_;
  uint64_t expanded_;
  // Prefix to namespace, and namespace to prefix, of names in cue content.
  std::map<std::string, std::string> pinned_;
  std::map<std::string, std::string> pinned_uris_;
};

// The parts of a reported name, the TTML namespaces folded into "none".
struct name_t
{
  // The name is split once; the tests below then work on the parts. is() accepts any TTML
  // namespace, while in() needs the exact one.
  name_t(char const* name, uint32_t length)
    : parts_(xml_split_name(name, length)),
      ttml_(is_ttml_namespace(parts_.namespace_uri_))
  {
  }

  bool is(char const* local) const { return ttml_ && parts_.local_name_ == local; }

  bool in(char const* uri, char const* local) const
  {
    return parts_.namespace_uri_ == uri && parts_.local_name_ == local;
  }

  bool in_parameter(char const* local) const
  {
    return in(ttml_parameter_namespace, local) ||
           in(ttml_2006_parameter_namespace, local);
  }

  bool in_metadata(char const* local) const
  {
    return in(ttml_metadata_namespace, local) ||
           in(ttml_2006_metadata_namespace, local);
  }

  xml_name_parts_t parts_;
  bool ttml_;
};

// The element's name as the model keeps it: the local name for a TTML
// element, else the name as reported.
std::string model_name(char const* name, uint32_t length)
{
  name_t const parsed(name, length);
  return parsed.ttml_ ? parsed.parts_.local_name_ : std::string(name, length);
}

// prefix:local for a name in a foreign namespace written with a prefix,
// else the local name.
std::string qualified_name(char const* name, reader_state_t& state)
{
  name_t const parsed(name, static_cast<uint32_t>(std::strlen(name)));
  if(parsed.ttml_ || parsed.parts_.namespace_uri_.empty() ||
     parsed.parts_.prefix_.empty())
    return parsed.parts_.local_name_;
  // Pinned here because the prefix is about to become part of a cue's markup, where it can no
  // longer be renamed.
  state.pin(parsed.parts_.prefix_, parsed.parts_.namespace_uri_);
  return parsed.parts_.prefix_ + ':' + parsed.parts_.local_name_;
}

void insert_attribute(char const* name, char const* value,
                      attributes_t& attributes)
{
  name_t const parsed(name, static_cast<uint32_t>(std::strlen(name)));
  // Written back unqualified, a TTML-namespace "xmlns" would declare a
  // namespace.
  if(parsed.ttml_ && parsed.parts_.local_name_ == "xmlns")
    return;
  // TTML-namespace attributes are stored with an empty namespace, the same key as unqualified
  // ones. Lookups such as the one for "region" therefore find both spellings.
  std::string uri = parsed.ttml_ ? std::string() : parsed.parts_.namespace_uri_;
  // The first occurrence wins.
  attributes.emplace(ttml_t::qname_t{std::move(uri), parsed.parts_.local_name_},
                     value);
}

void read_attributes(char const** atts, attributes_t& attributes)
{
  for(; atts[0] != nullptr; atts += 2)
    insert_attribute(atts[0], atts[1], attributes);
}

void append_escaped(std::string& html, char const* first, char const* last)
{
  // The string grows by the exact escaped size and is then filled in place. For an empty run, at
  // equals the size, where indexing a std::string is still valid.
  std::size_t const at = html.size();
  html.resize(at + xml_escaped_size(first, last));
  xml_escape_into(first, last, &html[at]);
}

void append_escaped(std::string& html, char const* text)
{
  append_escaped(html, text, text + std::strlen(text));
}

// Writes the open form of the tag and ends on its closing bracket, which xml_html::end_element
// relies on when it turns the tag into an empty element.
void write_start_tag(std::string& html, char const* name, char const** atts,
                     reader_state_t& state)
{
  html += '<';
  html += qualified_name(name, state);
  // A TTML-namespace attribute and an unqualified one of the same local
  // name would be written alike: the first is kept.
  std::set<std::string> written;
  for(; atts[0] != nullptr; atts += 2)
  {
    std::string attribute = qualified_name(atts[0], state);
    if(!written.insert(attribute).second)
      continue;
    html += ' ';
    html += attribute;
    html += "=\"";
    append_escaped(html, atts[1]);
    html += '"';
  }
  html += '>';
}

void normalize_id(attributes_t& attributes)
{
  auto const id = attributes.find(ttml_t::qname_t{std::string(), "id"});
  if(id == attributes.end())
    return;
  // An xml:id that is already present wins, since emplace does not overwrite; the plain id is
  // removed in either case.
  attributes.emplace(ttml_t::qname_t{xml_namespace_uri, "id"}, id->second);
  attributes.erase(id);
}

// A time attribute in microseconds. Damaged times are the media's fault,
// whatever check of the time reader they fail.
uint64_t read_ttml_time(std::string const& value, uint32_t frame_rate)
{
  try
  {
    char const* first = value.c_str();
    return read_time(first, first + value.size(), frame_rate);
  }
  catch(exception const& e)
  {
    throw exception(TROV_415, "Invalid TTML time (" + value + "): " + e.what());
  }
}

// Collects begin, end and dur (in microseconds) and the other attributes;
// true when one of the three was present.
bool read_timing(char const** atts, uint32_t frame_rate, uint64_t& begin,
                 uint64_t& end, attributes_t& attributes)
{
  // The outputs are reset first. Attributes that are not timing go into attributes even when the
  // result is false, and xml_body::child uses them then.
  begin = 0;
  end = 0;
  bool timed = false;
  bool has_dur = false;
  uint64_t dur = 0;
  for(; atts[0] != nullptr; atts += 2)
  {
    name_t const name(atts[0], static_cast<uint32_t>(std::strlen(atts[0])));
    // A begin, end or dur in a foreign namespace is no timing and is kept as an ordinary
    // attribute.
    bool const timing = name.ttml_ || name.parts_.namespace_uri_.empty();
    std::string const& local = name.parts_.local_name_;
    if(!timing || (local != "begin" && local != "end" && local != "dur"))
    {
      insert_attribute(atts[0], atts[1], attributes);
      continue;
    }
    timed = true;
    std::string const value = atts[1];
    // "indefinite" becomes 0 but still counts as a time, so an element with nothing else is a cue.
    uint64_t const time =
      value == "indefinite" ? 0 : read_ttml_time(value, frame_rate);
    if(local == "begin")
      begin = time;
    else if(local == "end")
    {
      // Of end and dur the later attribute wins. With begin at 2 s, dur 3 s followed by end 4 s
      // ends at 4 s, while end 4 s followed by dur 3 s ends at 5 s.
      end = time;
      has_dur = false;
    }
    else
    {
      dur = time;
      has_dur = true;
    }
  }
  // dur counts from begin whichever of the two came first.
  if(has_dur)
  {
    // Tested by subtraction before the sum is made, because the unsigned addition would wrap
    // around silently.
    TROV_PARSE_ASSERT(dur <= std::numeric_limits<uint64_t>::max() - begin);
    end = begin + dur;
  }
  return timed;
}

// The value of ttp:frameRate: an optional sign and digits.
uint32_t read_frame_rate(std::string const& value)
{
  char const* p = value.c_str();
  bool const negative = *p == '-';
  if(*p == '-' || *p == '+')
    ++p;
  uint64_t rate = 0;
  // Stops at the first character that is not a digit: "25 fps" gives 25, and a value without
  // leading digits gives 0 and fails below.
  for(; *p >= '0' && *p <= '9'; ++p)
  {
    rate = rate * 10 + static_cast<uint64_t>(*p - '0');
    // Testing after each digit keeps rate within 32 bits before the next multiplication, so the
    // 64-bit value cannot overflow however long the number is.
    if(rate > std::numeric_limits<uint32_t>::max())
      throw exception(TROV_415, "frameRate out of range (" + value + ")");
  }
  if(negative || rate == 0)
    throw exception(TROV_400, "frameRate must be > 0");
  return static_cast<uint32_t>(rate);
}

// The tt element's attributes that fill the model's fields.
void read_tt_parameters(ttml_t& ttml)
{
  for(auto const& attribute : ttml.tt_attributes_)
  {
    std::string const& uri = attribute.first.namespace_uri_;
    std::string const& local = attribute.first.local_name_;
    std::string const& value = attribute.second;
    if(uri == xml_namespace_uri && local == "lang")
    {
      TROV_PARSE_ASSERT(ttml.lang_.empty());
      ttml.lang_ = value;
    }
    else if(uri == ttml_parameter_namespace ||
            uri == ttml_2006_parameter_namespace)
    {
      if(local == "contentProfiles" || local == "profile")
      {
        // contentProfiles and profile fill the same field, in either parameter namespace. A second
        // one after a non-empty value fails, and so does a list of designators separated by
        // spaces.
        TROV_PARSE_ASSERT(ttml.profile_.empty());
        ttml.profile_ = value;
        TROV_PARSE_ASSERT(ttml.profile_.find(" ") == std::string::npos &&
                          "contentProfiles must have unique profile designator");
      }
      else if(local == "frameRate")
        ttml.frame_rate_ = read_frame_rate(value);
    }
    else if(uri == imsc1_parameter_namespace &&
            local == "progressivelyDecodable")
    {
      // The comparison is literal, so "1" or "True" is refused as well.
      if(value != "true" && value != "false")
        throw exception(TROV_415,
                        "Invalid attibute value for ittp:progressivelyDecodable " +
                          value);
      ttml.progressively_decodable_ = value == "true";
    }
  }
}

// The base of every handler: the shared state, the depth of its element,
// and the bounds on nesting and expansion.
struct ttml_handler_t : xml_element_parser
{
  ttml_handler_t(reader_state_t& state, uint32_t depth, bool warning = false)
    : state_(state), depth_(depth), warning_(warning)
  {
  }

  // Declared final so that no derived handler can get round the depth test and the charge for
  // names and attributes; they choose the child's handler in child() instead.
  parser_ptr on_child_element(char const* name, uint32_t length,
                              char const** atts) final
  {
    // Tests the depth the child would have, so an element at exactly ttml_max_depth is still
    // accepted.
    if(depth_ + 1 > ttml_max_depth)
      throw exception(TROV_415, "TTML elements nested deeper than " +
                                  to_decimal_u32(ttml_max_depth));
    state_.charge(length);
    state_.charge(atts);
    return child(name_t(name, length), name, length, atts);
  }

  // An override has to call this one first, or its text would escape the bound on expansion.
  void characters(char const* first, char const* last) override
  {
    state_.charge(static_cast<std::size_t>(last - first));
  }

  bool is_warning() const override { return warning_; }

  // The handler of a child; the base skips it silently.
  virtual parser_ptr child(name_t const& /* parsed */, char const* /* name */,
                           uint32_t /* length */, char const** /* atts */)
  {
    return skip();
  }

  // The plain base handler skips its own children in turn, so a whole subtree is dropped while its
  // depth and bytes are still counted.
  parser_ptr skip() { return std::make_unique<ttml_handler_t>(state_, depth_ + 1); }

  parser_ptr skip_with_warning()
  {
    // The warning flag is set for this element alone; its descendants go through skip() and carry
    // none.
    return std::make_unique<ttml_handler_t>(state_, depth_ + 1, true);
  }

  ttml_t& ttml() { return state_.ttml_; }

  reader_state_t& state_;
  uint32_t depth_;
  bool warning_;
};

// A stock leaf handler whose text counts against the bound on expansion.
template<typename Base, typename Target>
struct counted_t : Base
{
  counted_t(reader_state_t& state, Target* target) : Base(target), state_(state)
  {
  }

  void characters(char const* first, char const* last) override
  {
    // Charged before it is stored, so text beyond the bound never reaches the target.
    state_.charge(static_cast<std::size_t>(last - first));
    Base::characters(first, last);
  }

  reader_state_t& state_;
};

using text_handler_t = counted_t<xml_element_string, std::string>;
using base64_handler_t = counted_t<xml_element_base64_to_buckets, buckets_t>;

// An element inside a cue: reproduced as markup into the cue's content.
struct xml_html : ttml_handler_t
{
  // html is the string of the enclosing xml_cue, shared by all elements nested in it. Markup
  // therefore comes out in document order, and the cue must stay alive while they are open.
  xml_html(reader_state_t& state, uint32_t depth, std::string& html)
    : ttml_handler_t(state, depth), html_(html), empty_(true)
  {
  }

  parser_ptr child(name_t const&, char const* name, uint32_t,
                   char const** atts) override
  {
    write_start_tag(html_, name, atts, state_);
    // Clears the flag of this element, the parent; the child starts with its own flag set.
    empty_ = false;
    return std::make_unique<xml_html>(state_, depth_ + 1, html_);
  }

  void characters(char const* first, char const* last) override
  {
    ttml_handler_t::characters(first, last);
    append_escaped(html_, first, last);
    empty_ = false;
  }

  void end_element(char const* name) override
  {
    // Nothing was written since the start tag, so the last character is still its closing bracket.
    // It is replaced to form an empty-element tag, as for a line break.
    if(empty_)
    {
      TROV_ASSERT(!html_.empty() && html_.back() == '>');
      html_.pop_back();
      html_ += " />";
      return;
    }
    html_ += "</";
    // Gives the same name as the start tag did; pinning the same prefix and namespace a second
    // time changes nothing.
    html_ += qualified_name(name, state_);
    html_ += '>';
  }

  std::string& html_;
  bool empty_;
};

// A timed element under body: one cue.
struct xml_cue : ttml_handler_t
{
  xml_cue(reader_state_t& state, uint32_t depth, ttml_t::cue_t cue)
    : ttml_handler_t(state, depth), cue_(std::move(cue))
  {
  }

  parser_ptr child(name_t const&, char const* name, uint32_t,
                   char const** atts) override
  {
    // Elements inside a cue are copied with their attributes. A begin or end on a span within a
    // timed paragraph stays in the markup and makes no cue of its own.
    write_start_tag(cue_.html_, name, atts, state_);
    return std::make_unique<xml_html>(state_, depth_ + 1, cue_.html_);
  }

  void characters(char const* first, char const* last) override
  {
    ttml_handler_t::characters(first, last);
    append_escaped(cue_.html_, first, last);
  }

  void end_element(char const* /* name */) override
  {
    // The cue is added when its element ends. Cues do not nest, so this still yields document
    // order.
    ttml().cues_.push_back(std::move(cue_));
  }

  ttml_t::cue_t cue_;
};

// body and every untimed element below it.
struct xml_body : ttml_handler_t
{
  using ttml_handler_t::ttml_handler_t;

  // The outermost timed element becomes the cue: a div with a begin is one cue, and the paragraphs
  // in it are its markup. An untimed element is descended into with another xml_body.
  parser_ptr child(name_t const& parsed, char const* name, uint32_t length,
                   char const** atts) override
  {
    attributes_t attributes;
    if(parsed.ttml_)
    {
      ttml_t::cue_t cue;
      if(read_timing(atts, ttml().frame_rate_, cue.begin_, cue.end_,
                     cue.attributes_))
      {
        cue.name_ = parsed.parts_.local_name_;
        // Times were read in microseconds and are stored in the document's timescale.
        // load_ttml_document creates the document with the microsecond timescale, so there the
        // values stay the same.
        cue.begin_ = rescale_time(cue.begin_, ttml().timescale_, ttml_microsecond_timescale);
        cue.end_ = rescale_time(cue.end_, ttml().timescale_, ttml_microsecond_timescale);
        return std::make_unique<xml_cue>(state_, depth_ + 1, std::move(cue));
      }
      // read_timing found no time but has already collected the attributes, so they are not read
      // again.
      attributes = std::move(cue.attributes_);
    }
    else
      read_attributes(atts, attributes);

    // Only the wrappers of the first cue are kept.
    if(ttml().cues_.empty())
      ttml().body_elements_.push_back(
        ttml_t::element_t{model_name(name, length), std::move(attributes)});
    return std::make_unique<xml_body>(state_, depth_ + 1);
  }

  void characters(char const* first, char const* last) override
  {
    ttml_handler_t::characters(first, last);
    auto const is_space = [](char c) {
      // The cast matters for UTF-8 bytes above 0x7f: where char is signed they are negative, and
      // std::isspace is undefined for such values.
      return std::isspace(static_cast<unsigned char>(c)) != 0;
    };
    // Text outside a timed element belongs to no cue, so anything but white space fails the
    // document.
    TROV_PARSE_ASSERT(std::all_of(first, last, is_space));
  }
};

// The styles of styling or the regions of layout: each child `element`
// adds the record of its attributes to `list`. A style's id is normalized;
// a region may keep a plain id.
struct xml_head_list : ttml_handler_t
{
  xml_head_list(reader_state_t& state, uint32_t depth, char const* element,
                std::vector<ttml_t::attributes_t>& list, bool normalize)
    : ttml_handler_t(state, depth), element_(element), list_(list), normalize_(normalize)
  {
  }

  parser_ptr child(name_t const& parsed, char const*, uint32_t,
                   char const** atts) override
  {
    if(!parsed.is(element_))
      return skip_with_warning();
    list_.emplace_back();
    read_attributes(atts, list_.back());
    if(normalize_)
      normalize_id(list_.back());
    // Just the element's own attributes are recorded; elements nested in it, such as a style
    // within a region, are dropped without a warning.
    return skip();
  }

  char const* element_;
  std::vector<ttml_t::attributes_t>& list_;
  bool normalize_;
};

// Reads the metadata of the head. Text elements are stored through a pointer to their model field,
// known elements without a field are skipped silently, and unknown ones are skipped with a
// warning.
struct xml_metadata : ttml_handler_t
{
  using ttml_handler_t::ttml_handler_t;

  parser_ptr child(name_t const& parsed, char const*, uint32_t,
                   char const** atts) override
  {
    ttml_t::metadata_t& metadata = ttml().head_.metadata_;
    if(parsed.in_metadata("title"))
      return std::make_unique<text_handler_t>(state_, &metadata.title_);
    if(parsed.in_metadata("desc"))
      return std::make_unique<text_handler_t>(state_, &metadata.desc_);
    if(parsed.in_metadata("copyright"))
      return std::make_unique<text_handler_t>(state_, &metadata.copyright_);
    if(parsed.in_metadata("agent"))
      return skip();
    if(parsed.in(smptett_namespace, "image"))
      return image(atts);
    if(parsed.in(smptett_namespace, "information"))
    {
      read_attributes(atts, metadata.information_);
      return skip();
    }
    if(parsed.in("urn:ebu:tt:metadata", "documentMetadata") ||
       parsed.in("urn:ebu:tt:metadata", "binaryData") ||
       parsed.in("http://www.bbc.co.uk/ns/bbctt", "metadata"))
      return skip();
    return skip_with_warning();
  }

  parser_ptr image(char const** atts)
  {
    std::vector<ttml_t::image_t>& images = ttml().head_.metadata_.images_;
    images.emplace_back();
    ttml_t::image_t& image = images.back();
    read_attributes(atts, image.attributes_);
    auto const encoding =
      image.attributes_.find(ttml_t::qname_t{std::string(), "encoding"});
    // Base64 is the one encoding accepted. The attribute is then removed, because data_ receives
    // the decoded bytes and the attribute would no longer describe them.
    TROV_PARSE_ASSERT(encoding != image.attributes_.end());
    TROV_PARSE_ASSERT(encoding->second == "Base64");
    image.attributes_.erase(encoding);
    // Moves a plain id to xml:id, the key under which update_image_ids and ttml_merge look images
    // up.
    normalize_id(image.attributes_);
    // The element's text is decoded straight into the buckets of the image just added.
    return std::make_unique<base64_handler_t>(state_, image.data_.get());
  }
};

struct xml_head : ttml_handler_t
{
  using ttml_handler_t::ttml_handler_t;

  parser_ptr child(name_t const& parsed, char const*, uint32_t,
                   char const** atts) override
  {
    ttml_t::head_t& head = ttml().head_;
    if(parsed.is("layout"))
    {
      read_attributes(atts, head.layout_attributes_);
      return std::make_unique<xml_head_list>(state_, depth_ + 1, "region", head.regions_,
                                             false);
    }
    if(parsed.is("styling"))
    {
      read_attributes(atts, head.styling_attributes_);
      return std::make_unique<xml_head_list>(state_, depth_ + 1, "style", head.styles_, true);
    }
    if(parsed.is("metadata"))
    {
      read_attributes(atts, head.metadata_.attributes_);
      return std::make_unique<xml_metadata>(state_, depth_ + 1);
    }
    if(parsed.in(smptett_namespace, "information"))
    {
      read_attributes(atts, head.information_);
      return skip();
    }
    // Skipped without a warning; the model's profile is filled from the attributes of tt in
    // read_tt_parameters.
    if(parsed.in_parameter("profile"))
      return skip();
    return skip_with_warning();
  }
};

struct xml_tt : ttml_handler_t
{
  using ttml_handler_t::ttml_handler_t;

  parser_ptr child(name_t const& parsed, char const*, uint32_t,
                   char const** atts) override
  {
    if(parsed.is("head"))
    {
      read_attributes(atts, ttml().head_.attributes_);
      return std::make_unique<xml_head>(state_, depth_ + 1);
    }
    if(parsed.is("body"))
    {
      read_attributes(atts, ttml().body_attributes_);
      return std::make_unique<xml_body>(state_, depth_ + 1);
    }
    return skip_with_warning();
  }
};

struct xml_root : ttml_handler_t
{
  using ttml_handler_t::ttml_handler_t;

  parser_ptr child(name_t const& parsed, char const* name, uint32_t length,
                   char const** atts) override
  {
    if(!parsed.is("tt"))
      throw exception(TROV_400, "Expected tt as root element (" +
                                  model_name(name, length) + ")");
    read_attributes(atts, ttml().tt_attributes_);
    // Has to run before any child is read, since xml_body passes frame_rate_ on to the time
    // reader.
    read_tt_parameters(ttml());
    return std::make_unique<xml_tt>(state_, depth_ + 1);
  }
};

// Binds the namespaces of cue content to the prefixes the content uses,
// and gives every other namespace a prefix of its own, so that what the
// writer declares once at the document element binds every name it writes.
void reconcile_prefixes(ttml_t& ttml, reader_state_t const& state)
{
  // Pinned prefixes replace those the parser recorded, because the cue markup already contains
  // them.
  for(auto const& pinned : state.pinned_uris_)
    ttml.namespaces_[pinned.first] = pinned.second;
  std::set<std::string> taken;
  for(auto const& pinned : state.pinned_)
    taken.insert(pinned.first);
  // The prefix xml is reserved by the XML namespace rules, so no other namespace may end up with
  // it.
  taken.insert("xml");
  for(auto& entry : ttml.namespaces_)
  {
    // These entries keep their prefix: the XML namespace, namespaces used in cue markup, and those
    // with an empty prefix.
    bool const fixed = entry.first == xml_namespace_uri ||
                       state.pinned_uris_.count(entry.first) != 0 ||
                       entry.second.empty();
    if(fixed)
      continue;
    // When cue markup uses "a" for one namespace and the parser recorded "a" for another as well,
    // the other one gets a new prefix here. Adding each result to taken also separates two
    // unpinned namespaces that share a prefix.
    if(taken.count(entry.second) != 0)
      entry.second = xml_make_unique_prefix(ttml.namespaces_, entry.second.c_str());
    taken.insert(entry.second);
  }
}

void parse_document(mp4_process_context_t& context, buckets_t* buckets,
                    ttml_t& ttml)
{
  // The size is checked before parsing starts, so an oversized document costs no parsing work.
  uint64_t const size = buckets_establish_size(buckets);
  if(size > ttml_max_document_size)
    throw exception(TROV_415, "TTML document larger than " +
                                to_decimal_u64(ttml_max_document_size) +
                                " bytes");
  // Declared before the parser, and so destroyed after it, because the handlers the parser owns
  // refer to this state.
  reader_state_t state(ttml);
  xml_parser_t parser(&context, std::make_unique<xml_root>(state, 0), true);
  parser.feed_buckets(buckets, true);
  // The parser's table is complete once the whole document has been fed, and pinning is finished
  // then too, so reconciling has to come last.
  ttml.namespaces_ = std::move(parser.namespaces_);
  reconcile_prefixes(ttml, state);
}

} // namespace

// Gives each image an id made from its bytes and changes the cues that refer to it. Equal bytes
// give equal ids in any document, so a second run, as load_uvu makes after load_ttml_document,
// leaves ids that are already hashes as they are.
void update_image_ids(ttml_t& ttml)
{
  ttml_t::qname_t const id_key{xml_namespace_uri, "id"};
  for(ttml_t::image_t& image : ttml.head_.metadata_.images_)
  {
    auto const iter = image.attributes_.find(id_key);
    TROV_PARSE_ASSERT(iter != image.attributes_.end());
    std::string const old_id = iter->second;

    fnv1a_hash_t hash;
    uint64_t const size = buckets_size(image.data_.get());
    uint8_t const* bytes = buckets_flatten(image.data_.get());
    // Without bytes the hash keeps its initial value, so empty images share one id.
    if(bytes != nullptr)
      hash.update(bytes, bytes + size);
    std::string const new_id = encode_u32(hash.value());

    for(ttml_t::cue_t& cue : ttml.cues_)
    {
      auto const image_ref = cue.attributes_.find(
        ttml_t::qname_t{smptett_namespace, "backgroundImage"});
      if(image_ref == cue.attributes_.end())
        continue;
      std::string const& value = image_ref->second;
      // A reference matches with or without the leading "#": both "#img1" and "img1" refer to the
      // id "img1". The new reference is written with it in either case.
      std::size_t const skip = !value.empty() && value[0] == '#' ? 1 : 0;
      if(value.compare(skip, std::string::npos, old_id) == 0)
        image_ref->second = '#' + new_id;
    }
    iter->second = new_id;
  }
}

ttml_t load_ttml_document(mp4_process_context_t& context,
                          unique_buckets_ptr buckets, bool add_region)
{
  ttml_t ttml(ttml_microsecond_timescale);
  parse_document(context, buckets.get(), ttml);
  // The source text is no longer needed, so it is released before the remaining steps.
  buckets.reset();

  // The metadata namespace is declared even if the source did not; a prefix "ttm" already bound to
  // something else leads to a different one.
  if(ttml.namespaces_.count(ttml_metadata_namespace) == 0)
    ttml.namespaces_.emplace(ttml_metadata_namespace,
                             xml_make_unique_prefix(ttml.namespaces_, "ttm"));
  update_image_ids(ttml);
  if(add_region)
    add_default_region(ttml);
  return ttml;
}

void add_default_region(ttml_t& ttml)
{
  std::string region_id = "speaker";
  std::vector<attributes_t>& regions = ttml.head_.regions_;
  if(!regions.empty())
  {
    // A document with regions of its own gets no new one; the id of its first region serves as the
    // default.
    auto const id = ttml_t::find_id(regions.front());
    if(id != regions.front().end())
      region_id = id->second;
  }
  else
  {
    regions.push_back(attributes_t{
      {{xml_namespace_uri, "id"}, region_id},
      {{ttml_styling_namespace, "origin"}, "10% 85%"},
      {{ttml_styling_namespace, "extent"}, "80% 10%"}});
    // The new region uses styling attributes, so their namespace needs a prefix to be written
    // with.
    if(ttml.namespaces_.count(ttml_styling_namespace) == 0)
      ttml.namespaces_.emplace(ttml_styling_namespace,
                               xml_make_unique_prefix(ttml.namespaces_, "tts"));
  }
  // emplace leaves a cue that already names a region unchanged.
  for(ttml_t::cue_t& cue : ttml.cues_)
    cue.attributes_.emplace(ttml_t::qname_t{std::string(), "region"}, region_id);
}

} // namespace trov
