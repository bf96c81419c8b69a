/*
 * Copies the track record, then takes the empty timeline's timescale from that copy.
 */
#include "input/output_track.h"

namespace trov {

output_track_t::output_track_t(delivery_request_t delivery, smil_switch_t const& smil_switch)
  : kind_(delivery), smil_switch_(smil_switch)
{
  fragment_timeline_.timescale_ = smil_switch_.trak_.mdia_.mdhd_.timescale_;
}

} // namespace trov
