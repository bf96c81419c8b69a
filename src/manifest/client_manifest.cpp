#include "manifest/client_manifest.h"

#include "core/mp4_file_format.h"
#include "core/mp4_options.h"
#include "core/mp4_util.h"
#include "io/http_redact.h"
#include "manifest/ism_add_input.h"
#include "manifest/ism_input.h"
#include "manifest/load_samples.h"
#include "manifest/presentation_cache.h"
#include "manifest/track_description.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/model/trak_decrypt.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace trov {

namespace {

bool is_manifest_format(file_format_t format)
{
  return format == FILE_FORMAT_F4M || format == FILE_FORMAT_M3U8;
}

// A record that names an HLS or HDS presentation without describing its
// track (a hand-written manifest's `<video src="x.m3u8"/>`) says nothing a
// fragment could be cut by: it stands for every track of the record's type
// that the presentation holds, one record each, described from the media.
std::vector<smil_switch_t> expand_presentation_record(mp4_process_context_t& context,
                                                      ism_t& ism,
                                                      smil_switch_t const& record)
{
  TROV_ASSERT_WHERE(TROV_500, !record.type_.empty(), "Track must specify type");
  smil_attributes_t attributes(record.src);
  attributes.system_bitrate = record.system_bitrate;
  attributes.track_name = record.track_name;
  ism_input_t input(attributes);
  input.track_type_ = get_track_type(record.trak_);
  ism_t tmp_ism(url_t("no_file.ism"));
  ism_add_input(context, tmp_ism, input, 0);
  if(tmp_ism.tracks_.empty())
    throw exception(TROV_415, "no " + input.track_type_ + " track in " +
                                redact_http_text(record.src.to_string()));
  for(pssh_t const& pssh : tmp_ism.drm_.pssh)
    insert_pssh(ism.drm_.pssh, pssh);
  return std::move(tmp_ism.tracks_);
}

bool describes_no_track(smil_switch_t const& record)
{
  return record.trak_.tkhd_.track_id_ == 0;
}

} // namespace

create_client_manifest::create_client_manifest(mp4_process_context_t& context,
                                               ism_t& ism,
                                               delivery_request_t delivery)
  : context_(&context), ism_(&ism), kind_(delivery), is_live_(ism.is_isml())
{
}

create_client_manifest::~create_client_manifest() = default;

optional<std::vector<std::vector<uint64_t>>>
create_client_manifest::get_stored_segment_bytes(std::vector<smil_switch_t const*> const&,
                                                 fragment_timelines_t const&)
{
  return {};
}

void create_client_manifest::collect_tracks()
{
  update_smil_switches(*context_, *ism_);
  for(smil_switch_t const& track : ism_->tracks_)
  {
    if(!skip_track(track))
      add_track(track);
  }
}

bool create_client_manifest::skip_track(smil_switch_t const& track) const
{
  trak_t const& trak = track.trak_;
  auto const& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  if(!entries.empty() && entries.front()->fourcc_ != 0 &&
     !is_supported_by_output(trak, kind_.format_))
    return true;

  request_selection_t const selection = get_request_selection(*context_);
  uint32_t const bitrate = get_bitrate(track);
  if(bitrate != 0 && is_video(trak) &&
     (bitrate < selection.min_bitrate_ || bitrate > selection.max_bitrate_))
    return true;

  std::string const name = get_track_name(track);
  if(!selection.tracks_.empty())
  {
    std::vector<std::string> const names = split(selection.tracks_, ',');
    if(std::find(names.begin(), names.end(), name) == names.end())
      return true;
  }

  // The first of several same-named renditions of one bitrate wins.
  return std::any_of(tracks_.begin(), tracks_.end(),
                     [&](smil_switch_t const& collected) {
                       return get_track_name(collected) == name &&
                              get_bitrate(collected) == bitrate;
                     });
}

void create_client_manifest::add_track(smil_switch_t const& track)
{
  smil_switch_t copy = track;
  xfrm_decrypt(*context_, copy.trak_);
  tracks_.push_back(std::move(copy));
}

void update_smil_switches(mp4_process_context_t& context, ism_t& ism)
{
  if(ism.is_isml() || ism.smil_switches_updated_)
    return;
  file_format_t const format = get_format_by_extension(ism.url_.path_);
  if(format != FILE_FORMAT_ISM && format != FILE_FORMAT_SMIL)
    return;
  // Records are completed in place: those done before a failure keep it.
  std::vector<smil_switch_t>& records = ism.tracks_;
  for(std::size_t i = 0; i != records.size(); ++i)
  {
    smil_switch_t& record = records[i];
    bool const presentation = is_manifest_format(get_format_by_extension(record.src.path_));
    if(presentation && record.parent_track_name.empty() && describes_no_track(record))
    {
      std::vector<smil_switch_t> tracks = expand_presentation_record(context, ism, record);
      records.erase(records.begin() + static_cast<std::ptrdiff_t>(i));
      records.insert(records.begin() + static_cast<std::ptrdiff_t>(i),
                     std::make_move_iterator(tracks.begin()),
                     std::make_move_iterator(tracks.end()));
      i += tracks.size() - 1;
      continue;
    }
    if(!record.src.is_stdin() && !presentation && record.parent_track_name.empty())
      verify_and_update_smil_switch(context, ism, record);
  }
  ism.smil_switches_updated_ = true;
}

void verify_and_update_smil_switch(mp4_process_context_t& context, ism_t& ism,
                                   smil_switch_t& smil_switch)
{
  TROV_ASSERT_WHERE(TROV_500, !smil_switch.type_.empty(),
                    "Track must specify type");

  if(log_enabled(&context, log_level_debug))
    context.log_debug("verify_and_update_smil_switch: " +
                      redact_http_text(smil_switch.src.to_string()));

  // A name the manifest does not give is derived from the track, whose
  // language is known only once the source has been read: deriving it
  // from the record alone would name two audio languages alike, and they
  // would then be served as one track.
  bool const derived_name = smil_switch.track_name.empty();
  smil_switch.track_name = get_track_name(smil_switch);
  smil_switch.system_bitrate = get_bitrate(smil_switch);

  trak_t const& trak = smil_switch.trak_;
  smil_attributes_t attributes(smil_switch.src);
  attributes.system_bitrate = smil_switch.system_bitrate;
  if(!derived_name)
    attributes.track_name = smil_switch.track_name;
  std::string const language = trak.mdia_.get_language();
  if(language != "und")
    attributes.language = language;
  attributes.kinds = trak.udta_.kinds_;

  ism_input_t input(attributes);
  // The kind is the one the manifest's element names: before its source is
  // read, the record's track is only what the element's attributes say,
  // and an image element without a FourCC reads as a video track there.
  input.track_type_ = smil_switch.type_;
  input.track_id_ = trak.tkhd_.track_id_;

  // Read once per version of the source and these attributes.
  std::string const key = get_source_track_key(context, input);
  std::shared_ptr<source_track_t const> source = find_source_track(key);
  if(source == nullptr)
  {
    ism_t tmp_ism(url_t("no_file.ism"));
    ism_add_input(context, tmp_ism, input, 0);
    // A manifest entry of another kind than its source's track (a
    // textstream over a metadata track, say): the stored files disagree.
    if(tmp_ism.tracks_.size() != 1)
      throw exception(TROV_415, "no track " + to_decimal_u32(input.track_id_) + " of the kind " +
                                  "the server manifest names in " +
                                  redact_http_text(smil_switch.src.to_string()));
    trak_t trak = std::move(tmp_ism.tracks_.front().trak_);
    // The record of a subtitle file says only that it is text: the track
    // its reader makes tells the format, timescale and language.
    if(is_subtitle_file(input.attributes_.src))
      trak = load_subtitle_file_samples(context, input).trak_;
    auto read = std::make_shared<source_track_t>(std::move(trak));
    read->pssh_ = std::move(tmp_ism.drm_.pssh);
    read->preset_input_ = tmp_ism.preset_input_;
    keep_source_track(key, read);
    source = std::move(read);
  }

  smil_switch.trak_ = source->trak_;
  if(derived_name)
    smil_switch.track_name = get_default_track_name(smil_switch.trak_);
  for(pssh_t const& pssh : source->pssh_)
    insert_pssh(ism.drm_.pssh, pssh);
  if(source->preset_input_)
    ism.preset_input_ = true;
}

} // namespace trov
