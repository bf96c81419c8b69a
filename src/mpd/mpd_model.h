#ifndef QUILLON_MPD_MPD_MODEL_H
#define QUILLON_MPD_MPD_MODEL_H

// The in-memory form of an MPEG-DASH Media Presentation Description: plain
// records filled by the MPD builder, the segmenter, the event-stream
// builder and the DRM signalling, and written by the MPD XML writer. The
// model holds values only; what is written, and how, is the writer's.
//
// Units: durations and offsets of the MPD and its Periods are microseconds;
// instants are microseconds since 1970; times inside segment information
// and event streams are ticks of the record's own timescale_. A zero
// number, an empty text or list or a null pointer means absent.

#include "core/mp4_types.h"
#include "core/mp4_uri.h"
#include "manifest/ism_enums.h"
#include "mp4/scheme_id.h"
#include "mpd/mpd_content_protection_data.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace trov {
namespace mpd {

/// One Event of an EventStream.
struct event_t
{
  uint64_t presentation_time_ = 0;
  /// All bits set: no duration is given (and none is written).
  uint64_t duration_ = UINT64_MAX;
  uint32_t id_ = 0;
  /// The payload: an SCTE-35 section, XML text or other bytes.
  std::vector<uint8_t> message_data_;
};

/// An EventStream of a Period: the events of one scheme and value in one
/// timescale.
struct event_stream_t
{
  std::string scheme_id_uri_;
  std::string value_;
  uint32_t timescale_ = 1;
  uint64_t presentation_time_offset_ = 0;
  std::vector<event_t> events_;
};


/// A DASH descriptor (UTCTiming, Scope, Accessibility, Role,
/// AudioChannelConfiguration, EssentialProperty, SupplementalProperty).
struct descriptor_t
{
  std::string scheme_id_uri_;
  std::string value_;
  optional<std::string> id_;
};

/// Equal scheme and value, and either both without an id or both with equal
/// ids: the builder adds a descriptor only once.
bool operator==(descriptor_t const& a, descriptor_t const& b);
bool operator!=(descriptor_t const& a, descriptor_t const& b);

/// The UrlQueryInfo essential property of the MPD.
struct url_query_info_t
{
  std::string query_template_;
  bool use_mpd_url_query_ = false;
  std::string query_string_;

  /// Both texts empty and the flag clear.
  bool empty() const;
};

/// The Latency of a ServiceDescription, in milliseconds.
struct latency_t
{
  optional<uint64_t> target_;
  optional<uint64_t> max_;
  optional<uint64_t> min_;
  optional<uint64_t> reference_id_;
};

/// A PlaybackRate of a ServiceDescription: the decimal texts to write.
struct playback_rate_t
{
  optional<std::string> max_;
  optional<std::string> min_;
};

struct service_description_t
{
  std::vector<descriptor_t> scopes_;
  optional<latency_t> latency_;
  std::vector<playback_rate_t> playback_rates_;
  std::string id_;
};

/// A GroupLabel or Label.
struct label_t
{
  uint32_t id_ = 0;
  std::string lang_;
  std::string text_;

  /// Negative, zero or positive: by id, then language, then text (bytes).
  int compare(label_t const& other) const;
};

bool operator==(label_t const& a, label_t const& b);
bool operator<(label_t const& a, label_t const& b);

struct producer_reference_time_t
{
  uint64_t id_ = 0;
  optional<bool> inband_;
  optional<std::string> type_;
  optional<std::string> application_scheme_;
  optional<descriptor_t> utc_timing_;
  /// The text to write.
  std::string wall_clock_time_;
  /// Ticks of the representation's timescale.
  uint64_t presentation_time_ = 0;
};

/// A ContentProtection descriptor.
struct content_protection_t
{
  /// A key id of zero and no children.
  content_protection_t(std::string scheme_id_uri, std::string value);

  /// Written as an XML comment in front of the element: a readable name of
  /// the DRM system for whoever reads the MPD.
  std::string comment_;
  std::string scheme_id_uri_;
  std::string value_;
  /// cenc:default_KID of the common-encryption descriptor.
  uint128_t default_kid_;
  content_protection_data_t data_;
};

/// The attributes and elements that an AdaptationSet and a Representation
/// share (RepresentationBase). Fractions with a zero numerator are absent.
struct common_attributes_t
{
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  frac32_t sar_;
  frac32_t framerate_;
  uint32_t audio_sampling_rate_ = 0;
  std::string mime_type_;
  std::string codecs_;
  uint32_t start_with_sap_ = 0;
  frac32_t max_playout_rate_;
  /// "true" or "false".
  std::string coding_dependency_;
  std::string scantype_;
  std::vector<descriptor_t> audio_channel_configurations_;
  std::vector<content_protection_t> content_protections_;
  std::vector<descriptor_t> essential_properties_;
  std::vector<descriptor_t> supplemental_properties_;
  std::set<scheme_id_value_pair_t> inband_event_streams_;
  std::vector<label_t> group_labels_;
  std::vector<label_t> labels_;
  std::vector<producer_reference_time_t> producer_reference_times_;
};

/// The representation's codecs when it has them or when there is no
/// adaptation set (`set` null), else the adaptation set's.
std::string const& effective_codecs(common_attributes_t const& representation,
                                    common_attributes_t const* set);

/// effective_codecs for the scan type.
std::string const& effective_scantype(common_attributes_t const& representation,
                                      common_attributes_t const* set);

/// A URL with an optional byte range: `size_` bytes from `offset_`; a zero
/// size means no range.
struct url_range_t
{
  url_t url_;
  uint64_t offset_ = 0;
  uint32_t size_ = 0;
};

/// `r_` + 1 segments of duration `d_` from `t_` (ticks).
struct segment_timeline_entry_t
{
  uint64_t t_ = 0;
  uint64_t d_ = 0;
  uint32_t r_ = 0;
};

struct segment_timeline_t
{
  /// In time order.
  std::vector<segment_timeline_entry_t> entries_;
};

/// An empty timeline, to be shared by the segment records that use it.
std::shared_ptr<segment_timeline_t> create_segment_timeline();

struct segment_base_t
{
  url_range_t initialization_;
  uint32_t timescale_ = 1;
  uint64_t presentation_time_offset_ = 0;
  int64_t ept_delta_ = 0;
  uint64_t presentation_duration_ = 0;
  /// Only the byte range is written (indexRange).
  url_range_t index_range_;
  /// Microseconds; not written: the span of a live template's timeline.
  uint64_t time_shift_buffer_depth_ = 0;
};

struct multiple_segment_base_t : segment_base_t
{
  multiple_segment_base_t();

  std::shared_ptr<segment_timeline_t> segment_timeline_;
  /// Ticks.
  uint32_t duration_ = 0;
  uint64_t start_number_ = 1;
  /// 0: none.
  uint64_t end_number_ = 0;
};

struct segment_url_t
{
  /// media and mediaRange.
  url_range_t media_;
  /// index and indexRange.
  url_range_t index_;
};

struct segment_list_t : multiple_segment_base_t
{
  std::vector<segment_url_t> segment_urls_;
};

struct segment_template_t : multiple_segment_base_t
{
  segment_template_t();

  std::string media_;
  std::string index_;
  std::string initialization_;
  std::string bitstream_switching_;
};

/// A new template (one allocation for the object and its count), to be
/// shared by the records that use it.
std::shared_ptr<segment_template_t> create_segment_template();

struct content_component_t
{
  std::string content_type_;
  std::string lang_;
};

struct representation_t
{
  representation_t();

  std::string id_;
  /// Always written.
  uint32_t bandwidth_ = 0;
  std::vector<std::string> dependency_ids_;
  common_attributes_t common_;
  url_t base_url_;
  std::shared_ptr<segment_base_t> segment_base_;
  std::shared_ptr<segment_list_t> segment_list_;
  std::shared_ptr<segment_template_t> segment_template_;
};

struct adaptation_set_t
{
  adaptation_set_t();

  common_attributes_t common_;
  std::string id_;
  uint32_t group_ = 0;
  std::string lang_;
  std::string content_type_;
  /// width:height.
  std::string par_;
  uint32_t min_bandwidth_ = 0;
  uint32_t max_bandwidth_ = 0;
  /// Not written: the smallest width, kept by the builder.
  uint32_t min_width_ = 0;
  uint32_t max_width_ = 0;
  /// Not written: the smallest height, kept by the builder.
  uint32_t min_height_ = 0;
  uint32_t max_height_ = 0;
  frac32_t min_frame_rate_;
  frac32_t max_frame_rate_;
  std::string segment_alignment_;
  std::string subsegment_alignment_;
  uint32_t subsegment_starts_with_sap_ = 0;
  bool bitstream_switching_ = false;
  std::vector<descriptor_t> accessibilities_;
  std::vector<descriptor_t> roles_;
  std::vector<content_component_t> content_components_;
  url_t base_url_;
  std::shared_ptr<segment_template_t> segment_template_;
  std::vector<representation_t> representations_;
};

/// Whether the set is audio or video: the media whose timelines decide a
/// Period's times, where subtitles and metadata only follow them.
bool is_audio_or_video(adaptation_set_t const& set);

struct period_t
{
  period_t();

  std::string id_;
  /// Microseconds.
  uint64_t start_ = 0;
  /// Microseconds.
  uint64_t duration_ = 0;
  url_t base_url_;
  std::vector<event_stream_t> event_streams_;
  std::vector<adaptation_set_t> adaptation_sets_;
};

/// The MPD document.
struct mpd_t
{
  /// For the MPD at `url`; every other field at its default.
  explicit mpd_t(url_t url);

  /// Not written: the URL the MPD is made for.
  url_t url_;
  /// Extra attributes of the MPD element, in order (namespace declarations).
  std::vector<std::pair<std::string, std::string>> attributes_;
  url_query_info_t url_query_info_;
  std::vector<descriptor_t> utc_timings_;
  url_t base_url_;
  uint64_t min_buffer_time_ = 0;
  /// "static" or "dynamic".
  std::string type_ = "static";
  std::vector<mpd_profile_t> profiles_;
  uint64_t media_presentation_duration_ = 0;
  /// Microseconds since 1970; written only when dynamic.
  int64_t availability_start_time_ = 0;
  int64_t publish_time_ = 0;
  /// Microseconds; the dynamic-only attributes.
  uint64_t minimum_update_period_ = 2000000;
  uint64_t time_shift_buffer_depth_ = 30000000;
  uint64_t suggested_presentation_delay_ = 0;
  uint64_t max_segment_duration_ = 0;
  std::vector<service_description_t> service_descriptions_;
  std::vector<period_t> periods_;
};

} // namespace mpd
} // namespace trov

#endif
