/*
 * Writes a TTML document model as XML through an indent_writer_t in one pass: tt, head, body, the
 * untimed wrappers, then the cues. The cue list passed in, not the document's own, supplies the
 * cues and also decides which images reach the head. Qualified attribute and metadata names go
 * through name_of, which asserts on a URI absent from the document's namespace map, so that map
 * has to be complete before writing starts. Each element follows one call order: start_element,
 * attributes, close_start_tag, content, end_element; an element without content replaces the last
 * three with end_element_no_data.
 */
#include "timed_text/ttml_writer.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "io/output_buckets.h"
#include "xml/mp4_xml.h"

#include <cstdio>
#include <map>
#include <set>
#include <string>

namespace trov {

namespace {

using namespaces_t = std::map<std::string, std::string>;
using attributes_t = ttml_t::attributes_t;

// prefix:local for a name in a namespace with a prefix, the local name
// otherwise; the namespace must be known.
std::string name_of(std::string const& uri, std::string const& local,
                    namespaces_t const& namespaces)
{
  // Tested before the lookup, because the empty URI need not be in the map and would then fail the
  // assertion.
  if(uri.empty())
    return local;
  auto const iter = namespaces.find(uri);
  TROV_ASSERT(iter != namespaces.end());
  // An empty prefix marks a default namespace; joining it anyway would give ":title" instead of
  // "title".
  if(iter->second.empty())
    return local;
  return iter->second + ':' + local;
}

// Call it after start_element and before the start tag is closed. The map's ordering fixes the
// order of the output, so equal attribute sets are written alike.
void write_attributes(indent_writer_t& writer, attributes_t const& attributes,
                      namespaces_t const& namespaces)
{
  for(auto const& attribute : attributes)
    writer.write_attribute(name_of(attribute.first.namespace_uri_,
                                   attribute.first.local_name_, namespaces),
                           attribute.second);
}

// An element with its attributes and no content: " />".
void write_empty_element(indent_writer_t& writer, std::string const& name,
                         attributes_t const& attributes,
                         namespaces_t const& namespaces)
{
  writer.start_element(name);
  write_attributes(writer, attributes, namespaces);
  writer.end_element_no_data(name);
}

void write_element(indent_writer_t& writer, std::string const& uri,
                   std::string const& local, std::string const& text,
                   namespaces_t const& namespaces)
{
  writer.write_element(name_of(uri, local, namespaces), text);
}

// The caller checks first that the SMPTE-TT namespace is in the map, since name_of asserts
// otherwise. Empty attributes still give an element.
void write_smptett_information(indent_writer_t& writer,
                               attributes_t const& attributes,
                               namespaces_t const& namespaces)
{
  write_empty_element(writer, name_of(smptett_namespace, "information", namespaces),
                      attributes, namespaces);
}

void write_smptett_images(indent_writer_t& writer,
                          std::vector<ttml_t::image_t> const& images,
                          namespaces_t const& namespaces,
                          std::vector<ttml_t::cue_t> const& cues)
{
  std::string const name = name_of(smptett_namespace, "image", namespaces);
  // Only xml:id counts here, as in find_image; an image with just a plain id is skipped.
  ttml_t::qname_t const id_key{xml_namespace_uri, "id"};
  for(ttml_t::image_t const& image : images)
  {
    auto const id = image.attributes_.find(id_key);
    // Only the pictures that the written cues show.
    if(id == image.attributes_.end() || !cues_reference_image(cues, id->second))
      continue;
    // The image is const, so the encoding goes into a copy. The model keeps images without that
    // attribute, which is why emplace finds the key free; it would not replace an existing value.
    attributes_t attributes = image.attributes_;
    attributes.emplace(ttml_t::qname_t{std::string(), "encoding"}, "Base64");
    writer.start_element(name);
    write_attributes(writer, attributes, namespaces);
    writer.close_start_tag();
    uint64_t const size = buckets_size(image.data_.get());
    // The encoder takes one contiguous range, hence the flattening. With a null result the image
    // element is still written, only without content.
    uint8_t const* bytes = buckets_flatten(image.data_.get());
    if(bytes != nullptr)
      writer.write_base64(bytes, bytes + size);
    writer.end_element(name, true);
  }
}

void write_metadata(indent_writer_t& writer, ttml_t const& ttml,
                    std::vector<ttml_t::cue_t> const& cues)
{
  ttml_t::metadata_t const& metadata = ttml.head_.metadata_;
  namespaces_t const& namespaces = ttml.namespaces_;
  writer.start_element("metadata");
  write_attributes(writer, metadata.attributes_, namespaces);
  writer.close_start_tag();
  write_element(writer, ttml_metadata_namespace, "title", metadata.title_,
                namespaces);
  write_element(writer, ttml_metadata_namespace, "desc", metadata.desc_,
                namespaces);
  write_element(writer, ttml_metadata_namespace, "copyright",
                metadata.copyright_, namespaces);
  // Guards both calls below: each builds a SMPTE-TT name and would assert if the namespace were
  // unknown.
  if(namespaces.count(smptett_namespace) != 0)
  {
    if(!metadata.information_.empty())
      write_smptett_information(writer, metadata.information_, namespaces);
    write_smptett_images(writer, metadata.images_, namespaces, cues);
  }
  writer.end_element("metadata");
}

// An element holding one element per attribute map, each closed " />".
void write_list(indent_writer_t& writer, char const* name,
                attributes_t const& attributes, char const* item_name,
                std::vector<attributes_t> const& items,
                namespaces_t const& namespaces)
{
  writer.start_element(name);
  write_attributes(writer, attributes, namespaces);
  writer.close_start_tag();
  for(attributes_t const& item : items)
    write_empty_element(writer, item_name, item, namespaces);
  writer.end_element(name);
}

void write_head(indent_writer_t& writer, ttml_t const& ttml,
                std::vector<ttml_t::cue_t> const& cues)
{
  ttml_t::head_t const& head = ttml.head_;
  namespaces_t const& namespaces = ttml.namespaces_;
  writer.start_element("head");
  write_attributes(writer, head.attributes_, namespaces);
  writer.close_start_tag();
  // The counterpart of the test in write_metadata. Information found in the metadata is written
  // there; otherwise the head's is written here, even with no attributes. With the namespace
  // known, exactly one information element results.
  if(namespaces.count(smptett_namespace) != 0 &&
     head.metadata_.information_.empty())
    write_smptett_information(writer, head.information_, namespaces);
  write_metadata(writer, ttml, cues);
  write_list(writer, "styling", head.styling_attributes_, "style", head.styles_,
             namespaces);
  write_list(writer, "layout", head.layout_attributes_, "region", head.regions_,
             namespaces);
  writer.end_element("head");
}

void write_cue(indent_writer_t& writer, ttml_t::cue_t const& cue,
               uint32_t timescale, uint32_t time_expression,
               namespaces_t const& namespaces)
{
  // Timing is added to a copy because the cue is const. The model stores cue attributes without
  // begin, end and dur, and emplace depends on that: a leftover begin would win over the computed
  // one.
  attributes_t attributes = cue.attributes_;
  if(time_expression != ttml_t::no_timing)
  {
    attributes.emplace(ttml_t::qname_t{std::string(), "begin"},
                       format_ttml_time(time_expression, cue.begin_, timescale));
    attributes.emplace(ttml_t::qname_t{std::string(), "end"},
                       format_ttml_time(time_expression, cue.end_, timescale));
  }
  else
    attributes.emplace(ttml_t::qname_t{std::string(), "dur"}, "indefinite");
  writer.start_element(cue.name_);
  write_attributes(writer, attributes, namespaces);
  writer.close_start_tag();
  // The content is already escaped XML. Escaping it again would turn "&amp;" into "&amp;amp;" and
  // show inline tags as text.
  writer.write_raw(cue.html_);
  writer.end_element(cue.name_, true);
}

// The name of an untimed body element: a foreign one as prefix:local.
std::string element_name(std::string const& name,
                         namespaces_t const& namespaces)
{
  xml_name_parts_t const parts = xml_split_name(name.data(), name.size());
  // An unknown URI falls back to the local name here, since name_of would assert on it. For a
  // known one the prefix comes from the map, not from the stored name, so it agrees with the
  // declarations on tt.
  if(parts.namespace_uri_.empty() || namespaces.count(parts.namespace_uri_) == 0)
    return parts.local_name_;
  return name_of(parts.namespace_uri_, parts.local_name_, namespaces);
}

// xmlns:prefix for every namespace but the XML one and default ones; a
// prefix is declared once, for the first URI in map order that uses it.
void write_namespace_declarations(indent_writer_t& writer,
                                  namespaces_t const& namespaces)
{
  std::set<std::string> declared;
  for(auto const& entry : namespaces)
  {
    std::string const& prefix = entry.second;
    // Two URIs may share a prefix, and declaring it twice would repeat an attribute, which is not
    // well-formed XML. The xml prefix is bound by the XML standard and needs no declaration.
    if(prefix.empty() || prefix == "xml" || !declared.insert(prefix).second)
      continue;
    writer.write_attribute("xmlns:" + prefix, entry.first);
  }
}

} // namespace

void write_ttml(ttml_t const& ttml, indent_writer_t& writer,
                std::vector<ttml_t::cue_t> const& cues,
                uint32_t time_expression)
{
  namespaces_t const& namespaces = ttml.namespaces_;
  writer.start_element("tt");
  writer.write_attribute("xmlns", ttml_namespace);
  // Returns before the head is touched, so an empty list needs nothing from the namespace map.
  if(cues.empty())
  {
    writer.end_element_no_data("tt");
    return;
  }
  write_namespace_declarations(writer, namespaces);
  write_attributes(writer, ttml.tt_attributes_, namespaces);
  writer.close_start_tag();
  write_head(writer, ttml, cues);

  writer.start_element("body");
  write_attributes(writer, ttml.body_attributes_, namespaces);
  writer.close_start_tag();
  // The names as written are kept because end tags must repeat them in reverse: wrappers opened as
  // div, then section, close as section, then div.
  std::vector<std::string> wrappers;
  for(ttml_t::element_t const& element : ttml.body_elements_)
  {
    wrappers.push_back(element_name(element.name_, namespaces));
    writer.start_element(wrappers.back());
    write_attributes(writer, element.attributes_, namespaces);
    writer.close_start_tag();
  }
  for(ttml_t::cue_t const& cue : cues)
    write_cue(writer, cue, ttml.timescale_, time_expression, namespaces);
  for(auto iter = wrappers.rbegin(); iter != wrappers.rend(); ++iter)
    writer.end_element(*iter);
  writer.end_element("body");
  writer.end_element("tt");
}

std::string format_ttml_time(uint32_t time_expression, uint64_t ticks,
                             uint32_t timescale)
{
  // Both formats start from whole microseconds, whatever the document's timescale.
  uint64_t const us = rescale_time(ticks, ttml_microsecond_timescale, timescale);
  char text[64];
  if(time_expression == ttml_t::clock_time)
  {
    // For 3723004567 us, hours is 1 and rest is 123004567, which gives 2 minutes, 3 seconds and 4
    // ms: "01:02:03.004". The remaining 567 us are cut off, not rounded. Hours are padded to two
    // digits but not limited to them. The offset form of the same time is "3723.004567s".
    uint64_t const hours = us / 3600000000u;
    uint64_t const rest = us % 3600000000u;
    std::snprintf(text, sizeof(text), "%02llu:%02llu:%02llu.%03llu",
                  static_cast<unsigned long long>(hours),
                  static_cast<unsigned long long>(rest / 60000000u),
                  static_cast<unsigned long long>(rest / 1000000u % 60u),
                  static_cast<unsigned long long>(rest / 1000u % 1000u));
  }
  else
    std::snprintf(text, sizeof(text), "%llu.%06llus",
                  static_cast<unsigned long long>(us / ttml_microsecond_timescale),
                  static_cast<unsigned long long>(us % ttml_microsecond_timescale));
  return text;
}

} // namespace trov
