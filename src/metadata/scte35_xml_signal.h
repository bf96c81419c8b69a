#ifndef QUILLON_METADATA_SCTE35_XML_SIGNAL_H
#define QUILLON_METADATA_SCTE35_XML_SIGNAL_H

// SCTE-35 signals that timed-metadata samples carry as XML in the CableLabs
// signaling and conditioning namespaces: the time, and either the binary
// section (BinaryData) or what a splice_insert is made from.

#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/mp4_records_event.h"

#include <cstdint>
#include <string>
#include <vector>

struct mp4_process_context_t;

namespace trov {

/// Whether a 'metx' namespace is one of the CableLabs namespaces whose
/// samples hold SCTE-35 XML signals.
bool is_scte35_xml_namespace(std::string const& name_space);

/// What one SCTE-35 XML sample states.
struct signal_values_t
{
  /// 10 MHz ticks; UINT64_MAX when the sample gives none.
  uint64_t time_ = UINT64_MAX;
  /// The decoded text of a sig:BinaryData element, when there is one.
  bool has_binary_ = false;
  std::vector<uint8_t> binary_;
  uint32_t splice_event_id_ = 0;
  bool out_of_network_ = false;
  /// Microseconds.
  uint64_t break_duration_ = 0;

  /// The binary section: the BinaryData when given, else an immediate
  /// splice_insert of the id, flag and break duration (in 90 kHz ticks).
  std::vector<uint8_t> to_bin(mp4_process_context_t const& context) const;
};

/// The event of the XML signal [first, last): none without a time (nor
/// with an empty section), else one "urn:scte:scte35:2013:bin" event at
/// that time in timescale 10000000 (scte::make_emsg). Element names are
/// compared as written, prefix included ("sig:StreamTime"). Malformed XML
/// fails with the XML reader's TROV_400; a malformed number, time or
/// Base64 text, or a section that its views refuse, with TROV_415.
std::vector<emsg_t> parse_scte35_xml_signal(mp4_process_context_t& context,
                                            uint8_t const* first,
                                            uint8_t const* last);

/// Appends the event of the signal in the bytes [first, last) of `sample`
/// (parse_scte35_xml_signal; its time is the signal's own).
void load_scte35_xml_metadata(mp4_process_context_t& context,
                              std::vector<emsg_t>& events,
                              sample_t const& sample, uint8_t const* first,
                              uint8_t const* last);

} // namespace trov

#endif
