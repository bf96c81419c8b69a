/*
 * Tests the pair of scheme URI and value: its ordering and equality, its text form, its XML
 * attributes and the constants shared by the rest of the program. The ordering matters because the
 * pairs are used as keys in a `std::set`, where two that compare as equal would collapse into one.
 * `element_with` produces real XML through the bucket writer, so escaping and line layout are
 * covered too.
 */
#include "mp4/scheme_id.h"

#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "xml/mp4_xml_writer.h"

#include <gtest/gtest.h>

#include <set>

using namespace trov;

namespace {

// The XML text of one element carrying the pair's attributes.
std::string element_with(scheme_id_value_pair_t const& pair, bool same_line)
{
  unique_buckets_ptr chain = buckets_create();
  {
    // The inner scope ends the life of both writers before the chain is measured and flattened
    // below.
    bucket_writer out(chain.get(), 0);
    indent_writer_t xml(out);
    xml.start_element("Role");
    // Set after the element is opened and before its attributes are written, so it governs how
    // those attributes are laid out.
    xml.same_line_ = same_line;
    write_scheme_id_value_attributes(xml, pair);
    xml.end_element_no_data("Role");
  }
  uint64_t const size = buckets_size(chain.get());
  uint8_t const* data = buckets_flatten(chain.get());
  // The bytes are copied into the string, so the result stays valid when the chain is released on
  // return.
  return std::string(reinterpret_cast<char const*>(data), static_cast<std::size_t>(size));
}

TEST(scheme_id_value_pair, order_is_by_scheme_then_value_as_bytes)
{
  scheme_id_value_pair_t const one("urn:x", "1");
  scheme_id_value_pair_t const ten("urn:x", "10");
  scheme_id_value_pair_t const two("urn:x", "2");
  EXPECT_TRUE(one < ten);
  // Values compare as text and not as numbers: "10" comes before "2" because '1' is below '2'.
  EXPECT_TRUE(ten < two);
  EXPECT_FALSE(two < ten);
  // The results are exactly -1, 0 and 1, not just negative or positive.
  EXPECT_EQ(scheme_id_value_pair_t::compare(one, ten), -1);
  EXPECT_EQ(scheme_id_value_pair_t::compare(two, ten), 1);
  EXPECT_EQ(scheme_id_value_pair_t::compare(two, two), 0);

  // The scheme decides before the value; a prefix orders first.
  EXPECT_TRUE(scheme_id_value_pair_t("urn:a", "z") < scheme_id_value_pair_t("urn:b", "a"));
  EXPECT_TRUE(scheme_id_value_pair_t("urn:a", "") < scheme_id_value_pair_t("urn:a", "0"));
  EXPECT_TRUE(scheme_id_value_pair_t("urn", "9") < scheme_id_value_pair_t("urn:", "0"));
  // Bytes above 0x7f order after ASCII, as unsigned bytes.
  EXPECT_TRUE(scheme_id_value_pair_t("urn:x", "z") < scheme_id_value_pair_t("urn:x", "\xc3\xa9"));

  EXPECT_TRUE(one == scheme_id_value_pair_t("urn:x", "1"));
  EXPECT_TRUE(one != ten);
}

TEST(scheme_id_value_pair, pairs_differing_in_case_are_both_kept)
{
  std::set<scheme_id_value_pair_t> kinds;
  kinds.insert(scheme_id_value_pair_t("urn:mpeg:dash:role:2011", "main"));
  kinds.insert(scheme_id_value_pair_t("urn:mpeg:dash:role:2011", "Main"));
  kinds.insert(scheme_id_value_pair_t("URN:MPEG:DASH:ROLE:2011", "main"));
  // Repeats the first pair exactly and must not add an entry, so four insertions leave three. The
  // two before it differ from the first only in the case of the value or of the scheme.
  kinds.insert(scheme_id_value_pair_t("urn:mpeg:dash:role:2011", "main"));
  EXPECT_EQ(kinds.size(), 3u);
}

TEST(scheme_id_value_pair, text_form)
{
  // An empty value leaves out the whole ` value=` part, while a single space counts as a value and
  // is kept. The scheme part appears even when it is empty.
  EXPECT_EQ(scheme_id_value_pair_t::to_string(dash_role_2011),
            "scheme_id=urn:mpeg:dash:role:2011");
  EXPECT_EQ(scheme_id_value_pair_t::to_string(dash_event_2012_1),
            "scheme_id=urn:mpeg:dash:event:2012 value=1");
  EXPECT_EQ(scheme_id_value_pair_t::to_string(scheme_id_value_pair_t("a b", " ")),
            "scheme_id=a b value= ");
  EXPECT_EQ(scheme_id_value_pair_t::to_string(scheme_id_value_pair_t("", "")), "scheme_id=");
}

TEST(scheme_id_value_pair, xml_attributes)
{
  // The role constant has an empty value, so no `value` attribute is written. The line break
  // before the element comes from the indenting writer.
  EXPECT_EQ(element_with(dash_role_2011, true),
            "\n<Role schemeIdUri=\"urn:mpeg:dash:role:2011\" />");
  EXPECT_EQ(element_with(scheme_id_value_pair_t("urn:mpeg:dash:role:2011", "main"), true),
            "\n<Role schemeIdUri=\"urn:mpeg:dash:role:2011\" value=\"main\" />");
  // A single space is a value; attribute text is escaped.
  EXPECT_EQ(element_with(scheme_id_value_pair_t("urn:x?a=1&b=\"2\"", " "), true),
            "\n<Role schemeIdUri=\"urn:x?a=1&amp;b=&quot;2&quot;\" value=\" \" />");
  // Without the same-line flag each attribute goes on its own line.
  EXPECT_EQ(element_with(dash_event_2012_2, false),
            "\n<Role\n  schemeIdUri=\"urn:mpeg:dash:event:2012\"\n  value=\"2\" />");
}

TEST(scheme_id_value_pair, shared_constants)
{
  struct row_t
  {
    // A reference, so the rows look at the shared constants themselves and not at copies.
    scheme_id_value_pair_t const& pair_;
    char const* scheme_;
    char const* value_;
  };
  row_t const rows[] = {
    {audio_purpose_cs_2007_1, "urn:tva:metadata:cs:AudioPurposeCS:2007", "1"},
    {audio_purpose_cs_2007_2, "urn:tva:metadata:cs:AudioPurposeCS:2007", "2"},
    {html_kind_main_desc, "about:html-kind", "main-desc"},
    {dashif_thumbnail_tile, "http://dashif.org/guidelines/thumbnail_tile", ""},
    {dashif_trickmode, "http://dashif.org/guidelines/trickmode", ""},
    {dash_event_2012_1, "urn:mpeg:dash:event:2012", "1"},
    {dash_event_2012_2, "urn:mpeg:dash:event:2012", "2"},
    {dash_event_2012_3, "urn:mpeg:dash:event:2012", "3"},
    {dash_role_2011, "urn:mpeg:dash:role:2011", ""},
    {dvb_cpm_2014, "urn:dvb:iptv:cpm:2014", "1"},
    {id3_scheme, "http://www.id3.org/", ""},
    {nielsen_id3_scheme, "www.nielsen.com:id3:v1", "1"},
    {dashif_vast30, "http://dashif.org/identifiers/vast30", ""},
  };
  // These strings end up in manifests and are matched by other software, so a changed character
  // has to fail here.
  for(row_t const& row : rows)
  {
    EXPECT_EQ(row.pair_.scheme_id_uri, row.scheme_);
    EXPECT_EQ(row.pair_.value, row.value_);
  }
  EXPECT_EQ(scte35_2013_bin, "urn:scte:scte35:2013:bin");
  EXPECT_EQ(scte35_2013_xml, "urn:scte:scte35:2013:xml");
  EXPECT_EQ(scte35_2014_xml_bin, "urn:scte:scte35:2014:xml+bin");
}

} // namespace
