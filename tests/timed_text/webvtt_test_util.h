#ifndef QUILLON_TESTS_TIMED_TEXT_WEBVTT_TEST_UTIL_H
#define QUILLON_TESTS_TIMED_TEXT_WEBVTT_TEST_UTIL_H

// A processing context that keeps its log lines, and subtitle texts handed
// to the WebVTT reader, for the tests of the reader and the wvtt muxer.

#include "io/output_bucket.h"
#include "io/output_buckets.h"
#include "request/mp4_process_context.h"
#include "timed_text/srt_reader.h"

#include <algorithm>
#include <string>
#include <vector>

namespace trov_test {

/// A processing context in its own memory whose log lines are kept.
struct webvtt_context_t
{
  struct line_t
  {
    int level;
    std::string text;
  };

  explicit webvtt_context_t(int log_level = trov::log_level_debug)
    : context(*mp4_process_context_init(&memory, nullptr))
  {
    context.log_error_callback_ = &record;
    context.log_error_data_ = &lines;
    context.log_level_ = log_level;
  }
  ~webvtt_context_t() { mp4_process_context_exit(&context); }

  webvtt_context_t(webvtt_context_t const&) = delete;
  webvtt_context_t& operator=(webvtt_context_t const&) = delete;

  static void record(void* data, int level, char const* text)
  {
    static_cast<std::vector<line_t>*>(data)->push_back({level, text});
  }

  /// How many lines of `level` begin with `prefix`.
  int count(int level, std::string const& prefix) const
  {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](line_t const& l) {
      return l.level == level && l.text.compare(0, prefix.size(), prefix) == 0;
    }));
  }

  alignas(mp4_process_context_t) unsigned char memory[sizeof(mp4_process_context_t)];
  mp4_process_context_t& context;
  std::vector<line_t> lines;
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
