#ifndef QUILLON_MANIFEST_FRAGMENT_GRID_BOUND_H
#define QUILLON_MANIFEST_FRAGMENT_GRID_BOUND_H

// How many entries the grid of a minimum fragment length may cut one track
// into. The length is a request option: without a bound, a fine grid over
// a long archive makes one playlist, manifest or MPD entry per slot, and a
// single GET takes the memory and the CPU of the whole machine (1/1000 s
// over a day's archive is 86 million entries).

#include "core/delivery.h"
#include "core/mp4_types.h"
#include "mp4/load/fragment_boundaries.h"

#include <cstdint>
#include <string>

namespace trov {

struct ism_t;

/// The most slots a grid may cut one track into. A day's archive on a
/// one-second grid is 86,400 entries, and every ordinary length (1 s and
/// up) over any archive of up to 27 hours stays below it; so does a
/// two-day archive of 2-second segments. An HLS entry is about 60 bytes of
/// text and some 120 bytes in memory while it is built: at the bound a
/// playlist stays near 6 MB and 12 MB of memory, a fraction of a second of
/// CPU.
constexpr uint64_t max_fragment_grid_entries = max_grid_times;

/// The option that sets the grid of `delivery`, as a request names it:
/// the output's minimum fragment length, or fixed_gop when the grid is
/// derived from it.
std::string fragment_grid_option_name(ism_t const& ism, delivery_request_t delivery);

/// The number of slots of the grid of `length` seconds (not 0) that
/// [start, end) touches at `timescale` (not 0); 0 when end <= start.
uint64_t count_fragment_grid_slots(uint64_t start, uint64_t end, uint32_t timescale,
                                   frac32_t const& length);

/// Refuses with TROV_400, naming the option, the bound and the least length
/// the span takes, a grid of `length` seconds (0: none, always taken) that
/// would cut [start, end) at `timescale` into more than
/// max_fragment_grid_entries slots. Checked before any slot is made.
void check_fragment_grid_size(ism_t const& ism, delivery_request_t delivery,
                              frac32_t const& length, uint64_t start, uint64_t end,
                              uint32_t timescale);

} // namespace trov

#endif
