// The attributes and children that AdaptationSets and Representations
// share, with the ContentProtection descriptors of the DRM signalling.
#include "mpd/mpd_writer.h"

#include "core/mp4_math.h"
#include "core/mp4_time.h"
#include "mp4/entry/mp4_protection.h"
#include "mpd/mpd_writer_text.h"
#include "xml/mp4_xml_writer.h"

#include <cstring>
#include <string>

namespace trov {
namespace mpd {

namespace {

constexpr char common_encryption_scheme[] = "urn:mpeg:dash:mp4protection:2011";
constexpr char uuid_scheme_prefix[] = "urn:uuid:";
// sizeof counts the terminating zero, so this is 10 - 1 = 9: both the length to compare and the
// offset at which the UUID starts.
constexpr std::size_t uuid_scheme_prefix_size = sizeof uuid_scheme_prefix - 1;

// The player's rate limit as decimal text of at most three fraction
// digits: 3/2 gives "1.5", 1/3 gives "0.333".
std::string max_playout_rate_text(frac32_t const& rate)
{
  // The rate times 1000, as a whole number: 3/2 gives 1500 and 1/3 gives 333. The next line scales
  // this to millionths, the unit the seconds formatter takes, so 1500000 prints as "1.5" and
  // 333000 as "0.333".
  uint32_t const thousandths = rescale_time(uint32_t(1000), rate);
  return to_decimal_seconds(uint64_t(thousandths) * 1000);
}

// Adds to a start tag that the caller has opened, so it must run before close_start_tag.
void write_common_start_attributes(indent_writer_t& writer,
                                   common_attributes_t const& common)
{
  write_number_attribute(writer, "width", common.width_);
  write_number_attribute(writer, "height", common.height_);
  // A zero numerator marks an absent fraction, here and for the two rates below. A ratio of 4 to 3
  // is written as "4:3".
  if(common.sar_.x_ != 0)
    writer.write_attribute("sar", std::to_string(common.sar_.x_) + ":" +
                                    std::to_string(common.sar_.y_));
  if(common.framerate_.x_ != 0)
    write_rate_attribute(writer, "frameRate", common.framerate_);
  write_number_attribute(writer, "audioSamplingRate", common.audio_sampling_rate_);
  write_text_attribute(writer, "mimeType", common.mime_type_);
  write_text_attribute(writer, "codecs", common.codecs_);
  write_number_attribute(writer, "startWithSAP", common.start_with_sap_);
  if(common.max_playout_rate_.x_ != 0)
    writer.write_attribute("maxPlayoutRate",
                           max_playout_rate_text(common.max_playout_rate_));
  write_text_attribute(writer, "codingDependency", common.coding_dependency_);
  write_text_attribute(writer, "scanType", common.scantype_);
}

// The element has attributes only; the start tag is closed and the element ended with nothing
// between.
void write_inband_event_stream(indent_writer_t& writer,
                               scheme_id_value_pair_t const& scheme)
{
  writer.start_element("InbandEventStream");
  write_scheme_id_value_attributes(writer, scheme);
  writer.close_start_tag();
  writer.end_element("InbandEventStream");
}

void write_producer_reference_time(indent_writer_t& writer,
                                   producer_reference_time_t const& prt)
{
  writer.start_element("ProducerReferenceTime");
  writer.write_attribute_uint64("id", prt.id_);
  // Presence decides, not the value: an inband_ that is set to false is still written. The id and
  // the presentation time have no absent state here and are written even when 0.
  if(prt.inband_.has_value())
    writer.write_attribute_bool("inband", *prt.inband_);
  if(prt.type_.has_value())
    writer.write_attribute("type", *prt.type_);
  if(prt.application_scheme_.has_value())
    writer.write_attribute("applicationScheme", *prt.application_scheme_);
  writer.write_attribute("wallClockTime", prt.wall_clock_time_);
  writer.write_attribute_uint64("presentationTime", prt.presentation_time_);
  writer.close_start_tag();
  // UTCTiming is a child element, so it can only follow the closed start tag.
  if(prt.utc_timing_.has_value())
    write_utc_timing(writer, *prt.utc_timing_);
  writer.end_element("ProducerReferenceTime");
}

bool is_uuid_scheme(std::string const& scheme_id_uri)
{
  // Strictly longer than the prefix, so a bare "urn:uuid:" is no UUID scheme and at least one
  // character is left to parse.
  return scheme_id_uri.size() > uuid_scheme_prefix_size &&
         scheme_id_uri.compare(0, uuid_scheme_prefix_size,
                               uuid_scheme_prefix) == 0;
}

// The Viaccess-Orca system carries its PSSH in an `ro` element of its own
// namespace; every other system in `cenc:pssh`. A "urn:uuid:" scheme whose
// rest is not a UUID fails here (TROV_415), as outside signalling may.
bool is_viaccess_orca_scheme(std::string const& scheme_id_uri)
{
  // Must come before the parse: schemes of another form, such as
  // "urn:mpeg:dash:mp4protection:2011", are answered with false instead of failing as a malformed
  // UUID.
  if(!is_uuid_scheme(scheme_id_uri))
    return false;
  char const* first = scheme_id_uri.data() + uuid_scheme_prefix_size;
  char const* last = scheme_id_uri.data() + scheme_id_uri.size();
  return uuid_to_uint128(first, last) == viaccess_orca_system_id;
}

// The Common Encryption box is `cenc:pssh`, its prefix declared on the
// ContentProtection element: players' MPD parsers look the child up by
// that qualified name and miss an unprefixed one in the same namespace.
void write_pssh_child(indent_writer_t& writer, std::vector<uint8_t> const& pssh,
                      bool viaccess_orca)
{
  char const* name = viaccess_orca ? "ro" : "cenc:pssh";
  writer.start_element(name);
  // `ro` has no prefix, so it declares its namespace as the default on itself. The prefix of
  // `cenc:pssh` has to be declared by the caller on the enclosing element.
  if(viaccess_orca)
    writer.write_attribute("xmlns", vodrm_namespace);
  writer.close_start_tag();
  writer.write_base64(pssh.data(), pssh.data() + pssh.size());
  writer.end_element(name, true);
}

// One element `name` per label of `labels`, in their order.
void write_labels(indent_writer_t& writer, std::string_view name,
                  std::vector<label_t> const& labels)
{
  for(label_t const& label : labels)
    write_label(writer, name, label);
}

} // namespace

// Finishes the start tag, so the caller must have started the element and written its own
// attributes before this call; afterwards it can add only children and the end tag. The children
// follow the order of RepresentationBase in the DASH schema, where order matters, so a new kind of
// child has to go in at its schema position.
void write_common_attributes(indent_writer_t& writer,
                             common_attributes_t const& common)
{
  write_common_start_attributes(writer, common);
  writer.close_start_tag();
  write_descriptors(writer, "AudioChannelConfiguration", common.audio_channel_configurations_);
  for(content_protection_t const& protection : common.content_protections_)
    write_content_protection(writer, protection);
  write_descriptors(writer, "EssentialProperty", common.essential_properties_);
  write_descriptors(writer, "SupplementalProperty", common.supplemental_properties_);
  // The schemes come from a std::set, so they are written in sorted order and without duplicates.
  for(scheme_id_value_pair_t const& scheme : common.inband_event_streams_)
    write_inband_event_stream(writer, scheme);
  write_labels(writer, "GroupLabel", common.group_labels_);
  write_labels(writer, "Label", common.labels_);
  for(producer_reference_time_t const& prt : common.producer_reference_times_)
    write_producer_reference_time(writer, prt);
}

void write_label(indent_writer_t& writer, std::string_view name,
                 label_t const& label)
{
  writer.start_element(name);
  if(label.id_ != 0)
    writer.write_attribute_uint32("id", label.id_);
  if(!label.lang_.empty())
    writer.write_attribute("lang", label.lang_);
  // A label without text is ended straight from its open start tag. The return keeps the code
  // below from closing and ending it a second time.
  if(label.text_.empty())
  {
    writer.end_element_no_data(name);
    return;
  }
  writer.close_start_tag();
  writer.write_text(label.text_);
  writer.end_element(name, true);
}

// Tells three kinds of descriptor apart: common encryption, Viaccess-Orca and any other scheme.
// The kind decides which namespace is declared, whether a key id is written and which element
// carries the PSSH. At most one of the two flags is true.
void write_content_protection(indent_writer_t& writer,
                              content_protection_t const& protection)
{
  bool const common_encryption =
    protection.scheme_id_uri_ == common_encryption_scheme;
  bool const viaccess_orca =
    !common_encryption && is_viaccess_orca_scheme(protection.scheme_id_uri_);
  // Written before the element is started, so that the comment stands in front of it and not
  // inside.
  if(!protection.comment_.empty())
    writer.write_comment(protection.comment_);
  writer.start_element("ContentProtection");
  writer.write_attribute("xmlns", mpd_namespace);
  // The prefix is declared when something below uses it: `cenc:default_KID` for common encryption,
  // or `cenc:pssh` for another system that has a PSSH. A Viaccess-Orca descriptor uses `ro`, and
  // one without a PSSH has no prefixed child, so neither gets it.
  if(common_encryption || (!viaccess_orca && !protection.data_.pssh_.empty()))
    writer.write_attribute("xmlns:cenc", cenc_namespace);
  writer.write_attribute("schemeIdUri", protection.scheme_id_uri_);
  if(!protection.value_.empty())
    writer.write_attribute("value", protection.value_);
  // Common encryption descriptors get the key id even when it is zero.
  if(common_encryption)
    writer.write_attribute("cenc:default_KID",
                           uint128_to_uuid(protection.default_kid_));
  writer.close_start_tag();
  if(!protection.data_.pssh_.empty())
    write_pssh_child(writer, protection.data_.pssh_, viaccess_orca);
  // xml_ is already markup and goes out raw, as escaping would turn its elements into text. The
  // newline in front starts it on a line of its own.
  if(!protection.data_.xml_.empty())
    writer.write_raw_lines("\n" + protection.data_.xml_);
  writer.end_element("ContentProtection");
}

} // namespace mpd
} // namespace trov
