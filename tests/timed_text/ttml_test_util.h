#ifndef QUILLON_TESTS_TIMED_TEXT_TTML_TEST_UTIL_H
#define QUILLON_TESTS_TIMED_TEXT_TTML_TEST_UTIL_H

// Reading a TTML text and writing a document back to text, for the tests of
// the TTML model, reader and writer.

#include "io/output_bucket.h"
#include "io/output_buckets.h"
#include "io/process_context_life.h"
#include "timed_text/ttml_reader.h"
#include "timed_text/ttml_util.h"
#include "timed_text/ttml_writer.h"
#include "xml/mp4_xml_writer.h"
#include "support/context_holder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov_test {

// A processing context in its own memory.
using ttml_context_t = context_holder_t;

// The document in `text`, handed over in pieces of `piece` bytes (0: one).
inline trov::ttml_t read_ttml_text(std::string const& text,
                                   bool add_region = false,
                                   std::size_t piece = 0)
{
  ttml_context_t holder;
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  std::size_t const step = piece == 0 ? (text.empty() ? 1 : text.size()) : piece;
  for(std::size_t i = 0; i < text.size(); i += step)
    buckets_insert_tail(buckets.get(),
                        bucket_heap_create(text.data() + i,
                                           std::min(step, text.size() - i)));
  return trov::load_ttml_document(holder.context, std::move(buckets), add_region);
}

// The document written with `cues` (indenting unless `compact`).
inline std::string write_ttml_text(trov::ttml_t const& ttml,
                                   std::vector<trov::ttml_t::cue_t> const& cues,
                                   uint32_t time_expression,
                                   bool compact = false)
{
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  {
    trov::bucket_writer bucket_writer(buckets.get(), 0);
    trov::indent_writer_t writer(bucket_writer, compact);
    trov::write_ttml(ttml, writer, cues, time_expression);
  }
  std::vector<uint8_t> const bytes = trov::buckets_flatten_to_vector(buckets.get());
  return std::string(bytes.begin(), bytes.end());
}

// The document written with its own cues in clock times.
inline std::string write_ttml_text(trov::ttml_t const& ttml)
{
  return write_ttml_text(ttml, ttml.cues_, trov::ttml_t::clock_time);
}

} // namespace trov_test

#endif
