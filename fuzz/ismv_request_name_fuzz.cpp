// Feeds Smooth Streaming fragment names (the part of the `file` option
// below the manifest, "QualityLevels(<bitrate>[,<attributes>])/<noun>(
// <track>=<time>)") to their grammar, whole and by its two halves, and to
// the track selection the output makes of them. A name may only fail as a
// bad request (TROV_PARSE_ERROR or TROV_400), and the noun and track read
// must be the name's own text around its '(' and '='.
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "manifest/ism.h"
#include "smooth_hds/ismv_request.h"
#include "smooth_hds/output_ismv.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

/// Runs `fn`; only the codes that answer 400 may leave it.
template<typename Fn>
void refused_as_bad_name(Fn fn)
{
  try
  {
    fn();
  }
  catch(trov::exception const& e)
  {
    if(e.get_result() != TROV_PARSE_ERROR && e.get_result() != TROV_400)
      std::abort();
  }
}

/// What the noun half read must be where it was read from.
void check_noun(std::string const& half, trov::ismv_request_t const& request)
{
  std::string const written = request.noun + "(" + request.track_name + "=";
  if(half.compare(0, written.size(), written) != 0)
    std::abort();
  if(request.noun.find('(') != std::string::npos ||
     request.track_name.find('=') != std::string::npos)
    std::abort();
}

void check_noun_code(std::string const& noun)
{
  uint32_t const code = trov::get_ismv_noun(noun);
  char const* const name = trov::ismv_noun_name(code);
  if(noun.size() != std::strlen(name) ||
     !std::equal(noun.begin(), noun.end(), name, [](char a, char b) {
       return (a | 0x20) == (b | 0x20);
     }))
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > trov::fuzz::max_request_name)
    return 0;
  std::string const name(reinterpret_cast<char const*>(data), size);
  char const* const first = name.data();
  char const* const last = first + name.size();
  std::size_t const slash = name.find('/');
  std::string const noun_half =
    slash == std::string::npos ? std::string() : name.substr(slash + 1);

  refused_as_bad_name([&] {
    trov::ismv_request_t const request = trov::parse_ismv_request(first, last);
    check_noun(noun_half, request);
    check_noun_code(request.noun);
  });
  refused_as_bad_name([&] {
    trov::ismv_request_t request;
    trov::parse_quality_levels(first, last, request);
  });
  refused_as_bad_name([&] {
    trov::ismv_request_t request;
    trov::parse_fragment_noun(first, last, request);
    check_noun(name, request);
  });
  refused_as_bad_name([&] {
    trov::read_ismv_request(trov::fuzz::request_presentation(), first, last);
  });
  return 0;
}
