// The SCTE-35 mapping onto HLS date ranges, declared by the HLS writers.
// Not built yet: it fails loudly, naming itself, until the SCTE-35 section
// reader replaces this file.

#include "hls/hls_dateranges.h"

#include "core/mp4_exception.h"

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
