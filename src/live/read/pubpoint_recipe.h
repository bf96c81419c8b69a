#ifndef QUILLON_LIVE_READ_PUBPOINT_RECIPE_H
#define QUILLON_LIVE_READ_PUBPOINT_RECIPE_H

// Fragments of a publishing-point track as a recipe: a track fragment whose
// meta box lists, as byte ranges of the stream's media files (or archive
// segment files), the stream's stored header boxes and the moof+mdat pairs
// of every fragment in a time window. Reading the items in order yields a
// whole fragmented MP4, which load_recipe turns into samples.

#include "core/delivery.h"
#include "core/mp4_process_context.h"
#include "io/db.h"
#include "io/db_statement.h"
#include "live/read/pubpoint.h"
#include "mp4/load/fragment_boundaries.h"
#include "mp4/model/mp4_sample_table.h"
#include "mp4/mp4_records.h"

#include <cstdint>
#include <memory>
#include <string>

namespace trov {

/// The recipe of the fragments in `window` (in the track's media timescale,
/// end UINT64_MAX open) of every stream with the pubpoint's track name and
/// bitrate, looking back `margin` ticks for a fragment that overlaps the
/// window's begin; null when no stored fragment falls in the window. A
/// stored stream name that ingest could not have written: TROV_415.
std::unique_ptr<traf_t> load_fragment_recipe(pubpoint_t& pubpoint,
                                             time_span_t const& window,
                                             uint64_t margin);

/// The recipe over the rows of `statement` (name, time, duration, offset,
/// moof_size, mdat_size; prepared by load_fragment_recipe), or null.
std::unique_ptr<traf_t> get_chunk_offsets(pubpoint_t& pubpoint,
                                          db_statement_t& statement,
                                          time_span_t const& window);

/// The size of the boxes (ftyp, stream box, moov) that `media_url` was
/// begun with, read from the file; 0 when it holds no moov or its size is
/// unknown (a remote file). A missing file: TROV_FRAGMENT_MISSING.
uint64_t stored_header_size(mp4_process_context_t& context, url_t const& media_url);

/// Appends the header item (item 0: the stream's stored boxes at the start
/// of `media_url`) to a recipe's meta box; no stored box: TROV_415
/// "Stream <name>: Missing moov box".
void insert_init_segment(meta_t& meta, db_t& db, std::string const& stream_name,
                         url_t const& media_url);

/// The samples of a recipe, read from its media files through the
/// context's file access, the header item as long as the boxes its file was
/// begun with (stored_header_size). A media file that is missing or shorter than
/// its items (purged or never fully written): TROV_FRAGMENT_MISSING.
sample_table_t load_recipe(mp4_process_context_t& context, traf_t const& recipe);

/// The samples of `window` (media timescale); an empty sample table of the
/// track model when nothing is stored there.
sample_table_t pubpoint_load_timespan(pubpoint_t& pubpoint,
                                      time_span_t const& window,
                                      delivery_request_t delivery);

} // namespace trov

#endif
