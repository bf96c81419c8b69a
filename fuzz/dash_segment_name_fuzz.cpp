// Feeds segment names (the part of the `file` option before ".dash" or
// ".m4s") to the DASH segment-name grammar: the directories, the
// presentation name, the track specs, the custom attributes and the
// number. The parts found must lie inside the name, and a name may only
// fail as a bad request (TROV_400).
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "dash/dash_segment_name.h"
#include "manifest/ism.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > trov::fuzz::max_request_name)
    return 0;
  trov::ism_t const& ism = trov::fuzz::request_presentation();
  std::string const text(reinterpret_cast<char const*>(data), size);
  char const* const first = text.data();
  char const* const last = first + text.size();

  try
  {
    trov::dash_segment_name_t const name = trov::read_dash_segment_name(ism, first, last);
    if(name.specs_first_ < first || name.specs_last_ < name.specs_first_ ||
       name.specs_last_ > last)
      std::abort();
    if(name.trick_mode_ && text.find("keyframes/") == std::string::npos &&
       text.find("mode=trik") == std::string::npos)
      std::abort();
    trov::read_dash_segment_selection(name);
  }
  catch(trov::exception const& e)
  {
    if(e.get_result() != TROV_400)
      std::abort();
  }
  return 0;
}
