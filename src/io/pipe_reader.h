#ifndef QUILLON_IO_PIPE_READER_H
#define QUILLON_IO_PIPE_READER_H

#include "core/mp4_platform.h"
#include "io/output_bucket.h"

#include <cstdint>

/// The pull source of a stream link over the process's standard input.
class pipe_reader_t : public bucket_stream_reader_t
{
public:
  /// Opens standard input (the file layer's empty path, read mode).
  pipe_reader_t();

  /// Closes the file (standard input itself stays open for the process).
  ~pipe_reader_t() override;

  /// Reads up to `size` bytes at the current offset; 0 at the end.
  uint32_t read(uint8_t* buffer, uint32_t size) override;

  trov::file_t file_;
  /// The number of bytes read so far.
  uint64_t offset_;
};

#endif
