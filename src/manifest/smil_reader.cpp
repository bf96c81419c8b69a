/*
 * Reads a manifest document top down, with a parser for each level that picks the parser of the
 * next: the root leads to smil, then to head or body, and body leads through switch to the media
 * elements. They share one ism_t by reference and write their results straight into it, so a read
 * that throws can leave it partly filled. An unknown element name is warned about, except at the
 * root, where it ends the read. Errors raised while a child of head or switch is opened get that
 * element's name added before they travel on.
 */
#include "manifest/smil_reader.h"

#include "core/mp4_exception.h"
#include "manifest/ism.h"
#include "manifest/ism_keys.h"

#include <cstring>
#include <string>

namespace trov {

namespace {

// Exact, case-sensitive comparison; a prefix such as in "kvx:key" is simply part of the name.
bool is(char const* name, char const* wanted)
{
  return std::strcmp(name, wanted) == 0;
}

// variantSets: each variantSet's whole text is one entry.
struct xml_variant_set : xml_element_parser
{
  explicit xml_variant_set(std::string* text) : text_(text) {}

  std::unique_ptr<xml_element_parser>
  on_child_element(char const* /* name */, uint32_t /* length */,
                   char const** /* atts */) override
  {
    // All text of the element counts, also inside its children.
    return std::make_unique<xml_variant_set>(text_);
  }

  void characters(char const* first, char const* last) override
  {
    // Appends because text can arrive in several pieces, and children write to the same string:
    // a<b>c</b>d gives "acd".
    text_->append(first, last);
  }

  std::string* text_;
};

struct xml_variant_sets : xml_element_parser
{
  explicit xml_variant_sets(ism_t& ism) : ism_(ism) {}

  std::unique_ptr<xml_element_parser>
  on_child_element(char const* name, uint32_t /* length */,
                   char const** /* atts */) override
  {
    if(!is(name, "variantSet"))
      return warn_element();
    // The entry exists even when the element is empty. The pointer to it stays good while the
    // element is open, since the next entry is added only when a following variantSet starts.
    ism_.variant_sets_.emplace_back();
    return std::make_unique<xml_variant_set>(&ism_.variant_sets_.back());
  }

  ism_t& ism_;
};

// An element of the manifest that reads into `ism` and logs through
// `context`.
struct xml_manifest_element : xml_element_parser
{
  xml_manifest_element(mp4_process_context_t* context, ism_t& ism)
    : context_(context), ism_(ism)
  {
  }

  mp4_process_context_t* context_;
  ism_t& ism_;
};

// Handles the options, keys and parameter groups of the head. The metas and groups may come in any
// order, because whatever depends on several of them waits for end_element().
struct xml_head : xml_manifest_element
{
  using xml_manifest_element::xml_manifest_element;

  std::unique_ptr<xml_element_parser>
  on_child_element(char const* name, uint32_t /* length */,
                   char const** atts) override
  {
    try
    {
      if(is(name, "meta"))
      {
        char const* key = nullptr;
        char const* value = nullptr;
        get_name_value(atts, "content", key, value);
        // Keys that are not options are the author's own notes.
        ism_.set_value(key, value);
        return skip_element();
      }
      if(is(name, "metadata"))
        return skip_element();
      if(is(name, "kvx:key"))
      {
        read_key(atts);
        return skip_element();
      }
      if(is(name, "paramGroup"))
        return param_group(atts);
      if(is(name, "variantSets"))
        return std::make_unique<xml_variant_sets>(ism_);
    }
    catch(exception const&)
    {
      rethrow_in_element(name);
    }
    return warn_element();
  }

  void end_element(char const* /* name */) override
  {
    // Runs when the head closes, so the defaults see every option and DRM group, also a meta that
    // follows its paramGroup.
    ism_.apply_drm_playout_defaults();
  }

  // Adds one explicit key pair. Both attributes are required, others are ignored, and a repeated
  // one counts with its last value.
  void read_key(char const** atts)
  {
    char const* kid = nullptr;
    char const* cek = nullptr;
    for(char const** att = atts; *att != nullptr; att += 2)
    {
      if(is(att[0], "kid"))
        kid = att[1];
      else if(is(att[0], "cek"))
        cek = att[1];
    }
    if(kid == nullptr)
      throw exception(TROV_400, "No kid specified");
    if(cek == nullptr)
      throw exception(TROV_400, "No cek specified");
    ism_.drm_.keys.emplace_back(parse_key_hex(kid, "kid"),
                                parse_key_hex(cek, "cek"));
  }

  // Chooses the parser by id. A group without an id or with an unknown one is skipped without a
  // warning, unlike an unknown element.
  std::unique_ptr<xml_element_parser> param_group(char const** atts)
  {
    char const* id = xml_get_attribute(atts, "id");
    if(id == nullptr)
      return skip_element();
    // Tested before the lookup of DRM types, so "drm" always means the general group.
    if(is(id, "drm"))
      return create_smil_drm_parser(ism_);
    // Only the success of the lookup matters here; the parser created below gets the id and finds
    // the type again from it.
    drm_type_t type = drm_type_cenc;
    if(find_drm_type(id, type))
      return create_smil_drm_on_the_fly_parser(context_, ism_, id);
    return skip_element();
  }

};

// Turns element names into track types and creates the media parsers. text, textstream and
// subtitle all give "textstream", the type on which the media parser bases its text handling.
struct xml_switch : xml_element_parser
{
  explicit xml_switch(ism_t& ism) : ism_(ism) {}

  std::unique_ptr<xml_element_parser>
  on_child_element(char const* name, uint32_t /* length */,
                   char const** atts) override
  {
    char const* type = nullptr;
    if(is(name, "video"))
      type = "video";
    else if(is(name, "audio"))
      type = "audio";
    else if(is(name, "img"))
      type = "img";
    else if(is(name, "data"))
      type = "data";
    else if(is(name, "meta"))
      type = "meta";
    else if(is(name, "text") || is(name, "textstream") || is(name, "subtitle"))
      type = "textstream";
    else
      return warn_element();
    try
    {
      // The try covers the attributes, which are read during this call. Params and the closing tag
      // come later, and the media parser names the element for those itself.
      return create_smil_media_parser(ism_, type, atts);
    }
    catch(exception const&)
    {
      rethrow_in_element(name);
    }
  }

  ism_t& ism_;
};

struct xml_body : xml_element_parser
{
  explicit xml_body(ism_t& ism) : ism_(ism) {}

  std::unique_ptr<xml_element_parser>
  on_child_element(char const* name, uint32_t /* length */,
                   char const** /* atts */) override
  {
    // Several switch elements may follow each other; their tracks go to the same list. A media
    // element directly under body is only warned about and gives no track.
    if(is(name, "switch"))
      return std::make_unique<xml_switch>(ism_);
    return warn_element();
  }

  ism_t& ism_;
};

struct xml_smil : xml_manifest_element
{
  using xml_manifest_element::xml_manifest_element;

  std::unique_ptr<xml_element_parser>
  on_child_element(char const* name, uint32_t /* length */,
                   char const** /* atts */) override
  {
    // Only the head needs the context, which it passes on to the DRM groups.
    if(is(name, "head"))
      return std::make_unique<xml_head>(context_, ism_);
    if(is(name, "body"))
      return std::make_unique<xml_body>(ism_);
    return warn_element();
  }

};

struct xml_root : xml_manifest_element
{
  using xml_manifest_element::xml_manifest_element;

  std::unique_ptr<xml_element_parser>
  on_child_element(char const* name, uint32_t /* length */,
                   char const** /* atts */) override
  {
    if(!is(name, "smil"))
      throw exception(TROV_400, std::string("Expected smil as root element (") +
                                  name + ")");
    return std::make_unique<xml_smil>(context_, ism_);
  }

};

} // namespace

// The results point into atts and are not copies, so use them before atts goes away.
void get_name_value(char const** atts, char const* value_name,
                    char const*& name, char const*& value)
{
  // Cleared first so that a value left by the caller cannot hide a missing attribute.
  name = nullptr;
  value = nullptr;
  for(char const** att = atts; *att != nullptr; att += 2)
  {
    if(is(att[0], "name"))
      name = att[1];
    else if(is(att[0], value_name))
      value = att[1];
  }
  if(name == nullptr)
    throw exception(TROV_400, "name not found in meta tag");
  if(value == nullptr)
    throw exception(TROV_400,
                    std::string(value_name) + " not found in meta tag");
}

// Call only from inside a catch block: the bare throw needs an exception in flight, and without
// one the program terminates. Exceptions of other types pass through unchanged.
void rethrow_in_element(char const* element)
{
  try
  {
    throw;
  }
  catch(exception const& e)
  {
    throw exception(e.get_result(),
                    std::string(e.what()) + " in element " + element);
  }
}

std::unique_ptr<xml_element_parser>
create_smil_root_parser(mp4_process_context_t* context, ism_t& ism)
{
  // The parser keeps both arguments without owning them, so they must live until parsing ends.
  return std::make_unique<xml_root>(context, ism);
}

} // namespace trov
