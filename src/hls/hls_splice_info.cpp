// SCTE-35 events as HLS date ranges come with the SCTE-35 reader; until
// then a presentation that asks for them fails loudly.

#include "core/mp4_exception.h"
#include "hls/hls_dateranges.h"

namespace trov {
namespace scte {

void get_hls_splice_info(std::vector<hls::ext_x_daterange_t>& /* dateranges */,
                         mp4_process_context_t const& /* context */,
                         emsg_t const& /* event */, uint32_t /* timescale */,
                         std::set<uint32_t> const& /* types */)
{
  TROV_NOT_YET("trov::scte::get_hls_splice_info");
}

} // namespace scte
} // namespace trov
