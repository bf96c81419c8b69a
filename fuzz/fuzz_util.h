#ifndef QUILLON_FUZZ_FUZZ_UTIL_H
#define QUILLON_FUZZ_FUZZ_UTIL_H

#include "core/mp4_exception.h"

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

} // namespace fuzz
} // namespace trov

#endif
