#ifndef QUILLON_MP4_MODEL_MP4_MOVIE_H
#define QUILLON_MP4_MODEL_MP4_MOVIE_H

// The owning model of the movie box (moov): the movie header, the asset
// information written for brand 'ccff', the protection headers, the tracks
// and the movie-extends part (mvex with trex, trep and cslg).

#include "mp4/model/mp4_track.h"
#include "mp4/mp4_records_protection.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trov {

/// Composition-to-decode timeline shifts (cslg), in the box's order.
struct cslg_t
{
  /// All five values 0.
  cslg_t() = default;

  int64_t composition_to_dts_shift_ = 0;
  int64_t least_decode_to_display_delta_ = 0;
  int64_t greatest_decode_to_display_delta_ = 0;
  int64_t composition_start_time_ = 0;
  int64_t composition_end_time_ = 0;
};

/// Track-extends defaults (trex).
struct trex_t
{
  /// Description index 1; duration, size and flags 0.
  explicit trex_t(uint32_t track_id);

  uint32_t track_id_;
  uint32_t default_sample_description_index_ = 1;
  uint32_t default_sample_duration_ = 0;
  uint32_t default_sample_size_ = 0;
  uint32_t default_sample_flags_ = 0;
};

/// Track-extension properties (trep).
struct trep_t
{
  /// No cslg.
  explicit trep_t(uint32_t track_id);

  uint32_t track_id_;
  std::shared_ptr<cslg_t> cslg_;
};

/// Movie extends (mvex).
struct mvex_t
{
  /// UINT64_MAX: there is no mehd.
  uint64_t fragment_duration_ = UINT64_MAX;
  std::vector<trex_t> trexs_;
  std::vector<trep_t> treps_;
};

/// The movie header part (mvhd).
struct mvhd_t
{
  uint32_t flags_ = 0;
  uint64_t creation_time_ = 0;
  uint64_t modification_time_ = 0;
  uint32_t timescale_ = 1;
  uint64_t duration_ = 0;
  /// 16.16 fixed point.
  uint32_t rate_ = 0x00010000;
  /// 8.8 fixed point.
  uint16_t volume_ = 0x0100;
  matrix_t matrix_ = identity_matrix;
  uint32_t next_track_id_ = 1;
};

/// Asset information (ainf), written for brand 'ccff'.
struct ainf_t
{
  uint32_t profile_version_ = 0x20313130;
  /// The asset identifier (APID).
  std::string apid_;
};

/// The movie.
struct moov_t
{
  /// Creation and modification time `creation_time`, timescale 1, rate and
  /// volume 1.0, next track ID 1, no tracks, no mehd.
  explicit moov_t(uint64_t creation_time);

  /// The track with tkhd track ID `track_id`. Fails with "iter != last &&
  /// \"trak not found\"".
  trak_t const& find(uint32_t track_id) const;
  trak_t& find(uint32_t track_id);

  mvhd_t mvhd_;
  ainf_t ainf_;
  /// Sorted by system ID by the protection operations.
  /// Switches every track to co64 when some chunk offset plus `shift`
  /// needs 64 bits; true when some track was not co64 before.
  bool use_co64_if_needed(uint64_t shift);

  std::vector<pssh_t> psshs_;
  std::vector<trak_t> traks_;
  mvex_t mvex_;
};

} // namespace trov

#endif
