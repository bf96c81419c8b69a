/*
 * Gathers the event messages of a presentation's timed-metadata tracks: each such track is loaded
 * whole into a sample table, its samples are turned into messages appended to one shared vector,
 * and that vector is put in order at the end.
 */
#include "metadata/ism_metadata.h"

#include "core/mp4_file_format.h"
#include "io/output_buckets_file.h"
#include "manifest/ism.h"
#include "metadata/event_streams.h"
#include "metadata/load_metadata.h"
#include "metadata/meta_reader.h"
#include "mp4/load/mp4_load_moov.h"
#include "mp4/load/mp4_scanner.h"

namespace trov {

namespace {

// The whole track: a .meta list of tag files, or a track of a media file.
sample_table_t load_meta_track(mp4_process_context_t& context, smil_switch_t const& track)
{
  unique_buckets_ptr source = buckets_file_create(&context, track.src, 0, UINT64_MAX);
  // The list's own URL goes along in the input's attributes, because the references in the list
  // are resolved against it.
  if(get_format_by_extension(track.src.path_) == FILE_FORMAT_META)
    return load_samples_meta(context, std::move(source),
                             ism_input_t(smil_attributes_t(track.src)));
  mp4_scanner_t const scanner(context, std::move(source));
  return load_track_samples(context, scanner, track.trak_.tkhd_.track_id_, track.src,
                            {0, UINT64_MAX});
}

} // namespace

std::vector<emsg_t> load_ism_metadata(mp4_process_context_t& context,
                                      ism_t const& ism)
{
  std::vector<emsg_t> events;
  for(smil_switch_t const& track : ism.tracks_)
  {
    if(!is_meta(track.trak_))
      continue;
    load_metadata(context, events, load_meta_track(context, track));
  }
  // Done once after the last track, since tracks are read one after another and their times may
  // interleave.
  sort_unique_emsgs(events);
  return events;
}

} // namespace trov
