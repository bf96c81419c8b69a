#ifndef QUILLON_MP4_MODEL_TTML_TIMING_STRIP_H
#define QUILLON_MP4_MODEL_TTML_TIMING_STRIP_H

// Stored timed TTML tracks are loaded as untimed tracks (every sample a
// document valid over its whole span), so that outputs can cut them at any
// time. The TTML reader and writer live in an area above this one; the
// conversion is installed here at start-up.

#include "core/mp4_process_context.h"
#include "mp4/model/mp4_sample_table.h"

namespace trov {

/// Turns a timed `stpp` or `dfxp` track (consumed) into an untimed one.
using ttml_timing_stripper_t = sample_table_t (*)(mp4_process_context_t& context,
                                                  sample_table_t table);

/// Installs the conversion; done once at start-up, before any request.
/// Returns the one it replaces (null at first).
ttml_timing_stripper_t register_ttml_timing_stripper(ttml_timing_stripper_t stripper);

/// A TTML track (`subt`/`stpp` or `text`/`dfxp`) without the no-timing
/// kind.
bool is_timed_ttml(trak_t const& trak);

/// `table` made untimed when it is a timed TTML track, else unchanged. A
/// timed TTML track without an installed conversion fails
/// (TROV_NOT_IMPLEMENTED).
sample_table_t strip_stored_ttml_timing(mp4_process_context_t& context,
                                        sample_table_t table);

} // namespace trov

#endif
