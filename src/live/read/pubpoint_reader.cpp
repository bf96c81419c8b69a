/*
 * Hands the publishing-point operations to the input area's database backends through one
 * registered object that keeps no state and passes its arguments straight on to the lookup and
 * recipe functions.
 */
#include "live/read/pubpoint_reader.h"

#include "input/mp4_backend_db.h"
#include "live/read/pubpoint.h"
#include "live/read/pubpoint_lookup.h"
#include "live/read/pubpoint_recipe.h"

namespace trov {

namespace {

class pubpoint_reader_t : public pubpoint_reader_i
{
public:
  std::shared_ptr<pubpoint_t> open(mp4_process_context_t& context, ism_t& ism,
                                   url_t const& url,
                                   uint32_t track_id) const override
  {
    return pubpoint_open(context, ism, url, track_id);
  }

  // `index` counts from 0; an output without a fixed fragment duration ends in TROV_404.
  sample_table_t by_index(pubpoint_t& pubpoint, uint64_t index,
                          delivery_request_t delivery,
                          output_track_t& track) const override
  {
    return pubpoint_get_offset_by_index(pubpoint, index, delivery, track);
  }

  // `timescale` is the caller's and must not be 0: time 20000000 at 10000000 becomes 96000 in a
  // 48000 track.
  sample_table_t by_time(pubpoint_t& pubpoint, uint64_t time, uint32_t timescale,
                         delivery_request_t delivery, output_track_t& track) const override
  {
    return pubpoint_get_offset_by_time(pubpoint, time, timescale, delivery,
                                       track);
  }

  // Where the lookups throw for a position without a fragment, a window with nothing stored from
  // its start on gives a table without samples.
  sample_table_t timespan(pubpoint_t& pubpoint, time_span_t const& window,
                          delivery_request_t delivery) const override
  {
    return pubpoint_load_timespan(pubpoint, window, delivery);
  }
};

} // namespace

void register_pubpoint_reader()
{
  // Static because its address is handed out and must stay valid after this function returns.
  static pubpoint_reader_t const reader;
  register_publishing_point_reader(&reader);
}

} // namespace trov
