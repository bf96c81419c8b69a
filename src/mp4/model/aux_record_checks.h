#ifndef QUILLON_MP4_MODEL_AUX_RECORD_CHECKS_H
#define QUILLON_MP4_MODEL_AUX_RECORD_CHECKS_H

// The per-sample encryption records of a stored file (senc entries, or the
// auxiliary information that saiz and saio point at) come from outside:
// before anything reads, copies or decrypts by them, each record must hold
// what it claims (ISO/IEC 23001-7: an IV of the track's size, then, when the
// record goes on, a 16-bit sub-sample count and 6 bytes per sub-sample)
// and its byte ranges must stay inside its sample.

#include "io/output_buckets.h"
#include "mp4/model/mp4_fragment_samples.h"

#include <cstdint>

namespace trov {

/// The bytes that the sub-sample ranges of one record cover, or
/// `sample_size` for a record without ranges. The record is the `size`
/// bytes at `data`. Fails with TROV_415 and a message naming the sample
/// `number` when the record is shorter than `iv_size`, when it goes on
/// after the IV but its sub-sample count does not end it exactly, or when
/// its ranges run past `sample_size`.
uint64_t check_sample_aux_record(uint8_t const* data, uint64_t size, uint32_t iv_size,
                                 uint64_t sample_size, uint64_t number);

/// What the records are checked for.
enum class aux_records_use_t
{
  /// Written out again as one senc, whose flags hold for every entry: the
  /// samples all have records or none has, and the records all carry
  /// sub-samples or none does.
  senc,
  /// Decryption, which takes each sample's IV from its record and walks
  /// every byte of the sample by its ranges: every sample has a record, and
  /// its ranges (when it has them) cover the sample exactly.
  decryption
};

/// Checks the records of the samples [first, last), which lie in order at
/// the start of `aux_data`, by check_sample_aux_record and for `use`;
/// records that together need more bytes than `aux_data` holds fail with
/// TROV_415 as well.
void check_aux_records(fragment_samples_t::const_iterator first,
                       fragment_samples_t::const_iterator last, buckets_t* aux_data,
                       uint32_t iv_size, aux_records_use_t use);

} // namespace trov

#endif
