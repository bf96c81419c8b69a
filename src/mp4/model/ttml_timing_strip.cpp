/*
 * Lets a loaded table through unchanged unless its track is timed TTML; such a table is handed
 * over whole to the conversion installed at start-up, whose result takes its place.
 */
#include "mp4/model/ttml_timing_strip.h"

#include "core/registration_point.h"
#include "mp4/model/mp4_track_ops.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/scheme_id.h"

#include <utility>

namespace trov {

namespace {

registration_point_t<ttml_timing_stripper_t> installed_stripper(
  "load_track_samples: TTML timing strip");

} // namespace

ttml_timing_stripper_t register_ttml_timing_stripper(ttml_timing_stripper_t stripper)
{
  return installed_stripper.install(stripper);
}

bool is_timed_ttml(trak_t const& trak)
{
  bool const ttml = is_format(trak, fourcc::subt, fourcc::stpp) ||
                    is_format(trak, fourcc::text, make_fourcc("dfxp"));
  // The no-timing kind marks a track whose samples already are untimed, so it is not converted
  // again.
  return ttml && !has_kind_scheme_id(trak, ttml_no_timing.scheme_id_uri);
}

sample_table_t strip_stored_ttml_timing(mp4_process_context_t& context,
                                        sample_table_t table)
{
  if(!is_timed_ttml(table.trak_))
    return table;
  return installed_stripper.get()(context, std::move(table));
}

} // namespace trov
