#include "metadata/ism_metadata.h"

#include "core/mp4_exception.h"

namespace trov {
namespace scte {

std::vector<uint64_t> get_splice_times(mp4_process_context_t const& /* context */,
                                       std::vector<emsg_t> const& events,
                                       uint32_t /* timescale */,
                                       std::set<uint32_t> const& /* splice_options */)
{
  if(events.empty())
    return std::vector<uint64_t>();
  TROV_NOT_YET("trov::scte::get_splice_times");
}

} // namespace scte
} // namespace trov
