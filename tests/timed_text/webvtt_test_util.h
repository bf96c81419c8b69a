#ifndef QUILLON_TESTS_TIMED_TEXT_WEBVTT_TEST_UTIL_H
#define QUILLON_TESTS_TIMED_TEXT_WEBVTT_TEST_UTIL_H

// A processing context that keeps its log lines, and subtitle texts handed
// to the WebVTT reader, for the tests of the reader and the wvtt muxer.

#include "io/output_bucket.h"
#include "io/output_buckets.h"
#include "io/process_context_life.h"
#include "timed_text/srt_reader.h"
#include "support/context_holder.h"

#include <algorithm>
#include <string>
#include <vector>

namespace trov_test {

/// A processing context in its own memory whose log lines are kept.
struct webvtt_context_t : context_holder_t
{
  explicit webvtt_context_t(int log_level = trov::log_level_debug) { keep_log_lines(log_level); }

  /// How many lines of `level` begin with `prefix`.
  int count(int level, std::string const& prefix) const { return count_starting(level, prefix); }
};

/// The bytes of `text` as a chain handed over in pieces of `piece` bytes
/// (0: one piece).
inline trov::unique_buckets_ptr text_buckets(std::string const& text, std::size_t piece = 0)
{
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  std::size_t const step = piece == 0 ? (text.empty() ? 1 : text.size()) : piece;
  for(std::size_t i = 0; i < text.size(); i += step)
    buckets_insert_tail(buckets.get(),
                        bucket_heap_create(text.data() + i, std::min(step, text.size() - i)));
  return buckets;
}

/// The document read from `text`.
inline trov::webvtt_t read_webvtt(webvtt_context_t& holder, std::string const& text,
                                  std::size_t piece = 0)
{
  return trov::read_webvtt_text(holder.context, text_buckets(text, piece));
}

} // namespace trov_test

#endif
