#ifndef QUILLON_IO_NAL_WRITER_H
#define QUILLON_IO_NAL_WRITER_H

// The byte sink that lets the bit writer write a NAL unit straight into a
// response chain, emulation prevention included.

#include "core/mp4_memory_writer.h"

#include <cstdint>

namespace trov {

class bucket_writer;

/// Sink that appends the bytes of a NAL unit to a bucket chain, inserting an
/// emulation-prevention byte 0x03 before any byte of 0 to 3 that follows two
/// zero bytes.
class nal_writer_t final : public writer_policy_t
{
public:
  explicit nal_writer_t(bucket_writer& writer);

  /// Writes the byte (after an emulation-prevention byte when needed).
  void put_byte(uint8_t byte) override;

private:
  bucket_writer& writer_;
  uint32_t zeros_;
};

} // namespace trov

#endif
