#ifndef QUILLON_DRM_CENC_AUX_H
#define QUILLON_DRM_CENC_AUX_H

// The per-sample encryption records of Common Encryption: each sample's IV
// and its clear/protected byte ranges, kept as the fragment's auxiliary
// data. The fragment writer makes the senc and subs records of them
// (mp4/model/sample_aux_records.h).

#include "core/mp4_types.h"
#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_track.h"
#include "mp4/model/sample_aux_records.h"
#include "mp4/mp4_writer_options.h"

#include <cstdint>

namespace trov {

/// The IV of the sample after one of `sample_size` bytes: an 8-byte IV
/// counts up its high half by one, a 16-byte IV its low half by the
/// sample's 16-byte blocks (carrying into the high half), IV size 0 stays.
void advance_iv(uint128_t& iv, uint32_t iv_size, uint32_t sample_size);

/// Writes one auxiliary record (IV and, for codecs with sub-sample
/// encryption, the clear/protected ranges) per sample into the fragment's
/// empty auxiliary data, sets each sample's auxiliary offset and size and
/// advances `iv` past the last sample. The samples' unit lists are made
/// when missing and consumed. Nothing is written for a track without
/// protection or with neither IVs nor ranges.
void create_aux_info(trak_t const& trak, fragment_samples_t& fragment_samples,
                     uint128_t& iv, mp4_writer_options_t const& options);

} // namespace trov

#endif
