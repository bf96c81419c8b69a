/*
 * Turns the tracks of a manifest builder into the media and bootstrap entries of an F4M model.
 * Both entry points, one working by variant and one by track, build a media, obtain the id of its
 * bootstrap and append the media to the model held by the shared context. The track suffixes,
 * joined in a fixed order, name the media URL and the bootstrap alike, so the two stay matched.
 * Inline bootstraps are compared by content and shared; those fetched by URL are not.
 */
#include "smooth_hds/f4m_media.h"

#include "core/mp4_exception.h"
#include "core/mp4_language.h"
#include "core/mp4_math.h"
#include "manifest/track_type.h"
#include "mp4/model/mp4_track.h"
#include "smooth_hds/flv_script_data.h"
#include "smooth_hds/hds_request.h"

#include <algorithm>
#include <cstdint>

namespace trov {

namespace {

constexpr uint32_t f4m_timescale = 1000;
constexpr uint32_t micros_per_second = 1000000;
constexpr int32_t bits_per_kbit = 1000;

int32_t to_kbps(uint32_t bitrate)
{
  // The remainder is dropped: 128999 gives 128. The largest 32-bit bitrate gives 4294967, so the
  // cast cannot overflow.
  return static_cast<int32_t>(bitrate / bits_per_kbit);
}

// A bootstrap written into the manifest; a media whose timelines give the
// same bytes as an earlier one shares that one's entry.
std::string add_inline_bootstrap(f4m_media_context_t& mc,
                                 smil_switch_t const& track,
                                 std::string const& suffix)
{
  // Without timelines the media gets an empty bootstrap id, and neither the model's duration nor
  // its list of bootstraps changes.
  fragment_timelines_t const timelines = get_hds_timelines(mc.builder_, track);
  if(timelines.timelines_.empty())
    return std::string();

  f4m::manifest_t& model = mc.model_;
  // The model keeps the longest duration met so far; a shorter media added later does not reduce
  // it.
  model.duration_ = std::max(
    model.duration_,
    rescale_time(timelines.get_duration(), micros_per_second, f4m_timescale));

  std::vector<uint8_t> bytes =
    get_bootstrap_bytes(timelines, false, mc.builder_.is_ended_);
  for(f4m::bootstrap_info_t& info : model.bootstrap_infos_)
  {
    if(info.data_ == bytes)
    {
      // The shared entry's comment lists the suffix of each media that uses it, separated by
      // commas.
      info.comment_ += ", " + suffix;
      return info.id_;
    }
  }
  f4m::bootstrap_info_t info;
  info.comment_ = suffix;
  // Numbered by the entries present, not by media: if the second media shares "boot1", the third
  // one with new bytes gets "boot2". This stays unique as long as entries are only appended.
  info.id_ = "boot" + std::to_string(model.bootstrap_infos_.size() + 1);
  info.data_ = std::move(bytes);
  model.bootstrap_infos_.push_back(std::move(info));
  // `info` has been moved from, so the id is read back from the stored entry.
  return model.bootstrap_infos_.back().id_;
}

// A bootstrap fetched by URL: every media gets its own entry.
std::string add_url_bootstrap(f4m_media_context_t& mc, std::string const& suffix)
{
  f4m::bootstrap_info_t info;
  info.id_ = "boot-" + mc.presentation_name_ + suffix;
  info.url_ = make_reference_url(mc, mc.presentation_name_ + suffix + ".bootstrap");
  mc.model_.bootstrap_infos_.push_back(std::move(info));
  return mc.model_.bootstrap_infos_.back().id_;
}

// May run several times on one media, once per member of a variant: types are joined with "+",
// descriptions are run together without a separator, and the size comes from the last video track.
// Language and the fallback label come from audio alone.
void update_media_from_track(f4m::media_t& media, smil_switch_t const& track)
{
  trak_t const& trak = track.trak_;
  if(!media.type_.empty())
    media.type_ += "+";
  media.type_ += is_text(trak) ? "text" : get_track_type(trak);
  media.label_ += track.description;

  if(is_video(trak))
  {
    video_sample_entry_t const& entry = get_video_sample_entry(trak, 1);
    media.width_ = entry.get_width();
    media.height_ = entry.get_height();
  }
  if(!is_audio(trak))
    return;
  std::string const language = trak.mdia_.get_language();
  // An undetermined language leaves `lang_` unset, and the track's name stands in for a missing
  // label. In both branches a label already gathered from descriptions wins.
  if(language == "und")
  {
    if(media.label_.empty())
      media.label_ = get_track_name(track);
    return;
  }
  media.lang_ = get_iso639_2_code(language);
  if(media.label_.empty())
    media.label_ = get_language_name(language);
}

// Of data, sound and video only the first track of each counts in a
// variant; tracks of other handlers all do.
std::vector<smil_switch_t const*> variant_members(track_variant_t const& variant)
{
  std::vector<uint32_t> seen;
  std::vector<smil_switch_t const*> members;
  for(smil_switch_t const& track : variant)
  {
    uint32_t const handler = track.trak_.mdia_.hdlr_.handler_type_;
    bool const once = handler == make_fourcc("data") ||
                      handler == make_fourcc("soun") ||
                      handler == make_fourcc("vide");
    if(once && std::find(seen.begin(), seen.end(), handler) != seen.end())
      continue;
    if(once)
      seen.push_back(handler);
    // The pointers lead into `variant`, so the result must not outlive it or be used after it is
    // changed.
    members.push_back(&track);
  }
  return members;
}

// Builds one media for all members of a variant together. A data track counts towards the bitrate
// and the suffix, but adds nothing to the type, the label or the metadata.
void add_variant_media(f4m_media_context_t& mc, track_variant_t const& variant)
{
  f4m::media_t media;
  onmetadata_writer_t metadata("video/f4f");
  uint64_t bitrate = 0;
  std::string suffix;
  for(smil_switch_t const* track : variant_members(variant))
  {
    bitrate += get_bitrate(*track);
    suffix += get_track_suffix(*track);
    if(!is_data(track->trak_))
      update_media_from_track(media, *track);
    metadata.add_track(track->trak_);
  }

  media.bootstrap_info_id_ =
    mc.inline_bootstrap_
      ? add_inline_bootstrap(mc, find_sync_track(variant), suffix)
      : add_url_bootstrap(mc, suffix);
  media.url_ = make_reference_url(mc, mc.presentation_name_ + suffix + "-");
  // Summed in 64 bits and divided once, then capped so that the cast stays in range: 2000900 +
  // 128900 bits gives 2129 kbit/s.
  media.bitrate_ = static_cast<int32_t>(
    std::min<uint64_t>(bitrate / bits_per_kbit, INT32_MAX));
  if(mc.drm_)
    media.drm_additional_header_id_ = "ah1";
  if(mc.inline_bootstrap_)
    metadata.set_duration(mc.model_.duration_);
  media.metadata_ = metadata.get_bytes();
  mc.model_.media_.push_back(std::move(media));
}

void add_track_media(f4m_media_context_t& mc, f4m::media_t& media,
                     smil_switch_t const& track, std::string const& suffix)
{
  update_media_from_track(media, track);
  media.bitrate_ = to_kbps(get_bitrate(track));
  // In a multi-level manifest the media only points to a child F4M document, so it returns without
  // a media URL, DRM header id or bootstrap. The time range travels on in the child's "t"
  // argument.
  if(mc.multi_level_)
  {
    media.href_ = make_reference_url(mc, mc.presentation_name_ + suffix + ".f4m");
    if(!mc.time_range_.empty())
      media.href_.args_.emplace_back("t", mc.time_range_);
    return;
  }
  media.url_ = make_reference_url(mc, mc.presentation_name_ + suffix + "-");
  if(mc.drm_)
    media.drm_additional_header_id_ = "ah1";
  media.bootstrap_info_id_ = mc.inline_bootstrap_
                               ? add_inline_bootstrap(mc, track, suffix)
                               : add_url_bootstrap(mc, suffix);
}

std::string suffix_of(smil_switch_t const* track)
{
  return track == nullptr ? std::string() : get_track_suffix(*track);
}

} // namespace

url_t make_reference_url(f4m_media_context_t const& mc, std::string const& name)
{
  url_t url = mc.reference_;
  url.path_ += name;
  return url;
}

void add_variant_medias(f4m_media_context_t& mc,
                        std::vector<track_variant_t> const& variants)
{
  for(auto variant = variants.rbegin(); variant != variants.rend(); ++variant)
    add_variant_media(mc, *variant);
}

// Works in passes, because the names of the video medias depend on audio and data tracks that may
// come later in the list. The first pass picks these companions, the second adds the audio medias,
// the third the video medias.
void add_track_medias(f4m_media_context_t& mc)
{
  std::vector<smil_switch_t> const& tracks = mc.builder_.get_tracks();
  smil_switch_t const* data = nullptr;
  smil_switch_t const* muxed_audio = nullptr;
  bool has_audio = false;
  bool has_video = false;
  for(smil_switch_t const& track : tracks)
  {
    trak_t const& trak = track.trak_;
    if(is_data(trak) && data == nullptr)
      data = &track;
    if(is_audio(trak))
    {
      has_audio = true;
      // The audio with the lowest track id is muxed into the videos, whatever the track order.
      // With `hds_no_multiplex` it stays null, so every audio track becomes a media of its own.
      if(!mc.ism_.hds_no_multiplex &&
         (muxed_audio == nullptr ||
          trak.tkhd_.track_id_ < muxed_audio->trak_.tkhd_.track_id_))
        muxed_audio = &track;
    }
    has_video = has_video || is_video(trak);
  }

  for(smil_switch_t const& track : tracks)
  {
    // With audio 1, audio 2 and video 3, audio 1 is skipped here since it travels inside the
    // video, and audio 2 becomes an alternate. Without video nothing is skipped among the audio
    // tracks, and each carries the data track's suffix itself.
    if(!has_audio || !is_audio(track.trak_) || (has_video && &track == muxed_audio))
      continue;
    f4m::media_t media;
    std::string const suffix =
      get_track_suffix(track) + (has_video ? std::string() : suffix_of(data));
    add_track_media(mc, media, track, suffix);
    if(has_video)
    {
      media.alternate_ = true;
      // Multi-level medias are left out because they have `href_` filled in, not `url_`.
      if(!mc.multi_level_)
        media.url_.path_ = "alternate/" + media.url_.path_;
    }
    mc.model_.media_.push_back(std::move(media));
  }

  for(smil_switch_t const& track : tracks)
  {
    if(!is_video(track.trak_))
      continue;
    f4m::media_t media;
    // Muxed audio, then data, then the video itself; a companion that does not exist adds an empty
    // string.
    std::string const suffix =
      suffix_of(muxed_audio) + suffix_of(data) + get_track_suffix(track);
    add_track_media(mc, media, track, suffix);
    // Each part is rounded down before the sum: 2000900 and 128900 bits give 2000 + 128 = 2128
    // kbit/s, one less than a variant's single division would.
    if(muxed_audio != nullptr)
      media.bitrate_ += to_kbps(get_bitrate(*muxed_audio));
    mc.model_.media_.push_back(std::move(media));
  }
}

// Returns a reference into `tracks`, valid only while that vector is. For text, audio, video the
// choice moves from text to audio to video; for audio, text it stays on the audio.
smil_switch_t const& find_sync_track(std::vector<smil_switch_t> const& tracks)
{
  TROV_ASSERT(!tracks.empty());
  smil_switch_t const* choice = &tracks.front();
  for(auto track = tracks.begin() + 1; track != tracks.end(); ++track)
  {
    trak_t const& current = choice->trak_;
    trak_t const& candidate = track->trak_;
    // Nothing outranks a video, so the first one found is final.
    if(is_video(current))
      break;
    // A rank, not a walk: a text track after the audio does not displace
    // it, whatever the order of the variant.
    if(is_video(candidate) ||
       (is_audio(candidate) && !is_audio(current)) ||
       (is_text(candidate) && !is_text(current) && !is_audio(current)))
      choice = &*track;
  }
  return *choice;
}

} // namespace trov
