#ifndef QUILLON_TIMED_TEXT_SRT_READER_H
#define QUILLON_TIMED_TEXT_SRT_READER_H

// The in-memory WebVTT document and its reader. SRT is read by the same
// reader, as a WebVTT text without header whose sequence numbers are cue
// identifiers and whose times may use a decimal comma.

#include "io/output_buckets.h"
#include "mp4/write/webvtt_cue_boxes.h"

#include <cstdint>
#include <string>
#include <vector>

struct mp4_process_context_t;

namespace trov {

/// The largest subtitle text the reader accepts, in bytes.
constexpr uint64_t webvtt_max_document_size = 16 * 1024 * 1024;

/// The most cues one document may hold.
constexpr uint64_t webvtt_max_cues = 262144;

/// One cue; times in microseconds.
struct webvtt_cue_t
{
  webvtt_cue_t(uint64_t begin, uint64_t end) : begin_(begin), end_(end) {}

  uint64_t begin_;
  uint64_t end_;
  /// Identifier, settings, payload (lines joined with LF) and source id.
  vttc_t vttc_;
  /// The text after this cue that belongs to no cue (comment blocks, or
  /// the vtta boxes of a wvtt cue), lines joined with LF.
  std::string comments_;
};

/// One WebVTT or SRT document; every text is UTF-8.
struct webvtt_t
{
  /// Appends one line of non-cue text (line number `n`, for the log): to
  /// the header while there are no cues, else to the last cue's comments.
  void add_text(std::string const& text, uint64_t n, mp4_process_context_t& context);

  /// Trims the header's trailing white space, collapses its runs of blank
  /// lines and removes the cues without payload.
  void clean(mp4_process_context_t& context);

  /// The lines before the first cue ("WEBVTT" and its header lines, comment
  /// blocks); for wvtt samples the sample entry's configuration text.
  std::string header_;
  /// In the order read.
  std::vector<webvtt_cue_t> cues_;
};

/// The document in `buckets` (consumed, also on failure). A text longer
/// than webvtt_max_document_size, more than webvtt_max_cues cues, a cue
/// time that cannot be read, a timing line without "-->", bytes that are
/// not text of the detected encoding and a timestamp map that would move
/// cues before the start fail with TROV_415.
webvtt_t read_webvtt_text(mp4_process_context_t& context, unique_buckets_ptr buckets);

} // namespace trov

#endif
