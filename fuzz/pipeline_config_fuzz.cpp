// Feeds arbitrary texts to the pipeline text reader, which takes the last
// path segment of a remote transcoder's request. Any fault must be a bad
// request (TROV_400); a text that reads must write a text that reads back
// as the same configuration and writes the same text again, and that text
// must survive percent-encoding as one URL path segment.
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "transcode/pipeline_config.h"
#include "transcode/pipeline_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

using trov::fuzz::refused_as_bad_request;

namespace {

// Nothing here may throw: the written text of a configuration always reads.
void check_round_trip(trov::pipeline_config_t const& config)
{
  std::string const written = trov::pipeline_text(config);
  if(written.find('/') != std::string::npos)
    std::abort();
  trov::pipeline_config_t const again = trov::parse_pipeline_text(written);
  if(!(again == config) || trov::pipeline_text(again) != written)
    std::abort();

  std::string segment = trov::percent_encode(
    written.data(), written.data() + written.size(), trov::url_path_reserved);
  trov::percent_decode(segment, false);
  if(segment != written)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  std::string const text(reinterpret_cast<char const*>(data), size);
  std::optional<trov::pipeline_config_t> config;
  refused_as_bad_request([&] { config = trov::parse_pipeline_text(text); });
  if(config)
    check_round_trip(*config);
  return 0;
}
