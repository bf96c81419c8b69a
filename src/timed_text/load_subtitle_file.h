#ifndef QUILLON_TIMED_TEXT_LOAD_SUBTITLE_FILE_H
#define QUILLON_TIMED_TEXT_LOAD_SUBTITLE_FILE_H

// Reading subtitle files (TTML, WebVTT, SRT) as one subtitle track each.

#include "core/mp4_process_context.h"
#include "io/output_buckets.h"
#include "mp4/model/mp4_sample_table.h"
#include "mp4/mp4_writer_options.h"

#include <memory>

namespace trov {

/// The subtitle track of a TTML document (.ttml, .dfxp); the options give
/// the requested format, timescale and brands.
sample_table_t load_ttml_file(mp4_process_context_t& context, unique_buckets_ptr buckets,
                              mp4_writer_options_t const& options);

/// The WebVTT-sample track of a WebVTT or SRT file.
std::shared_ptr<sample_table_t> load_webvtt_file(mp4_process_context_t& context,
                                                 unique_buckets_ptr buckets);

} // namespace trov

#endif
