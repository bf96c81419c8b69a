/*
 * Turns one XML signal into at most one SCTE-35 event. The nested xml_root handlers share a
 * reference to a single signal_values_t and fill in what their attributes state, a later value
 * replacing an earlier one. After parsing, to_bin() picks or builds the section bytes from those
 * values, and make_emsg wraps them with the signal's time.
 */
#include "metadata/scte35_xml_signal.h"

#include "core/mp4_math.h"
#include "core/mp4_time.h"
#include "metadata/scte35_events.h"
#include "metadata/scte35_xml.h"
#include "xml/mp4_xml.h"
#include "xml/mp4_xml_util.h"

#include <cstring>
#include <memory>

namespace trov {

namespace {

// Ticks per second of, in this order, the event time, the splice_insert break duration and the
// parsed breakDuration.
constexpr uint32_t xml_signal_timescale = 10000000;
constexpr uint32_t splice_insert_timescale = 90000;
constexpr uint32_t break_duration_timescale = 1000000;

char const* const scte35_xml_namespaces[] = {
  "http://www.cablelabs.com/namespaces/metadata/xsd/signaling/1.0",
  "http://www.cablelabs.com/namespaces/metadata/xsd/conditioning/2",
  "urn:cablelabs:md:xsd:signaling:3.0"};

// Every element of the signal, at any depth: each fills what it states.
struct xml_root : xml_element_parser
{
  explicit xml_root(signal_values_t& values) : values_(values) {}

  // An element with no case here still gets a handler of its own, since its children may state
  // values.
  std::unique_ptr<xml_element_parser>
  on_child_element(char const* name, uint32_t /* length */,
                   char const** atts) override
  {
    if(std::strcmp(name, "sig:BinaryData") == 0)
    {
      // Set as soon as the element starts, even if it has no text: to_bin() then returns an empty
      // section and no event results, rather than a splice_insert.
      values_.has_binary_ = true;
      return make_xml_element_base64(values_.binary_);
    }
    if(std::strcmp(name, "sig:StreamTime") == 0)
      read_stream_time(atts);
    else if(std::strcmp(name, "SCTE35PointDescriptor") == 0)
      read_point_descriptor(atts);
    else if(std::strcmp(name, "SpliceInsertInfo") == 0)
      read_splice_insert_info(atts);
    return std::make_unique<xml_root>(values_);
  }

  void read_stream_time(char const** atts)
  {
    // A missing timeType reads as "" and is skipped like any other type, which leaves time_ as it
    // was.
    if(get_attribute_or(atts, "timeType", "") != "HSS")
      return;
    if(char const* value = xml_get_attribute(atts, "timeValue"))
      values_.time_ = xml_attribute_to_uint64(value);
  }

  void read_point_descriptor(char const** atts)
  {
    if(char const* value = xml_get_attribute(atts, "scte35Point"))
      values_.time_ = xml_attribute_to_uint64(value);
    if(char const* value = xml_get_attribute(atts, "breakDuration"))
      values_.break_duration_ = read_time_ntbs(value);
  }

  void read_splice_insert_info(char const** atts)
  {
    // Only the number 1 sets the flag; another number clears it, even if an earlier element had
    // set it.
    if(char const* value = xml_get_attribute(atts, "outOfNetworkIndicator"))
      values_.out_of_network_ = xml_attribute_to_uint32(value) == 1;
    if(char const* value = xml_get_attribute(atts, "spliceEventId"))
      values_.splice_event_id_ = xml_attribute_to_uint32(value);
  }

  signal_values_t& values_;
};

} // namespace

bool is_scte35_xml_namespace(std::string const& name_space)
{
  for(char const* known : scte35_xml_namespaces)
  {
    if(name_space == known)
      return true;
  }
  return false;
}

std::vector<uint8_t> signal_values_t::to_bin(mp4_process_context_t const& context) const
{
  if(has_binary_)
    return binary_;
  // A break of 30 s, 30000000 microseconds, becomes 30000000 * 90000 / 1000000 = 2700000 ticks.
  uint64_t const duration = rescale_time(break_duration_, splice_insert_timescale, break_duration_timescale);
  return scte::make_splice_insert(context, splice_event_id_, out_of_network_, duration);
}

std::vector<emsg_t> parse_scte35_xml_signal(mp4_process_context_t& context,
                                            uint8_t const* first,
                                            uint8_t const* last)
{
  signal_values_t values;
  {
    // Without namespace processing: names are matched as written.
    xml_parser_t parser(&context, std::make_unique<xml_root>(values), false);
    parser(first, last, true);
  }
  std::vector<emsg_t> events;
  // Still the initial value, so no element gave a time; a stated time of 0 does yield an event.
  if(values.time_ == UINT64_MAX)
    return events;
  std::vector<uint8_t> const section = values.to_bin(context);
  if(!section.empty())
  {
    events.push_back(scte::make_emsg(section.data(), section.data() + section.size(),
                                     values.time_, xml_signal_timescale));
  }
  return events;
}

void load_scte35_xml_metadata(mp4_process_context_t& context,
                              std::vector<emsg_t>& events,
                              sample_t const& /* sample */, uint8_t const* first,
                              uint8_t const* last)
{
  // Parsed into its own vector first, so a signal that throws leaves `events` unchanged.
  std::vector<emsg_t> signal = parse_scte35_xml_signal(context, first, last);
  events.insert(events.end(), std::make_move_iterator(signal.begin()),
                std::make_move_iterator(signal.end()));
}

} // namespace trov
