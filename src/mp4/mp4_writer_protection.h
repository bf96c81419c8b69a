#ifndef QUILLON_MP4_MP4_WRITER_PROTECTION_H
#define QUILLON_MP4_MP4_WRITER_PROTECTION_H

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

} // namespace trov

#endif
