// Feeds request query texts to the query-option parser and, as the `file`
// option, names to the output dispatcher (over a manifest made in memory):
// the parser never throws and a valid query has no end before its begin;
// the dispatcher answers every name with a trov::exception or a code.
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_options.h"
#include "core/mp4_uri.h"
#include "io/process_context_life.h"
#include "manifest/ism.h"
#include "request/process_start_up.h"
#include "request/output_dispatch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using trov::fuzz::guarded;

namespace {

// Queries are short; longer inputs only slow the fuzzer down.
constexpr std::size_t max_input = 4096;

char const* const option_names[] = {
  "t",      "vbegin",      "vend",        "start",       "end",
  "file",   "format",      "tracks",      "filter",      "min_bitrate",
  "max_bitrate", "start_index", "H264", "suppress_version_tag",
};

void check_query(std::string const& text)
{
  mp4_options_t options;
  bool valid = false;
  try
  {
    valid = options.parse(text.data(), text.size());
  }
  catch(...)
  {
    std::abort();
  }
  if(!valid)
    return;
  if(options.begin != mp4_options_time_unset && options.end < options.begin)
    std::abort();
  for(auto const& arg : options.args)
  {
    for(char const* name : option_names)
    {
      if(arg.first == name)
        std::abort();
    }
  }
}

void check_dispatch(std::string const& text, char const* manifest_url)
{
  static mp4_global_context_t const global{ "Kavex" };
  alignas(mp4_process_context_t) unsigned char memory[sizeof(mp4_process_context_t)];
  mp4_process_context_t& context = *mp4_process_context_init(&memory, &global);
  context.options_->file = text;
  trov::ism_t ism{ trov::url_t(manifest_url) };
  guarded([&] { (void)trov::dispatch_output(context, ism); });
  mp4_process_context_exit(&context);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > max_input)
    return 0;
  std::string const text(reinterpret_cast<char const*>(data), size);
  check_query(text);
  check_dispatch(text, "/media/movie.ism");
  check_dispatch(text, "/media/live.isml");
  return 0;
}
