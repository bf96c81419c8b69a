#ifndef QUILLON_TIMED_TEXT_TTML_LOAD_H
#define QUILLON_TIMED_TEXT_TTML_LOAD_H

// Reading every sample of an `stpp` or `dfxp` track into one TTML document,
// so that the outputs can cut, convert or rewrite the subtitles as a whole.

#include "codec/sample_records.h"
#include "io/output_buckets.h"
#include "mp4/model/mp4_sample_table.h"
#include "timed_text/ttml_util.h"

#include <string>
#include <vector>

struct mp4_process_context_t;

namespace trov {

/// The prefix of the ids that the cues of a sample with images use for
/// the n-th image (followed by n and ".png").
constexpr char uvu_image_id_prefix[] = "urn:dece:container:subtitleimageindex:";

/// The documents of the samples of `table` (consumed, also on failure)
/// joined into one, cue times in ticks of the track's timescale. A sample
/// of an untimed track (one with the no-timing kind) spans its own time,
/// whatever its document says.
ttml_t load_ttml(mp4_process_context_t& context, sample_table_t table);

/// Replaces `ttml` by the sample `data` (consumed) split as `subsamples`
/// says: a document, then its images as PNG files. `subsamples` must not be
/// empty.
void load_uvu(ttml_t& ttml, mp4_process_context_t& context,
              unique_buckets_ptr data,
              std::vector<subs_t::subsample_t> const& subsamples);

/// Moves the namespaces, new images and cues of `other` into `ttml`; a cue
/// that continues the last cue unchanged extends it.
void ttml_merge(ttml_t& ttml, ttml_t& other);

} // namespace trov

#endif
