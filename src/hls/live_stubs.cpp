// What the HLS writers need of live ingest and its timed metadata, declared
// in this area's headers. Not built yet: each fails loudly, naming itself,
// until the live area defines it and this file goes.

#include "core/mp4_exception.h"
#include "hls/hls_dateranges.h"
#include "hls/mpegts_mux.h"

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

void load_metadata(mp4_process_context_t&, std::vector<emsg_t>&, sample_table_t const&)
{
  TROV_NOT_YET("trov::load_metadata");
}

} // namespace trov
