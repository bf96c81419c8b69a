#include "mp4/scheme_id.h"

#include "xml/mp4_xml_writer.h"

namespace trov {

int scheme_id_value_pair_t::compare(scheme_id_value_pair_t const& a,
                                    scheme_id_value_pair_t const& b)
{
  // std::string::compare orders by unsigned bytes, a prefix first.
  int result = a.scheme_id_uri.compare(b.scheme_id_uri);
  if(result == 0)
    result = a.value.compare(b.value);
  return result < 0 ? -1 : result > 0 ? 1 : 0;
}

std::string scheme_id_value_pair_t::to_string(scheme_id_value_pair_t const& pair)
{
  std::string text = "scheme_id=" + pair.scheme_id_uri;
  if(!pair.value.empty())
  {
    text += " value=";
    text += pair.value;
  }
  return text;
}

bool operator==(scheme_id_value_pair_t const& a,
                scheme_id_value_pair_t const& b)
{
  return a.scheme_id_uri == b.scheme_id_uri && a.value == b.value;
}

bool operator!=(scheme_id_value_pair_t const& a,
                scheme_id_value_pair_t const& b)
{
  return !(a == b);
}

bool operator<(scheme_id_value_pair_t const& a,
               scheme_id_value_pair_t const& b)
{
  return scheme_id_value_pair_t::compare(a, b) < 0;
}

void write_scheme_id_value_attributes(indent_writer_t& writer,
                                      scheme_id_value_pair_t const& pair)
{
  bool const same_line = writer.same_line_;
  writer.write_attribute_string("schemeIdUri", pair.scheme_id_uri);
  if(!pair.value.empty())
  {
    writer.same_line_ = same_line || writer.same_line_;
    writer.write_attribute_string("value", pair.value);
  }
}

scheme_id_value_pair_t const audio_purpose_cs_2007_1(
  "urn:tva:metadata:cs:AudioPurposeCS:2007", "1");
scheme_id_value_pair_t const audio_purpose_cs_2007_2(
  "urn:tva:metadata:cs:AudioPurposeCS:2007", "2");
scheme_id_value_pair_t const html_kind_main_desc("about:html-kind",
                                                 "main-desc");
scheme_id_value_pair_t const dashif_thumbnail_tile(
  "http://dashif.org/guidelines/thumbnail_tile", "");
scheme_id_value_pair_t const dashif_trickmode(
  "http://dashif.org/guidelines/trickmode", "");

scheme_id_value_pair_t const dash_event_2012_1("urn:mpeg:dash:event:2012", "1");
scheme_id_value_pair_t const dash_event_2012_2("urn:mpeg:dash:event:2012", "2");
scheme_id_value_pair_t const dash_event_2012_3("urn:mpeg:dash:event:2012", "3");
scheme_id_value_pair_t const dash_role_2011("urn:mpeg:dash:role:2011", "");
scheme_id_value_pair_t const dvb_cpm_2014("urn:dvb:iptv:cpm:2014", "1");
scheme_id_value_pair_t const id3_scheme("http://www.id3.org/", "");
scheme_id_value_pair_t const nielsen_id3_scheme("www.nielsen.com:id3:v1", "1");
scheme_id_value_pair_t const dashif_vast30(
  "http://dashif.org/identifiers/vast30", "");
scheme_id_value_pair_t const ttml_no_timing("urn:quillon:ttml:no-timing", "");
std::string const emsg_samples_scheme = "urn:quillon:emsg-samples";

std::string const scte35_2013_bin = "urn:scte:scte35:2013:bin";
std::string const scte35_2013_xml = "urn:scte:scte35:2013:xml";
std::string const scte35_2014_xml_bin = "urn:scte:scte35:2014:xml+bin";

namespace scte {

bool is_scte35_bin(std::string const& scheme_id_uri)
{
  return scheme_id_uri == scte35_2013_bin ||
         scheme_id_uri == "urn:scte:scte35:2014:bin";
}

bool is_scte35_scheme(std::string const& scheme_id_uri)
{
  return is_scte35_bin(scheme_id_uri) || scheme_id_uri == scte35_2013_xml ||
         scheme_id_uri == scte35_2014_xml_bin;
}

} // namespace scte

} // namespace trov
