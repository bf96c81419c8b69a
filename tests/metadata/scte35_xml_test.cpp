// SCTE 35 2016 XML: the standard's sample sections written as Signal XML
// that xmllint accepts and that reads back to the same bytes and CRC; the
// vocabulary's edge cases; and documents refused with their code and text.

#include "metadata/scte35_xml.h"

#include "core/crc32_mpeg2.h"
#include "core/mp4_exception.h"
#include "io/process_context_life.h"
#include "metadata/scte35_samples.h"
#include "metadata/scte35_section.h"
#include "xml/mp4_xml_writer.h"

#include "support/peers.h"
#include "support/temp_files.h"
#include "support/context_holder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace trov::scte;
using namespace trov_test::scte35;
using bytes_t = std::vector<uint8_t>;

using context_t = trov_test::context_holder_t;

std::string const bin_scheme = "urn:scte:scte35:2013:bin";
std::string const xml_scheme = "urn:scte:scte35:2013:xml";
std::string const xml_bin_scheme = "urn:scte:scte35:2014:xml+bin";

// Gives the Signal document for one section as text. With xml_scheme the section is decoded into
// elements; with xml_bin_scheme the bytes go into a Binary element as Base64.
std::string signal_xml(std::string const& scheme, bytes_t const& bytes)
{
  trov::xml_text_builder_t builder;
  write_signal(builder.writer_, scheme, bytes.data(), bytes.data() + bytes.size());
  bytes_t const text = trov::buckets_flatten_to_vector(builder.buckets_.get());
  return std::string(text.begin(), text.end());
}

// Takes XML text, unlike the to_bin for section models used in the other direction. Each call has
// a context of its own, so a refused document leaves nothing behind for the next one.
bytes_t to_bin(std::string const& xml)
{
  context_t holder;
  return xml_to_bin(holder.context, xml.data(), xml.data() + xml.size());
}

// Puts the content in unescaped, so callers pass finished markup. The attributes follow the
// element name directly and must begin with a space, as in " tier=\"17\"".
std::string document(std::string const& section_content,
                     std::string const& section_attributes = "")
{
  return "<Signal xmlns=\"http://www.scte.org/schemas/35/2016\"><SpliceInfoSection" +
         section_attributes + ">" + section_content + "</SpliceInfoSection></Signal>";
}

TEST(scte35_xml, standard_samples_round_trip_through_xml)
{
  trov_test::temp_dir_t dir;
  // Asked once before the loops. Without the program the round trips still run, and just the
  // outside check is left out, with a note.
  bool const xmllint = trov_test::have_program("xmllint");
  if(!xmllint)
    trov_test::note_missing_peer("xmllint is not installed");
  int n = 0;
  for(std::string const& sample : standard_samples)
  {
    SCOPED_TRACE(sample);
    bytes_t const bytes = from_base64(sample);
    for(std::string const& scheme : {xml_scheme, xml_bin_scheme})
    {
      std::string const xml = signal_xml(scheme, bytes);
      bytes_t const back = to_bin(xml);
      // Equality with the sample covers the CRC and also absent fields: the 0x34 sample has no
      // sub-segment bytes, and the XML must not bring them in.
      EXPECT_EQ(back, bytes) << xml;
      EXPECT_EQ(trov::crc32_mpeg2(0xFFFFFFFFu, back.data(), back.size()), 0u);
      if(xmllint)
      {
        // The counter runs over both schemes and all samples, giving every document its own file
        // name. The --noout check asks for well-formed XML and uses no schema.
        std::string const file = dir.write_file("signal" + std::to_string(n++) + ".xml", xml);
        trov_test::run_command("xmllint --noout '" + file + "'");
      }
    }
  }
}

TEST(scte35_xml, splice_insert_as_xml)
{
  // splice_event_id 7, out of network, a program splice at 900000 with a
  // 30-second auto-return break.
  std::string const xml = document(
    "<SpliceInsert spliceEventId=\"7\" outOfNetworkIndicator=\"true\">"
    "<Program><SpliceTime ptsTime=\"900000\"/></Program>"
    "<BreakDuration autoReturn=\"1\" duration=\"2700000\"/></SpliceInsert>");
  // The document goes through the binary form and back, so the output shows normalized values:
  // "true" becomes "1", and attributes missing from the input, such as availNum, appear with their
  // defaults. Tier and ptsAdjustment are at their defaults and are not written.
  std::string const written = signal_xml(xml_scheme, to_bin(xml));
  EXPECT_EQ(written,
            "\n<Signal xmlns=\"http://www.scte.org/schemas/35/2016\">"
            "\n  <SpliceInfoSection>"
            "\n    <SpliceInsert spliceEventId=\"7\" outOfNetworkIndicator=\"1\" "
            "spliceImmediateFlag=\"0\" uniqueProgramId=\"0\" availNum=\"0\" availsExpected=\"0\">"
            "\n      <Program>"
            "\n        <SpliceTime ptsTime=\"900000\" />"
            "\n      </Program>"
            "\n      <BreakDuration autoReturn=\"1\" duration=\"2700000\" />"
            "\n    </SpliceInsert>"
            "\n  </SpliceInfoSection>"
            "\n</Signal>");

  // The segmentation descriptor's type name comes first as a comment.
  std::string const descriptor =
    signal_xml(xml_scheme, from_base64(time_signal_placement_start));
  // Numbers are decimal in the XML: 1207959694 is 0x4800008e, 52 is 0x34, and 27630000 ticks are
  // 307 seconds.
  EXPECT_NE(descriptor.find("<!-- Provider Placement Opportunity Start -->\n"
                            "    <SegmentationDescriptor segmentationEventId=\"1207959694\" "
                            "segmentationDuration=\"27630000\" segmentationTypeId=\"52\" "
                            "segmentNum=\"2\" segmentsExpected=\"0\">"),
            std::string::npos)
    << descriptor;
  EXPECT_NE(descriptor.find("<SegmentationUpid segmentationUpidType=\"8\" "
                            "segmentationUpidFormat=\"hexbinary\">000000002ca0a18a"
                            "</SegmentationUpid>"),
            std::string::npos)
    << descriptor;

  // The binary form carries the bytes without reading them.
  bytes_t const junk = {0x01, 0x02, 0x03};
  EXPECT_EQ(signal_xml(xml_bin_scheme, junk),
            "\n<Signal xmlns=\"http://www.scte.org/schemas/35/2016\">"
            "\n  <Binary>AQID</Binary>"
            "\n</Signal>");
}

// The one segmentation descriptor of a section.
segmentation_descriptor_i only_segmentation(bytes_t const& bytes)
{
  splice_info_section_i const section(bytes.data(), bytes.size());
  std::vector<splice_descriptor_i> const list = section.get_descriptors();
  EXPECT_EQ(list.size(), 1u);
  return segmentation_descriptor_i(list.at(0).payload_, list.at(0).payload_size_);
}

// Returns a copy of one UPID's bytes, so the result stays valid when a later call replaces the
// kept section. For a MID, `index` selects the entry; an index past the end throws.
bytes_t upid_bytes(bytes_t const& bytes, std::size_t index = 0)
{
  // Views over the section, which outlives them here.
  static bytes_t keep;
  keep = bytes;
  std::vector<segmentation_upid_i> const upids =
    only_segmentation(keep).get_segmentation_upids();
  segmentation_upid_i const& upid = upids.at(index);
  return bytes_t(upid.get_bytes(), upid.get_bytes() + upid.get_segmentation_upid_length());
}

// Gives a section with a timed time_signal and one descriptor of type 48, which is 0x30. The
// content becomes the children of that descriptor.
std::string segmentation(std::string const& content, std::string const& attributes = "")
{
  return document("<TimeSignal><SpliceTime ptsTime=\"1\"/></TimeSignal>"
                  "<SegmentationDescriptor segmentationEventId=\"5\" "
                  "segmentationTypeId=\"48\"" + attributes + ">" + content +
                  "</SegmentationDescriptor>");
}

TEST(scte35_xml, vocabulary_edge_cases)
{
  // A Binary element gives its bytes as they are, valid section or not.
  EXPECT_EQ(to_bin("<s:Signal xmlns:s=\"http://www.scte.org/schemas/35/2016\">"
                   "<s:Binary>AQID</s:Binary></s:Signal>"),
            (bytes_t{1, 2, 3}));

  // No command: a splice_null.
  bytes_t bytes = to_bin(document(""));
  EXPECT_EQ(splice_info_section_i(bytes.data(), bytes.size()).get_splice_command_type(),
            splice_null);

  // An immediate insert with an empty Program: program splice, no time.
  bytes = to_bin(document("<SpliceInsert spliceEventId=\"3\" spliceImmediateFlag=\"1\">"
                          "<Program/></SpliceInsert>"));
  splice_info_section_i const immediate(bytes.data(), bytes.size());
  splice_insert_i const insert(immediate.get_splice_command(),
                               1 + immediate.get_splice_command_length());
  EXPECT_TRUE(insert.get_program_splice_flag());
  EXPECT_TRUE(insert.get_splice_immediate_flag());
  // Offset 7 is right after the flags byte, so no splice time was written.
  EXPECT_EQ(insert.get_splice_times_end(), 7u);

  // A ptsAdjustment of 2^33 - 1 is written as 33 ones.
  bytes = to_bin(document("", " ptsAdjustment=\"8589934591\" tier=\"17\""));
  splice_info_section_i const adjusted(bytes.data(), bytes.size());
  EXPECT_EQ(adjusted.get_pts_adjustment(), 8589934591u);
  EXPECT_EQ(adjusted.get_tier(), 17u);

  // UPID forms.
  EXPECT_EQ(upid_bytes(to_bin(segmentation(
              "<SegmentationUpid segmentationUpidType=\"12\" formatIdentifier=\"1094861636\"/>"))),
            (bytes_t{0x41, 0x42, 0x43, 0x44}));
  // With both a format identifier and text, the identifier comes first and the decoded text
  // follows.
  EXPECT_EQ(upid_bytes(to_bin(segmentation(
              "<SegmentationUpid segmentationUpidType=\"12\" formatIdentifier=\"1094861636\" "
              "segmentationUpidFormat=\"text\">xy</SegmentationUpid>"))),
            (bytes_t{0x41, 0x42, 0x43, 0x44, 'x', 'y'}));
  // Hex digits are accepted in either case: 0a0B gives 0x0A and 0x0B.
  EXPECT_EQ(upid_bytes(to_bin(segmentation(
              "<SegmentationUpid segmentationUpidType=\"9\" "
              "segmentationUpidFormat=\"hexbinary\">0a0B</SegmentationUpid>"))),
            (bytes_t{0x0A, 0x0B}));
  // The accepted spelling has a hyphen; "base64" is among the refused documents further down.
  EXPECT_EQ(upid_bytes(to_bin(segmentation(
              "<SegmentationUpid segmentationUpidType=\"9\" "
              "segmentationUpidFormat=\"base-64\">AQID</SegmentationUpid>"))),
            (bytes_t{1, 2, 3}));
  // Without a format attribute the text is not decoded, and the UPID ends up with no bytes.
  EXPECT_EQ(upid_bytes(to_bin(segmentation(
              "<SegmentationUpid segmentationUpidType=\"9\">ignored</SegmentationUpid>"))),
            bytes_t{});

  // A MID without entries reads back as one.
  bytes = to_bin(segmentation("<SegmentationUpid segmentationUpidType=\"13\"/>"));
  EXPECT_EQ(only_segmentation(bytes).get_segmentation_upid_type(), upid_type_mid);
  EXPECT_EQ(to_bin(signal_xml(xml_scheme, bytes)), bytes);

  // Two UPIDs: one MID.
  bytes = to_bin(segmentation(
    "<SegmentationUpid segmentationUpidType=\"9\" segmentationUpidFormat=\"text\">ab</SegmentationUpid>"
    "<SegmentationUpid segmentationUpidType=\"14\" segmentationUpidFormat=\"text\">c</SegmentationUpid>"));
  EXPECT_EQ(only_segmentation(bytes).get_segmentation_upid_type(), upid_type_mid);
  // Entry 1 is the second SegmentationUpid, so the document order is kept inside the MID.
  EXPECT_EQ(upid_bytes(bytes, 1), (bytes_t{'c'}));

  // Delivery restrictions and sub-segments (written for 0x34 when given).
  bytes = to_bin(document(
    "<SegmentationDescriptor segmentationEventId=\"5\" segmentationTypeId=\"52\" "
    "subSegmentNum=\"1\" subSegmentsExpected=\"4\" segmentationDuration=\"900000\">"
    "<DeliveryRestrictions webDeliveryAllowedFlag=\"TRUE\" deviceRestrictions=\"2\"/>"
    "</SegmentationDescriptor>"));
  segmentation_descriptor_i const d = only_segmentation(bytes);
  EXPECT_TRUE(d.has_sub_segment_fields());
  EXPECT_EQ(d.get_sub_segments_expected(), 4u);
  EXPECT_EQ(d.get_segmentation_duration(), 900000u);
  EXPECT_TRUE(d.get_web_delivery_allowed_flag());
  EXPECT_FALSE(d.get_archive_allowed_flag());
  EXPECT_EQ(d.get_device_restrictions(), 2u);
}

// Checks the ready-made insert in both directions. The same duration is passed each time, but only
// the way out of the network gets a break; on the way back the value is dropped.
TEST(scte35_xml, make_splice_insert)
{
  context_t holder;
  struct row_t
  {
    bool out;
    uint64_t duration;
  };
  for(row_t const row : {row_t{true, 2700000}, row_t{false, 2700000}})
  {
    bytes_t const bytes = make_splice_insert(holder.context, 11, row.out, row.duration);
    splice_info_section_i const section(bytes.data(), bytes.size());
    EXPECT_EQ(section.get_pts_adjustment(), 0u);
    EXPECT_EQ(section.get_tier(), 0xFFFu);
    EXPECT_TRUE(section.get_descriptors().empty());
    splice_insert_i const insert(section.get_splice_command(),
                                 1 + section.get_splice_command_length());
    EXPECT_EQ(insert.get_splice_event_id(), 11u);
    EXPECT_EQ(insert.get_out_of_network_indicator(), row.out);
    EXPECT_TRUE(insert.get_program_splice_flag());
    EXPECT_TRUE(insert.get_splice_immediate_flag());
    EXPECT_EQ(insert.get_unique_program_id(), 49152u);
    EXPECT_EQ(insert.get_avail_num(), 0u);
    EXPECT_EQ(insert.get_avails_expected(), 0u);
    // Must stop on a mismatch, since the break duration below is read only if the flag says it is
    // present.
    ASSERT_EQ(insert.get_duration_flag(), row.out);
    if(row.out)
    {
      EXPECT_TRUE(insert.get_break_duration().get_auto_return());
      EXPECT_EQ(insert.get_break_duration().get_duration(), 2700000u);
    }
  }
}

TEST(scte35_xml, refused_documents)
{
  // Left open so that rows can add children and the end tag. It is immediate, so an empty Program
  // is valid here, and the refusal comes from the child under test and not from a missing time.
  std::string const insert_open = "<SpliceInsert spliceEventId=\"1\" spliceImmediateFlag=\"1\">";
  // `text` needs to occur somewhere in the message, so a row can name just the failed condition.
  struct row_t
  {
    char const* what;
    std::string xml;
    trov_result code;
    char const* text;
  };
  // A wrong root or malformed XML gives TROV_400; content that is well formed but not acceptable
  // gives TROV_415. The canceled insert is refused here for lack of a Program, although the binary
  // writer accepts that model. The event id 4294967296 is 2^32, one more than 32 bits hold, and
  // the 256 characters are one more than a UPID length byte can state.
  std::vector<row_t> const rows = {
    {"root", "<Foo xmlns=\"urn:x\"/>", TROV_400, "Expected Signal as root element (urn:x|Foo)"},
    {"root without namespace", "<Signal/>", TROV_400, "Expected Signal as root element (Signal)"},
    {"unknown element", document("<Foo/>"), TROV_415,
     "Unknown element: http://www.scte.org/schemas/35/2016|Foo"},
    {"element of another namespace", document("<x:SpliceNull xmlns:x=\"urn:x\"/>"), TROV_415,
     "Unknown element: urn:x|SpliceNull"},
    {"DTMFDescriptor", document("<DTMFDescriptor/>"), TROV_415,
     "Unknown element: http://www.scte.org/schemas/35/2016|DTMFDescriptor"},
    {"second SpliceInsert",
     document(insert_open + "<Program/></SpliceInsert>" + insert_open + "<Program/></SpliceInsert>"),
     TROV_415, "!value_.splice_insert_"},
    {"second SpliceNull", document("<SpliceNull/><SpliceNull/>"), TROV_415, "!value_.splice_null_"},
    {"second TimeSignal", document("<TimeSignal/><TimeSignal/>"), TROV_415, "!value_.time_signal_"},
    {"second section",
     "<Signal xmlns=\"http://www.scte.org/schemas/35/2016\"><SpliceInfoSection/>"
     "<Binary>AQID</Binary></Signal>",
     TROV_415, "!signal_.splice_info_section_ && !signal_.binary_"},
    {"empty Signal", "<Signal xmlns=\"http://www.scte.org/schemas/35/2016\"/>", TROV_415,
     "signal_.splice_info_section_ || signal_.binary_"},
    {"canceled insert without Program",
     document("<SpliceInsert spliceEventCancelIndicator=\"true\"/>"), TROV_415,
     "value_.program_ || !value_.components_.empty()"},
    {"Program without time", document("<SpliceInsert><Program/></SpliceInsert>"), TROV_415,
     "value_.program_->opt_splice_time_"},
    {"Component after Program",
     document(insert_open + "<Program/><Component/></SpliceInsert>"), TROV_415,
     "!value_.program_"},
    {"Program after Component",
     document(insert_open + "<Component/><Program/></SpliceInsert>"), TROV_415,
     "!value_.program_ && value_.components_.empty()"},
    {"second BreakDuration",
     document(insert_open + "<Program/><BreakDuration/><BreakDuration/></SpliceInsert>"),
     TROV_415, "!value_.break_duration_"},
    {"second timed SpliceTime",
     document("<TimeSignal><SpliceTime ptsTime=\"1\"/><SpliceTime ptsTime=\"2\"/></TimeSignal>"),
     TROV_415, "!value_.opt_splice_time_"},
    {"second DeliveryRestrictions",
     segmentation("<DeliveryRestrictions/><DeliveryRestrictions/>"), TROV_415,
     "!value_.delivery_restrictions_opt_"},
    {"UPID format", segmentation("<SegmentationUpid segmentationUpidFormat=\"base64\">AQID</SegmentationUpid>"),
     TROV_415, "Unsupported segmentationUpidFormat: base64"},
    {"UPID hex character",
     segmentation("<SegmentationUpid segmentationUpidFormat=\"hexbinary\">0x0a</SegmentationUpid>"),
     TROV_415, "Illegal character in hex16 string"},
    {"UPID odd hex",
     segmentation("<SegmentationUpid segmentationUpidFormat=\"hexbinary\">0a0</SegmentationUpid>"),
     TROV_415, "Trailing hex16 character"},
    {"number", document("<SpliceInsert spliceEventId=\"4294967296\"/>"), TROV_415, ""},
    {"section too long",
     document(std::string("<SegmentationDescriptor>") +
              "<SegmentationUpid segmentationUpidType=\"9\" segmentationUpidFormat=\"text\">" +
              std::string(256, 'x') + "</SegmentationUpid></SegmentationDescriptor>"),
     TROV_415, "Error writing to bitstream"},
    {"malformed", "<Signal", TROV_400, ""},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.what);
    try
    {
      to_bin(row.xml);
      // Reached only when the document was accepted. ADD_FAILURE does not throw, so the loop moves
      // on to the next row.
      ADD_FAILURE() << "read";
    }
    catch(trov::exception const& e)
    {
      EXPECT_EQ(e.get_result(), row.code) << e.what();
      EXPECT_NE(std::string(e.what()).find(row.text), std::string::npos) << e.what();
    }
  }
}

TEST(scte35_xml, writer_checks_the_section)
{
  bytes_t bytes = from_base64(splice_insert_out);
  // The section form has to parse the bytes, so a wrong table_id stops the writer. The binary form
  // would carry the same bytes without looking at them.
  bytes[0] = 0xFD;
  try
  {
    signal_xml(xml_scheme, bytes);
    ADD_FAILURE() << "written";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_415);
    EXPECT_NE(std::string(e.what()).find("get_table_id() == 0xfc"), std::string::npos);
  }
}

} // namespace
