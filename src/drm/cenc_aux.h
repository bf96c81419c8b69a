#ifndef QUILLON_DRM_CENC_AUX_H
#define QUILLON_DRM_CENC_AUX_H

// The per-sample encryption records of Common Encryption: each sample's IV
// and its clear/protected byte ranges, kept as the fragment's auxiliary
// data, and the senc and subs records the fragment writers make of them.

#include "core/mp4_types.h"
#include "mp4/mp4_fragment_samples.h"
#include "mp4/mp4_records.h"
#include "mp4/mp4_records_protection.h"
#include "mp4/mp4_track.h"
#include "mp4/mp4_writer_options.h"

#include <cstdint>

namespace trov {

/// The first protection record of the sample entry of the fragment's first
/// sample; null for a fragment without samples or an unprotected entry.
sinf_t const* get_fragment_sinf(trak_t const& trak,
                                fragment_samples_t const& fragment_samples);

/// The per-sample IV size of a protection record: its scheme must be cenc,
/// piff, cbc1, cens or cbcs and its scheme information must hold a
/// track-encryption box (of IV size 0, 8 or 16).
uint32_t get_per_sample_iv_size(sinf_t const& sinf);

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

/// The senc record of the samples [first, last), whose auxiliary records
/// lie in order at the start of `aux_data` (made contiguous here). Either
/// every sample has a record or the call fails.
sample_aux_info_t xfrm_aux_to_senc(sinf_t const& sinf,
                                   fragment_samples_t::const_iterator first,
                                   fragment_samples_t::const_iterator last,
                                   buckets_t* aux_data);

/// The subs record of the unit lists of the samples [first, last),
/// numbered from 1 (a sample without a list counts as an empty one).
subs_t make_subs(fragment_samples_t::const_iterator first,
                 fragment_samples_t::const_iterator last);

} // namespace trov

#endif
