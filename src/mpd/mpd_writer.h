#ifndef QUILLON_MPD_MPD_WRITER_H
#define QUILLON_MPD_MPD_WRITER_H

// The XML form of an MPD model: the MPD element and everything inside it,
// in the element and attribute order of the DASH schema, leaving out what
// the model marks absent. The caller writes the XML declaration and the
// generator comment before it and creates the writer non-compact.

#include "mpd/mpd_model.h"

#include <string>
#include <string_view>
#include <vector>

namespace trov {

struct indent_writer_t;

namespace mpd {

/// The default namespace of an MPD document.
extern char const mpd_namespace[];

/// Writes the MPD element of `mpd`. Throws TROV_415 "Invalid uuid (...)"
/// for a ContentProtection scheme "urn:uuid:" whose rest is no UUID, and
/// TROV_NOT_IMPLEMENTED when a Period has event streams and no event-stream
/// writer is registered.
void write_mpd_xml(indent_writer_t& writer, mpd_t const& mpd);

/// BaseURL with the URL's text less its query; nothing when that is empty.
void write_base_url(indent_writer_t& writer, url_t const& url);

void write_service_description(indent_writer_t& writer,
                               service_description_t const& description);

/// A Period; `is_static`: the MPD's type is "static" (only then may a zero
/// start be left out).
void write_period(indent_writer_t& writer, period_t const& period,
                  bool is_static);

void write_adaptation_set(indent_writer_t& writer,
                          adaptation_set_t const& adaptation_set);

void write_representation(indent_writer_t& writer,
                          representation_t const& representation);

/// The common attributes, the end of the start tag and the common children
/// of an AdaptationSet or Representation.
void write_common_attributes(indent_writer_t& writer,
                             common_attributes_t const& common);

/// A GroupLabel or Label (`name`).
void write_label(indent_writer_t& writer, std::string_view name,
                 label_t const& label);

void write_content_protection(indent_writer_t& writer,
                              content_protection_t const& content_protection);

void write_utc_timing(indent_writer_t& writer, descriptor_t const& utc_timing);

/// The attributes of a SegmentBase, SegmentList or SegmentTemplate.
void write_segment_base_attributes(indent_writer_t& writer,
                                   segment_base_t const& segment_base);

/// write_segment_base_attributes, then duration, startNumber, endNumber.
void write_multiple_segment_base_attributes(
  indent_writer_t& writer, multiple_segment_base_t const& segment_base);

/// Initialization; nothing when it has neither URL nor range.
void write_initialization(indent_writer_t& writer,
                          segment_base_t const& segment_base);

/// Initialization and SegmentTimeline (the latter when there is a timeline,
/// even an empty one).
void write_segment_timeline(indent_writer_t& writer,
                            multiple_segment_base_t const& segment_base);

void write_segment_template(indent_writer_t& writer,
                            segment_template_t const& segment_template);

void write_segment_url(indent_writer_t& writer,
                       segment_url_t const& segment_url);

/// The xs:duration text of microseconds: PT0S, PT2S, PT1H30M, PT1.500S,
/// PT3.000007S (hours are not folded into days).
std::string to_xs_duration(uint64_t microseconds);

/// Writes the EventStream elements of a Period: the writer, the Period's
/// event streams and the default namespace in force around them.
using event_stream_writer_t =
  void (*)(indent_writer_t& writer,
           std::vector<event_stream_t> const& event_streams,
           std::string const& default_namespace);

/// Installs the writer of EventStream elements, which lives in an area
/// above this one; done once at start-up, before any request. Returns the
/// writer it replaces (null at first).
event_stream_writer_t register_event_stream_writer(event_stream_writer_t writer);

} // namespace mpd
} // namespace trov

#endif
