#ifndef QUILLON_MP4_MODEL_SINF_SCHI_H
#define QUILLON_MP4_MODEL_SINF_SCHI_H

// The scheme information of a protection record read through its checked
// view. The record keeps only the payload of its schi box; the view reads a
// whole box, so the payload is wrapped in a box header once here.

#include "mp4/mp4_records_protection.h"
#include "mp4/mp4_views_stsd.h"

#include <cstdint>
#include <vector>

namespace trov {

struct sample_entry_t;
struct trak_t;

/// The schi view of a protection record. The view points into this object:
/// it can be neither copied nor moved.
class sinf_schi_t
{
public:
  /// Wraps the record's schi payload and reads it with schi_i (its
  /// "Need exactly zero or one ..." checks).
  explicit sinf_schi_t(sinf_t const& sinf);

  sinf_schi_t(sinf_schi_t const&) = delete;
  sinf_schi_t& operator=(sinf_schi_t const&) = delete;

  /// Whether a tenc (or its PIFF 'uuid' form) is present.
  bool has_tenc() const { return schi_.tenc_ != schi_.end(); }

  /// The track-encryption view; fails with "schi.tenc_ != schi.end()"
  /// (TROV_500) when there is none.
  tenc_i get_tenc() const;

  schi_i const& view() const { return schi_; }

private:
  std::vector<uint8_t> box_;
  schi_i schi_;
};

/// The default key id of the first protection record of `entry` when that
/// record has a track-encryption box; all zeros otherwise (no protection, or
/// a scheme without one).
uint128_t get_default_kid(sample_entry_t const& entry);

/// The protection record that protects the track: over the sample entries
/// in order, the first record of the first entry whose scheme information
/// holds a track-encryption box (either form) or an adkm box; none for a
/// track in the clear. Scheme information that breaks the schi_i checks
/// fails with them.
optional<sinf_t> get_opt_sinf(trak_t const& trak);

} // namespace trov

#endif
