#include "live/ingest/ingest_box_cutter.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "core/mp4_util.h"

#include <algorithm>
#include <new>
#include <string>

namespace trov {

namespace {

constexpr uint32_t short_header_size = 8;
constexpr uint32_t large_header_size = 16;
// A 32-bit size field of 1 says that a 64-bit size follows the type.
constexpr uint32_t large_size_marker = 1;

void check_box_size(uint64_t size, uint32_t header_size, uint32_t type)
{
  // 0 (a box to the end of the file) has no meaning in a stream of boxes.
  if(size < header_size)
    throw exception(TROV_415, "Detected corrupt box in stream (invalid preamble)");
  if(size >= ingest_box_size_limit)
    throw exception(TROV_415, "Box in stream too large (type=" +
                                fourcc_to_string(type) +
                                " size=" + std::to_string(size) + ")");
}

// Makes `box` hold exactly `size` bytes without reallocating while it
// fills: a buffer already large enough is kept.
void reserve_box(std::vector<uint8_t>& box, uint64_t size)
{
  box.clear();
  if(box.capacity() >= size)
    return;
  try
  {
    std::vector<uint8_t>().swap(box);
    box.reserve(static_cast<std::size_t>(size));
  }
  catch(std::bad_alloc const&)
  {
    throw exception(TROV_500, "Out of memory (reserving " +
                                std::to_string(size) + " bytes)");
  }
}

} // namespace

void ingest_box_cutter_t::insert(uint8_t const* first, uint8_t const* last,
                                 ingest_box_sink_i& sink)
{
  for(;;)
  {
    // Header: collected across chunks, then the box buffer is begun.
    if(size_ == 0)
    {
      uint32_t const n = static_cast<uint32_t>(std::min<std::size_t>(
        header_want_ - header_have_, static_cast<std::size_t>(last - first)));
      std::copy(first, first + n, header_ + header_have_);
      header_have_ += n;
      first += n;
      if(header_have_ < header_want_)
        return;
      uint32_t const type = read_32(header_ + 4);
      uint64_t size = read_32(header_);
      if(header_want_ == short_header_size && size == large_size_marker)
      {
        header_want_ = large_header_size;
        continue;
      }
      if(header_want_ == large_header_size)
        size = read_64(header_ + 8);
      check_box_size(size, header_want_, type);
      reserve_box(box_, size);
      box_.assign(header_, header_ + header_want_);
      size_ = size;
    }

    // Body: as much as this chunk offers.
    std::size_t const n = static_cast<std::size_t>(std::min<uint64_t>(
      size_ - box_.size(), static_cast<uint64_t>(last - first)));
    box_.insert(box_.end(), first, first + n);
    first += n;
    if(box_.size() < size_)
      return;

    uint32_t const type = read_32(header_ + 4);
    header_have_ = 0;
    header_want_ = short_header_size;
    size_ = 0;
    sink.on_box(type, box_);
    // The sink may have moved the bytes out; the next box allocates anew.
    box_.clear();
    if(first == last)
      return;
  }
}

std::string ingest_box_cutter_t::unfinished_box() const
{
  if(size_ != 0)
    return "type=" + fourcc_to_string(read_32(header_ + 4)) + ", " +
           std::to_string(box_.size()) + " of " + std::to_string(size_) + " bytes";
  if(header_have_ != 0)
    return "a box header, " + std::to_string(header_have_) + " of " +
           std::to_string(header_want_) + " bytes";
  return std::string();
}

} // namespace trov
