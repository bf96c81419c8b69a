#ifndef QUILLON_TRANSCODE_MFX_BITSTREAM_H
#define QUILLON_TRANSCODE_MFX_BITSTREAM_H

// An mfxBitstream that owns its data buffer (aligned to 32 bytes). Bytes the
// SDK has consumed are reclaimed by moving before the buffer ever grows, and
// it grows by exactly what does not fit.

#include "transcode/mfx_api.h"

#include <cstdint>

namespace trov {

struct mfx_bitstream_t : mfxBitstream
{
  /// A buffer of `capacity` bytes (none for 0); both time stamps
  /// MFX_TIMESTAMP_UNKNOWN, every other field 0.
  explicit mfx_bitstream_t(uint32_t capacity);
  ~mfx_bitstream_t();

  mfx_bitstream_t(mfx_bitstream_t const&) = delete;
  mfx_bitstream_t& operator=(mfx_bitstream_t const&) = delete;

  /// Appends n bytes behind the held ones. A total beyond 32 bits fails
  /// with TROV_500 before anything is moved.
  void append(uint8_t const* bytes, uint32_t n);
  /// A new buffer of `capacity` bytes holding the first DataOffset +
  /// DataLength bytes; below the current capacity: "size >= capacity()".
  void resize(uint32_t capacity);

  void set_complete_frame() { DataFlag |= MFX_BITSTREAM_COMPLETE_FRAME; }
  void set_end_of_stream() { DataFlag |= MFX_BITSTREAM_EOS; }

  uint32_t size() const { return DataLength; }
  bool empty() const { return DataLength == 0; }
  uint32_t capacity() const { return MaxLength; }
};

} // namespace trov

#endif
