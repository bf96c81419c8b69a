// Feeds documents to the TTML reader and writes what it read, in every time
// expression, indented and compact. Only trov::exception may leave the
// reader; the writer must not fail on a document the reader made, and what
// it writes must read again.
#include "fuzz_context.h"
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "timed_text/ttml_reader.h"
#include "timed_text/ttml_util.h"
#include "timed_text/ttml_writer.h"
#include "xml/mp4_xml_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// Documents are small; larger inputs only slow the fuzzer down.
constexpr std::size_t max_input = 64 * 1024;

trov::unique_buckets_ptr write(trov::ttml_t const& ttml, uint32_t expression,
                               bool compact)
{
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  trov::bucket_writer bucket_writer(buckets.get(), 0);
  trov::indent_writer_t writer(bucket_writer, compact);
  trov::write_ttml(ttml, writer, ttml.cues_, expression);
  return buckets;
}

[[noreturn]] void fail(char const* what, trov::exception const& e)
{
  std::fprintf(stderr, "%s: %s\n", what, e.what());
  std::abort();
}

void write_and_read_again(mp4_process_context_t& context, trov::ttml_t const& ttml)
{
  for(uint32_t expression : {0u, 1u, 2u})
  {
    for(bool compact : {false, true})
    {
      trov::unique_buckets_ptr written;
      try
      {
        written = write(ttml, expression, compact);
      }
      catch(trov::exception const& e)
      {
        fail("writing what the reader made failed", e);
      }
      try
      {
        trov::ttml_t again =
          trov::load_ttml_document(context, std::move(written), false);
        if(again.cues_.size() != ttml.cues_.size())
          std::abort();
      }
      catch(trov::exception const& e)
      {
        fail("reading what the writer wrote failed", e);
      }
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > max_input)
    return 0;
  mp4_process_context_t& context = trov::fuzz::context();
  bool const add_region = size != 0 && (data[0] & 1) != 0;
  trov::fuzz::guarded([&] {
    trov::ttml_t const ttml = trov::load_ttml_document(
      context, trov::fuzz::input_buckets(data, size), add_region);
    write_and_read_again(context, ttml);
  });
  return 0;
}
