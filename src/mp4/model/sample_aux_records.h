#ifndef QUILLON_MP4_MODEL_SAMPLE_AUX_RECORDS_H
#define QUILLON_MP4_MODEL_SAMPLE_AUX_RECORDS_H

// The senc and subs records of a run of samples: what the fragment writer
// puts beside a run of protected samples or of samples with unit lists,
// made from each sample's CENC auxiliary record (IV, then the clear and
// protected byte counts of ISO/IEC 23001-7) and each sample's unit list.
// The auxiliary records may come from an input file, so a record that does
// not fit its track is bad media (TROV_415), not a fault of the writer.

#include "codec/sample_records.h"
#include "io/output_buckets.h"
#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_records.h"
#include "mp4/mp4_records_protection.h"

#include <cstdint>

namespace trov {

/// The first protection record of the sample entry of the fragment's first
/// sample; null for a fragment without samples or an unprotected entry.
sinf_t const* get_fragment_sinf(trak_t const& trak,
                                fragment_samples_t const& fragment_samples);

/// The per-sample IV size (0, 8 or 16) of a protection record whose scheme
/// is cenc, piff, cbc1, cens or cbcs (precondition). A record without a
/// track-encryption box fails "Missing tenc box" (TROV_415).
uint32_t get_per_sample_iv_size(sinf_t const& sinf);

/// The senc record of the samples [first, last) (at least one), whose
/// auxiliary records lie in order at the start of `aux_data` (made
/// contiguous here): each record copied as it is, flags 0x2 when the
/// records carry sub-sample tables. Every sample needs a record ("cannot
/// mix clear/encrypted samples"), each record its IV of the scheme's size
/// and, after it, either nothing or a table of exactly its stated count,
/// the same for every record (TROV_415 otherwise).
sample_aux_info_t xfrm_aux_to_senc(sinf_t const& sinf,
                                   fragment_samples_t::const_iterator first,
                                   fragment_samples_t::const_iterator last,
                                   buckets_t* aux_data);

/// The senc record of a run of samples that a protected entry describes
/// and that carry auxiliary records (xfrm_aux_to_senc); an empty record
/// (no samples) for a clear run or one without records.
sample_aux_info_t get_run_senc(trak_t const& trak, fragment_samples_t const& samples);

/// The subs record of the unit lists of the samples [first, last): one
/// entry per sample with a non-empty list, numbered from 1, version 1 when
/// a unit exceeds 65535 bytes. ISO readers take an unlisted sample to have
/// no unit list, so equal neighbours are not folded together here.
subs_t make_subs(fragment_samples_t::const_iterator first,
                 fragment_samples_t::const_iterator last);

/// A compact record, whose entries hold up to the next entry, written out
/// with one entry per sample of the `sample_count` samples.
subs_t subs_list_every_sample(subs_t const& compact, uint32_t sample_count);

} // namespace trov

#endif
