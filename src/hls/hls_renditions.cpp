/*
 * Turns the tracks of a presentation into the entries of an HLS master playlist.
 * collect_variant_set filters the tracks by an expression, partitions them by group id, makes a
 * media entry of each track not listed before and reduces the partitions to codec groups.
 * make_variants then combines one group from each non-empty list and describes every resulting
 * variant through make_stream_inf and make_variant_spec. The listed tracks and I-frame candidates
 * belong to the caller and grow from one variant set to the next, while the audio and video group
 * lists are replaced. I-frame entries are built separately, one track at a time.
 */
#include "hls/hls_renditions.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "hls/hls_attributes.h"
#include "manifest/codec_string.h"
#include "manifest/smooth_description.h"
#include "manifest/track_expression.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <algorithm>
#include <limits>

namespace trov {
namespace hls {

namespace {

constexpr char const inline_manifest_prefix[] = "PD94bWwg";

uint32_t handler_of(smil_switch_t const& record)
{
  return record.trak_.mdia_.hdlr_.handler_type_;
}

// Caps instead of wrapping: 5,000,000,000 becomes 4,294,967,295, where a plain cast would give a
// much smaller rate.
uint32_t saturate_u32(uint64_t value)
{
  return value > std::numeric_limits<uint32_t>::max()
           ? std::numeric_limits<uint32_t>::max()
           : static_cast<uint32_t>(value);
}

// Adding 999 before the integer division rounds up: 128,001 gives 129,000, while 128,000 stays as
// it is. Zero stays zero, so callers raise the result to at least 1.
uint64_t round_up_1000(uint64_t value)
{
  return (value + 999) / 1000 * 1000;
}

// Whether a variant's audio travels in its video segments.
bool is_muxed(ism_t const& ism)
{
  // Below version 4 audio is muxed whatever the other settings say, because variants of those
  // versions carry no group references through which a player could find separate audio.
  return (!ism.hls_trov && !ism.hls_no_multiplex) || ism.hls_client_manifest_version < 4;
}

// The rates of a playlist's segments from its tracks' nominal bitrates and
// the overhead of their kind. Live streams may run above their nominal
// rate: 10 % more at the peak.
segment_rates_t estimate_rates(ism_t const& ism, std::vector<smil_switch_t const*> const& tracks)
{
  segment_rates_t rates;
  for(smil_switch_t const* track : tracks)
  {
    uint32_t const bitrate = get_bitrate(*track);
    // The 64-bit sum cannot wrap before it is capped. A live video track of 1,000,000 has a live
    // bitrate of 1,100,000, so with the 6 % overhead it adds 1,060,000 to the average and
    // 1,166,000 to the peak.
    uint32_t const live_bitrate =
      ism.is_isml() ? saturate_u32(uint64_t(bitrate) + uint64_t(bitrate) * 10 / 100)
                    : bitrate;
    rates.average_ += add_bitrate_overhead(ism, *track, bitrate);
    rates.peak_ += add_bitrate_overhead(ism, *track, live_bitrate);
  }
  return rates;
}

// A partition: tracks of one kind with one group id, in order.
using partition_t = std::vector<smil_switch_t>;

void add_to_partition(std::vector<partition_t>& partitions,
                      smil_switch_t const& track)
{
  std::string const group_id = get_group_id(track);
  for(partition_t& partition : partitions)
  {
    // A partition is created with one track and never shrinks here, so front() exists and its
    // group id stands for the whole partition. New partitions go to the end, which keeps them in
    // order of first appearance.
    if(get_group_id(partition.front()) == group_id)
    {
      partition.push_back(track);
      return;
    }
  }
  partitions.push_back(partition_t{track});
}

// Renditions in one group list the same content: order them so that the
// DEFAULT one (the first) does not depend on the manifest's order.
void sort_partition(partition_t& partition)
{
  // Track id decides first, then name, bitrate and source. Tracks equal in all four keep their
  // incoming order because the sort is stable.
  std::stable_sort(partition.begin(), partition.end(),
                   [](smil_switch_t const& a, smil_switch_t const& b) {
                     if(a.trak_.tkhd_.track_id_ != b.trak_.tkhd_.track_id_)
                       return a.trak_.tkhd_.track_id_ < b.trak_.tkhd_.track_id_;
                     std::string const na = get_track_name(a);
                     std::string const nb = get_track_name(b);
                     if(na != nb)
                       return na < nb;
                     uint32_t const ba = get_bitrate(a);
                     uint32_t const bb = get_bitrate(b);
                     if(ba != bb)
                       return ba < bb;
                     return a.src.compare(b.src) < 0;
                   });
}

void sort_group(track_group_t& group)
{
  std::stable_sort(group.begin(), group.end(), track_group_less);
}

// The codec by which variants are grouped: AAC of every profile is one
// codec, since players switch between them within one group.
uint32_t group_codec(smil_switch_t const& record)
{
  auto const& entries = record.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_;
  // Tracks without a sample entry share the code 0 and so can fall into one group with each other.
  if(entries.empty())
    return 0;
  uint32_t const code = get_smooth_fourcc(*entries.front());
  if(code == make_fourcc("AACH") || code == make_fourcc("AACP"))
    return make_fourcc("AACL");
  return code;
}

void add_to_codec_group(std::vector<track_group_t>& groups,
                        smil_switch_t const& track)
{
  for(track_group_t& group : groups)
  {
    smil_switch_t const& first = group.front();
    // Every member was admitted by this same test, so comparing with the first one is enough.
    // Tracks of one codec but different kinds stay in separate groups.
    if(first.trak_.udta_.kinds_ == track.trak_.udta_.kinds_ &&
       group_codec(first) == group_codec(track))
    {
      group.push_back(track);
      return;
    }
  }
  groups.push_back(track_group_t{track});
}

std::vector<track_group_t>
make_codec_groups(std::vector<partition_t> const& partitions)
{
  std::vector<track_group_t> groups;
  // Only the first track of a partition stands for it in the variants; the others are reached
  // through the group id. An audio partition with an English and a French track therefore adds one
  // choice, not two. Partitions must be non-empty and already in their final order.
  for(partition_t const& partition : partitions)
    add_to_codec_group(groups, partition.front());
  for(track_group_t& group : groups)
    sort_group(group);
  return groups;
}

bool is_muxed_first(ism_t const& ism)
{
  return !ism.hls_trov && !ism.hls_no_multiplex;
}

media_t make_media(ism_t const& ism, std::string const& type,
                   std::string const& group_id, bool first, bool muxed_first,
                   smil_switch_t const& track)
{
  media_t media = create_media(track);
  media.group_id_ = group_id;
  media.default_ = first ? "YES" : "NO";
  if(type == "SUBTITLES" && !ism.hls_subtitles_subformat.empty())
    media.subformat_ = ism.hls_subtitles_subformat;
  // The first audio of a group under multiplexing travels inside the
  // variants' own segments; captions always do.
  if(type == "SUBTITLES" || (type == "AUDIO" && !muxed_first))
    media.uri_.path_ = get_track_spec(track);
  return media;
}

void add_media_group(std::vector<media_t>& medias, variant_collection_t& collection,
                     std::vector<partition_t> const& partitions,
                     std::string const& type)
{
  for(partition_t const& partition : partitions)
  {
    std::string const group_id = get_group_id(partition.front());
    // Both flags start anew for each partition but are cleared only once a track is really added.
    // If the first track was listed by an earlier variant set, the next unlisted one becomes the
    // default, and under multiplexing it is the audio entry without a URI.
    bool muxed_first = is_muxed_first(collection.ism_);
    bool first = true;
    for(smil_switch_t const& track : partition)
    {
      // insert reports false for a track that compares equal to one already listed, and this same
      // call records a new one.
      if(!collection.listed_.insert(track).second)
        continue;
      medias.push_back(
        make_media(collection.ism_, type, group_id, first, muxed_first, track));
      first = false;
      muxed_first = false;
    }
  }
}

smil_switch_t const* find_last(track_variant_t const& variant,
                               std::initializer_list<uint32_t> handlers)
{
  // The search goes on after a match, so the last track of a kind wins. The result points into the
  // variant and must not outlive it.
  smil_switch_t const* found = nullptr;
  for(smil_switch_t const& track : variant)
  {
    if(std::find(handlers.begin(), handlers.end(), handler_of(track)) !=
       handlers.end())
    {
      found = &track;
    }
  }
  return found;
}

// The display size of the first video sample entry.
void get_display_size(smil_switch_t const& record, uint32_t& width,
                      uint32_t& height)
{
  auto const& entries = record.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_;
  // Without a video sample entry the caller's width and height stay untouched, so they must be
  // initialized before the call.
  if(entries.empty())
    return;
  auto const* video = dynamic_cast<video_sample_entry_t const*>(entries.front().get());
  if(video == nullptr)
    return;
  width = video->get_width();
  height = video->get_height();
  video->apply_pixel_aspect_ratio(width, height);
}

} // namespace

std::string get_track_spec(smil_switch_t const& record)
{
  return get_track_name(record) + "=" + std::to_string(get_bitrate(record));
}

std::string get_playlist_name(ism_t const& ism)
{
  std::string name = ism.get_presentation_name();
  // sizeof counts the terminating zero, hence the minus 1. The prefix has eight characters, so the
  // length test lets through just those names that can hold all of it.
  std::size_t const prefix_size = sizeof inline_manifest_prefix - 1;
  if(name.size() > 7 && name.compare(0, prefix_size, inline_manifest_prefix) == 0)
    name.clear();
  return name;
}

std::vector<media_t> collect_variant_set(variant_collection_t& collection,
                                         std::string const& expression)
{
  std::unique_ptr<client::expression_t> const parsed = client::create_expression(
    expression.data(), expression.data() + expression.size());

  std::vector<partition_t> audio;
  std::vector<partition_t> video;
  std::vector<partition_t> subtitles;
  std::vector<partition_t> captions;
  for(smil_switch_t const& track : collection.tracks_)
  {
    if(!client::evaluate(*parsed, track, collection.tracks_))
      continue;
    switch(handler_of(track))
    {
    case fourcc::soun:
      add_to_partition(audio, track);
      break;
    case fourcc::text:
    case fourcc::subt:
      add_to_partition(subtitles, track);
      break;
    case fourcc::sbtl:
      // Players show one caption rendition per variant set: the first.
      if(captions.empty())
        add_to_partition(captions, track);
      break;
    case fourcc::vide:
      // A trick-mode track stays out of the variants but is still recorded as an I-frame candidate
      // below.
      if(!is_trickmode(track.trak_))
        add_to_partition(video, track);
      collection.iframe_candidates_.push_back(track);
      break;
    default:
      break;
    }
  }

  bool const version_4 = collection.ism_.hls_client_manifest_version > 3;
  if(version_4)
  {
    for(auto* partitions : {&audio, &subtitles, &captions})
    {
      // Sorting has to come before the media entries and codec groups are made, since both treat
      // the first track of a partition specially. Video is not sorted, and below version 4 all
      // partitions keep the order of the track list.
      for(partition_t& partition : *partitions)
        sort_partition(partition);
    }
  }

  std::vector<media_t> medias;
  add_media_group(medias, collection, audio, "AUDIO");
  add_media_group(medias, collection, subtitles, "SUBTITLES");
  add_media_group(medias, collection, captions, "CLOSED-CAPTIONS");

  // The groups are built from the full partitions, not from the media entries, so a track already
  // listed by an earlier set still takes part in this set's variants.
  collection.audio_groups_ = make_codec_groups(audio);
  collection.video_groups_ = make_codec_groups(video);
  if(version_4)
  {
    collection.subtitle_groups_ = make_codec_groups(subtitles);
    collection.caption_groups_ = make_codec_groups(captions);
  }
  return medias;
}

std::vector<stream_inf_t>
make_variants(std::vector<track_group_t> const& audio_groups,
              std::vector<track_group_t> const& video_groups,
              std::vector<track_group_t> const& subtitle_groups,
              std::vector<track_group_t> const& caption_groups,
              ism_t const& ism, segment_meter_t* meter)
{
  bool const muxed = is_muxed(ism);

  std::vector<std::vector<track_group_t> const*> lists;
  for(auto const* list : {&audio_groups, &video_groups, &subtitle_groups,
                          &caption_groups})
  {
    // An empty list would leave nothing to combine and make index 0 invalid, so it is skipped. The
    // first list is then the first non-empty one, for example video when there is no audio.
    if(!list->empty())
      lists.push_back(list);
  }

  std::vector<stream_inf_t> stream_infs;
  if(lists.empty())
    return stream_infs;

  std::vector<std::size_t> cursors(lists.size(), 0);
  for(;;)
  {
    std::vector<track_group_t> taken;
    for(std::size_t i = 0; i != lists.size(); ++i)
      taken.push_back((*lists[i])[cursors[i]]);

    bool comment = cursors[0] == 0;
    for(track_variant_t const& variant : make_track_variants(taken))
    {
      stream_inf_t stream_inf = make_stream_inf(variant, ism, meter);
      stream_inf.url_ = make_variant_spec(variant, muxed);
      if(comment)
        stream_inf.comment_ = "variants";
      comment = false;
      stream_infs.push_back(std::move(stream_inf));
    }

    // Odometer: the first cursor turns fastest.
    std::size_t i = 0;
    // With two audio and three video groups the cursors run (0,0), (1,0), (0,1), (1,1), (0,2),
    // (1,2). A cursor that reaches its end returns to 0 and carries to the next; when all have
    // wrapped, i equals the number of lists and the outer loop ends.
    for(; i != lists.size(); ++i)
    {
      if(++cursors[i] != lists[i]->size())
        break;
      cursors[i] = 0;
    }
    if(i == lists.size())
      break;
  }
  return stream_infs;
}

stream_inf_t make_stream_inf(track_variant_t const& variant, ism_t const& ism,
                             segment_meter_t* meter)
{
  smil_switch_t const* audio = find_last(variant, {fourcc::soun});
  smil_switch_t const* video = find_last(variant, {fourcc::vide});
  smil_switch_t const* subtitle = find_last(variant, {fourcc::text, fourcc::subt});
  smil_switch_t const* caption = find_last(variant, {fourcc::sbtl});
  uint32_t const version = ism.hls_client_manifest_version;

  stream_inf_t stream_inf;
  // Audio codecs come before video codecs. Subtitle and caption tracks add none.
  for(smil_switch_t const* track : {audio, video})
  {
    if(track == nullptr)
      continue;
    std::string codecs = get_codecs(track->trak_, playout_format_hls, version);
    if(!codecs.empty())
      stream_inf.codecs_.push_back(std::move(codecs));
  }

  // The variant's playlists: the muxed audio and video or each alone, and
  // the subtitles. Each adds its measured segment rates, or an estimate
  // from the tracks' nominal bitrates when its segments cannot be measured.
  std::vector<std::vector<smil_switch_t const*>> playlists;
  // Muxed audio and video share segments, so they form one playlist that is measured as a whole.
  // Separate playlists are measured one by one and their peaks added, even if those peaks fall at
  // different times.
  if(is_muxed(ism) && audio != nullptr && video != nullptr)
    playlists.push_back({audio, video});
  else
  {
    for(smil_switch_t const* track : {audio, video})
      if(track != nullptr)
        playlists.push_back({track});
  }
  if(subtitle != nullptr)
    playlists.push_back({subtitle});
  uint64_t average = 0;
  uint64_t peak = 0;
  for(std::vector<smil_switch_t const*> const& playlist : playlists)
  {
    // The choice between measuring and estimating is made for each playlist, so one variant may
    // add a measured rate to an estimated one.
    optional<segment_rates_t> const measured =
      meter != nullptr ? meter->measure(playlist) : optional<segment_rates_t>();
    segment_rates_t const rates = measured ? *measured : estimate_rates(ism, playlist);
    average += rates.average_;
    peak += rates.peak_;
  }
  // Rounding happens once, after all playlists are summed. Estimated, non-live muxed audio of
  // 128,000 and video of 1,000,000 give 135,680 + 1,060,000 = 1,195,680, rounded to 1,196,000.
  uint32_t const rounded_average = std::max<uint32_t>(saturate_u32(round_up_1000(average)), 1);
  uint32_t const rounded_peak = std::max<uint32_t>(saturate_u32(round_up_1000(peak)), 1);
  stream_inf.bandwidth_ = rounded_peak;
  // Zero marks the average as equal to the peak. The rounded values are compared, so 1,195,100 and
  // 1,195,900 count as equal.
  stream_inf.average_bandwidth_ = rounded_average != rounded_peak ? rounded_average : 0;

  if(video != nullptr)
  {
    get_display_size(*video, stream_inf.width_, stream_inf.height_);
    stream_inf.frame_rate_ = get_framerate(video->trak_);
    stream_inf.video_range_ = get_video_range(video->trak_);
  }

  if(version > 3)
  {
    if(audio != nullptr)
      stream_inf.groups_.emplace_back("AUDIO", get_group_id(*audio));
    if(subtitle != nullptr)
      stream_inf.groups_.emplace_back("SUBTITLES", get_group_id(*subtitle));
    // From version 4 on, a variant with video gets a CLOSED-CAPTIONS entry even without a caption
    // track, then with an empty group name. An audio-only variant without captions gets none.
    if(caption != nullptr)
      stream_inf.groups_.emplace_back("CLOSED-CAPTIONS", get_group_id(*caption));
    else if(video != nullptr)
      stream_inf.groups_.emplace_back("CLOSED-CAPTIONS", std::string());
  }
  return stream_inf;
}

url_t make_variant_spec(track_variant_t const& variant, bool muxed)
{
  smil_switch_t const* audio = find_last(variant, {fourcc::soun});
  smil_switch_t const* video = find_last(variant, {fourcc::vide});
  smil_switch_t const* subtitle = find_last(variant, {fourcc::text, fourcc::subt});

  std::string path;
  auto const add = [&path](smil_switch_t const& track) {
    if(!path.empty())
      path += '-';
    path += get_track_spec(track);
  };
  // Muxed audio_eng=128000 and video=1000000 give "audio_eng=128000-video=1000000". Not muxed, the
  // path is "video=1000000" alone, and the audio is reached through its group.
  if(audio != nullptr && (muxed || video == nullptr))
    add(*audio);
  if(video != nullptr)
    add(*video);
  if(subtitle != nullptr && audio == nullptr && video == nullptr)
    add(*subtitle);

  url_t url;
  url.path_ = path;
  return url;
}

stream_inf_t make_iframe_stream_inf(ism_t const& ism, smil_switch_t const& record,
                                    url_t const& playlist_base)
{
  uint64_t bitrate = get_bitrate(record);
  if(ism.is_isml())
    bitrate += bitrate * 10 / 100;
  // The rate is capped before the call because add_bitrate_overhead takes 32 bits; an uncapped
  // value would be cut short on conversion.
  uint64_t const with_overhead =
    add_bitrate_overhead(ism, record, saturate_u32(bitrate));

  stream_inf_t stream_inf;
  stream_inf.i_frame_ = true;
  stream_inf.bandwidth_ =
    std::max<uint32_t>(saturate_u32(round_up_1000(with_overhead / 8)), 1);
  std::string codecs =
    get_codecs(record.trak_, playout_format_hls, ism.hls_client_manifest_version);
  if(!codecs.empty())
    stream_inf.codecs_.push_back(std::move(codecs));
  get_display_size(record, stream_inf.width_, stream_inf.height_);
  if(has_video_handler(record.trak_))
    stream_inf.video_range_ = get_video_range(record.trak_);

  // The base is copied whole and its path extended without a separator, so a non-empty path must
  // end in a slash. Base path "a/", name "film" and track video=1000000 give
  // "a/keyframes/film-video=1000000.m3u8".
  stream_inf.url_ = playlist_base;
  stream_inf.url_.path_ += "keyframes/";
  std::string const name = get_playlist_name(ism);
  if(!name.empty())
    stream_inf.url_.path_ += name + "-";
  stream_inf.url_.path_ += get_track_spec(record) + ".m3u8";
  return stream_inf;
}

uint32_t add_bitrate_overhead(ism_t const& ism, smil_switch_t const& record,
                              uint32_t bitrate)
{
  // The products need 64 bits: a 32-bit bitrate times 6 can overflow. Division truncates, so audio
  // of 128,000 becomes 135,680, or 129,280 under hls_no_multiplex.
  uint64_t const b = bitrate;
  switch(handler_of(record))
  {
  case fourcc::vide:
    return saturate_u32(b + b * 6 / 100);
  case fourcc::soun:
    return saturate_u32(ism.hls_no_multiplex ? b + b / 100 : b + b * 6 / 100);
  default:
    return bitrate;
  }
}

} // namespace hls
} // namespace trov
