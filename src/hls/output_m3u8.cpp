// HLS playlist requests: the request name decides between the master
// playlist, a media playlist and an I-frame playlist; its front narrows the
// manifest, then this entry runs the client-manifest builder, fetches the
// keys, names the segments and hands over to the playlist writers.

#include "hls/output_m3u8.h"

#include "core/mp4_hash.h"
#include "core/mp4_uri.h"
#include "drm/cpix_provider.h"
#include "hls/hls_renditions.h"
#include "hls/master_playlist.h"
#include "hls/media_playlist.h"
#include "hls/segment_rates.h"
#include "input/client_manifest_create.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "manifest/client_manifest.h"
#include "manifest/splice_points.h"
#include "manifest/track_description.h"
#include "manifest/track_spec.h"
#include "manifest/track_type.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace trov {

namespace {

constexpr char const keyframes_directory[] = "keyframes";
constexpr uint64_t response_block_size = 32768;

// Whether [first, last) ends in '=' and at least one decimal digit.
bool ends_in_bitrate(char const* first, char const* last)
{
  // Scans from the end: "video=400000" stops at '=' with six digits counted and gives true.
  // "video=" has no digit, and "1080" runs out of characters before any '=', so both give false.
  std::size_t digits = 0;
  for(char const* p = last; p != first; --p)
  {
    char const c = p[-1];
    if(c == '=')
      return digits != 0;
    if(c < '0' || c > '9')
      return false;
    ++digits;
  }
  return false;
}

std::array<uint8_t, 32> digest_of(std::string_view text)
{
  std::array<uint8_t, 32> digest{};
  sha256_t sha;
  sha.update(text.begin(), text.end());
  sha.final(digest.data());
  return digest;
}

// The extracted values are dropped; the call matters only for what it does to url.args_.
void remove_query_args(url_t& url, std::initializer_list<char const*> names)
{
  for(char const* name : names)
    extract_query_arg(url.args_, name);
}

// Reads the timelines of the first track and brings them to that track's output timescale, which
// depends on whether hls_trov selects the MPD or the HLS format. The builder must hold at least
// one track, since front() of an empty list is undefined; write_media checks this before calling.
fragment_timelines_t get_timelines(create_client_manifest& builder,
                                   ism_t const& ism)
{
  smil_switch_t const& first = builder.get_tracks().front();
  fragment_timelines_t timelines = builder.get_fragment_timelines(first);
  playout_format_t const kind = ism.hls_trov ? playout_format_mpd : playout_format_hls;
  timelines.rescale(get_output_timescale(first.trak_, kind));
  return timelines;
}

// Segments other than fragmented MP4 refuse input that is still
// encrypted (its key unknown to the manifest), so the playlists that name
// them refuse it as well rather than announce what no segment serves.
void refuse_protected_input(ism_t const& ism, std::vector<smil_switch_t> const& tracks)
{
  if(ism.hls_trov)
    return;
  for(smil_switch_t const& track : tracks)
  {
    // Only audio and video count here: a protected track of another kind does not stop the
    // playlist.
    if(is_protected(track.trak_) && (is_audio(track.trak_) || is_video(track.trak_)))
      throw exception(TROV_HLS_FORBIDDEN,
                      "Encrypted input whose key the manifest does not give is not "
                      "repackaged as HLS");
  }
}

void write_master(mp4_process_context_t& context, ism_t& ism,
                  create_client_manifest& builder, url_t const& base_url,
                  bucket_writer& writer)
{
  std::shared_ptr<cpix_provider_t> const provider =
    create_encrypt_cpix_provider(ism, playout_format_hls, context, false);
  // A master playlist describes no stretch of time, so it asks with a default span, where
  // write_media asks for the keys of its own timeline.
  optional<cpix::cpix_t> const cpix = provider->get_cpix(scaled_timespan_t());
  hls::segment_meter_t meter(context, ism, builder);
  hls::master_playlist_t const playlist = hls::build_master_playlist(
    context, ism, cpix, builder.get_tracks(), base_url, &meter);
  hls::write_master_playlist(context, writer, playlist);
}

// Builds a media or I-frame playlist in a fixed order: timelines first, since their span limits
// the keys and the events, then the segment URL template, then the writer. base_url is a copy
// because query arguments are removed from it. ism is changed in place, as the metadata tracks are
// erased from it.
void write_media(mp4_process_context_t& context, ism_t& ism,
                 create_client_manifest& builder, url_t base_url,
                 std::string_view selection, bool i_frames,
                 std::array<uint8_t, 32> const& digest, bucket_writer& writer)
{
  buckets_t* const buckets = context.buckets_;
  // The modification time can only move forward, so a later one already in the response survives;
  // the expiry is simply replaced.
  buckets->last_modified_ =
    std::max(buckets->last_modified_, builder.last_modified_);
  buckets->expires_ = builder.expires_;

  // Options of this request that the segment requests must not repeat.
  remove_query_args(base_url, {"hls_client_manifest_version",
                               "dvr_window_length", "time_shift", "hls_trov"});

  std::string const what =
    (i_frames ? "I-frame playlist " : "media playlist ") + std::string(selection);
  // Must come before get_timelines, which takes the first track without looking.
  if(builder.get_tracks().empty())
    throw exception(TROV_404, "No track for the " + what);
  fragment_timelines_t const timelines = get_timelines(builder, ism);
  fragment_timeline_t const merged =
    merge_fragment_timelines(timelines.timelines_);
  // Also guards times_.front() below, which needs at least one entry.
  if(merged.empty())
    throw exception(TROV_404, "No fragments for the " + what);

  smil_switch_t const* audio_track = nullptr;
  smil_switch_t const* video_track = nullptr;
  smil_switch_t const* text_track = nullptr;
  // Keeps one track of each kind, so where two have the same kind the later one names the
  // segments.
  for(smil_switch_t const& track : builder.get_tracks())
  {
    if(is_audio(track.trak_))
      audio_track = &track;
    else if(is_video(track.trak_))
      video_track = &track;
    else if(is_text(track.trak_))
      text_track = &track;
  }

  // The span runs from the start of the first fragment to the end of the last, in the merged
  // timescale; both the key lookup and the event filter use it.
  uint64_t const start = merged.times_.front().t_;
  uint64_t const end = merged.get_end_time();
  scaled_timespan_t const span(scaled_time_t{start, merged.timescale_},
                               scaled_time_t{end, merged.timescale_});
  std::shared_ptr<cpix_provider_t> const provider =
    create_encrypt_cpix_provider(ism, playout_format_hls, context, false);
  optional<cpix::cpix_t> const cpix = provider->get_cpix(span);

  std::vector<emsg_t> events;
  if(ism.timed_metadata)
  {
    for(emsg_t& event : builder.get_event_messages())
    {
      if(event.is_in_timespan({start, end}, merged.timescale_, true))
        events.push_back(std::move(event));
    }
  }

  // Has to precede the track count below: with hls_trov, one video track plus one metadata track
  // must count as a single track and pass. The playlist name is also taken from ism after this
  // step.
  ism.tracks_.erase(std::remove_if(ism.tracks_.begin(), ism.tracks_.end(),
                                   [](smil_switch_t const& record) {
                                     return is_meta(record.trak_);
                                   }),
                    ism.tracks_.end());
  // The request chose the tracks: a selection these playlists cannot
  // carry is its mistake.
  if(ism.hls_trov && ism.tracks_.size() != 1 && !(video_track && text_track))
    throw exception(TROV_400, "hls_trov: a media playlist carries one track, "
                              "or video with its text track");

  // Builds the path in pieces: with a playlist name N, audio spec A and video spec V, a
  // multiplexed segment becomes N-A-V-__Number__.ts after the base path. Without a playlist name
  // the leading "N-" is left out.
  url_t segment_url = base_url;
  std::string& path = segment_url.path_;
  if(ism.hls_trov)
    path += "hls/";
  std::string const name = hls::get_playlist_name(ism);
  if(!name.empty())
    path += name + "-";
  std::string specs;
  // The order is fixed as audio, video, text, so the order of the builder's tracks does not alter
  // the segment names.
  for(smil_switch_t const* track : {audio_track, video_track, text_track})
  {
    if(track == nullptr)
      continue;
    if(!specs.empty())
      specs += "-";
    specs += hls::get_track_spec(*track);
  }
  path += specs + "-__Number__" +
          get_segment_extension(ism, audio_track, video_track, text_track);

  hls::write_media_playlist(writer, context, ism, cpix, segment_url, builder,
                            timelines, i_frames, digest, events);
}

} // namespace

m3u8_request_t parse_m3u8_request(ism_t const& ism, char const* first,
                                  char const* last)
{
  m3u8_request_t request;
  char const* component = first;
  for(char const* p = first; p != last; ++p)
  {
    if(*p != '/')
      continue;
    // Compares whole directory components, so "keyframes/x" matches but "mykeyframes/x" does not.
    // A last component named "keyframes" is not tested either, as no slash follows it.
    if(std::string(component, p) == keyframes_directory)
      request.i_frames_ = true;
    component = p + 1;
  }

  char const* const selection = ism.skip_presentation_name(component, last);
  bool const nothing_skipped = selection == component;
  bool const all_skipped = selection == last;
  // For a presentation "foo", the name "foo" is skipped entirely and means the master playlist,
  // while "foo-audio=64000" leaves "audio=64000" and means a media playlist. An unrelated name
  // such as "other" is taken as a master playlist too. The bitrate test catches "audio=64000"
  // without the presentation name, which is a selection although nothing was skipped.
  request.master_ =
    (nothing_skipped || all_skipped) && !ends_in_bitrate(component, last);
  if(!request.master_)
    request.track_selection_ =
      std::string_view(selection, static_cast<std::size_t>(last - selection));
  return request;
}

char const* get_segment_extension(ism_t const& ism,
                                  smil_switch_t const* audio_track,
                                  smil_switch_t const* video_track,
                                  smil_switch_t const* text_track)
{
  // Text beside video yields ".m4s"; only a text track without video gets ".webvtt".
  if(ism.hls_trov)
    return text_track && !video_track ? ".webvtt" : ".m4s";
  // Packed audio needs a track without video, multiplexing switched off and elementary streams not
  // switched off. A codec other than the three below, or a track without sample entries (codec 0),
  // falls through to ".ts". These extensions must match the codec, because the packed-audio
  // writers answer TROV_404 for a name of another codec.
  if(audio_track && !video_track && ism.hls_no_multiplex &&
     !ism.hls_no_elementary)
  {
    auto const& entries =
      audio_track->trak_.mdia_.minf_.stbl_.stsd_.sample_entries_;
    uint32_t const codec =
      entries.empty() ? 0 : entries.front()->get_original_fourcc();
    if(codec == fourcc::ac_3)
      return ".ac3";
    if(codec == fourcc::ec_3)
      return ".ec3";
    if(codec == fourcc::mp4a)
      return ".aac";
  }
  if(text_track && !audio_track && !video_track)
    return ism.hls_subtitles_subformat == "SMPTETT" ? ".smptett" : ".webvtt";
  return ".ts";
}

request_name_t read_m3u8_request(ism_t const& ism, char const* first,
                                 char const* last)
{
  m3u8_request_t const request = parse_m3u8_request(ism, first, last);
  request_name_t name;
  name.delivery_ = request.i_frames_ ? delivery_hls_keyframes : playout_format_hls;
  name.trick_mode_ = request.i_frames_;
  // Leaving selection_ unset is what tells output_m3u8 to write the master playlist. The delivery
  // format and trick mode are already set by now, so a master name under "keyframes" keeps them.
  if(request.master_)
    return name;
  std::string_view const specs = request.track_selection_;
  name.selection_.emplace(parse_track_spec(specs.data(), specs.data() + specs.size()),
                          false);
  name.specs_ = specs;
  return name;
}

trov_result output_m3u8(mp4_process_context_t& context, ism_t& ism,
                        request_name_t const& name)
{
  bool const master = !name.selection_;
  // A master playlist has no selection: the digest of nothing.
  std::array<uint8_t, 32> const digest = digest_of(name.specs_);

  std::unique_ptr<create_client_manifest> const builder =
    create_client_manifest_for(context, ism, name.delivery_);

  // Runs before either kind of playlist is started, so a refusal leaves no partial text behind.
  refuse_protected_input(ism, builder->get_tracks());

  url_t base_url = ism.get_base_url(context, playout_format_hls);
  // Removed for both kinds of playlist; the arguments that write_media strips stay in the base URL
  // of a master playlist.
  extract_query_arg(base_url.args_, "hls_no_audio_only");

  bucket_writer writer(context.buckets_, response_block_size);
  if(master)
    write_master(context, ism, *builder, base_url, writer);
  else
    write_media(context, ism, *builder, base_url, name.specs_, name.trick_mode_,
                digest, writer);
  // A playlist request succeeds whatever the writers did short of throwing.
  return TROV_OK;
}

} // namespace trov
