#ifndef QUILLON_IO_COREBUF_H
#define QUILLON_IO_COREBUF_H

// A growable in-memory byte queue with the interface of a standard stream
// buffer: what is written (through a stream or the put operations) is
// appended, what is read is consumed from the front, and everything written
// so far is readable at once as one contiguous block.

#include <cstddef>
#include <streambuf>

namespace trov {

/// One heap block holds the queue. The get area always starts at the start
/// of the block; the unread bytes are [gptr(), pptr()); the put area ends at
/// the end of the block. Consumed bytes are reclaimed only when the block
/// fills up (one move of the unread bytes); growth is by a factor of 1.5.
class corebuf : public std::streambuf
{
public:
  /// An empty buffer without a block.
  corebuf();

  /// Frees the block.
  ~corebuf() override;

  corebuf(corebuf const&) = delete;
  corebuf& operator=(corebuf const&) = delete;

  /// The first unread byte (null while nothing was ever written).
  char const* data() const { return gptr(); }

  /// The number of unread bytes: the put pointer minus the get pointer.
  std::size_t size() const { return static_cast<std::size_t>(pptr() - gptr()); }

  /// The length of the block (0 while there is none).
  std::size_t capacity() const
  {
    return static_cast<std::size_t>(epptr() - eback());
  }

protected:
  /// Makes room when the put area is full (or missing), then stores `ch`
  /// unless it is the end-of-file value, and makes it readable. Returns ch,
  /// or 0 for the end-of-file value.
  int_type overflow(int_type ch) override;

  /// Makes every byte written so far readable; returns the first unread
  /// byte, or the end-of-file value when there is none.
  int_type underflow() override;

private:
  // Moves the unread bytes to the start of the block, or to a new block of
  // 1.5 times their count plus 15 when the block is too small for that.
  void make_room();
};

} // namespace trov

#endif
