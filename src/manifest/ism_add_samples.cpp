// What adding an MP4 input learns from a track's samples when its boxes do
// not say it: the bitrates, and whether its video carries CEA captions.
#include "manifest/ism_add_input.h"

#include "core/mp4_process_context.h"
#include "io/http_redact.h"
#include "manifest/caption_tracks.h"
#include "mp4/load/fragment_boundaries.h"
#include "mp4/load/mp4_load_moov.h"
#include "mp4/load/scanned_track_index.h"
#include "mp4/model/mp4_track_ops.h"

#include <string>

namespace trov {

std::pair<uint32_t, uint32_t> get_bitrates_from_samples(
  mp4_process_context_t& context, mp4_scanner_t const& scanner,
  url_t const& url, uint32_t track_id)
{
  if(log_enabled(&context, log_level_debug))
    context.log_debug("calculating bitrate info from samples " +
                      redact_http_text(url.to_string()) + ":" +
                      std::to_string(track_id));
  // The fragment index is checked first, so that a damaged file gets the
  // same verdict here as on the roads that read fragments by it.
  scanned_track_index_t const index(scanner);
  get_fragment_times(index.get(), track_id);
  sample_table_t const table =
    load_track_samples(context, scanner, track_id, url, {0, UINT64_MAX});
  uint32_t const timescale = table.trak_.mdia_.mdhd_.timescale_;
  fragment_samples_t const& samples = table.fragment_samples_;
  return {get_average_bitrate(samples.begin(), samples.end(), timescale),
          trak_max_bitrate(samples.begin(), samples.end(), timescale)};
}

bool scan_for_captions(mp4_process_context_t& context,
                       mp4_scanner_t const& scanner, url_t const& url,
                       uint32_t track_id)
{
  scanned_track_index_t const index(scanner);
  std::vector<uint64_t> const times =
    get_fragment_times(index.get(), track_id).first;
  if(times.size() < 2)
    return false;
  sample_table_t table =
    load_track_samples(context, scanner, track_id, url, {times[0], times[1]});
  return has_captions(table);
}

} // namespace trov
