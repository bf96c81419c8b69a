#ifndef QUILLON_MP4_ENTRY_MP4_WRITER_PROTECTION_H
#define QUILLON_MP4_ENTRY_MP4_WRITER_PROTECTION_H

// Writers of the boxes that signal encryption, in the Common Encryption form
// and the PIFF 1.1 'uuid' form: track-encryption defaults (tenc), the scheme
// of a protected sample entry (sinf), per-sample encryption data (senc with
// its saiz and saio), Adobe Access metadata (amet); and the small protection
// helpers several outputs share.
//
// Each box has a size function and a write function; the write checks that
// it wrote exactly what the size function promised before it patches the
// box size (TROV_500 naming the size call).

#include "mp4/mp4_records.h"
#include "mp4/mp4_records_protection.h"
#include "mp4/mp4_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov {

/// Common Encryption tenc: 32 bytes, or 33 plus the constant IV size when
/// the track is protected without per-sample IVs.
uint64_t dash_tenc_size(tenc_t const& tenc);
uint64_t dash_tenc_write(tenc_t const& tenc, memory_writer& writer);

/// The PIFF track-encryption 'uuid' box: 16 bytes more than the version-0
/// tenc, whose body it repeats after its extended type. Only version 0.
uint64_t piff_tenc_size(tenc_t const& tenc);
uint64_t piff_tenc_write(tenc_t const& tenc, memory_writer& writer);

/// A complete Common Encryption tenc box, as a schi payload.
std::vector<uint8_t> dash_tenc_to_bin(tenc_t const& tenc);

/// A complete PIFF track-encryption box, as a schi payload. A tenc of a
/// version other than 0 fails with "tenc.version_ == 0" (TROV_500) before
/// anything is written.
std::vector<uint8_t> piff_tenc_to_bin(tenc_t const& tenc);

/// sinf with frma, schm (with its URI and flag 1 when the URI is not empty)
/// and schi holding the stored payload unchanged: 48 bytes plus the payload,
/// plus the URI and its terminating zero.
uint64_t sinf_size(ftyp_t const& mp4_writer, sinf_t const& sinf);
uint64_t sinf_write(ftyp_t const& mp4_writer, sinf_t const& sinf,
                    memory_writer& writer);

/// The Common Encryption senc of a track fragment: the record's version and
/// flags, the sample count and each sample's auxiliary bytes; 16 bytes plus
/// the auxiliary bytes.
uint64_t dash_senc_size(ftyp_t const& mp4_writer, sample_aux_info_t const& senc);
uint64_t dash_senc_write(ftyp_t const& mp4_writer, sample_aux_info_t const& senc,
                         memory_writer& writer);

/// The PIFF sample-encryption 'uuid' box: the same body after the extended
/// type; 32 bytes plus the auxiliary bytes.
uint64_t piff_senc_size(ftyp_t const& mp4_writer, sample_aux_info_t const& senc);
uint64_t piff_senc_write(ftyp_t const& mp4_writer, sample_aux_info_t const& senc,
                         memory_writer& writer);

/// saiz: a default size when every sample's auxiliary information has the
/// same length (17 bytes), else one size byte per sample. A sample whose
/// auxiliary information exceeds 255 bytes has no saiz size and fails
/// (TROV_500) instead of being truncated.
uint64_t saiz_size(ftyp_t const& mp4_writer, sample_aux_info_t const& senc);
uint64_t saiz_write(ftyp_t const& mp4_writer, sample_aux_info_t const& senc,
                    memory_writer& writer);

/// saio with one 32-bit offset: that of the first sample's auxiliary bytes
/// in the senc written immediately after it, counted from the start of the
/// writer's buffer (the moof's first byte, or the file's). That senc is the
/// Common Encryption one when the brands hold `iso6`, else the PIFF one.
/// An offset beyond 32 bits fails (TROV_500). Always 20 bytes.
uint64_t saio_size(ftyp_t const& mp4_writer, sample_aux_info_t const& senc);
uint64_t saio_write(ftyp_t const& mp4_writer, sample_aux_info_t const& senc,
                    memory_writer& writer);

/// Adobe Access metadata: key ids and an optional metadata blob.
struct amet_t
{
  std::vector<uint128_t> kids_;
  std::vector<uint8_t> metadata_;
};

/// amet: 16 + 16 per key id, plus 4 + the metadata length (flag 0x2) when
/// there is metadata.
uint64_t amet_size(ftyp_t const& mp4_writer, amet_t const& amet);
uint64_t amet_write(ftyp_t const& mp4_writer, amet_t const& amet,
                    memory_writer& writer);

/// A version-0 pssh record of the Adobe Access system whose data is the
/// amet box of `kids` and `metadata`.
pssh_t create_adobe_access_pssh(std::vector<uint128_t> const& kids,
                                std::vector<uint8_t> const& metadata);

/// One sample's auxiliary encryption information, before it is serialised
/// into a sample_aux_info_t.
struct cenc_sample_auxiliary_data_format_t
{
  /// The first `iv_size` bytes (big-endian) are written: an 8-byte IV is the
  /// high half.
  uint128_t iv_;
  std::vector<senc_t::subsample_t> subsamples_;

  /// `iv_size`, plus 2 + 6 per sub-sample when `senc_flags` has 0x2.
  uint64_t size(uint32_t iv_size, uint32_t senc_flags) const;
  /// Writes what size() counts. An IV size other than 0, 8 or 16, or more
  /// than 65535 sub-samples, fails (TROV_500) before anything is written.
  uint64_t write(memory_writer& writer, uint32_t iv_size,
                 uint32_t senc_flags) const;
};

/// Cipher mode of a scheme type: 1 counter mode ('cenc', 'cens', 'piff'),
/// 2 cipher-block chaining ('cbc1', 'cbcs', 'adkm'), 0 otherwise.
int get_encryption_mode(uint32_t scheme_type);

/// The printable name of a DRM system id; empty when unknown.
std::string get_drm_system_name(uint128_t const& system_id);

/// False for the AES-128 and FairPlay system ids, which take no Common
/// Encryption signalling; true for every other id.
bool is_cenc_system_id(uint128_t const& system_id);

} // namespace trov

#endif
