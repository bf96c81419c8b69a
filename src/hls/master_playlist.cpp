// The master playlist: variant sets into renditions and variants, I-frame
// variants, session keys and playlist URIs, and the text of the model.

#include "hls/master_playlist.h"

#include "core/mp4_options.h"
#include "core/mp4_time.h"
#include "drm/cpix_hls_signaling.h"
#include "drm/cpix_provider.h"
#include "hls/hls_encryption.h"
#include "hls/hls_renditions.h"
#include "hls/mpegts_mux.h"
#include "hls/playlist_tags.h"
#include "manifest/track_groups.h"
#include "manifest/track_type.h"
#include "mp4/model/sinf_schi.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

namespace trov {
namespace hls {

namespace {

// Every track that is not video: the variant set of the audio-only
// variants.
constexpr char const audio_only_variant_set[] = "type!=\"video\"";

std::vector<std::string> get_variant_sets(ism_t const& ism,
                                          std::vector<smil_switch_t> const& tracks)
{
  // Expressions given by the manifest replace the defaults entirely, so the audio-only set is not
  // added to them.
  if(!ism.variant_sets_.empty())
    return ism.variant_sets_;

  std::vector<std::string> sets{"true"};
  bool const has_audio = std::any_of(tracks.begin(), tracks.end(),
    [](smil_switch_t const& t) { return is_audio(t.trak_); });
  bool const has_video = std::any_of(tracks.begin(), tracks.end(),
    [](smil_switch_t const& t) { return is_video(t.trak_); });
  // Without video, "true" already selects the same tracks, and a second set would list them twice.
  if(has_audio && has_video && !ism.hls_no_audio_only && !ism.hls_trov)
    sets.emplace_back(audio_only_variant_set);
  return sets;
}

// Looks at the first sample entry only. A track with no entry, or whose first entry is not video,
// gets {0, 0}, so all such tracks count as one size in select_iframe_tracks.
std::pair<uint32_t, uint32_t> get_picture_size(smil_switch_t const& record)
{
  auto const& entries = record.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_;
  if(entries.empty())
    return {0, 0};
  auto const* video =
    dynamic_cast<video_sample_entry_t const*>(entries.front().get());
  if(video == nullptr)
    return {0, 0};
  return {video->get_width(), video->get_height()};
}

// Pairs compare width first, then height: 640x480 comes before 1280x720. Among equal sizes
// track_tie_less decides, and with it which track select_iframe_tracks keeps.
bool iframe_order(smil_switch_t const& a, smil_switch_t const& b)
{
  auto const size_a = get_picture_size(a);
  auto const size_b = get_picture_size(b);
  if(size_a != size_b)
    return size_a < size_b;
  return track_tie_less(a, b);
}

// One I-frame variant per picture size: the lowest bitrate of each.
std::vector<smil_switch_t> select_iframe_tracks(std::vector<smil_switch_t> tracks)
{
  // The sort has to come first: std::unique drops only adjacent duplicates and keeps the first of
  // each run. Two 640x360 tracks and one 1280x720 track leave two, the 640x360 one being whichever
  // sorted first.
  std::stable_sort(tracks.begin(), tracks.end(), iframe_order);
  auto const same_size = [](smil_switch_t const& a, smil_switch_t const& b) {
    return get_picture_size(a) == get_picture_size(b);
  };
  tracks.erase(std::unique(tracks.begin(), tracks.end(), same_size),
               tracks.end());
  return tracks;
}

// Exchanges the variants at 0 and `index`, leaving the comments in place
// so that the block's heading stays before its first line.
void move_to_front(std::vector<stream_inf_t>& variants, uint32_t index)
{
  // The index counts within one variant set. With index 2, a set of four variants exchanges its
  // first and third, while a set of one is left as it is.
  if(index == 0 || index >= variants.size())
    return;
  std::swap(variants[0], variants[index]);
  // The first swap carried the comments along with their variants; this one returns them to their
  // positions.
  std::swap(variants[0].comment_, variants[index].comment_);
}

void write_line(bucket_writer& writer, std::string const& text)
{
  writer.write_string(text);
  writer.write_u8('\n');
}

// The master-playlist signalling of every key that protects `track`.
std::vector<hls_signaling_data_t>
get_track_session_keys(ism_t const& ism, cpix::cpix_evaluator_t const& evaluator,
                       smil_switch_t const& track)
{
  // An empty element stands for a period without a key and is skipped when the signalling is
  // gathered below.
  std::vector<optional<cpix::cpix_result_t>> keys;
  // A clear track can have a different key in each period, so every timespan is evaluated. A
  // protected track has its key looked up once, by the default KID of its first sample entry, and
  // needs no require_cek here.
  if(!is_protected(track.trak_))
  {
    for(auto const& period :
        evaluator.evaluate_timespans(track.trak_, scaled_timespan_t(), true))
    {
      if(period.result_)
        require_cek(ism, playout_format_hls, period.result_->kid_, period.result_->cek_);
      keys.push_back(period.result_);
    }
  }
  else
  {
    uint128_t const kid = get_default_kid(track.trak_.get_sample_entry(1));
    keys.push_back(evaluator.evaluate_kid(kid, true));
  }
  std::vector<hls_signaling_data_t> result;
  for(auto const& key : keys)
  {
    if(!key)
      continue;
    cpix::require_hls_signaling(ism, *key);
    encryption_context_t const context(*key);
    auto const& signalings = context.get_master_signalings();
    result.insert(result.end(), signalings.begin(), signalings.end());
  }
  return result;
}

// Session keys of every track. Transport-stream segments refuse a track
// that they would carry clear under its METHOD, so the master playlist must
// not announce it under that METHOD either.
std::vector<hls_signaling_data_t>
get_checked_session_keys(ism_t const& ism, cpix::cpix_evaluator_t const& evaluator,
                         std::vector<smil_switch_t> const& tracks,
                         bool transport_stream)
{
  // Each track is checked only against the methods of its own keys. Tracks sharing a key add its
  // signalling again; write_master_playlist drops the repeats when printing.
  std::vector<hls_signaling_data_t> result;
  for(smil_switch_t const& track : tracks)
  {
    std::vector<hls_signaling_data_t> const keys = get_track_session_keys(ism, evaluator, track);
    for(hls_signaling_data_t const& key : keys)
    {
      if(transport_stream)
        check_mpegts_track_encryption(key.key_.method_, track.trak_);
    }
    result.insert(result.end(), keys.begin(), keys.end());
  }
  return result;
}

} // namespace

std::vector<hls_signaling_data_t>
get_session_keys(ism_t const& ism, cpix::cpix_evaluator_t const& evaluator,
                 std::vector<smil_switch_t> const& tracks)
{
  // With false, no METHOD is checked against the tracks, unlike in build_master_playlist, which
  // asks for the check unless hls_trov is set.
  return get_checked_session_keys(ism, evaluator, tracks, false);
}

url_t get_playlist_base_url(mp4_process_context_t const& context,
                            ism_t const& ism, url_t const& base_url)
{
  url_t url = base_url;
  // Text is appended straight to the path, so the path of base_url must already end in a slash.
  if(!ism.event_id.empty())
    url.path_ += "events(" + ism.event_id + ")/";
  if(!ism.suppress_query_parameters)
  {
    // UINT64_MAX marks a bound that the request left open; each bound is tested by itself, so
    // vbegin can appear without vend.
    request_selection_t const selection = get_request_selection(context);
    if(selection.begin_ != UINT64_MAX)
      url.args_.emplace_back("vbegin", to_decimal_seconds(selection.begin_));
    if(selection.end_ != UINT64_MAX)
      url.args_.emplace_back("vend", to_decimal_seconds(selection.end_));
  }
  return url;
}

url_t make_playlist_url(url_t const& playlist_base, std::string const& name,
                        std::string const& spec)
{
  // Working on a copy keeps the query arguments of the base, so a vbegin set there reaches every
  // playlist URI. Name "main" and spec "a" append "main-a.m3u8".
  url_t url = playlist_base;
  if(!name.empty())
    url.path_ += name + "-";
  url.path_ += spec + ".m3u8";
  return url;
}

master_playlist_t build_master_playlist(mp4_process_context_t const& context,
                                        ism_t const& ism,
                                        optional<cpix::cpix_t> const& cpix,
                                        std::vector<smil_switch_t> const& tracks,
                                        url_t const& base_url,
                                        segment_meter_t* meter)
{
  master_playlist_t playlist(base_url);
  playlist.version_ = ism.hls_client_manifest_version;
  // EXT-X-MEDIA and I-frame variants need version 4; older playlists get plain variants only.
  bool const renditions = playlist.version_ > 3;

  if(cpix)
  {
    cpix::cpix_evaluator_t const evaluator(*cpix);
    playlist.session_keys_ = get_checked_session_keys(ism, evaluator, tracks, !ism.hls_trov);
  }

  // Both live outside the loop because every variant set's collection works on the same two
  // objects; the I-frame candidates are read only after the last set.
  listed_tracks_t listed;
  std::vector<smil_switch_t> iframe_candidates;
  uint32_t const start_index = get_request_start_index(context);
  for(std::string const& expression : get_variant_sets(ism, tracks))
  {
    variant_collection_t collection(ism, tracks, listed, iframe_candidates);
    // Runs for old versions too, although their renditions are then discarded: make_variants below
    // reads the groups held by this collection.
    std::vector<media_t> medias = collect_variant_set(collection, expression);
    if(renditions)
    {
      playlist.medias_.insert(playlist.medias_.end(),
                              std::make_move_iterator(medias.begin()),
                              std::make_move_iterator(medias.end()));
    }
    std::vector<stream_inf_t> variants =
      make_variants(collection.audio_groups_, collection.video_groups_,
                    collection.subtitle_groups_, collection.caption_groups_, ism, meter);
    // Must happen before the variants join those of earlier sets, as the index is relative to this
    // set.
    move_to_front(variants, start_index);
    playlist.stream_infs_.insert(playlist.stream_infs_.end(),
                                 std::make_move_iterator(variants.begin()),
                                 std::make_move_iterator(variants.end()));
  }

  // Until here the path of each URI holds only the playlist's spec. The loops below turn it into
  // the full URL, so they must run exactly once; an empty URI stays empty.
  url_t const playlist_base = get_playlist_base_url(context, ism, base_url);
  std::string const name = get_playlist_name(ism);
  for(media_t& media : playlist.medias_)
  {
    if(!media.uri_.empty())
      media.uri_ = make_playlist_url(playlist_base, name, media.uri_.path_);
  }
  for(stream_inf_t& stream_inf : playlist.stream_infs_)
  {
    if(!stream_inf.url_.empty())
      stream_inf.url_ = make_playlist_url(playlist_base, name, stream_inf.url_.path_);
  }

  if(renditions)
  {
    // These are added after the URL loops and receive playlist_base directly, so their URLs are
    // not rewritten there.
    for(smil_switch_t const& track : select_iframe_tracks(iframe_candidates))
    {
      playlist.i_frame_stream_infs_.push_back(
        make_iframe_stream_inf(ism, track, playlist_base));
    }
  }
  return playlist;
}

void write_master_playlist(mp4_process_context_t const& context,
                           bucket_writer& writer,
                           master_playlist_t const& playlist)
{
  write_line(writer, "#EXTM3U");
  write_line(writer, "#EXT-X-VERSION:" + std::to_string(playlist.version_));
  write_line(writer, "## Created with " + context.created_with_text());
  for(std::string const& tag : playlist.other_tags_)
    write_line(writer, tag);

  // Extra lines and keys are tracked separately: a signalling whose key was already printed can
  // still contribute a new line. First appearance decides the order.
  std::set<std::string> printed_lines;
  std::set<ext_x_key_t> printed_keys;
  for(hls_signaling_data_t const& signaling : playlist.session_keys_)
  {
    for(std::string const& line : signaling.extra_tags_)
    {
      if(printed_lines.insert(line).second)
        write_line(writer, line);
    }
    // A signalling with an empty method contributes its extra lines but no key tag.
    if(!signaling.key_.method_.empty() &&
       printed_keys.insert(signaling.key_).second)
    {
      write_key_tag(writer, signaling);
      writer.write_u8('\n');
    }
  }

  if(playlist.independent_segments_)
    write_line(writer, "#EXT-X-INDEPENDENT-SEGMENTS");

  // A heading is printed at each change of type, not once per type. Renditions of several variant
  // sets follow one another, so AUDIO, SUBTITLES, AUDIO gives three headings.
  std::string previous_type;
  for(media_t const& media : playlist.medias_)
  {
    if(media.type_ != previous_type)
    {
      writer.write_u8('\n');
      write_line(writer, "# " + media.type_ + " groups");
      previous_type = media.type_;
    }
    write_media_tag(writer, "#EXT-X-MEDIA", media);
  }

  for(stream_inf_t const& stream_inf : playlist.stream_infs_)
    write_stream_inf(writer, stream_inf);

  // Playlists built below version 4 have no such entries, and then the heading is left out as
  // well.
  if(!playlist.i_frame_stream_infs_.empty())
  {
    writer.write_u8('\n');
    write_line(writer, "# keyframes");
    for(stream_inf_t const& stream_inf : playlist.i_frame_stream_infs_)
      write_stream_inf(writer, stream_inf);
  }
}

} // namespace hls
} // namespace trov
