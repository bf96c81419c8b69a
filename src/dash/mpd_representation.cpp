/*
 * Fills an MPD Representation from track records, one add_track_to_representation call per track.
 * On repeated calls for a multiplexed Representation, bandwidth, id and codecs accumulate, while
 * the MIME type and startWithSAP are set anew, so the last track decides them. The kind of track
 * selects the audio, video or image attributes, and the kinds stored with the track become
 * essential properties or inband event streams.
 */
#include "dash/mpd_representation.h"

#include "core/mp4_exception.h"
#include "dash/mpd_audio_channels.h"
#include "manifest/codec_string.h"
#include "manifest/track_description.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/scheme_id.h"

#include <string>

namespace trov {

namespace {

char const colour_primaries_scheme[] = "urn:mpeg:mpegB:cicp:ColourPrimaries";
char const transfer_characteristics_scheme[] =
  "urn:mpeg:mpegB:cicp:TransferCharacteristics";
char const matrix_coefficients_scheme[] =
  "urn:mpeg:mpegB:cicp:MatrixCoefficients";

// Serves both as the id of a Representation and as the target of a dependency, so the two must
// keep the same form: a track named "video" at 500000 gives "video=500000" in either place.
std::string get_track_key(smil_switch_t const& track)
{
  return get_track_name(track) + "=" + std::to_string(get_bitrate(track));
}

// The names of the tracks of `tracks` that the track's references point to,
// as the ids of their Representations.
void add_dependencies(mpd::representation_t& representation,
                      trak_t const& trak,
                      std::vector<smil_switch_t> const& tracks)
{
  for(track_reference_t const& reference : trak.trefs_)
  {
    for(uint32_t const track_id : reference.track_ids_)
    {
      for(smil_switch_t const& other : tracks)
      {
        if(other.trak_.tkhd_.track_id_ != track_id)
          continue;
        representation.dependency_ids_.push_back(get_track_key(other));
        // The first track with the id wins, so one reference adds at most one dependency; an id
        // that no track in the list has adds none.
        break;
      }
    }
  }
}

// Colour code points a player cannot assume: 1 (BT.709) and 2
// (unspecified) are what it assumes anyway.
void add_colour_property(mpd::common_attributes_t& common, char const* scheme,
                         uint32_t value)
{
  if(value == 1 || value == 2)
    return;
  common.supplemental_properties_.push_back(
    mpd::descriptor_t{scheme, std::to_string(value), {}});
}

// Sets startWithSAP to 0 over the 1 that add_track_to_representation has already stored, so it has
// to run after that assignment.
void add_image_attributes(mpd::common_attributes_t& common, trak_t const& trak)
{
  video_sample_entry_t const& entry = get_video_sample_entry(trak, 1);
  common.start_with_sap_ = 0;
  common.width_ = entry.get_width();
  common.height_ = entry.get_height();
  common.sar_ = entry.get_pixel_aspect_ratio();
}

// Only the scheme is compared, so a kind of either scheme counts whatever its value.
bool is_event_stream_kind(scheme_id_value_pair_t const& kind)
{
  return kind.scheme_id_uri == dash_event_2012_1.scheme_id_uri ||
         kind.scheme_id_uri == dvb_cpm_2014.scheme_id_uri;
}

bool is_essential_kind(scheme_id_value_pair_t const& kind)
{
  return kind.scheme_id_uri == dashif_trickmode.scheme_id_uri ||
         kind.scheme_id_uri == dashif_thumbnail_tile.scheme_id_uri;
}

// Kinds a player must understand to play the Representation, and event
// streams its segments carry (the AdaptationSet gets these only when every
// Representation has them).
void add_kinds(mpd::common_attributes_t& common, trak_t const& trak)
{
  for(scheme_id_value_pair_t const& kind : trak.udta_.kinds_)
  {
    // A kind that matches neither test is not written to the Representation.
    if(is_essential_kind(kind))
      common.essential_properties_.push_back(
        mpd::descriptor_t{kind.scheme_id_uri, kind.value, {}});
    else if(is_event_stream_kind(kind))
      common.inband_event_streams_.insert(kind);
  }
}

// Puts the separator between items only: "avc1" and then "mp4a" with a comma give "avc1", then
// "avc1,mp4a".
void append_joined(std::string& text, char separator, std::string const& item)
{
  if(!text.empty())
    text += separator;
  text += item;
}

} // namespace

void add_video_attributes(mpd::common_attributes_t& common, trak_t const& trak)
{
  video_sample_entry_t const& entry = get_video_sample_entry(trak, 1);
  common.width_ = entry.get_width();
  common.height_ = entry.get_height();
  common.sar_ = entry.get_pixel_aspect_ratio();
  // Left at 0/1 (absent) when the codec configuration has no timing.
  get_framerate(entry, common.framerate_);
  // Stands unless get_progressive succeeds, so a stream whose scan type cannot be read is not
  // declared as either one.
  common.scantype_ = "unknown";
  bool progressive = false;
  if(get_progressive(trak, progressive) == TROV_OK)
    common.scantype_ = progressive ? "progressive" : "interlaced";
  // Each code point is judged on its own: primaries 9, transfer 16 and matrix 2 give two
  // properties, and 1, 1, 1 gives none.
  add_colour_property(common, colour_primaries_scheme,
                      entry.colr_.colour_primaries_);
  add_colour_property(common, transfer_characteristics_scheme,
                      entry.colr_.transfer_characteristics_);
  add_colour_property(common, matrix_coefficients_scheme,
                      entry.colr_.matrix_coefficients_);
}

void add_track_to_representation(mpd::representation_t& representation,
                                 smil_switch_t const& track,
                                 std::vector<smil_switch_t> const& tracks)
{
  trak_t const& trak = track.trak_;
  mpd::common_attributes_t& common = representation.common_;
  // Added to what is there, as the tracks of a multiplexed Representation are sent together:
  // 2000000 for video and 128000 for audio make 2128000.
  representation.bandwidth_ += get_bitrate(track);
  append_joined(representation.id_, '-', get_track_key(track));
  common.mime_type_ = get_track_mime_type(track);
  append_joined(common.codecs_, ',', get_codecs(trak, playout_format_mpd, 0));
  common.start_with_sap_ = 1;
  add_dependencies(representation, trak, tracks);
  // A track that is none of the three gets no attributes specific to its media, but its kinds and
  // label are still added below.
  if(is_audio(trak))
    add_audio_channel_configuration(common, trak);
  else if(is_video(trak))
    add_video_attributes(common, trak);
  else if(is_image(trak))
    add_image_attributes(common, trak);
  add_kinds(common, trak);
  if(!track.description.empty())
    common.labels_.push_back(mpd::label_t{0, "", track.description});
}

} // namespace trov
