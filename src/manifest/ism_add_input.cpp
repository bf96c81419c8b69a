#include "manifest/ism_add_input.h"

namespace trov {

void ism_add_input(mp4_process_context_t&, ism_t&, ism_input_t const&,
                   uint32_t)
{
  TROV_NOT_YET("trov::ism_add_input");
}

void ism_add_mp4(mp4_process_context_t&, ism_t&, mp4_scanner_t&,
                 ism_input_t const&, uint32_t)
{
  TROV_NOT_YET("trov::ism_add_mp4");
}

} // namespace trov
