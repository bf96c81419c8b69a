#include "manifest/f4m_manifest.h"

#include "core/mp4_exception.h"
#include "xml/mp4_xml.h"
#include "xml/mp4_xml_util.h"

#include <cstring>
#include <limits>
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

// True when the name is in an F4M namespace; then `name` and `length` are
// left on the local name.
bool strip_f4m_namespace(char const*& name, uint32_t& length)
{
  for(char const* uri : f4m_namespaces)
  {
    if(xml_match_namespace(name, length, uri,
                           static_cast<uint32_t>(std::strlen(uri))))
      return true;
  }
  return false;
}

bool is_local_name(char const* name, uint32_t length, char const* wanted)
{
  return length == std::strlen(wanted) && std::memcmp(name, wanted, length) == 0;
}

// The bitrate is kept signed: a value that would turn negative is refused
// like any other bad number.
int32_t bitrate_attribute(char const* value)
{
  uint32_t const bitrate = xml_attribute_to_uint32(value);
  if(bitrate > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
    throw exception(TROV_415,
                    std::string("Bitrate out of range (") + value + ")");
  return static_cast<int32_t>(bitrate);
}

void read_url_attribute(char const** atts, char const* name, url_t& target)
{
  if(char const* value = xml_get_attribute(atts, name))
    target = url_t(value);
}

void read_text_attribute(char const** atts, char const* name,
                         std::string& target)
{
  if(char const* value = xml_get_attribute(atts, name))
    target = value;
}

// A drmAdditionalHeader element: id and url attributes, base64 text.
struct xml_drm_additional_header : xml_element_base64
{
  xml_drm_additional_header(drm_additional_header_t& header, char const** atts)
    : xml_element_base64(&header.data_)
  {
    read_text_attribute(atts, "id", header.id_);
    read_url_attribute(atts, "url", header.url_);
  }
};

// A bootstrapInfo element: id and url attributes (the profile is not
// kept), the inline bootstrap as base64 text.
struct xml_bootstrap_info : xml_element_base64
{
  xml_bootstrap_info(bootstrap_info_t& info, char const** atts)
    : xml_element_base64(&info.data_)
  {
    read_text_attribute(atts, "id", info.id_);
    read_url_attribute(atts, "url", info.url_);
  }
};

// The children of a media element: its onMetaData as base64 text.
struct xml_media : xml_element_parser
{
  explicit xml_media(media_t& media) : media_(media) {}

  std::unique_ptr<xml_element_parser>
  on_child_element(char const* name, uint32_t length, char const**) override
  {
    if(!strip_f4m_namespace(name, length) ||
       !is_local_name(name, length, "metadata"))
      return warn_element();
    // A second metadata element replaces the first rather than run into it.
    media_.metadata_.clear();
    return make_xml_element_base64(media_.metadata_);
  }

  media_t& media_;
};

void read_media_attributes(media_t& media, char const** atts)
{
  read_url_attribute(atts, "url", media.url_);
  if(char const* bitrate = xml_get_attribute(atts, "bitrate"))
    media.bitrate_ = bitrate_attribute(bitrate);
  if(char const* width = xml_get_attribute(atts, "width"))
    media.width_ = xml_attribute_to_uint32(width);
  if(char const* height = xml_get_attribute(atts, "height"))
    media.height_ = xml_attribute_to_uint32(height);
  read_text_attribute(atts, "bootstrapInfoId", media.bootstrap_info_id_);
  read_text_attribute(atts, "drmAdditionalHeaderId",
                      media.drm_additional_header_id_);
  read_text_attribute(atts, "type", media.type_);
  read_text_attribute(atts, "label", media.label_);
  read_text_attribute(atts, "lang", media.lang_);
  // Present means alternate, whatever the value says.
  media.alternate_ = media.alternate_ || xml_get_attribute(atts, "alternate");
  read_url_attribute(atts, "href", media.href_);
}

using child_reader_t = std::unique_ptr<xml_element_parser> (*)(
  manifest_t& manifest, char const** atts);

std::unique_ptr<xml_element_parser> read_media(manifest_t& manifest,
                                               char const** atts)
{
  manifest.media_.emplace_back();
  media_t& media = manifest.media_.back();
  read_media_attributes(media, atts);
  return std::make_unique<xml_media>(media);
}

std::unique_ptr<xml_element_parser> read_base_url(manifest_t& manifest,
                                                  char const**)
{
  return std::make_unique<xml_element_url>(&manifest.base_url_);
}

std::unique_ptr<xml_element_parser> read_stream_type(manifest_t& manifest,
                                                     char const**)
{
  manifest.stream_type_.clear();
  return std::make_unique<xml_element_string>(&manifest.stream_type_);
}

std::unique_ptr<xml_element_parser> read_bootstrap_info(manifest_t& manifest,
                                                        char const** atts)
{
  manifest.bootstrap_infos_.emplace_back();
  return std::make_unique<xml_bootstrap_info>(manifest.bootstrap_infos_.back(),
                                              atts);
}

std::unique_ptr<xml_element_parser>
read_drm_header_element(manifest_t& manifest, char const** atts)
{
  manifest.drm_additional_headers_.emplace_back();
  return std::make_unique<xml_drm_additional_header>(
    manifest.drm_additional_headers_.back(), atts);
}

// What the writer puts in every document but the model does not keep.
std::unique_ptr<xml_element_parser> skip_silently(manifest_t&, char const**)
{
  return std::make_unique<xml_element_parser>();
}

struct manifest_child_t
{
  char const* name_;
  child_reader_t read_;
};

constexpr manifest_child_t manifest_children[] = {
  { "media", read_media },
  { "baseURL", read_base_url },
  { "streamType", read_stream_type },
  { "bootstrapInfo", read_bootstrap_info },
  { "drmAdditionalHeader", read_drm_header_element },
  { "id", skip_silently },
  { "startTime", skip_silently },
  { "duration", skip_silently },
  { "mimeType", skip_silently },
  { "deliveryType", skip_silently },
  { "dvrInfo", skip_silently },
};

// The children of the manifest element.
struct xml_manifest : xml_element_parser
{
  explicit xml_manifest(manifest_t& manifest) : manifest_(manifest) {}

  std::unique_ptr<xml_element_parser>
  on_child_element(char const* name, uint32_t length,
                   char const** atts) override
  {
    if(!strip_f4m_namespace(name, length))
      return warn_element();
    for(manifest_child_t const& child : manifest_children)
    {
      if(is_local_name(name, length, child.name_))
        return child.read_(manifest_, atts);
    }
    return warn_element();
  }

  manifest_t& manifest_;
};

// The document of a manifest: its root must be an F4M manifest element.
struct xml_manifest_root : xml_element_parser
{
  explicit xml_manifest_root(manifest_t& manifest) : manifest_(manifest) {}

  std::unique_ptr<xml_element_parser>
  on_child_element(char const* name, uint32_t length, char const**) override
  {
    char const* local = name;
    uint32_t local_length = length;
    if(!strip_f4m_namespace(local, local_length) ||
       !is_local_name(local, local_length, "manifest"))
      throw exception(TROV_400, "Expected manifest as root element (" +
                                  std::string(name, length) + ")");
    return std::make_unique<xml_manifest>(manifest_);
  }

  manifest_t& manifest_;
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
    if(!is_local_name(name, length, "drmAdditionalHeader"))
      throw exception(TROV_400, "drmAdditionalHeader element expected");
    return std::make_unique<xml_drm_additional_header>(header_, atts);
  }

  drm_additional_header_t& header_;
};

} // namespace

void read_manifest(manifest_t& manifest, mp4_process_context_t& context,
                   buckets_t* buckets)
{
  xml_parser_t parser(&context, std::make_unique<xml_manifest_root>(manifest),
                      true);
  parser.feed_buckets(buckets, true);
}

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
