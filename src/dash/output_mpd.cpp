// MPEG-DASH presentation descriptions (.mpd): the tracks of the
// presentation are prepared for DASH playout, then the MPD model is filled
// in a fixed order (keys, groups, Periods, protection, trick play, events,
// side-car text), finished and written in one go, so that a failure at any
// step leaves the response unwritten.

#include "dash/output_mpd.h"

#include "core/mp4_options.h"
#include "core/mp4_time.h"
#include "core/mp4_uri.h"
#include "dash/mpd_adaptation_set.h"
#include "dash/mpd_adaptation_set_finish.h"
#include "dash/mpd_event_signaling.h"
#include "dash/mpd_live_end.h"
#include "dash/mpd_period.h"
#include "dash/mpd_period_steps.h"
#include "dash/mpd_protection.h"
#include "dash/mpd_trick_mode.h"
#include "input/client_manifest_create.h"
#include "io/answer_sources.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "manifest/client_manifest.h"
#include "manifest/track_groups.h"
#include "manifest/request_front.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_track.h"
#include "mp4/model/trak_decrypt.h"
#include "mp4/model/xfrm_fourcc.h"
#include "mpd/mpd_writer.h"
#include "xml/mp4_xml_writer.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace trov {

namespace {

constexpr uint64_t mpd_document_block_size = 32768;
constexpr uint64_t default_dvb_presentation_delay_us = 45000000;
constexpr uint64_t time_template_update_period_us = 2000000;
// A number template describes every future segment already: players need
// not reload it often.
constexpr uint64_t number_template_update_period_us = 28800000000;
constexpr uint32_t max_hbbtv_periods = 32;
constexpr std::size_t max_hbbtv_adaptation_sets = 16;

// Seconds as a fraction to microseconds, within 32 bits.
template<typename Fraction>
uint64_t to_microseconds_32(Fraction const& seconds)
{
  TROV_ASSERT(seconds.y_ != 0);
  unsigned __int128 const r =
    static_cast<unsigned __int128>(seconds.x_) * 1000000u / seconds.y_;
  TROV_ASSERT(r <= std::numeric_limits<uint32_t>::max());
  return static_cast<uint64_t>(r);
}

template<typename Fraction>
uint64_t to_microseconds(Fraction const& seconds)
{
  if(seconds.y_ == 0)
    return 0;
  unsigned __int128 const r =
    static_cast<unsigned __int128>(seconds.x_) * 1000000u / seconds.y_;
  return r > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(r);
}

bool is_transport_stream(mp4_process_context_t const& context, ism_t const& ism)
{
  bool const ts_format =
    context.options_ != nullptr && context.options_->format == "ts";
  return ts_format || ism.mpd_profile == mpd_profile_mp2t_main;
}

uint64_t get_request_begin(mp4_process_context_t const& context)
{
  return context.options_ != nullptr ? context.options_->begin
                                     : mp4_options_time_unset;
}

bool all_entries_are(trak_t const& trak, uint32_t fourcc)
{
  auto const& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  return !entries.empty() &&
         std::all_of(entries.begin(), entries.end(),
                     [fourcc](std::shared_ptr<sample_entry_t> const& entry) {
                       return entry->fourcc_ == fourcc;
                     });
}

// Captions carried in the video announce themselves on that video. The
// caption tracks found in video (morph_captions) and those a server
// manifest lists say 'csei'; 'c608' is the code of the captions as such.
void mark_cea608_tracks(ism_t& ism)
{
  for(smil_switch_t const& track : std::vector<smil_switch_t>(ism.tracks_))
  {
    uint32_t const code = get_first_fourcc(track.trak_);
    if(is_caption_track(track.trak_) &&
       (code == make_fourcc("csei") || code == make_fourcc("c608")))
      add_cea608_kind(ism.tracks_, track.trak_.tkhd_.track_id_, track.src);
  }
}

void prepare_tracks(mp4_process_context_t const& context, ism_t const& ism,
                    std::vector<smil_switch_t>& tracks)
{
  for(smil_switch_t& track : tracks)
  {
    trak_t& trak = track.trak_;
    // DVB-DASH players expect the parameter sets in band.
    if(has_video_handler(trak) && ism.mpd_profile == mpd_profile_dvb_dash)
      xfrm_fourcc_avc1_to_avc3(trak);
    if(trak.mdia_.hdlr_.handler_type_ == make_fourcc("text") &&
       all_entries_are(trak, make_fourcc("dfxp")))
      xfrm_fourcc_dfxp_to_stpp(trak);
    xfrm_decrypt(context, trak);
  }
}

url_t get_mpd_base_url(mp4_process_context_t const& context, ism_t const& ism)
{
  url_t base_url = ism.get_base_url(context, playout_format_mpd);
  // Options that shaped this document only; segments must not repeat them.
  for(char const* name : {"mpd_client_manifest_version", "dvr_window_length",
                          "time_shift", "mpd_multi_period"})
    extract_query_arg(base_url.args_, name);
  return base_url;
}

void start_profiles(mpd::mpd_t& mpd, ism_t const& ism, bool transport_stream)
{
  if(ism.mpd_profile != mpd_profile_none)
  {
    mpd.profiles_.push_back(ism.mpd_profile);
    if(ism.mpd_profile == mpd_profile_dvb_dash)
      mpd.profiles_.push_back(mpd_profile_dvb_dash_ext_live);
  }
  else
    mpd.profiles_.push_back(transport_stream ? mpd_profile_mp2t_main
                                             : mpd_profile_live);
}

optional<mpd::service_description_t> get_dvb_service_description(ism_t const& ism)
{
  if(!ism.mpd_dvb_low_latency)
    return {};
  mpd::service_description_t description;
  description.id_ = "1";
  mpd::descriptor_t scope;
  scope.scheme_id_uri_ = "urn:dvb:dash:lowlatency:scope:2019";
  description.scopes_.push_back(scope);
  if(ism.mpd_dvb_target_latency || ism.mpd_dvb_maximum_latency ||
     ism.mpd_dvb_minimum_latency)
  {
    mpd::latency_t latency;
    latency.target_ = ism.mpd_dvb_target_latency;
    latency.max_ = ism.mpd_dvb_maximum_latency;
    latency.min_ = ism.mpd_dvb_minimum_latency;
    description.latency_ = latency;
  }
  if(ism.mpd_dvb_playback_rate_max || ism.mpd_dvb_playback_rate_min)
  {
    mpd::playback_rate_t rate;
    rate.max_ = ism.mpd_dvb_playback_rate_max;
    rate.min_ = ism.mpd_dvb_playback_rate_min;
    description.playback_rates_.push_back(rate);
  }
  return description;
}

uint64_t get_minimum_update_period(ism_t const& ism)
{
  uint64_t const period = to_microseconds_32(ism.mpd_minimum_update_period);
  if(period != 0)
    return period;
  return ism.get_mpd_segment_template() == mpd_segment_template_time
           ? time_template_update_period_us
           : number_template_update_period_us;
}

// Players place the live edge by their clock: a live MPD tells them the
// server's. Without a time service of the installation's, the MPD carries
// its own time: players that would otherwise ask a time server of their
// maker's need not reach outside.
void add_utc_timing(mp4_process_context_t const& context, mpd::mpd_t& mpd)
{
  mpd::descriptor_t timing;
  if(context.utc_timing_url_ == nullptr)
  {
    timing.scheme_id_uri_ = "urn:mpeg:dash:utc:direct:2014";
    timing.value_ = to_iso8601(get_current_time_us());
    // The time of this answer: a kept copy tells a later player the time
    // of its own sending instead.
    note_clock_text(context, timing.value_);
  }
  else if(*context.utc_timing_url_ != '\0')
  {
    timing.scheme_id_uri_ = "urn:mpeg:dash:utc:http-iso:2014";
    timing.value_ = context.utc_timing_url_;
  }
  else
    return;
  mpd.utc_timings_.push_back(timing);
}

// A publishing point whose streams have all ended, asked for whole (no
// range), whose archive is its window: the live presentation it was,
// finished, with the Periods and times it was listed in.
bool is_ended_archive(mp4_process_context_t const& context, create_client_manifest const& source)
{
  request_selection_t const asked = get_request_selection(context);
  return !source.is_live_ && source.is_ended_ && asked.begin_ == mp4_options_time_unset &&
         asked.end_ == mp4_options_time_unset;
}

void set_presentation_type(mp4_process_context_t const& context, mpd::mpd_t& mpd,
                           ism_t const& ism, create_client_manifest const& source)
{
  if(!source.is_live_ && !is_ended_archive(context, source))
  {
    mpd.type_ = "static";
    return;
  }
  mpd.type_ = "dynamic";
  mpd.availability_start_time_ =
    static_cast<int64_t>(ism.mpd_availability_start_time);
  add_utc_timing(context, mpd);
  if(ism.mpd_profile == mpd_profile_dvb_dash)
    mpd.suggested_presentation_delay_ = default_dvb_presentation_delay_us;
  if(ism.mpd_suggested_presentation_delay.x_ != 0)
    mpd.suggested_presentation_delay_ =
      to_microseconds(ism.mpd_suggested_presentation_delay);
  if(optional<mpd::service_description_t> description =
       get_dvb_service_description(ism))
    mpd.service_descriptions_.push_back(*description);
  mpd.publish_time_ = static_cast<int64_t>(source.last_modified_);
  mpd.minimum_update_period_ = get_minimum_update_period(ism);
  bool const names_begin = get_request_begin(context) != mp4_options_time_unset;
  mpd.time_shift_buffer_depth_ =
    names_begin ? 0 : uint64_t(ism.dvr_window_length) * 1000000;
  if(context.dynamic_time_shift_buffer_depth_ != 0)
    mpd.time_shift_buffer_depth_ = UINT64_MAX;
}

std::vector<track_group_t> make_track_groups(ism_t const& ism,
                                             create_client_manifest& source,
                                             bool transport_stream)
{
  std::vector<smil_switch_t>& tracks = source.get_tracks();
  if(transport_stream)
  {
    std::vector<smil_switch_t> media;
    std::copy_if(tracks.begin(), tracks.end(), std::back_inserter(media),
                 [](smil_switch_t const& track) {
                   return is_audio(track.trak_) || is_video(track.trak_);
                 });
    return group_tracks(ism, media, source.kind_.format_);
  }
  std::sort(tracks.begin(), tracks.end(), smil_switch_less);
  return group_tracks(ism, tracks, source.kind_.format_);
}

// Timed metadata is signalled as events in the media segments, not played
// as an AdaptationSet of its own.
void take_metadata_groups(std::vector<track_group_t>& groups,
                          inband_event_streams_t& inband_event_streams)
{
  for(track_group_t& tracks : groups)
  {
    TROV_ASSERT(!tracks.empty());
    if(tracks.front().trak_.mdia_.hdlr_.handler_type_ != make_fourcc("meta"))
      continue;
    for(smil_switch_t const& track : tracks)
      add_inband_event_stream(inband_event_streams, track);
    tracks.clear();
  }
  groups.erase(std::remove_if(groups.begin(), groups.end(),
                              [](track_group_t const& tracks) {
                                return tracks.empty();
                              }),
               groups.end());
}

void add_content_protections(mpd::mpd_t& mpd,
                             std::vector<track_group_t> const& groups,
                             cpix::cpix_t const& document, ism_t const& ism)
{
  for(mpd::period_t& period : mpd.periods_)
  {
    std::size_t const count = std::min(period.adaptation_sets_.size(), groups.size());
    for(std::size_t i = 0; i != count; ++i)
      add_content_protection(period.adaptation_sets_[i], groups[i].front().trak_,
                             document, ism.mpd_inline_drm);
  }
}

// The shortest span that every segment template in use still offers.
uint64_t get_min_time_shift_depth(mpd::mpd_t const& mpd)
{
  uint64_t depth = UINT64_MAX;
  for(mpd::period_t const& period : mpd.periods_)
    for(mpd::adaptation_set_t const& set : period.adaptation_sets_)
      for(mpd::representation_t const& representation : set.representations_)
      {
        mpd::segment_template_t const* used =
          representation.segment_template_ ? representation.segment_template_.get()
                                            : set.segment_template_.get();
        if(used != nullptr)
          depth = std::min(depth, used->time_shift_buffer_depth_);
      }
  return depth;
}

void finish_mpd(mpd::mpd_t& mpd)
{
  bool protected_sets = false;
  uint64_t last_end = 0;
  for(mpd::period_t& period : mpd.periods_)
  {
    mpd.media_presentation_duration_ += period.duration_;
    last_end = std::max(last_end, period.start_ + period.duration_);
    for(mpd::adaptation_set_t& set : period.adaptation_sets_)
    {
      update_adaptation_attributes(set);
      protected_sets = protected_sets || !set.common_.content_protections_.empty();
      update_thumbnail_tile_props(set);
    }
    update_trick_mode_props(period.adaptation_sets_);
  }
  // Live Periods may start after a hole (an encoder taken over later):
  // the presentation lasts until the last one ends, not the sum of their
  // durations, or players cut the last Period short there.
  mpd.media_presentation_duration_ = std::max(mpd.media_presentation_duration_, last_end);
  if(protected_sets)
    mpd.attributes_.emplace_back("xmlns:cenc", "urn:mpeg:cenc:2013");
  // A live presentation whose last Period is open goes on, however long
  // the Periods before it (an earlier encoder's) lasted.
  if(mpd.type_ == "dynamic" && !mpd.periods_.empty() && mpd.periods_.back().duration_ == 0)
    mpd.media_presentation_duration_ = 0;
}

// How long after its streams have all ended a new encoder may still take
// over a live presentation (an encoder restarted, a spare one switched in)
// without players being told that it has finished: a player that reads a
// static MPD ends there (dash.js), and the MPD turning dynamic again once
// the new encoder's segments come does not bring it back.
constexpr uint64_t take_over_wait_us = 10000000;

// How long after the last segment of its ended streams arrived a live
// presentation stays dynamic: long enough for a new encoder that starts
// within the take-over wait to store its first segment, and for players
// following the live edge to ask for the last segments within their next
// MPD updates (a player that learns of the end first stops asking for
// segments).
uint64_t get_end_grace(mpd::mpd_t const& mpd)
{
  return take_over_wait_us + 2 * mpd.max_segment_duration_ +
         std::min(mpd.minimum_update_period_, time_template_update_period_us);
}

// Whether every stream of a live presentation ended long enough ago for
// its MPD to be the finished presentation's (its archive, at once); while
// it is not, the answer expires when it will be.
bool is_finished(mp4_process_context_t const& context, create_client_manifest const& source,
                 mpd::mpd_t const& mpd, buckets_t& response)
{
  if(is_ended_archive(context, source))
    return true;
  if(!source.is_live_ || !source.is_ended_)
    return false;
  uint64_t const finished_at = source.last_modified_ + get_end_grace(mpd);
  if(get_current_time_us() >= finished_at)
    return true;
  response.expires_ = response.expires_ == 0 ? finished_at : std::min(response.expires_, finished_at);
  return false;
}

bool has_frame_rate(mpd::adaptation_set_t const& set)
{
  return set.common_.framerate_.x_ != 0 || set.max_frame_rate_.x_ != 0;
}

bool is_dashif_avc_representation(mpd::representation_t const& representation,
                                  mpd::adaptation_set_t const& set)
{
  std::string const& scantype =
    mpd::effective_scantype(representation.common_, &set.common_);
  std::string const& codecs =
    mpd::effective_codecs(representation.common_, &set.common_);
  return (scantype.empty() || scantype == "progressive") && codecs.size() >= 4 &&
         (codecs.compare(0, 4, "avc1") == 0 || codecs.compare(0, 4, "avc3") == 0);
}

bool is_dashif_avc_adaptation_set(mpd::adaptation_set_t const& set)
{
  if(set.content_type_ == "audio")
    return !set.lang_.empty();
  if(set.content_type_ != "video")
    return true;
  return has_frame_rate(set) &&
         std::all_of(set.representations_.begin(), set.representations_.end(),
                     [&set](mpd::representation_t const& representation) {
                       return is_dashif_avc_representation(representation, set);
                     });
}

bool is_dashif_avc_presentation(mpd::mpd_t const& mpd)
{
  for(mpd::period_t const& period : mpd.periods_)
    for(mpd::adaptation_set_t const& set : period.adaptation_sets_)
      if(!is_dashif_avc_adaptation_set(set))
        return false;
  return true;
}

bool is_hevc(mpd::representation_t const& representation,
             mpd::adaptation_set_t const& set)
{
  std::string const& codecs =
    mpd::effective_codecs(representation.common_, &set.common_);
  return codecs.compare(0, 4, "hev1") == 0 || codecs.compare(0, 4, "hvc1") == 0;
}

bool is_hbbtv_presentation(mpd::mpd_t const& mpd)
{
  if(mpd.periods_.size() > max_hbbtv_periods)
    return false;
  for(mpd::period_t const& period : mpd.periods_)
  {
    if(period.adaptation_sets_.size() > max_hbbtv_adaptation_sets)
      return false;
    for(mpd::adaptation_set_t const& set : period.adaptation_sets_)
    {
      if(set.representations_.size() > 1)
        return false;
      for(mpd::representation_t const& representation : set.representations_)
        if(is_hevc(representation, set))
          return false;
    }
  }
  return true;
}

void complete_profiles(mpd::mpd_t& mpd, ism_t const& ism, bool transport_stream)
{
  if(transport_stream || ism.mpd_profile == mpd_profile_dvb_dash)
    return;
  if(is_dashif_avc_presentation(mpd))
    mpd.profiles_.push_back(mpd_profile_dash264);
  if(is_hbbtv_presentation(mpd))
    mpd.profiles_.push_back(mpd_profile_hbbtv_live);
}

void write_document(mp4_process_context_t& context, mpd::mpd_t const& mpd)
{
  bucket_writer out(context.buckets_, mpd_document_block_size);
  write_xml_prologue(out, context.created_with_text());
  indent_writer_t writer(out);
  mpd::write_mpd_xml(writer, mpd);
  out.write_string("\n");
}

void add_periods(mp4_process_context_t& context, ism_t const& ism,
                 create_client_manifest& source, mpd::mpd_t& mpd,
                 std::vector<track_group_t> const& groups, bool transport_stream)
{
  multi_periods_t const periods(groups, source, ism);
  for(uint32_t index = 0; index != periods.size_; ++index)
    add_mpd_period(context, ism, source, mpd, groups, periods, index,
                   transport_stream);
}

void write_mpd(mp4_process_context_t& context, ism_t const& ism,
               create_client_manifest& source)
{
  mpd::mpd_t mpd{url_t()};
  mpd.base_url_ = get_mpd_base_url(context, ism);
  mpd.min_buffer_time_ = to_microseconds_32(ism.mpd_min_buffer_time);
  bool const transport_stream = is_transport_stream(context, ism);
  start_profiles(mpd, ism, transport_stream);
  set_presentation_type(context, mpd, ism, source);

  optional<cpix::cpix_t> const document = protect_mpd_tracks(context, ism, source);
  std::vector<track_group_t> groups =
    make_track_groups(ism, source, transport_stream);
  inband_event_streams_t inband_event_streams;
  take_metadata_groups(groups, inband_event_streams);
  // Without a DVR window the MPD may change at any time: players learn of
  // it through MPD-validity events in the segments.
  if(ism.is_isml() && ism.dvr_window_length == 0)
    inband_event_streams.insert(scheme_id_value_pair_t("urn:mpeg:dash:event:2012", "1"));

  add_periods(context, ism, source, mpd, groups, transport_stream);
  // A publishing point whose streams its manifest does not list yet (the
  // moment between their rows and the manifest's rewrite) has nothing to
  // describe: an MPD needs a Period, so it answers as a point with nothing
  // stored does.
  if(ism.is_isml() && mpd.periods_.empty())
    throw exception(TROV_404, "No fragments for the MPD");
  if(document)
    add_content_protections(mpd, groups, *document, ism);
  if(ism.fixed_gop.x_ != 0)
    add_trick_mode(mpd, ism.fixed_gop);
  if(!inband_event_streams.empty())
    add_inband_event_streams(mpd, inband_event_streams);
  if(mpd.periods_.size() == 1 && !ism.is_isml())
    add_sidecar(mpd.periods_.front(), groups);
  if(mpd.type_ == "dynamic" && context.dynamic_time_shift_buffer_depth_ != 0)
  {
    uint64_t const depth = get_min_time_shift_depth(mpd);
    mpd.time_shift_buffer_depth_ =
      depth != UINT64_MAX ? depth : uint64_t(ism.dvr_window_length) * 1000000;
  }
  finish_mpd(mpd);
  if(is_finished(context, source, mpd, *context.buckets_))
  {
    end_live_presentation(mpd);
    note_settled(context);
  }
  complete_profiles(mpd, ism, transport_stream);
  write_document(context, mpd);
}

} // namespace

trov_result output_mpd(mp4_process_context_t& context, ism_t& ism,
                       request_name_t const&)
{
  mark_cea608_tracks(ism);

  std::unique_ptr<create_client_manifest> const source =
    create_client_manifest_for(context, ism, playout_format_mpd);
  buckets_t& response = *context.buckets_;
  response.last_modified_ = std::max(response.last_modified_, source->last_modified_);
  response.expires_ = source->expires_;
  prepare_tracks(context, ism, source->get_tracks());
  write_mpd(context, ism, *source);
  return TROV_OK;
}

} // namespace trov
