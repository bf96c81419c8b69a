#ifndef QUILLON_MP4_MP4_RECORDS_PROTECTION_H
#define QUILLON_MP4_MP4_RECORDS_PROTECTION_H

// Owning records of the protection boxes: the scheme of a protected sample
// entry (sinf with frma, schm, schi), its track-encryption defaults (tenc),
// protection-system headers (pssh) and the parsed encryption data of one
// sample (an senc entry). Plain values, built from their read views.

#include "core/mp4_types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov {

struct sinf_i;
struct tenc_i;
struct pssh_i;

/// The protection scheme type and version (schm).
struct schm_t
{
  schm_t() = default;

  /// A scheme with an empty URI.
  schm_t(uint32_t scheme_type, uint16_t major_version, uint16_t minor_version);

  /// Four-character code of the scheme ('cenc', 'cbcs', 'piff', ...).
  uint32_t scheme_type_ = 0;
  /// Upper half of the 32-bit scheme version.
  uint16_t major_version_ = 0;
  /// Lower half of the 32-bit scheme version.
  uint16_t minor_version_ = 0;
  std::string scheme_uri_;
};

/// The protection scheme of a sample entry (sinf).
struct sinf_t
{
  sinf_t() = default;

  /// From a sinf view: the original format of frma ('ovc1' read as 'vc-1',
  /// 'owma' as 'wma '), the schm scheme and version (URI left empty) and the
  /// whole schi payload as raw bytes. A sinf without schm and schi fails with
  /// the box reader's "Missing preamble (size)" assertion.
  explicit sinf_t(sinf_i const& sinf);

  /// Four-character code of the format before protection.
  uint32_t original_format_ = 0;
  schm_t schm_;
  /// The payload of the schi box, kept as it was read.
  std::vector<uint8_t> schi_;
};

/// Track-encryption defaults (tenc, or its PIFF 'uuid' form).
struct tenc_t
{
  tenc_t() = default;

  /// Version 0, crypt and skip byte blocks 0, no constant IV.
  tenc_t(uint8_t is_protected, uint8_t per_sample_iv_size,
         uint128_t const& default_kid);

  /// From a tenc view: crypt and skip byte blocks only for a version other
  /// than 0; the constant IV only for a protected track whose per-sample IV
  /// size is 0 (all checked by the view).
  explicit tenc_t(tenc_i const& tenc);

  /// The same as the view constructor, by the name its users know.
  static tenc_t tenc_t_from_box(tenc_i const& tenc) { return tenc_t(tenc); }

  uint8_t version_ = 0;
  uint8_t crypt_byte_block_ = 0;
  uint8_t skip_byte_block_ = 0;
  /// Non-zero when samples are encrypted by default.
  uint8_t is_protected_ = 0;
  /// 0, 8 or 16.
  uint8_t per_sample_iv_size_ = 0;
  uint128_t default_kid_;
  /// 0, 8 or 16.
  uint8_t constant_iv_size_ = 0;
  std::vector<uint8_t> constant_iv_;
};

/// A protection-system-specific header (pssh, or its PIFF 'uuid' form).
struct pssh_t
{
  pssh_t() = default;

  /// Takes the key identifiers and the data by moving them in.
  pssh_t(uint128_t const& system_id, std::vector<uint128_t> kids,
         std::vector<uint8_t> data);

  /// From a pssh view: system ID, key identifiers (version 1 only) and the
  /// system data, all checked by the view.
  explicit pssh_t(pssh_i const& pssh);

  /// The same as the view constructor, by the name its users know.
  static pssh_t pssh_t_from_box(pssh_i const& pssh) { return pssh_t(pssh); }

  /// Orders by system id, then by the key-id lists (lexicographically), then
  /// by the system data (lexicographically, a prefix first): -1, 0 or 1.
  int compare(pssh_t const& other) const;

  uint128_t system_id_;
  std::vector<uint128_t> kids_;
  std::vector<uint8_t> data_;
};

inline bool operator<(pssh_t const& a, pssh_t const& b)
{
  return a.compare(b) < 0;
}

/// Sample encryption (senc) records.
struct senc_t
{
  /// One clear/protected pair of a sample's sub-sample map.
  struct subsample_t
  {
    uint16_t clear_bytes_ = 0;
    uint32_t protected_bytes_ = 0;
  };

  /// The encryption data of one sample, in the form that decryption uses.
  struct sample_t
  {
    sample_t() = default;

    /// From one entry of a sample-encryption box (or one sample's auxiliary
    /// information, which has the same layout) held in [first, last): an IV
    /// of `iv_size` bytes (0, 8 or 16), then, when `has_subsamples`, a 16-bit
    /// count and 6-byte (clear, protected) pairs. An 8-byte IV fills the
    /// most significant half of `iv_`. Fails with
    /// "(iv_size == 0 || iv_size == 8 || iv_size == 16) && \"Invalid IV size\""
    /// or "size <= available && \"Invalid senc entry\"" (code 13) rather
    /// than read past `last`.
    sample_t(uint8_t const* first, uint8_t const* last, uint32_t iv_size,
             bool has_subsamples);

    /// Adds clear and protected bytes to the sub-sample map, splitting
    /// clear runs at 65535 bytes.
    void add_subsample(uint32_t clear_bytes, uint32_t protected_bytes);

    uint128_t iv_;
    std::vector<subsample_t> subsamples_;
  };

  /// Version in the top 8 bits, flags in the low 24 (0x2: sub-samples).
  uint32_t version_flags_ = 0;
  std::vector<sample_t> samples_;
};

} // namespace trov

#endif
