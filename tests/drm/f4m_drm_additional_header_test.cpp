/*
 * Feeds small XML documents to the reader of drmAdditionalHeader elements and checks the fields
 * that come out, or the result code when a document is refused.
 */
#include "drm/f4m_drm_additional_header.h"

#include "request/mp4_process_context.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using trov_test::bytes_of_hex;

// Holds a request context in memory of its own and ends it on destruction. A holder must not be
// copied, since the reference would still name the first holder's context.
struct context_holder
{
  context_holder() : context(*mp4_process_context_init(&memory, nullptr)) {}
  ~context_holder() { mp4_process_context_exit(&context); }

  alignas(mp4_process_context_t) unsigned char memory[sizeof(mp4_process_context_t)];
  mp4_process_context_t& context;
};

// The context ends when this returns, while the tests go on using the header.
trov::f4m::drm_additional_header_t read(std::string const& text)
{
  context_holder holder;
  return trov::f4m::read_drm_additional_header(holder.context, text.data(),
                                               text.size());
}

// "AQID" and "BAUG" decode to 01 02 03 and 04 05 06 across the line break. The unknown attribute
// and the text of the nested element must not reach the result.
TEST(f4m_drm_additional_header, reads_id_url_and_data_in_every_f4m_namespace)
{
  for(char const* xmlns :
      { "", " xmlns=\"http://ns.adobe.com/f4m/1.0\"",
        " xmlns=\"http://ns.adobe.com/f4m/2.0\"",
        " xmlns=\"http://ns.adobe.com/f4m/3.0\"" })
  {
    SCOPED_TRACE(xmlns);
    trov::f4m::drm_additional_header_t const header =
      read(std::string("<?xml version=\"1.0\"?>\n<drmAdditionalHeader") + xmlns +
           " id=\"ah1\" url=\"keys/movie.drmmeta\" other=\"x\">\n"
           "  AQID\n  BAUG\n<ignored>AAAA</ignored></drmAdditionalHeader>");
    EXPECT_EQ(header.id_, "ah1");
    EXPECT_EQ(header.url_.to_string(), "keys/movie.drmmeta");
    EXPECT_EQ(header.data_, bytes_of_hex("010203040506"));
  }
  // A prefix of an F4M namespace is the same element.
  trov::f4m::drm_additional_header_t const prefixed =
    read("<f:drmAdditionalHeader xmlns:f=\"http://ns.adobe.com/f4m/2.0\"/>");
  EXPECT_TRUE(prefixed.empty());
}

// The root must match in name, letter case and namespace.
TEST(f4m_drm_additional_header, other_roots_fail)
{
  for(std::string const& text :
      { std::string("<manifest xmlns=\"http://ns.adobe.com/f4m/1.0\"/>"),
        std::string("<drmAdditionalHeader xmlns=\"urn:example:other\"/>"),
        std::string("<drmadditionalheader/>") })
  {
    SCOPED_TRACE(text);
    std::string const what = trov_test::failure_text([&] { read(text); }, TROV_400);
    EXPECT_TRUE(
      trov_test::starts_with(what, "drmAdditionalHeader element expected. "))
      << what;
  }
  // An unclosed element is an XML fault (TROV_400); bad base64 inside well-formed XML is damaged
  // data (TROV_415).
  EXPECT_EQ(trov_test::thrown_by([] { read("<drmAdditionalHeader>"); })
              .get_result(),
            TROV_400);
  EXPECT_EQ(trov_test::thrown_by([] {
              read("<drmAdditionalHeader>AQ*D</drmAdditionalHeader>");
            }).get_result(),
            TROV_415);
}

} // namespace
