#ifndef QUILLON_TESTS_SUPPORT_REQUEST_CONTEXT_H
#define QUILLON_TESTS_SUPPORT_REQUEST_CONTEXT_H

// A processing context as the web-server glue hands one to a writer: in its
// own memory over a global context, with a file name, a query read into its
// options and the response body as bytes. Only io is needed for it, so a
// test of an output calls its writer without linking the request entry.

#include "core/mp4_global_context.h"
#include "core/mp4_options.h"
#include "io/output_buckets.h"
#include "support/context_holder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace trov_test {

/// The global context of a test's requests; a base of request_context_t,
/// so that it is made before the processing context over it.
struct test_global_context_t
{
  mp4_global_context_t global{ "Kavex" };
};

/// A context as the web-server glue hands it over: a global context, a file
/// name and the parsed query. Released at the end of the test.
struct request_context_t : test_global_context_t, context_holder_t
{
  request_context_t() : context_holder_t(&global) {}

  /// Sets the file name (kept alive here) and parses `query` into the
  /// options; the query must be valid.
  void set_request(std::string const& file_name, std::string const& query)
  {
    filename = file_name;
    context.filename_ = filename.c_str();
    ASSERT_TRUE(context.options_->parse(query.data(), query.size())) << query;
  }

  /// The response body; a chain holding links of unknown size fails.
  std::vector<uint8_t> body()
  {
    uint64_t const size = buckets_size(context.buckets_);
    EXPECT_NE(size, UINT64_MAX);
    std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
    if(size != 0)
      trov::buckets_flatten_to_buffer(context.buckets_, bytes.data());
    return bytes;
  }

  std::string result_text() const { return context.result_text_; }

  std::string filename;
};

} // namespace trov_test

#endif
