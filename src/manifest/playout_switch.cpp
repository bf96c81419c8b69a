/*
 * Finds the manifest option that can turn a playout format off, through a table indexed by the
 * format's value, and throws that row's code when the option is set to false.
 */
#include "manifest/playout_switch.h"

#include <iterator>

namespace trov {

namespace {

// By playout format; format 0 has no switch.
constexpr playout_switch_t playout_switches[] = {
  {nullptr, TROV_OK},
  {&ism_t::mpd_playout, TROV_MPD_FORBIDDEN},
  {&ism_t::hls_playout, TROV_HLS_FORBIDDEN},
  {&ism_t::iss_playout, TROV_ISS_FORBIDDEN},
  {&ism_t::hds_playout, TROV_HDS_FORBIDDEN}};

} // namespace

playout_switch_t const* find_playout_switch(playout_format_t playout_format)
{
  // The bound is tested first, so a value past the table never indexes it.
  if(playout_format >= std::size(playout_switches) ||
     playout_switches[playout_format].option_ == nullptr)
    return nullptr;
  return &playout_switches[playout_format];
}

void check_playout(ism_t const& ism, playout_format_t playout_format, char const* text)
{
  playout_switch_t const* const rule = find_playout_switch(playout_format);
  // Any option value other than false passes.
  if(rule != nullptr && ism.*rule->option_ == playout_type_false)
    throw exception(rule->forbidden_, text);
}

} // namespace trov
