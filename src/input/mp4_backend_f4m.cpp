#include "input/mp4_backend_f4m.h"

#include "core/mp4_exception.h"

namespace trov {

std::unique_ptr<fragment_backend> create_fragment_backend_f4m(
  uint32_t, ism_t&, url_t const&, trak_t const&, mp4_process_context_t&)
{
  TROV_NOT_YET("trov::create_fragment_backend_f4m");
}

std::unique_ptr<timespan_backend> create_timespan_backend_f4m(
  mp4_process_context_t&, url_t const&, trak_t const&)
{
  TROV_NOT_YET("trov::create_timespan_backend_f4m");
}

} // namespace trov
