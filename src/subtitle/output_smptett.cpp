// SMPTE-TT subtitle segments: one fragment of one subtitle track, its TTML
// samples joined into one timed document that is the whole response body.

#include "subtitle/output_smptett.h"

#include "input/segment_name.h"
#include "io/output_buckets.h"
#include "manifest/playout_switch.h"
#include "manifest/request_front.h"
#include "manifest/smil_switch.h"
#include "mp4/model/mp4_track_ops.h"
#include "mp4/model/xfrm_fourcc.h"
#include "timed_text/mux_ttml.h"

#include <string>
#include <utility>

namespace trov {
namespace {

// Anything but TTML is refused: sent as it is under the TTML type, it
// would hand out the media of any track, protected presentations included.
void require_ttml(trak_t const& trak, smil_switch_t const& record)
{
  if(!is_format(trak, make_fourcc("text"), make_fourcc("dfxp")) &&
     !is_format(trak, make_fourcc("subt"), make_fourcc("stpp")))
    throw exception(TROV_415, "Track " + get_track_name(record) +
                                " holds no TTML subtitles (stpp or dfxp)");
}

// The fragment's TTML samples as one timed document.
sample_table_t to_timed_ttml(mp4_process_context_t& context,
                             sample_table_t table)
{
  if(is_format(table.trak_, make_fourcc("text"), make_fourcc("dfxp")))
    xfrm_fourcc_dfxp_to_stpp(table.trak_);
  return mux_ttml(context, std::move(table), ttml_clock_time);
}

} // namespace

trov_result output_smptett(mp4_process_context_t& context, ism_t& ism,
                           request_name_t const& name)
{
  TROV_ASSERT(name.number_.has_value());
  uint64_t const n = *name.number_;
  if(ism.tracks_.empty())
    throw exception(TROV_404, "No subtitle track");
  // Checked before a byte is read, and again on what was read.
  smil_switch_t const& lead = ism.tracks_.front();
  require_ttml(lead.trak_, lead);

  shared_sample_tables_t tables;
  if(trov_result const refused = open_segment(
       context, ism, name.delivery_, n, tables))
    return refused;
  if(tables.empty() || tables.front() == nullptr)
    throw exception(TROV_404, "No subtitle fragment " + std::to_string(n));
  require_ttml(tables.front()->trak_, lead);

  sample_table_t timed = to_timed_ttml(context, std::move(*tables.front()));
  // The document's buckets become the body as they are; the table takes the
  // body's former, empty chain and frees it.
  std::swap(context.buckets_->head_, timed.fragment_samples_.data_->head_);
  return TROV_OK;
}

} // namespace trov
