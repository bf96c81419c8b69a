#include "io/pipe_reader.h"

pipe_reader_t::pipe_reader_t() : offset_(0)
{
  trov_result const rc = file_.open("", trov::file_open_read_only);
  if(rc != TROV_OK)
    throw trov::exception(rc, "Can't open standard input");
}

// file_t's destructor closes the file; closing here could only throw.
pipe_reader_t::~pipe_reader_t() = default;

uint32_t pipe_reader_t::read(uint8_t* buffer, uint32_t size)
{
  uint32_t const n = file_.read(buffer, offset_, size);
  offset_ += n;
  return n;
}
