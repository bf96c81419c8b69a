#include "dash/output_sitemap.h"

#include "core/mp4_file_format.h"
#include "core/mp4_time.h"
#include "core/mp4_util.h"
#include "hls/hls_renditions.h"
#include "input/client_manifest_create.h"
#include "io/bucket_writer.h"
#include "manifest/playout_switch.h"
#include "manifest/splice_points.h"
#include "manifest/track_description.h"
#include "manifest/track_groups.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

namespace trov {

namespace {

constexpr uint64_t sitemap_max_age_us = 1000000;
constexpr uint64_t sitemap_block_size = 2048;
constexpr char const* sitemap_extension = ".sitemap.xml";

// A playout of the manifest sitemap: its switch and client manifest path
// (`path_` after the presentation name when `after_name_`, else alone).
struct sitemap_playout_row_t
{
  playout_format_t format_;
  char const* path_;
  bool after_name_;
};

// The order in which the manifest sitemap lists the client manifests.
constexpr sitemap_playout_row_t manifest_sitemap_rows[] = {
  { playout_format_iss, "Manifest", false },
  { playout_format_mpd, ".mpd", true },
  { playout_format_hls, ".m3u8", true },
  { playout_format_hds, ".f4m", true },
};

bool is_sitemap_playout_off(ism_t const& ism, playout_format_t format)
{
  playout_switch_t const* const row = find_playout_switch(format);
  return row != nullptr && ism.*(row->option_) == playout_type_false;
}

// A playout sitemap's delivery, by the name before ".sitemap.xml".
playout_format_t find_sitemap_target(std::string const& name)
{
  if(iequals(name, "manifest"))
    return playout_format_iss;
  switch(get_format_by_extension(name))
  {
  case FILE_FORMAT_ISMC: return playout_format_iss;
  case FILE_FORMAT_F4M: return playout_format_hds;
  case FILE_FORMAT_M3U8: return playout_format_hls;
  case FILE_FORMAT_MPD: return playout_format_mpd;
  default:
    throw exception(TROV_404, "no playout format associated with extension");
  }
}

// Calls f(start, number) for each fragment of the timeline that lasts
// (numbers count from 1 over all runs, those of duration 0 included) until
// the sitemap is full. The cost is one step per listed fragment.
template<class F>
void for_each_sitemap_fragment(fragment_timeline_t const& timeline,
                               sitemap_t const& sitemap, F&& f)
{
  uint64_t number = 1;
  for(fragment_run_t const& run : timeline.times_)
  {
    uint64_t const count = uint64_t(run.repeat_) + 1;
    if(run.d_ == 0)
    {
      number += count;
      continue;
    }
    uint64_t t = run.t_;
    for(uint64_t i = 0; i != count; ++i, ++number, t += run.d_)
    {
      if(sitemap.full())
        return;
      f(t, number);
    }
  }
}

// Smooth players of a running live presentation read each fragment's
// successors from it (look-ahead): the newest one answers 412 until the
// next is stored, so a crawler asking for it now would get nothing.
bool is_waiting_for_lookahead(ism_t const& ism,
                              create_client_manifest const& source,
                              playout_format_t delivery)
{
  return delivery == playout_format_iss && source.is_live_ && !source.is_ended_ &&
         ism.lookahead_fragments != 0;
}

// The track's fragment timelines as one, without what the sitemap leaves
// out, in the playout's timescale. Cut to the sitemap's limit before it is
// rescaled (one step per fragment), so the work stays bounded whatever
// repeat counts the timelines hold.
fragment_timeline_t get_sitemap_timeline(ism_t const& ism,
                                         create_client_manifest& source,
                                         smil_switch_t const& track,
                                         playout_format_t delivery)
{
  fragment_timeline_t timeline =
    merge_fragment_timelines(source.get_fragment_timelines(track).timelines_);
  if(is_waiting_for_lookahead(ism, source, delivery))
    timeline.remove_back(1);
  if(timeline.size() > max_sitemap_urls)
    timeline.remove_back(timeline.size() - max_sitemap_urls);
  uint32_t const timescale = get_output_timescale(track.trak_, delivery);
  if(timeline.timescale_ != timescale)
    timeline.rescale(timescale);
  return timeline;
}

void add_sitemap_track_urls(ism_t const& ism, std::string const& presentation,
                    create_client_manifest& source, smil_switch_t const& track,
                    playout_format_t delivery, sitemap_t& sitemap)
{
  fragment_timeline_t const timeline =
    get_sitemap_timeline(ism, source, track, delivery);
  switch(delivery)
  {
  case playout_format_iss:
    add_smooth_sitemap_urls(presentation, track, timeline, sitemap);
    break;
  case playout_format_hls:
    add_hls_sitemap_urls(presentation, track, timeline, sitemap);
    break;
  case playout_format_hds:
    break;
  case playout_format_mpd:
    add_dash_sitemap_urls(presentation, track, timeline, sitemap,
                          ism.get_mpd_segment_template());
    break;
  default:
    TROV_ASSERT(!"unexpected http_streaming_t");
  }
}

// The presentation name and '-' before a track's names; nothing when the
// name is empty.
std::string sitemap_name_prefix(std::string const& presentation)
{
  return presentation.empty() ? std::string() : presentation + "-";
}

} // namespace

sitemap_t create_manifest_sitemap(ism_t const& ism)
{
  sitemap_t sitemap;
  std::string const presentation = ism.get_presentation_name();
  for(sitemap_playout_row_t const& row : manifest_sitemap_rows)
  {
    if(is_sitemap_playout_off(ism, row.format_))
      continue;
    std::string const path =
      row.after_name_ ? presentation + row.path_ : std::string(row.path_);
    sitemap.add_url(create_url_from_path(path));
    sitemap.add_url(create_url_from_path(path + sitemap_extension));
  }
  return sitemap;
}

sitemap_t output_sitemap(ism_t const& ism, create_client_manifest& source,
                         playout_format_t delivery)
{
  sitemap_t sitemap;
  sitemap.delivery_ = delivery;
  std::vector<smil_switch_t>& tracks = source.get_tracks();
  std::sort(tracks.begin(), tracks.end(), smil_switch_less);
  std::vector<track_group_t> const groups =
    group_tracks(ism, tracks, delivery);
  // HLS names its media playlists as its master playlist does (without
  // the name of a manifest passed inline).
  std::string const presentation = delivery == playout_format_hls
                                     ? hls::get_playlist_name(ism)
                                     : ism.get_presentation_name();
  for(track_group_t const& group : groups)
  {
    for(smil_switch_t const& track : group)
      add_sitemap_track_urls(ism, presentation, source, track, delivery, sitemap);
  }
  return sitemap;
}

void add_smooth_sitemap_urls(std::string const&, smil_switch_t const& track,
                             fragment_timeline_t const& timeline,
                             sitemap_t& sitemap)
{
  std::string const prefix = "QualityLevels(" +
                             std::to_string(get_bitrate(track)) +
                             ")/Fragments(" + get_track_name(track) + "=";
  for_each_sitemap_fragment(timeline, sitemap, [&](uint64_t t, uint64_t) {
    sitemap.add_url(create_url_from_path(prefix + std::to_string(t) + ")"));
  });
}

void add_hls_sitemap_urls(std::string const& presentation,
                          smil_switch_t const& track,
                          fragment_timeline_t const&, sitemap_t& sitemap)
{
  sitemap.add_url(create_url_from_path(sitemap_name_prefix(presentation) +
                                       hls::get_track_spec(track) + ".m3u8"));
}

void add_dash_sitemap_urls(std::string const& presentation,
                           smil_switch_t const& track,
                           fragment_timeline_t const& timeline,
                           sitemap_t& sitemap,
                           mpd_segment_template_t segment_template)
{
  std::string const stem =
    "dash/" + sitemap_name_prefix(presentation) + hls::get_track_spec(track);
  sitemap.add_url(create_url_from_path(stem + ".dash"));
  bool const by_number = segment_template == mpd_segment_template_number;
  for_each_sitemap_fragment(timeline, sitemap, [&](uint64_t t, uint64_t n) {
    std::string const name = by_number ? std::to_string(n) + ".m4s"
                                       : std::to_string(t) + ".dash";
    sitemap.add_url(create_url_from_path(stem + "-" + name));
  });
}

trov_result output_sitemap_xml(mp4_process_context_t& context, ism_t& ism,
                               char const* first, char const* last)
{
  buckets_t& response = *context.buckets_;
  uint64_t const now = get_current_time_us();
  response.content_type_ = "application/xml";
  response.last_modified_ = now;
  response.expires_ = now + sitemap_max_age_us;

  sitemap_t sitemap;
  std::string const name(first, last);
  if(name.empty())
    sitemap = create_manifest_sitemap(ism);
  else
  {
    playout_format_t const target = find_sitemap_target(name);
    check_playout(ism, target);
    std::unique_ptr<create_client_manifest> const source =
      create_client_manifest_for_response(context, ism, target);
    sitemap = output_sitemap(ism, *source, target);
  }

  bucket_writer writer(context.buckets_, sitemap_block_size);
  char const* const stylesheet = context.sitemap_stylesheet_ != nullptr
                                   ? context.sitemap_stylesheet_
                                   : default_sitemap_stylesheet;
  sitemap.write(writer, context.created_with_text(), stylesheet);
  return TROV_OK;
}

} // namespace trov
