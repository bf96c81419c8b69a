#ifndef QUILLON_MP4_MP4_BOX_READER_H
#define QUILLON_MP4_MP4_BOX_READER_H

// The cursor through which every ISO-BMFF box is read: a byte range holding a
// sequence of boxes, walked box by box, and the payload of a full box, which
// every leaf view starts from. It owns nothing and copies nothing; the bytes
// belong to the caller and must outlive the reader, its iterators and every
// box and view taken from it.

#include "core/mp4_exception.h"
#include "core/mp4_read.h"

#include <cstdint>

struct buckets_t;

namespace trov {

namespace detail {

// Failures of the box reader, kept out of line so that the walk itself stays
// a handful of instructions.
[[noreturn]] void throw_missing_bytes(uint64_t missing);
[[noreturn]] void throw_invalid_preamble(uint64_t size, uint32_t type);
[[noreturn]] void throw_missing_preamble_size(char const* file, int line);
[[noreturn]] void throw_missing_preamble_64(char const* file, int line);

} // namespace detail

/// A read-only cursor over a byte range that holds a sequence of boxes.
class box_reader
{
public:
  /// One box inside a range: its first byte (the size field) and its size,
  /// header included. Refers into the range; never copied.
  struct box_t
  {
    box_t() = default;

    /// A box over [data, data + size) as the walk found it; nothing checked.
    box_t(uint8_t const* data, uint64_t size) : data_(data), size_(size) {}

    /// A stored box that must be of `expected_type` (a box read back from a
    /// database or a bucket chain). Fails with "type() == expected_type"
    /// (code 13) otherwise.
    box_t(uint8_t const* data, uint64_t size, uint32_t expected_type);

    /// The whole of a bucket chain that holds exactly one box: the chain is
    /// made contiguous (trov::buckets_flatten) and its total size is the box
    /// size. The chain must stay alive and unchanged while the box is used.
    explicit box_t(buckets_t* buckets);

    /// The four-character type; 0 when the box is shorter than 8 bytes.
    uint32_t type() const { return size_ < 8 ? 0 : read_32(data_ + 4); }

    /// The header size: 16 when the 32-bit size field is 1, else 8. A box
    /// shorter than 8 bytes (the walk hands out what a damaged size field
    /// says) fails with TROV_415 "Invalid preamble (size=<size> type=0x00000000)".
    uint32_t preamble() const
    {
      if(size_ < 8)
        detail::throw_invalid_preamble(size_, type());
      return read_32(data_) == 1 ? 16 : 8;
    }

    /// The first byte after the header. Fails like get_payload_size.
    uint8_t const* get_payload_data() const
    {
      return data_ + checked_preamble();
    }

    /// The size minus the header. A box shorter than its header fails with
    /// TROV_415 "Invalid preamble (size=<size> type=<type>)".
    uint64_t get_payload_size() const { return size_ - checked_preamble(); }

    /// The first byte of the box (its size field).
    uint8_t const* data() const { return data_; }

    /// The size of the box, header included.
    uint64_t size() const { return size_; }

    uint8_t const* data_ = nullptr;
    uint64_t size_ = 0;

  private:
    uint32_t checked_preamble() const
    {
      uint32_t const n = preamble();
      if(size_ < n)
        detail::throw_invalid_preamble(size_, type());
      return n;
    }
  };

  /// A position in the range: three words, copied freely. Two iterators
  /// over the same range are equal when their offsets are.
  class const_iterator
  {
  public:
    const_iterator() = default;
    const_iterator(uint8_t const* data, uint64_t size, uint64_t offset)
      : data_(data), size_(size), offset_(offset)
    {
    }

    /// The box at the current offset; its header is read and checked (see
    /// read_box_size).
    box_t operator*() const
    {
      return box_t(data_ + offset_, read_box_size());
    }

    /// Moves to the next box. The current box is read first, so an
    /// incomplete box fails here too.
    const_iterator& operator++()
    {
      uint64_t const box_size = read_box_size();
      offset_ = box_size > size_ - offset_ ? size_ : offset_ + box_size;
      return *this;
    }

    const_iterator operator++(int)
    {
      const_iterator result = *this;
      ++*this;
      return result;
    }

    bool operator==(const_iterator const& other) const
    {
      return offset_ == other.offset_;
    }
    bool operator!=(const_iterator const& other) const
    {
      return offset_ != other.offset_;
    }

    /// The offset of the current box from the start of the range.
    uint64_t offset() const { return offset_; }

    uint8_t const* data_ = nullptr;
    uint64_t size_ = 0;
    uint64_t offset_ = 0;

  private:
    // The size of the box at offset_. Fails with
    //  - TROV_415 "offset_ + 4 <= size_ && \"Missing preamble (size)\"",
    //  - TROV_415 "offset_ + 16 <= size_ && \"Missing preamble (64)\"",
    //  - TROV_PREMATURE_END_OF_BOX "Missing <n> bytes" for a box that runs
    //    past the range,
    //  - TROV_415 "Invalid preamble (size=<size> type=<type>)" for a 64-bit
    //    largesize below 16: one of 0 would never advance the walk, and a
    //    box that claims to be shorter than its own header is damaged, not
    //    one that runs to the end (the 32-bit size 0 says that). Its type
    //    is still there to name (a sample entry whose size field is 1).
    uint64_t read_box_size() const
    {
      if(!(size_ - offset_ >= 4))
        detail::throw_missing_preamble_size(__FILE__, __LINE__);
      uint8_t const* p = data_ + offset_;
      uint64_t box_size = read_32(p);
      if(box_size == 0)
        return size_ - offset_;
      if(box_size == 1)
      {
        if(!(size_ - offset_ >= 16))
          detail::throw_missing_preamble_64(__FILE__, __LINE__);
        box_size = read_64(p + 8);
        if(box_size < 16)
          detail::throw_invalid_preamble(box_size, read_32(p + 4));
      }
      if(box_size > size_ - offset_)
        detail::throw_missing_bytes(box_size - (size_ - offset_));
      return box_size;
    }
  };

  box_reader() = default;

  /// A reader over any byte range.
  box_reader(uint8_t const* data, uint64_t size) : data_(data), size_(size) {}

  /// A reader over the payload of a box: [data + preamble, data + size).
  /// Fails like box_t::get_payload_size when the box is shorter than its
  /// header.
  explicit box_reader(box_t const& box)
    : data_(box.get_payload_data()), size_(box.get_payload_size())
  {
  }

  /// The iterator at offset 0.
  const_iterator begin() const { return const_iterator(data_, size_, 0); }

  /// The iterator at offset = size.
  const_iterator end() const { return const_iterator(data_, size_, size_); }

  /// The first iterator in [first, last) whose box has `type` (0 matches a
  /// box shorter than 8 bytes), or `last`. Every header on the way is read,
  /// so a damaged box before the match fails the search.
  static const_iterator find(const_iterator first, const_iterator last,
                             uint32_t type)
  {
    // "<" rather than "!=": a start past `last` ends the search at once.
    for(; first.offset_ < last.offset_; ++first)
    {
      if((*first).type() == type)
        return first;
    }
    return last;
  }

  /// find() over the whole range.
  const_iterator find(uint32_t type) const { return find(begin(), end(), type); }

  uint8_t const* data() const { return data_; }
  uint64_t size() const { return size_; }

  uint8_t const* data_ = nullptr;
  uint64_t size_ = 0;
};

/// The payload of a full box: the version byte, 24 bits of flags and the
/// rest. The base of the leaf views.
struct full_box_i
{
  full_box_i() = default;
  explicit full_box_i(box_reader::box_t const& box)
    : data_(box.get_payload_data()), size_(box.get_payload_size())
  {
  }

  /// The version byte (the payload must hold it).
  uint8_t get_version() const { return data_[0]; }
  /// The 24-bit flags (the payload must hold them).
  uint32_t get_flags() const { return read_24(data_ + 1); }

  uint8_t const* data_ = nullptr;
  uint64_t size_ = 0;
};

} // namespace trov

#endif
