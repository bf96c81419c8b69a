// Feeds segment names (the part of the `file` option before ".ts", ".aac",
// ".ac3" or ".ec3") to the segment outputs' name grammar: the directories,
// the presentation name, the track specs and the segment number. Every
// step must stay inside the name, and a name may only fail as a bad
// request (TROV_400), for its track specs and its number alike.
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "input/segment_name.h"
#include "manifest/ism.h"
#include "manifest/track_spec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool inside(char const* p, char const* first, char const* last)
{
  return p >= first && p <= last;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > trov::fuzz::max_request_name)
    return 0;
  trov::ism_t const& ism = trov::fuzz::request_presentation();
  std::string const name(reinterpret_cast<char const*>(data), size);
  char const* const first = name.data();
  char const* const last = first + name.size();

  trov::segment_directories_t const directories =
    trov::read_segment_directories(first, last);
  if(!inside(directories.name_, first, last))
    std::abort();
  if(directories.keyframes_only_ && name.find("keyframes/") == std::string::npos)
    std::abort();

  char const* const specs = ism.skip_presentation_name(directories.name_, last);
  if(!inside(specs, directories.name_, last))
    std::abort();
  char const* const spec_end = trov::find_track_spec_end(specs, last);
  if(!inside(spec_end, specs, last))
    std::abort();
  trov::get_track_spec_digest(specs, spec_end);

  try
  {
    trov::parse_track_spec(specs, spec_end);
  }
  catch(trov::exception const& e)
  {
    if(e.get_result() != TROV_400)
      std::abort();
  }
  try
  {
    trov::parse_segment_number(spec_end, last);
  }
  catch(trov::exception const& e)
  {
    if(e.get_result() != TROV_400)
      std::abort();
  }
  return 0;
}
