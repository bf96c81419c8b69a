/*
 * Passes the sample tables of tracks that are not timed TTML through untouched and hands the rest
 * to a stripping function kept in one process-wide atomic, which must be registered before such a
 * table arrives.
 */
#include "mp4/ttml_timing_strip.h"

#include "core/mp4_exception.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/mp4_track_ops.h"
#include "mp4/scheme_id.h"

#include <atomic>
#include <utility>

namespace trov {

namespace {

std::atomic<ttml_timing_stripper_t> installed_stripper{nullptr};

} // namespace

ttml_timing_stripper_t register_ttml_timing_stripper(ttml_timing_stripper_t stripper)
{
  // The previous stripper comes back, so a caller can put it back later.
  return installed_stripper.exchange(stripper);
}

bool is_timed_ttml(trak_t const& trak)
{
  bool const ttml = is_format(trak, fourcc::subt, fourcc::stpp) ||
                    is_format(trak, fourcc::text, make_fourcc("dfxp"));
  return ttml && !has_kind_scheme_id(trak, ttml_no_timing.scheme_id_uri);
}

sample_table_t strip_stored_ttml_timing(mp4_process_context_t& context,
                                        sample_table_t table)
{
  if(!is_timed_ttml(table.trak_))
    return table;
  // One load serves both the null check and the call, so a concurrent registration cannot slip
  // between them.
  ttml_timing_stripper_t const stripper = installed_stripper.load();
  if(stripper == nullptr)
    throw exception(TROV_NOT_IMPLEMENTED, "load_track_samples: TTML timing strip");
  return stripper(context, std::move(table));
}

} // namespace trov
