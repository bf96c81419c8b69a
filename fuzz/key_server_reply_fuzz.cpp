// Feeds arbitrary bytes, as a key server's whole HTTP answer (status line,
// headers, body), to the fetch of a key document and to the reading of
// what it hands back as a CPIX document, as a key-server CPIX option does.
// A server on 127.0.0.1 inside this process answers every connection with
// the input and closes it, so that redirects come back to it. The URL
// carries a token in its path and query. Checks: every failure of the
// fetch is the key server's (TROV_502) and names neither token; a document
// handed back is within the size cap; only trov::exception leaves the CPIX
// reader.
#include "fuzz_context.h"
#include "fuzz_loopback.h"
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "drm/cpix_reader.h"
#include "io/key_server_fetch.h"
#include "io/output_bucket.h"
#include "io/output_buckets.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

/// Small enough that bodies of the fuzzer's size meet it.
constexpr uint64_t max_document = 2048;
constexpr std::size_t max_input = 16 * 1024;
constexpr char path_token[] = "PATHTOKEN";
constexpr char query_token[] = "QUERYTOKEN";

bool names_a_token(std::string const& text)
{
  return text.find(path_token) != std::string::npos ||
         text.find(query_token) != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > max_input)
    return 0;
  trov::fuzz::loopback_server_t& keys = trov::fuzz::loopback_server();
  keys.set_answer(std::string(reinterpret_cast<char const*>(data), size));

  trov::key_server_rules_t rules;
  rules.allow_http_ = true;
  rules.max_size_ = max_document;
  rules.max_redirects_ = 2;
  rules.timeout_ms_ = 5000;
  trov::url_t const url("http://127.0.0.1:" + std::to_string(keys.port()) + "/keys/" +
                        path_token + "/doc.cpix?token=" + query_token);

  std::vector<uint8_t> document;
  try
  {
    document = trov::fetch_key_server_document(&trov::fuzz::context(), url, rules);
  }
  catch(trov::exception const& e)
  {
    if(e.get_result() != TROV_502 || names_a_token(e.what()))
      std::abort();
    return 0;
  }
  if(document.size() > max_document)
    std::abort();

  trov::fuzz::guarded([&] {
    trov::unique_buckets_ptr const buckets =
      trov::fuzz::input_buckets(document.data(), document.size());
    (void)trov::cpix::read_cpix(trov::fuzz::context(), *buckets);
  });
  return 0;
}
