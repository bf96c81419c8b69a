#ifndef QUILLON_TESTS_REQUEST_REQUEST_TEST_CONTEXT_H
#define QUILLON_TESTS_REQUEST_REQUEST_TEST_CONTEXT_H

// Test helpers for the request entry: a processing context in its own
// memory with a global context, a query read into its options, and the
// response body as bytes.

#include "core/mp4_options.h"
#include "io/output_buckets.h"
#include "io/process_context_life.h"
#include "request/process_start_up.h"
#include "request/mp4_process.h"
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

/// What the request entry answered: the status, the result text and, for
/// a 200, the body.
struct request_answer_t
{
  int status = 0;
  std::string text;
  std::string body;
};

/// Runs one request for `file` with `query` through mp4_process.
inline request_answer_t answer_request(std::string const& file, std::string const& query)
{
  request_context_t request;
  request.set_request(file, query);
  request_answer_t answer;
  answer.status = mp4_process(&request.context);
  answer.text = request.result_text();
  if(answer.status == 200)
  {
    std::vector<uint8_t> const body = request.body();
    answer.body.assign(body.begin(), body.end());
  }
  return answer;
}

} // namespace trov_test

#endif
