// One "StreamIndex" of a Smooth Streaming client manifest from a group of
// tracks: names, sizes, quality levels, fragments and the URL template.

#include "smooth_hds/output_ismc.h"

#include "core/mp4_options.h"
#include "core/mp4_read.h"
#include "input/open_fragments.h"
#include "input/output_track.h"
#include "manifest/smooth_description.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_track.h"
#include "mp4/model/sinf_schi.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace trov {

namespace {

constexpr uint32_t code_metx = make_fourcc("metx");
constexpr uint32_t code_stpp = make_fourcc("stpp");
constexpr uint32_t code_dfxp = make_fourcc("dfxp");
constexpr uint32_t code_cenc = make_fourcc("cenc");
constexpr uint32_t code_piff = make_fourcc("piff");
// Codes that a level's fourcc_ can carry in place of the code of its sample entry.
constexpr uint32_t smooth_avc1 = make_fourcc("AVC1");
constexpr uint32_t smooth_h264 = make_fourcc("H264");
constexpr uint32_t smooth_aach = make_fourcc("AACH");
constexpr uint32_t smooth_aacp = make_fourcc("AACP");
constexpr uint32_t smooth_ttml = make_fourcc("TTML");
constexpr uint32_t smooth_c35x = make_fourcc("C35X");

// Placeholders around the track name while the URL is printed: printing
// encodes their braces, which no encoded name can hold before the first
// or after the last.
char const name_begin_marker[] = "{0}";
char const name_end_marker[] = "{1}";
char const encoded_begin_marker[] = "%7B0%7D";
char const encoded_end_marker[] = "%7B1%7D";

// The PIFF protection attributes of a level from the track-encryption box
// of the scheme information (checked as the schi and tenc views check).
void set_protection(ismc_quality_level_t& level, sinf_t const& sinf)
{
  uint32_t const scheme = sinf.schm_.scheme_type_;
  // 'cenc' is reported as 'piff', so its track encryption box is read below as well. Any other
  // scheme keeps its own code, and with it the default algorithm and IV size.
  level.scheme_ = scheme == code_cenc ? code_piff : scheme;
  // Major 1 and minor 1 give 0x00010001, the default of scheme_version_.
  level.scheme_version_ =
    uint32_t(sinf.schm_.major_version_) << 16 | sinf.schm_.minor_version_;
  if(level.scheme_ != code_piff)
    return;
  sinf_schi_t const schi(sinf);
  // Without the box the level keeps its defaults, algorithm 1 and an IV size of 8.
  if(!schi.has_tenc())
    return;
  tenc_i const tenc = schi.get_tenc();
  // The low byte of the 24-bit default algorithm field.
  level.algorithm_id_ = tenc.is_protected();
  level.iv_size_ = tenc.per_sample_iv_size();
}

void set_video(ismc_quality_level_t& level, sample_entry_t const& entry)
{
  // The class of the entry decides here: if it is not a video entry, the level's video fields keep
  // their defaults.
  auto const* video = dynamic_cast<video_sample_entry_t const*>(&entry);
  if(video == nullptr)
    return;
  level.max_width_ = video->get_width();
  level.max_height_ = video->get_height();
  uint32_t const code = entry.get_original_fourcc();
  if(code == fourcc::avc1 || code == fourcc::hev1 || code == fourcc::hvc1)
  {
    uint32_t const length = video->get_nal_unit_length_size();
    if(length != 4)
      level.nal_unit_length_field_ = length;
  }
}

void set_audio(ismc_quality_level_t& level, sample_entry_t const& entry,
               uint32_t smooth)
{
  auto const* audio = dynamic_cast<audio_sample_entry_t const*>(&entry);
  if(audio == nullptr)
    return;
  // For AACH and AACP this rate is halved below: 48000 in the entry is written as 24000.
  level.sampling_rate_ = audio->get_samplerate();
  // HE-AAC is signalled at the rate of its core AAC stream.
  if(smooth == smooth_aach || smooth == smooth_aacp)
    level.sampling_rate_ /= 2;
  level.channels_ = audio->get_channel_count();
  level.bits_per_sample_ = audio->get_bits_per_sample();
  level.packet_size_ = audio->get_packet_size();
  level.audio_tag_ = get_audio_tag(entry);
}

// The bitrate is set before the sample entry is looked up, so a track without an entry still
// yields a level. Its fourcc_ stays 0, which is not written.
ismc_quality_level_t make_quality_level(smil_switch_t const& track, bool h264)
{
  ismc_quality_level_t level;
  level.bitrate_ = get_bitrate(track);
  trak_t const& trak = track.trak_;
  sample_entry_t const* const entry = get_first_sample_entry(trak);
  if(entry == nullptr)
    return level;

  uint32_t const smooth = get_smooth_fourcc(*entry);
  level.codec_private_data_ = get_codec_private_data(*entry);
  level.fourcc_data_ = get_raw_codec_private_data(*entry);
  if(is_video(trak))
    set_video(level, *entry);
  else if(is_audio(trak))
    set_audio(level, *entry, smooth);

  // The order of these mappings matters: avc3 first becomes AVC1 and can then go on to H264 when
  // the request asks for that. A code that no case matches stays as get_smooth_fourcc gave it.
  uint32_t fourcc = smooth;
  if(fourcc == fourcc::avc3)
    fourcc = smooth_avc1;
  if(fourcc == smooth_avc1 && h264)
    fourcc = smooth_h264;
  if(fourcc == code_stpp || fourcc == code_dfxp)
    fourcc = smooth_ttml;
  // The code alone is not enough: 'metx' on a track that is not a metadata track keeps its code.
  if(fourcc == code_metx && is_meta(trak))
    fourcc = smooth_c35x;
  level.fourcc_ = fourcc;

  // Only the first scheme information counts. An entry without one keeps the defaults, for which
  // no protection attribute is written.
  if(!entry->sinfs_.empty())
    set_protection(level, entry->sinfs_.front());
  return level;
}

// The largest coded and displayed size over the group's video tracks.
void set_sizes(ismc_stream_index_t& stream, track_group_t const& group)
{
  // Width and height are maximised separately, so the result may be the size of no single track:
  // 1920x800 and 1440x1080 give 1920x1080.
  uint32_t max_width = 0;
  uint32_t max_height = 0;
  uint32_t display_width = 0;
  uint32_t display_height = 0;
  for(smil_switch_t const& track : group)
  {
    if(!is_video(track.trak_))
      continue;
    auto const* video = dynamic_cast<video_sample_entry_t const*>(
      get_first_sample_entry(track.trak_));
    if(video == nullptr)
      continue;
    uint32_t width = video->get_width();
    uint32_t height = video->get_height();
    max_width = std::max(max_width, width);
    max_height = std::max(max_height, height);
    // This changes width and height in place, so the coded maxima have to be taken before it.
    video->apply_pixel_aspect_ratio(width, height);
    display_width = std::max(display_width, width);
    display_height = std::max(display_height, height);
  }
  // A group without video tracks, or without a known size, leaves all four sizes of the stream at
  // 0.
  if(max_width == 0 || max_height == 0)
    return;
  stream.max_width_ = max_width;
  stream.max_height_ = max_height;
  stream.display_width_ = display_width;
  stream.display_height_ = display_height;
}

// A subtype given for the track wins; "CAPT" only fills in for subtitle codes that have none.
// Other codes pass their subtype on even when it is empty.
std::string get_subtype(smil_switch_t const& first, uint32_t code)
{
  if((code == code_stpp || code == code_dfxp) && first.subtype.empty())
    return "CAPT";
  return first.subtype;
}

// The samples of a timed-metadata stream written inside the manifest.
fragment_samples_t open_inline_samples(mp4_process_context_t& context,
                                       ism_t& ism, smil_switch_t const& first,
                                       fragment_timeline_t const& timeline)
{
  // Only the group's first track is opened, over the whole span of the timeline and in the
  // timeline's own timescale, so the front table is the one to take.
  output_tracks_t tracks;
  tracks.push_back(std::make_unique<output_track_t>(playout_format_iss, first));
  shared_sample_tables_t const sample_tables = open_fragments_in_timespan(
    context, ism, tracks,
    time_span_t(timeline.get_start_time(), timeline.get_end_time()),
    timeline.timescale_);
  TROV_ASSERT(!sample_tables.empty());
  // The samples are moved out, not copied: the caller becomes their owner and the table must not
  // be read for them again.
  return std::move(sample_tables.front()->fragment_samples_);
}

} // namespace

// Prints the base URL with the marked track name appended, then cuts the text at the markers and
// puts the encoded name into the fragment pattern. A base path ending in "x.ism/" and the track
// "audio" give "x.ism/QualityLevels({bitrate})/Fragments(audio={start time})", followed by the
// base URL's query. With the event id "e1", "Events(e1)/" comes before "QualityLevels".
std::string get_fragment_url_template(url_t const& base_url,
                                      std::string const& track_name,
                                      std::string const& event_id)
{
  url_t url = base_url;
  url.path_ += name_begin_marker + track_name + name_end_marker;
  // The URL is printed with and without its query and fragment; what the first text has beyond the
  // second is the tail to put back at the end.
  std::string const whole = url.to_string();
  url.args_.clear();
  url.fragment_.clear();
  std::string const path = url.to_string();
  // The query and fragment follow the printed path unchanged.
  TROV_ASSERT(whole.compare(0, path.size(), path) == 0);
  std::string const tail = whole.substr(path.size());

  std::size_t const name_begin = path.find(encoded_begin_marker);
  // Searching from the back takes a track name whole even if it holds "{1}" itself.
  std::size_t const name_end = path.rfind(encoded_end_marker);
  TROV_ASSERT(name_begin != std::string::npos && name_end != std::string::npos &&
              name_begin < name_end);
  // sizeof counts the terminating zero, hence the - 1: the marker is 7 characters long.
  std::size_t const encoded_name = name_begin + sizeof encoded_begin_marker - 1;

  std::string text = path.substr(0, name_begin);
  // The event id is encoded on its own because it joins text that has already been printed and
  // encoded.
  if(!event_id.empty())
    text += "Events(" +
            percent_encode(event_id.data(), event_id.data() + event_id.size(),
                           url_path_reserved) +
            ")/";
  // The placeholders are added after printing, because printing would encode their braces.
  text += "QualityLevels({bitrate})/Fragments(";
  text += path.substr(encoded_name, name_end - encoded_name);
  text += "={start time})";
  return text + tail;
}

// The group must not be empty. Its first track gives the stream its type, language, subtype, name
// and parent, while each track adds one quality level and the video tracks decide the sizes.
ismc_stream_index_t output_streamindex(mp4_process_context_t& context,
                                       ism_t& ism,
                                       fragment_timeline_t const& timeline,
                                       track_group_t const& group,
                                       url_t const& base_url)
{
  track_group_t const& adaptation_set = group;
  TROV_ASSERT(!adaptation_set.empty());
  smil_switch_t const& first = group.front();
  trak_t const& trak = first.trak_;
  uint32_t const code = get_first_fourcc(trak);

  ismc_stream_index_t stream;
  set_sizes(stream, group);
  // 'metx' makes the stream "text" on any kind of track, but its samples go inside the manifest
  // only if the track is also a metadata track.
  stream.type_ = is_text(trak) || code == code_metx ? "text" : get_track_type(trak);
  stream.time_scale_ = timeline.timescale_;
  stream.language_ = trak.mdia_.mdhd_.language_;
  stream.subtype_ = get_subtype(first, code);
  stream.name_ = get_track_name(first);
  stream.parent_stream_index_ = first.parent_track_name;
  stream.manifest_output_ = is_meta(trak) && code == code_metx;
  stream.url_ = get_fragment_url_template(base_url, stream.name_, ism.event_id);

  bool const h264 = get_request_h264(context);
  for(smil_switch_t const& track : group)
    stream.quality_levels_.push_back(make_quality_level(track, h264));

  // Fragments without duration cannot be asked for: they are left out.
  stream.timeline_.timescale_ = timeline.timescale_;
  stream.timeline_.first_sequence_number_ = timeline.first_sequence_number_;
  for(fragment_run_t const& run : timeline.times_)
  {
    if(run.d_ == 0)
      continue;
    stream.timeline_.times_.push_back(run);
    // repeat_ counts the fragments after the first, so a run with repeat_ 4 adds 5.
    stream.timeline_.size_ += run.repeat_ + 1;
    stream.timeline_.max_duration_ = std::max(stream.timeline_.max_duration_, run.d_);
  }
  // Taken after the filtering, so the fragments of runs without duration are not counted.
  stream.chunks_ = stream.timeline_.size_;

  // An empty timeline has no span to open: samples_ then stays unset although manifest_output_ is
  // set.
  if(stream.manifest_output_ && !timeline.empty())
    stream.samples_ = open_inline_samples(context, ism, first, timeline);
  return stream;
}

} // namespace trov
