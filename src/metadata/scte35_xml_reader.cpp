// The reader of SCTE 35 2016 Signal documents: one element parser per
// element of the vocabulary, each filling its record of the model in place.
// Elements whose content the model does not need get the base parser,
// which skips what they hold; every other child is refused.

#include "metadata/scte35_xml.h"

#include "core/mp4_exception.h"
#include "metadata/scte35_model.h"
#include "metadata/scte35_section.h"
#include "xml/mp4_xml.h"
#include "xml/mp4_xml_util.h"

#include <cctype>
#include <cstring>
#include <memory>

namespace trov {
namespace scte {

namespace {

using parser_ptr = std::unique_ptr<xml_element_parser>;

// The name of an element as the errors print it: the namespace, '|' and
// the local name.
std::string printable_name(char const* name, uint32_t length)
{
  // An element without a namespace is printed without the '|'.
  xml_name_parts_t const parts = xml_split_name(name, length);
  if(parts.namespace_uri_.empty())
    return parts.local_name_;
  return parts.namespace_uri_ + "|" + parts.local_name_;
}

// The local name of an element of the SCTE namespace; empty for any other.
std::string scte_name(char const* name, uint32_t length)
{
  // The name and length are this function's own copies, so the caller still has the full name for
  // its error message. The empty string returned on a mismatch equals no name of the vocabulary,
  // so a foreign element falls through to the caller's refusal.
  if(!xml_match_namespace(name, length, scte35_xml_namespace,
                          sizeof scte35_xml_namespace - 1))
    return std::string();
  return std::string(name, length);
}

[[noreturn]] void throw_unknown(char const* name, uint32_t length)
{
  throw exception(TROV_415, "Unknown element: " + printable_name(name, length));
}

// A missing attribute gives the default passed in, while one that is present is always converted.
// Range checks against the narrower binary fields are left to the callers.
uint32_t u32(char const** atts, char const* name, uint32_t value)
{
  char const* const text = xml_get_attribute(atts, name);
  return text ? xml_attribute_to_uint32(text) : value;
}

uint64_t u64(char const** atts, char const* name, uint64_t value)
{
  char const* const text = xml_get_attribute(atts, name);
  return text ? xml_attribute_to_uint64(text) : value;
}

// A missing attribute counts as false.
bool flag(char const** atts, char const* name)
{
  char const* const text = xml_get_attribute(atts, name);
  return text && xml_attribute_to_bool(text, std::strlen(text));
}

// The hexadecimal text of a UPID; any character that is not a digit is
// damaged input.
struct xml_upid_hex : xml_element_base16
{
  using xml_element_base16::xml_element_base16;

  void characters(char const* first, char const* last) override
  {
    // Checks the whole piece of text before the base class sees it. Whitespace and line breaks
    // between the digits are refused as well.
    for(char const* p = first; p != last; ++p)
    {
      // isxdigit is undefined for negative values, which a plain char can have for bytes of 0x80
      // and above.
      if(!std::isxdigit(static_cast<unsigned char>(*p)))
        throw exception(TROV_415, "Illegal character in hex16 string");
    }
    xml_element_base16::characters(first, last);
  }
};

// Program, Component and TimeSignal: a record with one optional splice
// time.
template<typename Record>
struct xml_splice_time_holder : xml_element_parser
{
  // Keeps a reference into the model, so the record has to stay in place until its element has
  // ended.
  explicit xml_splice_time_holder(Record& value) : value_(value) {}

  parser_ptr on_child_element(char const* name, uint32_t length,
                              char const** atts) override
  {
    if(scte_name(name, length) != "SpliceTime")
      throw_unknown(name, length);
    // Refuses a second time once one has been stored.
    TROV_PARSE_ASSERT(!value_.opt_splice_time_);
    // A SpliceTime without ptsTime leaves the optional empty, which write_splice_time turns into
    // the 1-byte form with its flag at 0.
    if(xml_get_attribute(atts, "ptsTime") != nullptr)
      value_.opt_splice_time_ = splice_time_t{u64(atts, "ptsTime", 0)};
    return std::make_unique<xml_element_parser>();
  }

  Record& value_;
};

struct xml_splice_insert : xml_element_parser
{
  explicit xml_splice_insert(splice_insert_t& value) : value_(value) {}

  parser_ptr on_child_element(char const* name, uint32_t length,
                              char const** atts) override
  {
    std::string const local = scte_name(name, length);
    if(local == "Program")
    {
      // Program and Component exclude each other, whichever comes first; this check and the one
      // for Component each cover one order.
      TROV_PARSE_ASSERT(!value_.program_ && value_.components_.empty());
      value_.program_ = std::make_shared<program_t>();
      return std::make_unique<xml_splice_time_holder<program_t>>(*value_.program_);
    }
    if(local == "Component")
    {
      TROV_PARSE_ASSERT(!value_.program_);
      // The tag is cut to the 8 bits of its binary field, so 300 becomes 44.
      value_.components_.push_back(component_t{u32(atts, "componentTag", 0) & 0xFF, {}});
      // The reference to the last element would dangle if the vector grew, but the next Component
      // is a sibling and starts only after this one has ended.
      return std::make_unique<xml_splice_time_holder<component_t>>(
        value_.components_.back());
    }
    if(local == "BreakDuration")
    {
      TROV_PARSE_ASSERT(!value_.break_duration_);
      value_.break_duration_ = std::make_shared<break_duration_t>(
        break_duration_t{flag(atts, "autoReturn"), u64(atts, "duration", 0)});
      return std::make_unique<xml_element_parser>();
    }
    throw_unknown(name, length);
  }

  // Checks what can be judged only once the children are known: a program splice that is not
  // immediate needs a time, and an insert without a Program needs at least one Component.
  void end_element(char const* /* name */) override
  {
    if(value_.program_)
    {
      if(!value_.splice_immediate_flag)
        TROV_PARSE_ASSERT(value_.program_->opt_splice_time_);
    }
    else
    {
      TROV_PARSE_ASSERT(value_.program_ || !value_.components_.empty());
    }
  }

  splice_insert_t& value_;
};

struct xml_segmentation_descriptor : xml_element_parser
{
  explicit xml_segmentation_descriptor(segmentation_descriptor_t& value)
    : value_(value)
  {
  }

  // Restrictions may appear once; UPIDs may repeat and are kept in document order, and write_upids
  // later joins several of them into one MID.
  parser_ptr on_child_element(char const* name, uint32_t length,
                              char const** atts) override
  {
    std::string const local = scte_name(name, length);
    if(local == "DeliveryRestrictions")
    {
      // The presence of this record, not its values, makes the writer clear
      // delivery_not_restricted_flag; four false or zero attributes still count as restrictions.
      TROV_PARSE_ASSERT(!value_.delivery_restrictions_opt_);
      value_.delivery_restrictions_opt_ = delivery_restrictions_t{
        flag(atts, "webDeliveryAllowedFlag"), flag(atts, "noRegionalBlackoutFlag"),
        flag(atts, "archiveAllowedFlag"), u32(atts, "deviceRestrictions", 0)};
      return std::make_unique<xml_element_parser>();
    }
    if(local == "SegmentationUpid")
      return add_upid(atts);
    throw_unknown(name, length);
  }

  // Appends the entry first, then returns the parser that decodes the element's text according to
  // segmentationUpidFormat straight into its bytes.
  parser_ptr add_upid(char const** atts)
  {
    value_.upids.push_back(segmentation_upid_t{u32(atts, "segmentationUpidType", 0), {}});
    // The text parser keeps a pointer to this entry's bytes, which holds because the list grows
    // only at the next SegmentationUpid.
    segmentation_upid_t& upid = value_.upids.back();
    // An MPU begins with its 32-bit format identifier, which the XML keeps in an attribute. It
    // goes in first, high byte first, so 0x01020304 gives 01 02 03 04, and the decoded text is
    // expected after it.
    if(upid.segmentation_upid_type == upid_type_mpu)
    {
      uint32_t const format = u32(atts, "formatIdentifier", 0);
      for(int shift = 24; shift >= 0; shift -= 8)
        upid.bytes.push_back(static_cast<uint8_t>(format >> shift));
    }
    char const* const format = xml_get_attribute(atts, "segmentationUpidFormat");
    std::string const text = format ? format : "";
    // Without a format the text is skipped, so the UPID has no bytes, or just the four of the
    // identifier for an MPU.
    if(text.empty())
      return std::make_unique<xml_element_parser>();
    if(text == "text")
      return std::make_unique<xml_element_vector>(&upid.bytes);
    if(text == "hexbinary")
      return std::make_unique<xml_upid_hex>(&upid.bytes);
    if(text == "base-64")
      return std::make_unique<xml_element_base64>(&upid.bytes);
    throw exception(TROV_415, "Unsupported segmentationUpidFormat: " + text);
  }

  segmentation_descriptor_t& value_;
};

struct xml_splice_info_section : xml_element_parser
{
  explicit xml_splice_info_section(splice_info_section_t& value) : value_(value) {}

  // Each command may appear once, while descriptors may repeat and keep their document order,
  // which is also the order to_bin writes them in.
  parser_ptr on_child_element(char const* name, uint32_t length,
                              char const** atts) override
  {
    std::string const local = scte_name(name, length);
    if(local == "SpliceNull")
    {
      TROV_PARSE_ASSERT(!value_.splice_null_);
      value_.splice_null_ = std::make_shared<splice_null_t>();
      return std::make_unique<xml_element_parser>();
    }
    if(local == "TimeSignal")
    {
      TROV_PARSE_ASSERT(!value_.time_signal_);
      value_.time_signal_ = std::make_shared<time_signal_t>();
      return std::make_unique<xml_splice_time_holder<time_signal_t>>(*value_.time_signal_);
    }
    if(local == "SpliceInsert")
      return add_splice_insert(atts);
    if(local == "AvailDescriptor")
    {
      auto descriptor = std::make_shared<avail_descriptor_t>();
      descriptor->provider_avail_id = u32(atts, "providerAvailId", 0);
      // The list shares ownership of the concrete object; write_descriptor finds its type again
      // with dynamic_cast.
      value_.descriptors.push_back(descriptor);
      return std::make_unique<xml_element_parser>();
    }
    if(local == "SegmentationDescriptor")
      return add_segmentation_descriptor(atts);
    throw_unknown(name, length);
  }

  // The attributes are stored before any child is read, because xml_splice_insert needs
  // splice_immediate_flag when the element ends.
  parser_ptr add_splice_insert(char const** atts)
  {
    TROV_PARSE_ASSERT(!value_.splice_insert_);
    auto insert = std::make_shared<splice_insert_t>();
    insert->splice_event_id = u32(atts, "spliceEventId", 0);
    insert->splice_event_cancel_indicator = flag(atts, "spliceEventCancelIndicator");
    insert->out_of_network_indicator = flag(atts, "outOfNetworkIndicator");
    insert->splice_immediate_flag = flag(atts, "spliceImmediateFlag");
    insert->unique_program_id = u32(atts, "uniqueProgramId", 0);
    insert->avail_num = u32(atts, "availNum", 0);
    insert->avails_expected = u32(atts, "availsExpected", 0);
    value_.splice_insert_ = insert;
    // The section shares ownership of the insert, so the reference stays valid after the local
    // pointer is gone.
    return std::make_unique<xml_splice_insert>(*insert);
  }

  parser_ptr add_segmentation_descriptor(char const** atts)
  {
    auto d = std::make_shared<segmentation_descriptor_t>();
    d->segmentation_event_id = u32(atts, "segmentationEventId", 0);
    d->segmentation_event_cancel_indicator = flag(atts, "segmentationEventCancelIndicator");
    // The default marks a missing duration, so an explicit 0 is still written as a duration of 0.
    d->segmentation_duration = u64(atts, "segmentationDuration", UINT64_MAX);
    // This value and the numbers below go into 8-bit fields and are cut to that width here; 0x134
    // becomes 0x34.
    d->segmentation_type_id = u32(atts, "segmentationTypeId", 0) & 0xFF;
    d->segment_num = u32(atts, "segmentNum", 0) & 0xFF;
    d->segments_expected = u32(atts, "segmentsExpected", 0) & 0xFF;
    d->sub_segment_num = u32(atts, "subSegmentNum", 0) & 0xFF;
    d->sub_segments_expected = u32(atts, "subSegmentsExpected", 0) & 0xFF;
    // A descriptor written without both (an earlier revision's form) stays
    // without them.
    d->sub_segment_fields = xml_get_attribute(atts, "subSegmentNum") != nullptr ||
                            xml_get_attribute(atts, "subSegmentsExpected") != nullptr;
    value_.descriptors.push_back(d);
    return std::make_unique<xml_segmentation_descriptor>(*d);
  }

  splice_info_section_t& value_;
};

struct xml_signal : xml_element_parser
{
  explicit xml_signal(signal_t& signal) : signal_(signal) {}

  parser_ptr on_child_element(char const* name, uint32_t length,
                              char const** atts) override
  {
    std::string const local = scte_name(name, length);
    if(local == "SpliceInfoSection")
    {
      // A Signal holds exactly one form: this check and the one for Binary refuse a second child,
      // and end_element refuses none.
      TROV_PARSE_ASSERT(!signal_.splice_info_section_ && !signal_.binary_);
      auto section = std::make_shared<splice_info_section_t>();
      section->pts_adjustment = u64(atts, "ptsAdjustment", 0);
      section->protocol_version = u32(atts, "protocolVersion", 0);
      // A missing tier becomes 0xFFF, with the 12 bits of the field set.
      section->tier = u32(atts, "tier", 0xFFF);
      signal_.splice_info_section_ = section;
      return std::make_unique<xml_splice_info_section>(*section);
    }
    if(local == "Binary")
    {
      TROV_PARSE_ASSERT(!signal_.splice_info_section_ && !signal_.binary_);
      signal_.binary_ = std::make_shared<std::vector<uint8_t>>();
      // The parser gets a plain pointer; the vector belongs to signal_, which outlives this
      // element.
      return std::make_unique<xml_element_base64>(signal_.binary_.get());
    }
    throw_unknown(name, length);
  }

  // xml_scte relies on this check: once the Signal has ended, the section pointer can be
  // dereferenced whenever binary_ is null.
  void end_element(char const* /* name */) override
  {
    TROV_PARSE_ASSERT(signal_.splice_info_section_ || signal_.binary_);
  }

  signal_t& signal_;
};

// The outermost parser, whose child is the document element. It owns the model while the nested
// parsers fill it by reference, and produces the bytes when the document ends.
struct xml_scte : xml_element_parser
{
  explicit xml_scte(std::vector<uint8_t>& result) : result_(result) {}

  parser_ptr on_child_element(char const* name, uint32_t length,
                              char const** /* atts */) override
  {
    // A wrong document element gets TROV_400, unlike an unknown element further down, which gets
    // TROV_415.
    if(scte_name(name, length) != "Signal")
    {
      throw exception(TROV_400, "Expected Signal as root element (" +
                                  printable_name(name, length) + ")");
    }
    signal_ = std::make_shared<signal_t>();
    return std::make_unique<xml_signal>(*signal_);
  }

  void end_element(char const* name) override
  {
    // The conversion waits for the call with a null name; a call that names an element, or one
    // before a Signal was seen, leaves the result empty.
    if(name != nullptr || !signal_)
      return;
    // The content of a Binary element is passed on unchanged and is not parsed as a section here;
    // only the element form goes through to_bin.
    if(signal_->binary_)
      result_ = *signal_->binary_;
    else
      result_ = to_bin(*signal_->splice_info_section_);
  }

  std::vector<uint8_t>& result_;
  std::shared_ptr<signal_t> signal_;
};

} // namespace

std::vector<uint8_t> xml_to_bin(mp4_process_context_t const& /* context */,
                                char const* first, char const* last)
{
  // Declared before the parser, which holds a reference to it and fills it during the call below.
  // An exception from any step leaves the function, so no partial section is returned.
  std::vector<uint8_t> result;
  // Nothing here is logged: every element is either read or refused.
  xml_parser_t parser(nullptr, std::make_unique<xml_scte>(result), true);
  parser(first, last, true);
  return result;
}

// Builds the model directly and shares to_bin with the XML path. Out of network, the command takes
// 16 bytes (type 1, event 5, flags 1, break 5, trailer 4), so section_length is 10 + 16 + 2 + 4 =
// 32 and the result has 35 bytes; without the break it has 30.
std::vector<uint8_t> make_splice_insert(mp4_process_context_t const& /* context */,
                                        uint32_t splice_event_id,
                                        bool out_of_network_indicator,
                                        uint64_t duration)
{
  auto insert = std::make_shared<splice_insert_t>();
  insert->splice_event_id = splice_event_id;
  insert->out_of_network_indicator = out_of_network_indicator;
  // An immediate splice carries no splice_time, so the program record below can stay empty.
  insert->splice_immediate_flag = true;
  insert->unique_program_id = 49152;
  // The pointer alone sets the program flag in write_splice_insert; without it an empty component
  // list would be written instead.
  insert->program_ = std::make_shared<program_t>();
  // Without a break duration the writer clears its flag and leaves out the 5 bytes, so the
  // duration argument has no effect on a return to the network.
  if(out_of_network_indicator)
    insert->break_duration_ = std::make_shared<break_duration_t>(break_duration_t{true, duration});
  splice_info_section_t section;
  section.splice_insert_ = insert;
  return to_bin(section);
}

} // namespace scte
} // namespace trov
