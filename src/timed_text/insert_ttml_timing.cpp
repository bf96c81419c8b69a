// Re-timing an untimed TTML track run by run.

#include "timed_text/insert_ttml_timing.h"

#include "core/mp4_exception.h"
#include "mp4/model/subtitle_splice.h"
#include "mp4/model/xfrm_timescale.h"
#include "mp4/scheme_id.h"
#include "timed_text/mux_ttml.h"

#include <utility>

namespace trov {

// Moves samples from `input` to `result` one run at a time, in order, where the description index
// of a run's first sample decides whether mux_ttml rewrites the run or it is appended as it was.
sample_table_t insert_ttml_timing(mp4_process_context_t& context,
                                  sample_table_t table,
                                  uint32_t time_expression)
{
  TROV_ASSERT(has_kind(table.trak_, ttml_no_timing));
  fragment_samples_t& input = table.fragment_samples_;
  sample_table_t result(table.trak_, fragment_samples_t(input.base_media_decode_time_));

  bool retimed = false;
  while(!input.empty())
  {
    // Read before extract() takes this sample out of `input`.
    uint32_t const description = input.begin()->sample_description_index_;
    sample_table_t run(table.trak_, input.extract(input.next_sync_sample()));
    if(table.trak_.is_self_contained(description))
    {
      run = mux_ttml(context, std::move(run), time_expression);
      run.trak_.udta_.kinds_.erase(ttml_no_timing);
      retimed = true;
    }
    sample_table_append(result, std::move(run));
  }
  // If no run was rewritten, the samples are still untimed and the kind has to stay.
  if(retimed)
    result.trak_.udta_.kinds_.erase(ttml_no_timing);
  return result;
}

} // namespace trov
