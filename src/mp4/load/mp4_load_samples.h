#ifndef QUILLON_MP4_LOAD_MP4_LOAD_SAMPLES_H
#define QUILLON_MP4_LOAD_MP4_LOAD_SAMPLES_H

// Loading every selected track of a stored MP4 as whole sample tables, for
// the outputs that need whole tracks.

#include "core/mp4_uri.h"
#include "io/output_buckets.h"
#include "mp4/model/mp4_sample_table.h"
#include "mp4/mp4_views_movie.h"
#include "mp4/mp4_writer_options.h"

#include <functional>
#include <memory>
#include <vector>

struct mp4_process_context_t;

namespace trov {

/// Whether a track of the input is wanted (the input's track filter), given
/// its trak box.
using trak_filter_t = std::function<bool(box_reader::box_t const&)>;

/// Whether loading prepares video samples for output: asked for by
/// prepare_video_, and neither refused (no_video_preparation_) nor needless
/// because output references the source media (reference_mode_).
bool wants_video_preparation(mp4_writer_options_t const& options);

/// One table per track that `filter` accepts, in file order, each the
/// whole track (`source_url` names the input). Video tracks are prepared
/// for output when the options ask for it (video_fourcc_ and
/// sync_samples_only_ are handed on).
std::vector<std::shared_ptr<sample_table_t>> load_samples_mp4(
  mp4_process_context_t& context, unique_buckets_ptr buckets, url_t const& source_url,
  trak_filter_t const& filter, mp4_writer_options_t const& options);

} // namespace trov

#endif
