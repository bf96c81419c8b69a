/*
 * Checks how the children of a ContentProtection element are sorted into decoded pssh bytes and
 * copied XML. The tests pass only the children to read(), which wraps them in a root element with
 * fixed namespaces and parses the result. root_parser hands that root to the reader under test,
 * which fills the data that read() returns.
 */
#include "mpd/mpd_content_protection_data.h"

#include "xml/mp4_xml.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using trov_test::bytes_of_hex;

// A document whose root element is read as one ContentProtection element.
struct root_parser : trov::xml_element_parser
{
  explicit root_parser(trov::mpd::content_protection_data_t& data)
    : data_(data)
  {
  }

  std::unique_ptr<trov::xml_element_parser>
  on_child_element(char const*, uint32_t, char const**) override
  {
    return trov::mpd::read_content_protection_data(data_);
  }

  // Held by reference, so the data must outlive the parser; read() declares it first for that
  // reason.
  trov::mpd::content_protection_data_t& data_;
};

trov::mpd::content_protection_data_t read(std::string const& children)
{
  std::string const text =
    "<ContentProtection xmlns=\"urn:mpeg:dash:schema:mpd:2011\""
    " xmlns:cenc=\"urn:mpeg:cenc:2013\" schemeIdUri=\"urn:mpeg:dash:mp4protection:2011\""
    " value=\"cenc\">" + children + "</ContentProtection>";
  trov::mpd::content_protection_data_t data;
  trov::xml_parser_t parser(nullptr, std::make_unique<root_parser>(data), true);
  parser(text.data(), text.data() + text.size(), true);
  return data;
}

TEST(mpd_content_protection_data, pssh_child_decoded_other_children_copied)
{
  trov::mpd::content_protection_data_t const data =
    read("text is ignored"
         "<mspr:pro xmlns:mspr=\"urn:microsoft:playready\">UABSAE8=</mspr:pro>"
         "<cenc:pssh>AAAAIHBz\n c2g=</cenc:pssh>"
         "<cenc:default_KID>not the pssh</cenc:default_KID>"
         "<x:pssh xmlns:x=\"urn:example:other\">AAAA</x:pssh>");
  // The base64 text is decoded across its line break and space: AAAA gives 000000, IHBz gives
  // 207073 and c2g= gives 7368.
  EXPECT_EQ(data.pssh_, bytes_of_hex("0000002070737368"));
  // Copies lose their prefix and declare their namespace as the default one. The last child is
  // copied although it is called pssh, because its namespace is not the cenc one.
  EXPECT_EQ(data.xml_,
            "\n<pro\n  xmlns=\"urn:microsoft:playready\">UABSAE8=</pro>"
            "\n<default_KID\n  xmlns=\"urn:mpeg:cenc:2013\">not the pssh</default_KID>"
            "\n<pssh\n  xmlns=\"urn:example:other\">AAAA</pssh>");
  EXPECT_FALSE(data.empty());
}

TEST(mpd_content_protection_data, the_viaccess_orca_ro_child_is_the_pssh)
{
  trov::mpd::content_protection_data_t const data =
    read("<vodrm:ro xmlns:vodrm=\"urn:viaccess-orca:vodrm\">AQID</vodrm:ro>");
  EXPECT_EQ(data.pssh_, bytes_of_hex("010203"));
  EXPECT_EQ(data.xml_, "");
}

TEST(mpd_content_protection_data, no_children_is_empty)
{
  EXPECT_TRUE(read("").empty());
  // White space between the tags does not count as content.
  EXPECT_TRUE(read("  \n ").empty());
}

TEST(mpd_content_protection_data, a_second_pssh_or_ro_fails)
{
  // Both element names fill the same pssh_, so a pssh followed by an ro is as much a duplicate as
  // two pssh elements.
  for(std::string const& children :
       { std::string("<cenc:pssh>AAAA</cenc:pssh><cenc:pssh>AAAA</cenc:pssh>"),
         std::string("<cenc:pssh>AAAA</cenc:pssh>"
                     "<ro xmlns=\"urn:viaccess-orca:vodrm\">AAAA</ro>") })
  {
    SCOPED_TRACE(children);
    std::string const text =
      trov_test::failure_text([&] { read(children); }, TROV_415);
    EXPECT_TRUE(trov_test::starts_with(
      text, "duplicate pssh/ro element in content protection data. "))
      << text;
  }
}

} // namespace
