#ifndef QUILLON_PROGRESSIVE_MP4_FRAGMENT_FILE_TRACKS_H
#define QUILLON_PROGRESSIVE_MP4_FRAGMENT_FILE_TRACKS_H

// The tracks of a whole fragmented file: which manifest tracks are loaded,
// the output model of each, the brands they call for, the event messages
// of the presentation, the target fragment duration, and TTML tracks
// joined into one document per fragment.

#include "core/mp4_process_context.h"
#include "core/mp4_types.h"
#include "manifest/ism.h"
#include "mp4/load/segmenter.h"
#include "mp4/model/mp4_sample_table.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_writer.h"
#include "mp4/mp4_writer_options.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace trov {

/// One table per track record of `ism` that is neither a child of another
/// record (parentTrackName) nor of a kind the file cannot carry (only
/// video, audio, thumbnail tiles, text, data and timed metadata are
/// taken), in record order, loaded over the whole request window.
sample_tables_t load_sample_tables(mp4_process_context_t& context, ism_t const& ism,
                                   mp4_writer_options_t const& options);

/// The event messages of the timed-metadata tracks of `ism` (when a table
/// is one) and of every table, sorted and without repeats.
std::vector<emsg_t> collect_event_messages(mp4_process_context_t& context,
                                           ism_t const& ism, sample_tables_t const& tables);

/// The target fragment duration in seconds: the minimum fragment length
/// when all four playout formats agree on it, else 0; a 0 becomes 2 s when
/// no track mixes sync and non-sync samples (nothing to align on).
frac32_t fragment_target_duration(ism_t const& ism, sample_tables_t const& tables);

/// The table's track prepared for output; a trick-mode kind is dropped
/// from a track that is not all sync samples.
trak_t make_output_trak(sample_table_t const& table);

/// piff (minor version 1) with iso2, and iso9, av01 or dby1 when a track
/// needs them.
ftyp_t make_output_brands(std::vector<trak_t> const& traks);

/// The table cut at each boundary after the first (in `boundary_timescale`)
/// and each piece joined into one TTML document (mux_ttml) of
/// `time_expression`; the pieces appended into one table. `table` is
/// consumed.
sample_table_t mux_ttml_segments(mp4_process_context_t& context, sample_table_t table,
                                 segment_times_t const& boundaries,
                                 uint32_t boundary_timescale, uint32_t time_expression);

} // namespace trov

#endif
