/*
 * Builds the AdaptationSets of an MPD Period from stored tracks. add_adaptation_set appends a set
 * and fills it from one track that stands for its group: the track's kinds become role and
 * accessibility descriptors, its media type gives the group and content type, and a set still
 * without a role becomes a main one. output_adaptation_set_mp4 or add_content_component then adds
 * the entries per track to that set. add_cea608_kind has to run before add_adaptation_set, because
 * the caption mark reaches the set through the track's kinds.
 */
#include "dash/mpd_adaptation_set.h"

#include "core/mp4_exception.h"
#include "core/mp4_language.h"
#include "dash/mpd_representation.h"
#include "manifest/track_role.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/scheme_id.h"

#include <string>

namespace trov {

namespace {

char const html_kind_scheme[] = "about:html-kind";
char const cea608_scheme[] = "urn:scte:dash:cc:cea-608:2015";
char const dvb_low_latency_scheme[] = "urn:dvb:dash:lowlatency:critical:2019";

void add_role(mpd::adaptation_set_t& adaptation_set, std::string value)
{
  adaptation_set.roles_.push_back(
    mpd::descriptor_t{dash_role_2011.scheme_id_uri, std::move(value), {}});
}

void add_accessibility(mpd::adaptation_set_t& adaptation_set,
                       scheme_id_value_pair_t const& kind)
{
  adaptation_set.accessibilities_.push_back(
    mpd::descriptor_t{kind.scheme_id_uri, kind.value, {}});
}

// The HTML media track kinds in the DASH role scheme.
void add_html_kind(mpd::adaptation_set_t& adaptation_set,
                   std::string const& kind)
{
  struct kind_roles_t
  {
    char const* kind_;
    role_t first_;
    // role_unknown here means that the kind maps to a single role.
    role_t second_;
  };
  static constexpr kind_roles_t table[] = {
    {"alternative", role_alternate, role_unknown},
    {"captions", role_main, role_caption},
    {"descriptions", role_description, role_unknown},
    {"main", role_main, role_unknown},
    {"main-desc", role_alternate, role_unknown},
    {"sign", role_sign, role_unknown},
    {"subtitles", role_main, role_subtitle},
    {"translation", role_main, role_dub},
    {"commentary", role_commentary, role_unknown}};
  // A kind without a row adds no role, which leaves the defaults applied later in charge.
  // "captions" adds two, main and then caption.
  for(kind_roles_t const& row : table)
  {
    if(kind != row.kind_)
      continue;
    add_role(adaptation_set, get_role_name(row.first_));
    if(row.second_ != role_unknown)
      add_role(adaptation_set, get_role_name(row.second_));
  }
  // Audio that describes the picture for those who cannot see it.
  if(kind == html_kind_main_desc.value)
    add_accessibility(adaptation_set, audio_purpose_cs_2007_1);
}

// Event-stream kinds are left to the Representations, which announce them
// as InbandEventStreams; finishing the AdaptationSet hoists them when all
// Representations agree.
void add_kind(mpd::adaptation_set_t& adaptation_set,
              scheme_id_value_pair_t const& kind)
{
  // The scheme decides which list the descriptor lands in: a role kind of value "dub" becomes a
  // role, a CEA-608 kind an accessibility entry. A kind of another scheme adds nothing here.
  if(kind.scheme_id_uri == html_kind_scheme)
    add_html_kind(adaptation_set, kind.value);
  else if(kind.scheme_id_uri == dash_role_2011.scheme_id_uri)
    add_role(adaptation_set, kind.value);
  else if(kind.scheme_id_uri == audio_purpose_cs_2007_1.scheme_id_uri ||
          kind.scheme_id_uri == cea608_scheme)
    add_accessibility(adaptation_set, kind);
}

std::string get_picture_aspect_ratio(trak_t const& trak)
{
  // Sample entries count from 1, so a track with several is described by its first. A ratio of
  // 16/9 is written as "16:9".
  frac32_t const ratio =
    get_video_sample_entry(trak, 1).get_display_aspect_ratio();
  return std::to_string(ratio.x_) + ":" + std::to_string(ratio.y_);
}

// Subtitles and captions say which they are by the manifest's subtype, or
// else by their format.
void add_text_role(mpd::adaptation_set_t& adaptation_set,
                   smil_switch_t const& track)
{
  // The subtype is tested first and returns, so a wvtt track marked CAPT becomes a caption and not
  // a subtitle. Text of another format without either subtype gets no role here.
  if(track.subtype == "SUBT")
    return add_role(adaptation_set, get_role_name(role_subtitle));
  if(track.subtype == "CAPT")
    return add_role(adaptation_set, get_role_name(role_caption));
  uint32_t const code = get_first_fourcc(track.trak_);
  if(code == make_fourcc("wvtt") || code == fourcc::stpp)
    add_role(adaptation_set, get_role_name(role_subtitle));
}

void set_content_type(mpd::adaptation_set_t& adaptation_set,
                      smil_switch_t const& track)
{
  trak_t const& trak = track.trak_;
  if(is_audio(trak))
  {
    // Sets of one media type share a group number. find_main_adaptation_set_id depends on this to
    // pair a trick-mode set with another set of the same type.
    adaptation_set.group_ = 1;
    adaptation_set.content_type_ = "audio";
    adaptation_set.segment_alignment_ = "true";
  }
  else if(is_video(trak))
  {
    adaptation_set.group_ = 2;
    adaptation_set.content_type_ = "video";
    adaptation_set.segment_alignment_ = "true";
    adaptation_set.par_ = get_picture_aspect_ratio(trak);
  }
  else if(is_text(trak))
  {
    adaptation_set.group_ = 3;
    adaptation_set.content_type_ = "text";
    add_text_role(adaptation_set, track);
  }
  else if(is_image(trak))
  {
    adaptation_set.group_ = 4;
    adaptation_set.content_type_ = "image";
  }
}

} // namespace

std::string get_mpd_language(trak_t const& trak)
{
  std::string const language = trak.mdia_.get_language();
  if(language == "und")
    return std::string();
  return prefer_iso639_1(language);
}

void add_cea608_kind(std::vector<smil_switch_t>& tracks, uint32_t track_id,
                     url_t const& src)
{
  for(smil_switch_t& track : tracks)
  {
    // Track IDs are unique within one source, not across sources, so the source has to match too;
    // otherwise track 1 of another file would be marked as well.
    if(!is_video(track.trak_) || track.trak_.tkhd_.track_id_ != track_id ||
       track.src.compare(src) != 0)
      continue;
    // add_kind later turns this kind into an accessibility descriptor with an empty value.
    track.trak_.udta_.kinds_.insert(scheme_id_value_pair_t(cea608_scheme, ""));
  }
}

mpd::adaptation_set_t& add_adaptation_set(mpd::period_t& period,
                                          smil_switch_t const& track)
{
  // The returned reference points into this vector, and appending another set may move the
  // elements. A caller must be done with one set before it adds the next.
  period.adaptation_sets_.emplace_back();
  mpd::adaptation_set_t& adaptation_set = period.adaptation_sets_.back();
  // The size is taken after the append, so the first set gets the id "1".
  adaptation_set.id_ = std::to_string(period.adaptation_sets_.size());
  for(scheme_id_value_pair_t const& kind : track.trak_.udta_.kinds_)
    add_kind(adaptation_set, kind);
  set_content_type(adaptation_set, track);
  adaptation_set.lang_ = get_mpd_language(track.trak_);
  // This test must stay behind the kinds and set_content_type, which may both add a role. An audio
  // track without kinds becomes main here, while a wvtt track without kinds already holds subtitle
  // and is left as it is.
  if(adaptation_set.roles_.empty())
    add_role(adaptation_set, get_role_name(role_main));
  return adaptation_set;
}

void output_adaptation_set_mp4(mpd::adaptation_set_t& adaptation_set,
                               track_group_t const& tracks, ism_t const& ism)
{
  TROV_ASSERT(!tracks.empty());
  for(smil_switch_t const& track : tracks)
  {
    adaptation_set.representations_.emplace_back();
    mpd::representation_t& representation =
      adaptation_set.representations_.back();
    // The property goes on the Representation and not on the set, because
    // update_adaptation_attributes insists on a set whose shared members are still empty and
    // hoists them itself where the Representations agree.
    if(ism.mpd_dvb_low_latency)
      representation.common_.supplemental_properties_.push_back(
        mpd::descriptor_t{dvb_low_latency_scheme, "true", {}});
    add_track_to_representation(representation, track, tracks);
  }
}

void add_content_component(mpd::adaptation_set_t& adaptation_set,
                           smil_switch_t const& track)
{
  adaptation_set.content_components_.push_back(
    mpd::content_component_t{track.type_, get_mpd_language(track.trak_)});
}

} // namespace trov
