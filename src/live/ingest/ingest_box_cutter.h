#ifndef QUILLON_LIVE_INGEST_INGEST_BOX_CUTTER_H
#define QUILLON_LIVE_INGEST_INGEST_BOX_CUTTER_H

// Cuts an ingest body, delivered in chunks cut at any byte, into whole
// top-level boxes: the result does not depend on where the chunks end.

#include <cstdint>
#include <string>
#include <vector>

namespace trov {

/// Receives each complete box.
class ingest_box_sink_i
{
public:
  virtual ~ingest_box_sink_i() = default;

  /// `box` holds the whole box, header included; the sink may move the
  /// bytes out (a moof kept until its mdat), else the cutter reuses them.
  virtual void on_box(uint32_t type, std::vector<uint8_t>& box) = 0;
};

/// The largest box taken: 32 MiB (less one byte) bounds what one request
/// holds in memory.
constexpr uint64_t ingest_box_size_limit = 0x2000000;

class ingest_box_cutter_t
{
public:
  /// Takes [first, last) and hands every box it completes to `sink`. A size
  /// below the header (0 included) fails with TROV_415 "Detected corrupt
  /// box in stream (invalid preamble)", one of ingest_box_size_limit or
  /// more with TROV_415 "Box in stream too large (type=<type> size=<n>)".
  void insert(uint8_t const* first, uint8_t const* last, ingest_box_sink_i& sink);

  /// Empty when the bytes taken end between boxes; otherwise what the box
  /// begun and not finished is ("type=mdat, 100 of 5000 bytes", or "a box
  /// header, 3 of 8 bytes").
  std::string unfinished_box() const;

private:
  uint8_t header_[16] = {};
  uint32_t header_have_ = 0;
  uint32_t header_want_ = 8;
  uint64_t size_ = 0;
  std::vector<uint8_t> box_;
};

} // namespace trov

#endif
