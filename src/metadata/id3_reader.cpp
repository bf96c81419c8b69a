/*
 * Walks an ID3v2.4 tag in place, checking each length before the bytes behind it are used.
 * Building the tag view validates the header, and begin() then requires the whole tag to be in the
 * view and steps over an extended header. From there each iterator position is either the end or a
 * complete frame header, while the body is checked when its size is asked for.
 */
#include "metadata/id3_reader.h"

#include "core/mp4_exception.h"

#include <cstring>
#include <string>

namespace trov {
namespace id3 {

namespace {

constexpr uint8_t tag_identifier[] = {'I', 'D', '3'};
constexpr uint8_t footer_identifier[] = {'3', 'D', 'I'};
constexpr uint8_t tag_major_version = 4;
// Bytes of the tag header: version, flags, size.
constexpr uint32_t tag_version_offset = 3;
constexpr uint32_t tag_size_offset = 6;
// An extended header: its syncsafe size (itself included), the number of
// flag bytes (1) and the flags.
constexpr uint32_t min_extended_header_size = 6;

void check_tag_header(uint8_t const* data, uint64_t size)
{
  // The size test must come first, since the tests below read header bytes.
  if(size < tag_header_size)
    throw exception(TROV_415, "Missing ID3 header");
  if(std::memcmp(data, tag_identifier, sizeof tag_identifier) != 0)
    throw exception(TROV_415, "Invalid ID3 header");
  if(data[tag_version_offset] != tag_major_version)
    throw exception(TROV_415, "ID3v2." + std::to_string(data[tag_version_offset]) +
                                " not supported (must be ID3v2.4)");
}

// Where the first frame starts in the frame area.
uint32_t first_frame_offset(tag_i const& tag)
{
  if((tag.data_[5] & tag_flag_extended_header) == 0)
    return 0;
  uint32_t const area = tag.frames_size();
  uint8_t const* const extended = tag.data_ + tag_header_size;
  // An area too short for the size field yields 0, which the next check rejects. A size of 6 puts
  // the first frame at offset 6.
  uint32_t const size = area >= 4 ? read_syncsafe(extended) : 0;
  if(size < min_extended_header_size || size > area)
    throw exception(TROV_415, "Invalid ID3 extended header");
  return size;
}

} // namespace

tag_i::tag_i(uint8_t const* data, uint64_t size)
  : data_(data), size_(size), frames_size_(0)
{
  check_tag_header(data_, size_);
  frames_size_ = read_syncsafe(data_ + tag_size_offset);
}

uint64_t tag_i::size() const
{
  uint64_t const frames_end = uint64_t{tag_header_size} + frames_size_;
  if(!has_footer())
    return frames_end;
  // A view that stops before the footer is not an error here; begin() rejects it because size()
  // then exceeds the view.
  if(size_ >= frames_end + sizeof footer_identifier &&
     std::memcmp(data_ + frames_end, footer_identifier,
                 sizeof footer_identifier) != 0)
    throw exception(TROV_415, "Invalid ID3 footer");
  return frames_end + tag_footer_size;
}

tag_i::const_iterator tag_i::begin() const
{
  TROV_PARSE_ASSERT(size() <= size_ && "Invalid ID3 tag");
  return const_iterator(data_, first_frame_offset(*this), frames_size_);
}

tag_i::const_iterator tag_i::end() const
{
  return const_iterator(data_, frames_size_, frames_size_);
}

tag_i::const_iterator::const_iterator(uint8_t const* data, uint32_t offset,
                                      uint32_t size)
  : data_(data), offset_(offset), size_(size)
{
  settle();
}

uint32_t tag_i::const_iterator::size() const
{
  uint64_t const size = uint64_t{frame_header_size} + read_syncsafe(data() + 4);
  TROV_PARSE_ASSERT(offset_ + size <= size_ && "Invalid ID3 frame");
  return static_cast<uint32_t>(size);
}

tag_i::const_iterator& tag_i::const_iterator::operator++()
{
  // size() throws if the body leaves the frame area, so the offset cannot pass the end.
  offset_ += size();
  settle();
  return *this;
}

void tag_i::const_iterator::settle()
{
  // Padding is tested before the header check, as it may be shorter than a header: in a 34-byte
  // area with one 30-byte frame, the 4 zero bytes move the offset from 30 to 34, equal to end().
  if(offset_ < size_ && *data() == 0)
    offset_ = size_;
  if(offset_ == size_)
    return;
  TROV_PARSE_ASSERT(offset_ + frame_header_size <= size_ &&
                    "Invalid ID3 frame");
}

priv_i::priv_i(tag_i::const_iterator const& frame)
{
  TROV_ASSERT(*frame == FOURCC_PRIV && "Invalid PRIV frame");
  data_ = frame.body();
  size_ = frame.body_size();
  owner_ = read_string(data_, data_ + size_);
  // Skips the owner's zero byte: owner "abc" in a 10-byte body leaves 6 private bytes.
  private_ = data_ + owner_.size() + 1;
}

} // namespace id3
} // namespace trov
