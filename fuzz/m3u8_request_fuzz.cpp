// Feeds playlist request names (the part of the `file` option before
// ".m3u8") to the HLS playlist entry's name grammar and then to the track
// specs it hands on: the grammar must stay inside the name (its track
// selection is a suffix of the last component, a master request carries
// none) and the track specs may only fail as a bad request (TROV_400).
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "hls/output_m3u8.h"
#include "manifest/ism.h"
#include "manifest/track_spec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > trov::fuzz::max_request_name)
    return 0;
  trov::ism_t const& ism = trov::fuzz::request_presentation();
  std::string const name(reinterpret_cast<char const*>(data), size);

  trov::m3u8_request_t const request =
    trov::parse_m3u8_request(ism, name.data(), name.data() + name.size());

  std::string const last = name.substr(name.rfind('/') + 1);
  std::string_view const selection = request.track_selection_;
  if(selection.size() > last.size() ||
     last.compare(last.size() - selection.size(), std::string::npos, selection) != 0)
    std::abort();
  if(request.master_ && !selection.empty())
    std::abort();
  if(request.i_frames_ && name.find("keyframes/") == std::string::npos)
    std::abort();

  if(!request.master_)
  {
    try
    {
      trov::parse_track_spec(selection.data(), selection.data() + selection.size());
    }
    catch(trov::exception const& e)
    {
      if(e.get_result() != TROV_400)
        std::abort();
    }
  }
  return 0;
}
