/*
 * Supplies callbacks for the two request fronts: both name readers parse through
 * read_segment_request, and the switch answers HLS for any delivery.
 */
#include "hls/segment_front.h"

#include "input/segment_name.h"

namespace trov {
namespace hls {

request_name_t read_ts_segment_request(ism_t const& ism, char const* first,
                                       char const* last)
{
  return read_segment_request(ism, first, last, true);
}

request_name_t read_audio_segment_request(ism_t const& ism, char const* first,
                                          char const* last)
{
  request_name_t name = read_segment_request(ism, first, last, true);
  // Replaces what the directories selected, so a key-frame directory has no effect on audio.
  name.delivery_ = playout_format_hls;
  name.trick_mode_ = false;
  return name;
}

playout_format_t get_hls_segment_switch(delivery_request_t)
{
  return playout_format_hls;
}

} // namespace hls
} // namespace trov
