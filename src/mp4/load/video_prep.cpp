/*
 * Routes a loaded track to the AVC or HEVC cleaning by the code of its first sample entry, and
 * returns it untouched when neither fits. Tracks without a video handler leave before the entry is
 * looked up. The table is taken by value and moved along, so the samples' chains change hands.
 */
#include "mp4/load/video_prep.h"

#include "core/mp4_process_context.h"
#include "mp4/load/avc_prep.h"
#include "mp4/load/hvc_prep.h"
#include "mp4/model/mp4_track_ops.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <utility>

namespace trov {

sample_table_t preprocess_video_samples(mp4_process_context_t& context,
                                        sample_table_t sample_table,
                                        mp4_writer_options_t const& options)
{
  if(!has_video_handler(sample_table.trak_))
    return sample_table;

  // The entry's own code: a protected track ('encv') is left alone.
  uint32_t const code = get_sample_entry(sample_table.trak_, 1).fourcc_;
  bool const avc = code == fourcc::avc1 || code == fourcc::avc3;
  bool const hevc = code == fourcc::hev1 || code == fourcc::hvc1 ||
                    code == fourcc::dvh1 || code == fourcc::dvhe;
  if(!avc && !hevc)
    return sample_table;

  if(log_enabled(&context, log_level_info))
    context.log_info("Preprocessing...");
  // The conditional evaluates just one branch, so the table is moved from once.
  return avc ? avc::prep_avc(context, std::move(sample_table), options)
             : hvc::prep_hvc(context, std::move(sample_table), options);
}

} // namespace trov
