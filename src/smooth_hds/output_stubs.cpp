// Writers of this area that are not built yet: each fails loudly, naming
// itself, until its own file replaces it here.

#include "smooth_hds/output_f4m.h"

namespace trov {

trov_result output_f4m(mp4_process_context_t&, ism_t&, char const*, char const*)
{
  TROV_NOT_YET("trov::output_f4m");
}

trov_result output_bootstrap(mp4_process_context_t&, ism_t&,
                             char const*, char const*)
{
  TROV_NOT_YET("trov::output_bootstrap");
}

trov_result output_drmmeta(mp4_process_context_t&, ism_t&)
{
  TROV_NOT_YET("trov::output_drmmeta");
}

trov_result output_drmfaxs(mp4_process_context_t&, ism_t&)
{
  TROV_NOT_YET("trov::output_drmfaxs");
}

} // namespace trov
