// Feeds arbitrary ingest paths to the parser that names a publishing
// point's event and stream. Only the parser's own refusals (TROV_PARSE_ERROR
// for the grammar and the ids, TROV_415 for a broken escape) may leave it,
// and what it accepts must never lead outside the publishing point's
// directory.
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "live/ingest_path.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// An accepted id: relative, no empty, "." or ".." component, no byte that
// a path or a URL could read as anything but a name.
void check_contained(std::string const& id)
{
  if(id.empty() || id.front() == '/' || id.back() == '/' ||
     id.find("//") != std::string::npos || id == "." || id == ".." ||
     id.rfind("./", 0) == 0 || id.rfind("../", 0) == 0 ||
     id.find("/./") != std::string::npos || id.find("/../") != std::string::npos ||
     (id.size() >= 2 && id.compare(id.size() - 2, 2, "/.") == 0) ||
     (id.size() >= 3 && id.compare(id.size() - 3, 3, "/..") == 0))
    std::abort();
  for(char c : id)
    if(c == '\\' || c == ':' || c == '%' || c == '\0' || c == '?' || c == '#')
      std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > trov::fuzz::max_request_name)
    return 0;
  char const* const first = reinterpret_cast<char const*>(data);
  std::string event_id;
  std::string stream_id;
  try
  {
    trov::parse_ingest_path(first, first + size, event_id, stream_id);
  }
  catch(trov::exception const& e)
  {
    if(e.get_result() != TROV_PARSE_ERROR && e.get_result() != TROV_415)
      std::abort();
    return 0;
  }
  check_contained(stream_id);
  if(!event_id.empty())
    check_contained(event_id);
  std::string const name = trov::add_default_extension(stream_id);
  check_contained(name);
  if(name.compare(0, stream_id.size(), stream_id) != 0)
    std::abort();
  return 0;
}
