#ifndef QUILLON_IO_SUBREQ_ANSWER_H
#define QUILLON_IO_SUBREQ_ANSWER_H

// What a sub-request's answer covers: the web server's reverse proxy hands
// on the remote server's Content-Range header and body, and the download
// callback reports the part of the resource they are (see
// mp4_handler_io_subreq.h). Plain byte work on the header's value, so that
// the glue only looks the header up.

#include <cstdint>

namespace trov {

/// The part of the resource an answer holds, as the download callback
/// reports it.
struct subreq_answer_range_t
{
  /// 1: from a valid Content-Range, 0: none (the whole body), -1: an
  /// invalid one (nothing usable: all 0).
  int has_range_ = 0;
  uint64_t offset_ = 0;
  /// The range's length, UINT32_MAX for one at least that long.
  uint32_t size_ = 0;
  /// 0 when the answer gives none ("*").
  uint64_t total_ = 0;
};

/// Reads a Content-Range value ("bytes first-last/total" or
/// "bytes first-last/*", "bytes" in any letter case): 1 valid, -1 invalid,
/// 0 absent (null). A "*" complete length reports a total of 0 (none
/// given).
int parse_subreq_content_range(char const* value, uint64_t& first,
                               uint64_t& last, uint64_t& total);

/// The part an answer with the Content-Range value `content_range` (null
/// for none) and a body of `body_size` bytes holds: the header's range and
/// total; without the header the whole body from 0.
subreq_answer_range_t subreq_answer_range(char const* content_range,
                                          uint64_t body_size);

} // namespace trov

#endif
