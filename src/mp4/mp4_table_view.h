#ifndef QUILLON_MP4_MP4_TABLE_VIEW_H
#define QUILLON_MP4_MP4_TABLE_VIEW_H

// One generic view over the fixed-size entries that many boxes carry after
// their header (stsz, stco, co64, stts, ctts, stsc, elst, pssh key ids, ...).
// The owning view checks its box with its own message first; the table then
// checks once more that every entry lies inside the bytes it was given, and
// checks each index it is asked for.

#include "core/mp4_exception.h"
#include "core/mp4_read.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace trov {

/// Whether `count` entries of `stride` bytes fit after `header` bytes in a
/// payload of `size` bytes, computed without overflow.
constexpr bool table_fits(uint64_t size, uint64_t header, uint64_t count,
                          uint64_t stride)
{
  return header <= size &&
         (stride == 0 || count <= (size - header) / stride);
}

/// Entry readers for table_i. A traits type names the entry's value type and
/// reads one entry from its first byte; `version` is the box's version byte
/// for entries whose layout depends on it.
struct be32_entry
{
  using value_type = uint32_t;
  static value_type read(uint8_t const* p, uint8_t) { return read_32(p); }
};

struct be64_entry
{
  using value_type = uint64_t;
  static value_type read(uint8_t const* p, uint8_t) { return read_64(p); }
};

struct be128_entry
{
  using value_type = uint128_t;
  static value_type read(uint8_t const* p, uint8_t) { return read_128(p); }
};

/// `count` entries of `stride` bytes from `first`, each read by
/// Traits::read. Plain value over the box bytes; never copies them.
template<class Traits>
class table_i
{
public:
  using value_type = typename Traits::value_type;

  table_i() = default;

  /// The entries [first, first + count * stride), which must lie inside
  /// [first, last); otherwise fails with "Table exceeds its box" (code 13).
  table_i(uint8_t const* first, uint8_t const* last, uint32_t count,
          uint32_t stride, uint8_t version = 0)
    : first_(first), count_(count), stride_(stride), version_(version)
  {
    TROV_ASSERT(first <= last &&
                table_fits(static_cast<uint64_t>(last - first), 0, count,
                           stride) &&
                "Table exceeds its box");
  }

  /// The number of entries.
  uint32_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  /// The distance in bytes between entries.
  uint32_t stride() const { return stride_; }

  /// The entry at `index`; fails with "index < count_" (code 13) beyond
  /// the last.
  value_type operator[](uint32_t index) const
  {
    TROV_ASSERT(index < count_);
    return Traits::read(entry_data(index), version_);
  }

  /// The first byte of the entry at `index` (unchecked).
  uint8_t const* entry_data(uint32_t index) const
  {
    return first_ + static_cast<std::size_t>(index) * stride_;
  }

  /// A random-access cursor by index; dereferencing checks the index. It
  /// holds a copy of the table (a few words), so it stays valid after the
  /// table value it came from is gone, as long as the box bytes live.
  class const_iterator;

  const_iterator begin() const;
  const_iterator end() const;

private:
  uint8_t const* first_ = nullptr;
  uint32_t count_ = 0;
  uint32_t stride_ = 0;
  uint8_t version_ = 0;
};

template<class Traits>
class table_i<Traits>::const_iterator
{
public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = typename Traits::value_type;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = value_type;

  const_iterator() = default;
  const_iterator(table_i const& table, uint32_t index)
    : table_(table), index_(index)
  {
  }

  value_type operator*() const { return table_[index_]; }
  value_type operator[](difference_type n) const
  {
    return table_[static_cast<uint32_t>(index_ + n)];
  }
  const_iterator& operator++() { ++index_; return *this; }
  const_iterator operator++(int) { const_iterator r = *this; ++index_; return r; }
  const_iterator& operator--() { --index_; return *this; }
  const_iterator operator--(int) { const_iterator r = *this; --index_; return r; }
  const_iterator& operator+=(difference_type n)
  {
    index_ = static_cast<uint32_t>(index_ + n);
    return *this;
  }
  const_iterator& operator-=(difference_type n) { return *this += -n; }
  const_iterator operator+(difference_type n) const { const_iterator r = *this; return r += n; }
  const_iterator operator-(difference_type n) const { const_iterator r = *this; return r -= n; }
  difference_type operator-(const_iterator const& o) const
  {
    return static_cast<difference_type>(index_) -
           static_cast<difference_type>(o.index_);
  }
  bool operator==(const_iterator const& o) const { return index_ == o.index_; }
  bool operator!=(const_iterator const& o) const { return index_ != o.index_; }
  bool operator<(const_iterator const& o) const { return index_ < o.index_; }
  bool operator>(const_iterator const& o) const { return index_ > o.index_; }
  bool operator<=(const_iterator const& o) const { return index_ <= o.index_; }
  bool operator>=(const_iterator const& o) const { return index_ >= o.index_; }

  /// The index of the entry.
  uint32_t index() const { return index_; }

private:
  table_i table_;
  uint32_t index_ = 0;
};

template<class Traits>
typename table_i<Traits>::const_iterator table_i<Traits>::begin() const
{
  return const_iterator(*this, 0);
}

template<class Traits>
typename table_i<Traits>::const_iterator table_i<Traits>::end() const
{
  return const_iterator(*this, count_);
}

} // namespace trov

#endif
