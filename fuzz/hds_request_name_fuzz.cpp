// Feeds HDS request names to their grammar: fragment names
// ("[alternate/]<presentation>-<track specs>-Seg<n>-Frag<N>") and the
// track-spec forms of bootstrap and manifest names
// ("<presentation>-<track specs>"). A name may only fail as a bad request
// (TROV_400), whatever is wrong with it, and every step stays inside it.
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "manifest/ism.h"
#include "manifest/track_spec.h"
#include "smooth_hds/hds_fragment_name.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > trov::fuzz::max_request_name)
    return 0;
  trov::ism_t const& ism = trov::fuzz::request_presentation();
  std::string const name(reinterpret_cast<char const*>(data), size);
  char const* const first = name.data();
  char const* const last = first + name.size();

  trov::fuzz::refused_as_bad_request([&] {
    trov::hds_fragment_name_t const parsed =
      trov::parse_hds_fragment_name(ism, first, last);
    // What was read must be in the name.
    if(name.find("-Seg") == std::string::npos || name.find("-Frag") == std::string::npos ||
       parsed.track_specs_.empty())
      std::abort();
    if(parsed.alternate_ && name.find("alternate/") == std::string::npos)
      std::abort();
  });

  char const* const specs = ism.skip_presentation_name(first, last);
  if(specs < first || specs > last)
    std::abort();
  char const* const spec_end = trov::find_track_spec_end(specs, last);
  if(spec_end < specs || spec_end > last)
    std::abort();
  trov::fuzz::refused_as_bad_request([&] { trov::parse_track_spec(specs, spec_end); });
  return 0;
}
