#include "metadata/ism_metadata.h"

#include "io/output_buckets_file.h"
#include "manifest/ism.h"
#include "metadata/event_streams.h"
#include "metadata/load_metadata.h"
#include "mp4/mp4_load_moov.h"
#include "mp4/mp4_scanner.h"

namespace trov {

std::vector<emsg_t> load_ism_metadata(mp4_process_context_t& context,
                                      ism_t const& ism)
{
  std::vector<emsg_t> events;
  for(smil_switch_t const& track : ism.tracks_)
  {
    if(!is_meta(track.trak_))
      continue;
    mp4_scanner_t const scanner(context,
                                buckets_file_create(&context, track.src, 0, UINT64_MAX));
    sample_table_t const table = load_track_samples(
      context, scanner, track.trak_.tkhd_.track_id_, track.src, {0, UINT64_MAX});
    load_metadata(context, events, table);
  }
  sort_unique_emsgs(events);
  return events;
}

} // namespace trov
