#ifndef QUILLON_TESTS_REQUEST_REQUEST_TEST_CONTEXT_H
#define QUILLON_TESTS_REQUEST_REQUEST_TEST_CONTEXT_H

// Test helpers for the request entry: one request run through mp4_process
// over the context a writer's test uses.

#include "request/mp4_process.h"
#include "request/process_start_up.h"
#include "support/request_context.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov_test {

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
