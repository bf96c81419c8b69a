/*
 * Turns an MPD model into XML by walking it from the top: write_mpd_xml goes through the Periods,
 * each Period through its AdaptationSets, and each of those through its Representations, down to
 * the segment information. Every step opens an element, writes its attributes, ends the start tag,
 * writes the children and closes the element, all on the one writer passed along. That order is
 * binding, because attributes belong to the start tag still open. For AdaptationSet and
 * Representation it is write_common_attributes that ends the start tag. EventStream elements go
 * through a registered function, the only state here that outlives a call.
 */
#include "mpd/mpd_writer.h"

#include "core/mp4_exception.h"
#include "core/mp4_time.h"
#include "core/registration_point.h"
#include "mpd/mpd_writer_text.h"
#include "xml/mp4_xml_writer.h"

#include <cstdint>
#include <string>

namespace trov {
namespace mpd {

// The extern declaration in the header gives this array external linkage; a const at namespace
// scope would otherwise be private to its translation unit.
char const mpd_namespace[] = "urn:mpeg:dash:schema:mpd:2011";

namespace {

// The two URNs differ only by "schema:". This one identifies the descriptor in schemeIdUri, the
// next is bound to the up: prefix, and they are not interchangeable.
constexpr char url_param_scheme[] = "urn:mpeg:dash:urlparam:2014";
constexpr char url_param_namespace[] = "urn:mpeg:dash:schema:urlparam:2014";

// The EventStream writer lives above this area; it is registered once at
// start-up and only read by requests.
registration_point_t<event_stream_writer_t> registered_event_stream_writer(
  "trov::write_event_stream: not implemented");

void write_instant_attribute(indent_writer_t& writer, std::string_view name,
                             int64_t microseconds)
{
  writer.write_attribute(name, to_iso8601(static_cast<uint64_t>(microseconds)));
}

void write_dynamic_attributes(indent_writer_t& writer, mpd_t const& mpd)
{
  // These three are written whatever their value, so a minimum update period of 0 appears as PT0S.
  // For the two optional durations below, 0 means absent.
  write_instant_attribute(writer, "availabilityStartTime",
                          mpd.availability_start_time_);
  write_instant_attribute(writer, "publishTime", mpd.publish_time_);
  write_duration_attribute(writer, "minimumUpdatePeriod",
                           mpd.minimum_update_period_);
  if(mpd.time_shift_buffer_depth_ != 0)
    write_duration_attribute(writer, "timeShiftBufferDepth",
                             mpd.time_shift_buffer_depth_);
  if(mpd.suggested_presentation_delay_ != 0)
    write_duration_attribute(writer, "suggestedPresentationDelay",
                             mpd.suggested_presentation_delay_);
}

void write_profiles(indent_writer_t& writer,
                    std::vector<mpd_profile_t> const& profiles)
{
  std::string urns;
  for(mpd_profile_t profile : profiles)
  {
    // The separator goes in only once there is text, so two profiles give "urn1,urn2" with no
    // comma at either end. An empty list still writes the attribute, with an empty value.
    if(!urns.empty())
      urns += ',';
    urns += get_mpd_profile_urn(profile);
  }
  writer.write_attribute("profiles", urns);
}

// Players that type a document by its first bytes (GStreamer reads 512)
// must find the end of the MPD's start tag there, a live MPD's too: it
// carries no schema location, which no reader needs.
void write_mpd_attributes(indent_writer_t& writer, mpd_t const& mpd)
{
  writer.write_attribute("xmlns", mpd_namespace);
  // The model's own attributes are copied as they are, in their order. They may include namespace
  // declarations, which is why write_url_query_info looks through them before declaring its
  // prefix.
  for(auto const& attribute : mpd.attributes_)
    writer.write_attribute(attribute.first, attribute.second);
  writer.write_attribute("type", mpd.type_);
  if(mpd.media_presentation_duration_ != 0)
    write_duration_attribute(writer, "mediaPresentationDuration",
                             mpd.media_presentation_duration_);
  // The type is compared as text, and only this exact value brings in the live attributes.
  if(mpd.type_ == "dynamic")
    write_dynamic_attributes(writer, mpd);
  if(mpd.max_segment_duration_ != 0)
    write_duration_attribute(writer, "maxSegmentDuration",
                             mpd.max_segment_duration_);
  if(mpd.min_buffer_time_ != 0)
    write_duration_attribute(writer, "minBufferTime", mpd.min_buffer_time_);
  write_profiles(writer, mpd.profiles_);
}

bool declares_attribute(mpd_t const& mpd, std::string const& name)
{
  for(auto const& attribute : mpd.attributes_)
    if(attribute.first == name)
      return true;
  return false;
}

void write_url_query_info(indent_writer_t& writer, mpd_t const& mpd)
{
  url_query_info_t const& info = mpd.url_query_info_;
  writer.start_element("EssentialProperty");
  writer.write_attribute("schemeIdUri", url_param_scheme);
  writer.close_start_tag();
  // The prefix is used in the name of the element that may also declare it. XML allows this, as a
  // declaration covers the whole element it stands on, its own name included.
  writer.start_element("up:UrlQueryInfo");
  // A prefix without its declaration makes the document unreadable; the
  // caller may have declared it on the MPD already.
  if(!declares_attribute(mpd, "xmlns:up"))
    writer.write_attribute("xmlns:up", url_param_namespace);
  if(!info.query_template_.empty())
    writer.write_attribute("queryTemplate", info.query_template_);
  if(info.use_mpd_url_query_)
    writer.write_attribute("useMPDUrlQuery", "true");
  if(!info.query_string_.empty())
    writer.write_attribute("queryString", info.query_string_);
  writer.end_element_no_data("up:UrlQueryInfo");
  writer.end_element("EssentialProperty");
}

void write_event_streams(indent_writer_t& writer,
                         std::vector<event_stream_t> const& event_streams)
{
  // Returning before get() lets a Period without event streams be written when no writer is
  // registered; get() is reached only when there is something to write.
  if(event_streams.empty())
    return;
  registered_event_stream_writer.get()(writer, event_streams, mpd_namespace);
}

void write_optional_u64(indent_writer_t& writer, std::string_view name,
                        optional<uint64_t> const& value)
{
  // Presence is tested, not the value, so a latency target of 0 is written while an unset one is
  // left out.
  if(value.has_value())
    writer.write_attribute_uint64(name, *value);
}

void write_optional_text(indent_writer_t& writer, std::string_view name,
                         optional<std::string> const& value)
{
  // As with the numbers, a string that is present but empty is still written.
  if(value.has_value())
    writer.write_attribute(name, *value);
}

void write_adaptation_set_attributes(indent_writer_t& writer,
                                     adaptation_set_t const& set)
{
  // A numerator of 0 marks a frame rate as absent. write_rate_attribute has no such test of its
  // own, so it is made here.
  auto rate = [&](std::string_view name, frac32_t const& value) {
    if(value.x_ != 0)
      write_rate_attribute(writer, name, value);
  };
  write_text_attribute(writer, "id", set.id_);
  write_number_attribute(writer, "group", set.group_);
  write_text_attribute(writer, "contentType", set.content_type_);
  write_text_attribute(writer, "lang", set.lang_);
  write_text_attribute(writer, "par", set.par_);
  write_number_attribute(writer, "minBandwidth", set.min_bandwidth_);
  write_number_attribute(writer, "maxBandwidth", set.max_bandwidth_);
  write_number_attribute(writer, "maxWidth", set.max_width_);
  write_number_attribute(writer, "maxHeight", set.max_height_);
  rate("minFrameRate", set.min_frame_rate_);
  rate("maxFrameRate", set.max_frame_rate_);
  write_text_attribute(writer, "segmentAlignment", set.segment_alignment_);
  write_text_attribute(writer, "subsegmentAlignment", set.subsegment_alignment_);
  write_number_attribute(writer, "subsegmentStartsWithSAP", set.subsegment_starts_with_sap_);
  // Written only when true; false is expressed by leaving the attribute out.
  if(set.bitstream_switching_)
    writer.write_attribute("bitstreamSwitching", "true");
}

void write_content_component(indent_writer_t& writer,
                             content_component_t const& component)
{
  writer.start_element("ContentComponent");
  // contentType is written even when empty, unlike lang.
  writer.write_attribute("contentType", component.content_type_);
  if(!component.lang_.empty())
    writer.write_attribute("lang", component.lang_);
  writer.close_start_tag();
  writer.end_element("ContentComponent");
}

// Joins with single spaces, the list form dependencyId takes: "v1" and "v2" give "v1 v2". An id
// must therefore contain no space, or it would read as two.
std::string join_ids(std::vector<std::string> const& ids)
{
  std::string text;
  for(std::string const& id : ids)
  {
    if(!text.empty())
      text += ' ';
    text += id;
  }
  return text;
}

void write_segment_base(indent_writer_t& writer, segment_base_t const& base)
{
  writer.start_element("SegmentBase");
  write_segment_base_attributes(writer, base);
  writer.close_start_tag();
  // Calls write_initialization directly, because a SegmentBase carries no timeline; the list and
  // the template reach it through write_segment_timeline.
  write_initialization(writer, base);
  writer.end_element("SegmentBase");
}

void write_segment_list(indent_writer_t& writer, segment_list_t const& list)
{
  writer.start_element("SegmentList");
  write_multiple_segment_base_attributes(writer, list);
  writer.close_start_tag();
  // Initialization and timeline come before the SegmentURL elements, which follow in playback
  // order as the model lists them.
  write_segment_timeline(writer, list);
  for(segment_url_t const& segment_url : list.segment_urls_)
    write_segment_url(writer, segment_url);
  writer.end_element("SegmentList");
}

} // namespace

event_stream_writer_t register_event_stream_writer(event_stream_writer_t writer)
{
  return registered_event_stream_writer.install(writer);
}

void write_mpd_xml(indent_writer_t& writer, mpd_t const& mpd)
{
  writer.start_element("MPD");
  write_mpd_attributes(writer, mpd);
  writer.close_start_tag();
  write_base_url(writer, mpd.base_url_);
  for(service_description_t const& description : mpd.service_descriptions_)
    write_service_description(writer, description);
  // Worked out once for all Periods. Any type other than "static" counts as not static, so each
  // Period then states its start.
  bool const is_static = mpd.type_ == "static";
  for(period_t const& period : mpd.periods_)
    write_period(writer, period, is_static);
  // The query descriptor follows the Periods and precedes UTCTiming. The order of these children
  // is part of the document format, so new ones have to be placed with care.
  if(!mpd.url_query_info_.empty())
    write_url_query_info(writer, mpd);
  for(descriptor_t const& utc_timing : mpd.utc_timings_)
    write_utc_timing(writer, utc_timing);
  writer.end_element("MPD");
}

void write_base_url(indent_writer_t& writer, url_t const& url)
{
  if(url.empty())
    return;
  // The query is removed from a copy, as the model is const and its URL has to keep its arguments.
  url_t copy = url;
  copy.args_.clear();
  // Tested a second time because a URL made up of nothing but a query passes the first test and is
  // empty once its arguments are gone.
  if(copy.empty())
    return;
  writer.write_element("BaseURL", copy.to_string());
}

void write_service_description(indent_writer_t& writer,
                               service_description_t const& description)
{
  writer.start_element("ServiceDescription");
  writer.write_attribute("id", description.id_);
  writer.close_start_tag();
  write_descriptors(writer, "Scope", description.scopes_);
  // Latency appears at most once, and is written even if none of its four values is set.
  // PlaybackRate below is repeated for each entry.
  if(description.latency_.has_value())
  {
    latency_t const& latency = *description.latency_;
    writer.start_element("Latency");
    write_optional_u64(writer, "referenceId", latency.reference_id_);
    write_optional_u64(writer, "target", latency.target_);
    write_optional_u64(writer, "max", latency.max_);
    write_optional_u64(writer, "min", latency.min_);
    writer.end_element_no_data("Latency");
  }
  for(playback_rate_t const& rate : description.playback_rates_)
  {
    writer.start_element("PlaybackRate");
    write_optional_text(writer, "max", rate.max_);
    write_optional_text(writer, "min", rate.min_);
    writer.end_element_no_data("PlaybackRate");
  }
  writer.end_element("ServiceDescription");
}

void write_period(indent_writer_t& writer, period_t const& period,
                  bool is_static)
{
  writer.start_element("Period");
  if(!period.id_.empty())
    writer.write_attribute("id", period.id_);
  // A dynamic MPD always says where its Periods start, PT0S included.
  if(period.start_ != 0 || !is_static)
    write_duration_attribute(writer, "start", period.start_);
  // A duration of 0 means unknown or not stated, and is left out for static and dynamic MPDs
  // alike.
  if(period.duration_ != 0)
    write_duration_attribute(writer, "duration", period.duration_);
  writer.close_start_tag();
  write_base_url(writer, period.base_url_);
  // Event streams go ahead of the AdaptationSets, as the DASH schema orders the children of a
  // Period.
  write_event_streams(writer, period.event_streams_);
  for(adaptation_set_t const& set : period.adaptation_sets_)
    write_adaptation_set(writer, set);
  writer.end_element("Period");
}

void write_adaptation_set(indent_writer_t& writer,
                          adaptation_set_t const& adaptation_set)
{
  writer.start_element("AdaptationSet");
  write_adaptation_set_attributes(writer, adaptation_set);
  // This call also ends the start tag and writes the common children. Attributes of the set have
  // to be written before it, and child elements after it.
  write_common_attributes(writer, adaptation_set.common_);
  write_descriptors(writer, "Accessibility", adaptation_set.accessibilities_);
  // The last argument keeps the attributes of each Role on the element's own line; Accessibility
  // uses the default layout.
  write_descriptors(writer, "Role", adaptation_set.roles_, true);
  for(content_component_t const& component :
      adaptation_set.content_components_)
    write_content_component(writer, component);
  write_base_url(writer, adaptation_set.base_url_);
  // A template at this level applies to the Representations below it, which may carry their own in
  // write_representation.
  if(adaptation_set.segment_template_)
    write_segment_template(writer, *adaptation_set.segment_template_);
  for(representation_t const& representation :
      adaptation_set.representations_)
    write_representation(writer, representation);
  writer.end_element("AdaptationSet");
}

void write_representation(indent_writer_t& writer,
                          representation_t const& representation)
{
  writer.start_element("Representation");
  if(!representation.id_.empty())
    writer.write_attribute("id", representation.id_);
  // Written even when 0, since DASH requires bandwidth on every Representation.
  writer.write_attribute_uint32("bandwidth", representation.bandwidth_);
  if(!representation.dependency_ids_.empty())
    writer.write_attribute("dependencyId",
                           join_ids(representation.dependency_ids_));
  // Ends the start tag here too, so id, bandwidth and dependencyId have to come first.
  write_common_attributes(writer, representation.common_);
  write_base_url(writer, representation.base_url_);
  // DASH allows one of these three forms per Representation. The tests are independent and each
  // form that is set gets written, so whoever fills the model has to set at most one.
  if(representation.segment_base_)
    write_segment_base(writer, *representation.segment_base_);
  if(representation.segment_list_)
    write_segment_list(writer, *representation.segment_list_);
  if(representation.segment_template_)
    write_segment_template(writer, *representation.segment_template_);
  writer.end_element("Representation");
}

void write_utc_timing(indent_writer_t& writer, descriptor_t const& utc_timing)
{
  write_descriptor(writer, "UTCTiming", utc_timing);
}

} // namespace mpd
} // namespace trov
