#ifndef QUILLON_CODEC_SAMPLE_RECORDS_H
#define QUILLON_CODEC_SAMPLE_RECORDS_H

// The records that the codec readers fill and that sample entries and
// fragments carry on: colour information from a video configuration, and
// the sub-sample sizes of the NAL units or OBUs of a sample.

#include "core/mp4_read.h"

#include <cstdint>
#include <vector>

namespace trov {

/// Colour information of a video sample entry (colr).
struct colr_t
{
  /// 'nclx' with primaries, transfer and matrix 2 (unspecified), limited
  /// range.
  uint32_t colour_type_ = make_fourcc("nclx");
  /// ISO/IEC 23091-2 code points.
  uint32_t colour_primaries_ = 2;
  uint32_t transfer_characteristics_ = 2;
  uint32_t matrix_coefficients_ = 2;
  bool full_range_flag_ = false;
};

/// Sub-sample information (subs).
struct subs_t
{
  struct subsample_t
  {
    uint32_t size_ = 0;
    uint8_t priority_ = 0;
    uint8_t discardable_ = 0;
    uint32_t codec_specific_parameters_ = 0;
    /// In memory only (never written to a subs box): the bit position,
    /// from the first byte of the NAL unit or OBU, where the data that may
    /// be encrypted starts.
    uint32_t slice_data_offset_ = 0;
  };

  /// The sub-samples of a 1-based sample index; they hold for the following
  /// samples too, up to the next entry.
  struct entry_t
  {
    uint32_t sample_index_ = 0;
    std::vector<subsample_t> subsamples_;
  };

  /// Version 0, no entries.
  subs_t() = default;

  /// Adds the sub-samples of a 1-based sample index ("sample_index >= 1U"),
  /// unless they equal those of the last entry, which then hold for this
  /// sample too. A size above 0xFFFF makes the version 1.
  void insert(uint32_t sample_index, std::vector<subsample_t> subsamples);

  uint8_t version_ = 0;
  std::vector<entry_t> entries_;
};

} // namespace trov

#endif
