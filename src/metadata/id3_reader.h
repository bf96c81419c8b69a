#ifndef QUILLON_METADATA_ID3_READER_H
#define QUILLON_METADATA_ID3_READER_H

// Read views of ID3v2.4 tags as they reach us from outside (event messages
// of the ID3 schemes, metadata samples, the leading tags of packed audio):
// a tag, its frames one by one, and a PRIV frame's owner and data. Nothing
// is copied; every view lies in the bytes it was given and checks a length
// before it reads past it, so a damaged tag fails with TROV_415.

#include "core/mp4_read.h"
#include "metadata/id3_util.h"

#include <cstdint>
#include <string>

namespace trov {
namespace id3 {

constexpr uint32_t FOURCC_PRIV = make_fourcc("PRIV");

/// Bits of the tag header's flags byte.
constexpr uint8_t tag_flag_extended_header = 0x40;
constexpr uint8_t tag_flag_footer = 0x10;

/// One tag at the start of [data, data + size); the bytes must live as long
/// as the view. Built only over a whole ID3v2.4 header: fewer than 10 bytes
/// fail "Missing ID3 header", other than "ID3" "Invalid ID3 header", another
/// major version "ID3v2.<n> not supported (must be ID3v2.4)", a damaged size
/// "Invalid syncsafe" (all TROV_415).
struct tag_i
{
  class const_iterator;

  tag_i(uint8_t const* data, uint64_t size);

  /// The whole tag: 10 + the frame area, + 10 with a footer. A footer whose
  /// first three bytes lie in the view must begin "3DI" (TROV_415 "Invalid
  /// ID3 footer").
  uint64_t size() const;

  /// The frame area (frames and padding) as the header gives it.
  uint32_t frames_size() const { return frames_size_; }

  bool has_footer() const { return (data_[5] & tag_flag_footer) != 0; }

  /// The first frame (after an extended header, which must lie in the
  /// frame area: "Invalid ID3 extended header"). The whole tag must lie in
  /// the view: "size() <= size_ && \"Invalid ID3 tag\"" (TROV_415).
  const_iterator begin() const;
  const_iterator end() const;

  uint8_t const* data_;
  uint64_t size_;

private:
  uint32_t frames_size_;
};

/// A frame of a tag. The walk ends at the end of the frame area or at the
/// padding that may follow the frames (a zero byte where an identifier would
/// begin: identifiers are upper-case letters and digits).
class tag_i::const_iterator
{
public:
  /// At `offset` into the frame area of `size` bytes that follows the tag
  /// header at `data`. A frame header that does not fit the frame area
  /// fails "offset_ + frame_header_size <= size_ && \"Invalid ID3 frame\""
  /// (TROV_415).
  const_iterator(uint8_t const* data, uint32_t offset, uint32_t size);

  /// The frame identifier, as a four-character code.
  uint32_t operator*() const { return read_32(data()); }

  /// 10 + the frame's syncsafe body size. The body must end in the frame
  /// area: "offset_ + size <= size_ && \"Invalid ID3 frame\"" (TROV_415).
  uint32_t size() const;

  /// The frame: its header, then its body.
  uint8_t const* data() const { return data_ + tag_header_size + offset_; }
  uint8_t const* body() const { return data() + frame_header_size; }
  uint32_t body_size() const { return size() - frame_header_size; }

  const_iterator& operator++();

  bool operator==(const_iterator const& other) const
  {
    return data_ == other.data_ && offset_ == other.offset_;
  }
  bool operator!=(const_iterator const& other) const
  {
    return !(*this == other);
  }

private:
  // Skips the padding to the end; checks the next frame header.
  void settle();

  uint8_t const* data_;
  uint32_t offset_;
  uint32_t size_;
};

/// A PRIV frame: owner identifier, zero byte, private data. Built on
/// another frame it fails "*frame == FOURCC_PRIV && \"Invalid PRIV frame\""
/// (TROV_500: the caller looks at the identifier first); an owner without
/// its zero byte fails "Invalid zero-terminated string" (TROV_415).
struct priv_i
{
  explicit priv_i(tag_i::const_iterator const& frame);

  std::string const& get_owner() const { return owner_; }
  uint8_t const* get_private_data() const { return private_; }
  uint64_t get_private_size() const
  {
    return static_cast<uint64_t>(data_ + size_ - private_);
  }

  /// The frame body.
  uint8_t const* data_ = nullptr;
  uint64_t size_ = 0;
  std::string owner_;
  uint8_t const* private_ = nullptr;
};

} // namespace id3
} // namespace trov

#endif
