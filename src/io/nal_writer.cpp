/*
 * Escapes NAL unit bytes, carrying the zero run between calls: 00 00 01 leaves as 00 00 03 01.
 */
#include "io/nal_writer.h"

#include "io/bucket_writer.h"

namespace trov {

nal_writer_t::nal_writer_t(bucket_writer& writer) : writer_(writer), zeros_(0)
{
}

void nal_writer_t::put_byte(uint8_t byte)
{
  if(byte <= 3 && zeros_ == 2)
  {
    writer_.write_u8(0x03);
    zeros_ = 0;
  }
  zeros_ = byte == 0 ? zeros_ + 1 : 0;
  writer_.write_u8(byte);
}

} // namespace trov
