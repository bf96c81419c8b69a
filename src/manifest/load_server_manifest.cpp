#include "manifest/load_server_manifest.h"

#include "core/mp4_options.h"
#include "io/answer_sources.h"
#include "manifest/ism_add_input.h"
#include "manifest/track_expression.h"
#include "manifest/track_naming.h"
#include "manifest/track_type.h"

#include <utility>
#include <vector>

namespace trov {

namespace {

// Keeps the tracks that the request's filter selects, and timed metadata
// when the manifest passes it on whatever the filter says. The list only
// changes once every track has been evaluated: a filter that fails half
// way leaves the manifest as it was.
void apply_filter(ism_t& ism, std::string const& filter)
{
  std::unique_ptr<client::expression_t> const expression =
    client::create_expression(filter.data(), filter.data() + filter.size());
  std::vector<smil_switch_t> kept;
  for(smil_switch_t const& track : ism.tracks_)
  {
    if((ism.timed_metadata && is_meta(track.trak_)) ||
       client::evaluate(*expression, track, ism.tracks_))
      kept.push_back(track);
  }
  ism.tracks_ = std::move(kept);
}

// A file branded for this preset is played by devices that want one
// packaging: these options win over the manifest's and the request's.
void apply_preset(ism_t& ism)
{
  ism.hls_client_manifest_version = 4;
  ism.hls_no_multiplex = true;
  ism.hls_no_audio_only = true;
  ism.iss_client_manifest_version = 22;
  ism.mpd_profile = parse_mpd_profile("urn:dvb:dash:profile:dvb-dash:2014");
  ism.progressive_playout = true;
  ism.timed_metadata = true;
}

void complete_for_request(mp4_process_context_t& context, ism_t& ism)
{
  update_track_names(ism);

  std::string const filter = get_request_selection(context).filter_;
  if(!filter.empty())
    apply_filter(ism, filter);

  ism.set_options(get_request_option_pairs(context));

  if(ism.preset_input_)
    apply_preset(ism);

  // A vod2live presentation follows the clock: its answers are not made
  // from its files alone. A live one grows, which its readers note by the
  // database's change mark.
  if(ism.vod2live)
    note_unrepeatable(context);
}

} // namespace

void load_server_manifest_from_url(mp4_process_context_t& context, ism_t& ism)
{
  ism_add_input(context, ism, ism_input_t(smil_attributes_t(ism.url_)),
                ism_add_input_new_manifest);
  complete_for_request(context, ism);
}

void load_server_manifest(mp4_process_context_t& context, ism_t& ism,
                          std::vector<ism_input_t> const& inputs)
{
  for(ism_input_t const& input : inputs)
    ism_add_input(context, ism, input, 0);
  complete_for_request(context, ism);
}

} // namespace trov
