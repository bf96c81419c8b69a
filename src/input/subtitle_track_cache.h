#ifndef QUILLON_INPUT_SUBTITLE_TRACK_CACHE_H
#define QUILLON_INPUT_SUBTITLE_TRACK_CACHE_H

// The tracks of subtitle files given as inputs (TTML, WebVTT, SRT), kept in
// the process's cache (mp4/cache/track_index_cache.h) under the identity of the
// file's version and the record's attributes: a subtitle file has no index,
// so without it every segment request would read and parse the whole file.
// A kept track holds its cues and the boundaries it has been cut on; a
// request copies out the cues of its one segment.

#include "core/mp4_process_context.h"
#include "input/kept_fragment_times.h"
#include "input/kept_sample_table.h"
#include "manifest/smil_switch.h"
#include "mp4/cache/track_index_cache.h"
#include "mp4/load/fragment_boundaries.h"
#include "mp4/load/segmenter.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace trov {

class kept_subtitle_track_t : public track_with_fragment_times_t
{
public:
  explicit kept_subtitle_track_t(sample_table_t table) : samples_(std::move(table)) {}

  /// Every cue of the track, without bytes.
  sample_table_t const& table() const { return samples_.table(); }

  /// Every cue with a copy of its bytes.
  sample_table_t copy_all() const;

  /// The samples that reach into `span` (track timescale), with a copy of
  /// their bytes: those that start before it and end in it included.
  sample_table_t samples_reaching(time_span_t span) const;

  std::size_t memory_size() const override;

private:
  kept_sample_table_t samples_;
};

/// The track of the record's subtitle file with its attributes applied: the
/// kept one, else read from the file and kept. Null when the file has no
/// identity (read it for the request then); the file is not read to learn
/// that.
std::shared_ptr<kept_subtitle_track_t const> load_kept_subtitle_track(
  mp4_process_context_t& context, smil_switch_t const& smil_switch,
  std::function<sample_table_t()> const& read);

} // namespace trov

#endif
