#include "drm/f4m_drm_additional_header.h"

#include "core/mp4_exception.h"
#include "xml/mp4_xml.h"
#include "xml/mp4_xml_util.h"

#include <cstring>
#include <memory>
#include <string>

namespace trov {
namespace f4m {

namespace {

// The namespaces of the F4M versions; an element in one of them is an F4M
// element.
constexpr char const* f4m_namespaces[] = {
  "http://ns.adobe.com/f4m/1.0",
  "http://ns.adobe.com/f4m/2.0",
  "http://ns.adobe.com/f4m/3.0",
};

// Leaves `name` and `length` on the local name when the name is in an F4M
// namespace.
void strip_f4m_namespace(char const*& name, uint32_t& length)
{
  for(char const* uri : f4m_namespaces)
  {
    if(xml_match_namespace(name, length, uri,
                           static_cast<uint32_t>(std::strlen(uri))))
      return;
  }
}

// A drmAdditionalHeader element: id and url attributes, base64 text.
struct xml_drm_additional_header : xml_element_base64
{
  xml_drm_additional_header(drm_additional_header_t& header, char const** atts)
    : xml_element_base64(&header.data_)
  {
    if(char const* id = xml_get_attribute(atts, "id"))
      header.id_ = id;
    if(char const* url = xml_get_attribute(atts, "url"))
      header.url_ = url_t(url);
  }
};

// The document of one stand-alone header.
struct xml_drm_root : xml_element_parser
{
  explicit xml_drm_root(drm_additional_header_t& header) : header_(header) {}

  std::unique_ptr<xml_element_parser>
  on_child_element(char const* name, uint32_t length,
                   char const** atts) override
  {
    strip_f4m_namespace(name, length);
    // A root in no namespace arrives bare; one in another namespace keeps
    // its URI and so never matches.
    if(!(length == std::strlen("drmAdditionalHeader") &&
         std::memcmp(name, "drmAdditionalHeader", length) == 0))
      throw exception(TROV_400, "drmAdditionalHeader element expected");
    return std::make_unique<xml_drm_additional_header>(header_, atts);
  }

  drm_additional_header_t& header_;
};

} // namespace

drm_additional_header_t read_drm_additional_header(
  mp4_process_context_t& context, char const* text, std::size_t size)
{
  drm_additional_header_t header;
  xml_parser_t parser(&context, std::make_unique<xml_drm_root>(header), true);
  parser(text, text + size, true);
  return header;
}

} // namespace f4m
} // namespace trov
