#ifndef QUILLON_MP4_MODEL_SUBTITLE_SPLICE_H
#define QUILLON_MP4_MODEL_SUBTITLE_SPLICE_H

// Cutting subtitle samples (WebVTT cues, TTML documents without timing of
// their own) at given times: such a sample means the same over any part of
// its span, so both pieces keep its bytes.

#include "mp4/model/mp4_sample_table.h"

#include <cstdint>
#include <vector>

namespace trov {

/// WebVTT ('text'/'wvtt') or TTML ('subt'/'stpp', 'text'/'dfxp'): every
/// sample entry of the track has the handler's format.
bool is_webvtt_or_ttml(trak_t const& trak);

/// The track has the kind `kind` (scheme and value).
bool has_kind(trak_t const& trak, scheme_id_value_pair_t const& kind);

/// The table with every sample that spans one of `times` (ascending, in
/// the table's timescale) cut there, so that each time inside the samples
/// is a sample boundary. The pieces share the sample's bytes (each has its
/// own slice of them in the media data, which stay in sample order). The samples
/// must be unencrypted (no auxiliary information, no sub-samples).
sample_table_t xfrm_splice_subtitle(sample_table_t table,
                                    std::vector<uint64_t> const& times);

} // namespace trov

#endif
