#ifndef QUILLON_METADATA_SCTE35_XML_H
#define QUILLON_METADATA_SCTE35_XML_H

// SCTE-35 cues in the XML form of the SCTE 35 2016 schema: the reader of a
// Signal document, which gives the binary section (every later step works
// on binary sections only), and the writer of a Signal element for a binary
// section.

#include <cstdint>
#include <string>
#include <vector>

struct mp4_process_context_t;

namespace trov {

struct indent_writer_t;

namespace scte {

/// The namespace of the SCTE 35 2016 XML schema.
constexpr char scte35_xml_namespace[] = "http://www.scte.org/schemas/35/2016";

/// The binary splice_info_section of the Signal document [first, last):
/// the bytes of its Binary element as they are, or its SpliceInfoSection
/// written with to_bin. Another document element fails with TROV_400
/// "Expected Signal as root element (...)"; an element the vocabulary does
/// not have there with TROV_415 "Unknown element: ..."; a structure the
/// schema does not allow (a second SpliceInsert, a Signal without content,
/// ...) with TROV_415 naming the failed check; malformed XML with the XML
/// reader's error.
std::vector<uint8_t> xml_to_bin(mp4_process_context_t const& context,
                                char const* first, char const* last);

/// Writes one Signal element for the binary section [first, last) in the
/// form `scheme` names: the section's elements for
/// "urn:scte:scte35:2013:xml", a Binary element with its Base64 text for
/// "urn:scte:scte35:2014:xml+bin", an empty Signal for any other scheme. A
/// section that its views refuse fails with their TROV_415 before the
/// Signal element is complete.
void write_signal(indent_writer_t& writer, std::string const& scheme,
                  uint8_t const* first, uint8_t const* last);

/// The binary section of an immediate program splice_insert with
/// `splice_event_id`, unique_program_id 49152 and, when out of network, an
/// auto-return break of `duration` 90 kHz ticks.
std::vector<uint8_t> make_splice_insert(mp4_process_context_t const& context,
                                        uint32_t splice_event_id,
                                        bool out_of_network_indicator,
                                        uint64_t duration);

} // namespace scte
} // namespace trov

#endif
