#ifndef QUILLON_INPUT_MP4_BACKEND_LOADED_H
#define QUILLON_INPUT_MP4_BACKEND_LOADED_H

// Backends over a track read whole into memory (a subtitle file, a
// transport stream): the fragments are cut out of the one loaded table on
// a boundary list computed beforehand, so every request made on the same
// boundaries cuts the same way.

#include "core/delivery.h"
#include "core/mp4_process_context.h"
#include "input/mp4_backend.h"
#include "manifest/ism.h"
#include "manifest/smil_switch.h"
#include "mp4/load/segmenter.h"
#include "mp4/model/mp4_sample_table.h"

#include <functional>
#include <memory>
#include <vector>

namespace trov {

/// The samples of the loaded track that serve a span (track timescale, end
/// exclusive, UINT64_MAX open), in a table of their own; the loaded track
/// is left whole.
using cut_span_t = std::function<sample_table_t(
  mp4_process_context_t& context, sample_table_t const& table, time_span_t span)>;

/// A copy of `table` that shares its media bytes.
sample_table_t copy_sample_table(sample_table_t const& table);

/// Fragment k is [times[k], times[k + 1]) of `table`, in the track's
/// timescale. The event messages `emsgs` go with the first fragment loaded.
/// A `loop` (ticks of the track's timescale; 0: none) whose first pass
/// starts at `loop_start` (at most the first time; the pass reaches at least
/// the last) plays the fragments as an endless vod2live loop: index i is
/// fragment i % n of pass i / n, a time is reduced by whole passes, and the
/// samples of a later pass are moved by its passes.
std::unique_ptr<fragment_backend> create_fragment_backend_loaded(
  mp4_process_context_t& context, delivery_request_t delivery,
  std::shared_ptr<sample_table_t const> table, segment_times_t times, cut_span_t cut,
  std::vector<emsg_t> emsgs = {}, uint64_t loop = 0, uint64_t loop_start = 0);

std::unique_ptr<timespan_backend> create_timespan_backend_loaded(
  mp4_process_context_t& context, std::shared_ptr<sample_table_t const> table,
  cut_span_t cut);

/// The backends of the two inputs read whole: the record's subtitle file,
/// the record's elementary stream of a transport stream.
std::unique_ptr<fragment_backend> create_fragment_backend_subtitle(
  mp4_process_context_t& context, ism_t& ism, smil_switch_t const& smil_switch,
  delivery_request_t delivery);
std::unique_ptr<fragment_backend> create_fragment_backend_ts(
  mp4_process_context_t& context, ism_t& ism, smil_switch_t const& smil_switch,
  delivery_request_t delivery);
std::unique_ptr<timespan_backend> create_timespan_backend_subtitle(
  mp4_process_context_t& context, smil_switch_t const& smil_switch);
std::unique_ptr<timespan_backend> create_timespan_backend_ts(
  mp4_process_context_t& context, smil_switch_t const& smil_switch);

} // namespace trov

#endif
