#include "dash/sitemap_model.h"

#include "core/mp4_exception.h"
#include "xml/mp4_xml_writer.h"

#include <sstream>

namespace trov {

namespace {

// The comment that names a playout sitemap's format; null for the manifest
// sitemap (and any code without a name).
char const* sitemap_playout_comment(playout_format_t type)
{
  switch(type)
  {
  case playout_format_iss: return "HSS";
  case playout_format_hls: return "HLS";
  case playout_format_hds: return "HDS";
  case playout_format_mpd: return "MPD";
  default: return nullptr;
  }
}

// The stylesheet instruction. The href is escaped: a setting holding '"'
// or '>' cannot end the instruction early.
std::string stylesheet_instruction(std::string const& href)
{
  std::ostringstream os;
  os << "<?xml-stylesheet type=\"text/xsl\" href=\"";
  write_xml_escaped(os, href);
  os << "\"?>";
  return os.str();
}

} // namespace

void sitemap_t::add_url(url_t const& url)
{
  if(!full())
    urls_.push_back(url);
}

void sitemap_t::write(bucket_writer& writer, std::string const& created_with,
                      std::string const& stylesheet) const
{
  write_xml_prologue(writer, created_with);
  writer.write_string("\n");
  writer.write_string(stylesheet_instruction(stylesheet));

  indent_writer_t xml(writer);
  xml.start_element("urlset");
  xml.write_attribute("xmlns", sitemap_namespace);
  xml.close_start_tag();
  if(char const* const comment = sitemap_playout_comment(delivery_))
    xml.write_comment(comment);
  for(url_t const& url : urls_)
  {
    xml.start_element("url");
    xml.close_start_tag();
    xml.write_element_string("loc", url.to_string());
    xml.end_element("url");
  }
  xml.end_element("urlset");
  writer.write_string("\n");
}

} // namespace trov
