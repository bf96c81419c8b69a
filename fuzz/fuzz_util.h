#ifndef QUILLON_FUZZ_FUZZ_UTIL_H
#define QUILLON_FUZZ_FUZZ_UTIL_H

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "manifest/ism.h"

#include <cstddef>
#include <cstdlib>
#include <string>

namespace trov {
namespace fuzz {

/// Runs `fn`; a trov::exception is the expected answer to bad input, so it
/// is swallowed. Anything else escapes and the fuzzer reports it.
template<typename Fn>
void guarded(Fn fn)
{
  try
  {
    fn();
  }
  catch(trov::exception const&)
  {
  }
}

/// Request names are URL paths: far shorter than this in practice.
constexpr std::size_t max_request_name = 4096;

/// The presentation ("movie") whose names the request-name targets read.
inline trov::ism_t const& request_presentation()
{
  static trov::ism_t const ism(trov::url_t("http://origin/movie.ism"));
  return ism;
}

#ifdef QUILLON_FUZZ_DATA_DIR
/// A fixed file that the target `owner` keeps (fuzz/data/<owner>/<name>):
/// targets share the tiny ffmpeg-made media rather than copies of it.
inline std::string shared_data_file(char const* owner, char const* name)
{
  std::string const own = QUILLON_FUZZ_DATA_DIR;
  return own.substr(0, own.rfind('/') + 1) + owner + "/" + name;
}
#endif

/// Runs `fn`; it may fail only as a bad request (TROV_400): any other code
/// aborts, for the fuzzer to report.
template<typename Fn>
void refused_as_bad_request(Fn fn)
{
  try
  {
    fn();
  }
  catch(trov::exception const& e)
  {
    if(e.get_result() != TROV_400)
      std::abort();
  }
}

} // namespace fuzz
} // namespace trov

#endif
