/*
 * Hands back a DRM system's HDS header as given, or builds one from the system's PSSH when the
 * entry is present but empty.
 */
#include "drm/cpix_hds_signaling.h"

#include "drm/cpix_drm.h"
#include "drm/flashaccess_drm_header.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "xml/mp4_xml_writer.h"

namespace trov {
namespace cpix {

optional<f4m::drm_additional_header_t>
get_hds_signaling(drm_system_t const& system)
{
  optional<f4m::drm_additional_header_t> const& header =
    system.hds_signaling_data_;
  // Absent stays absent; only an empty entry goes on, so only that case needs a PSSH.
  if(!header || !header->empty())
    return header;

  pssh_t const& pssh =
    detail::get_pssh(system.system_id_, system.kid_, system.pssh_);
  unique_buckets_ptr buckets = buckets_create();
  {
    // The inner scope ends the writer's life before the buckets are flattened below.
    bucket_writer writer(buckets.get(), 0);
    create_flashaccess_drm_header(writer, pssh);
  }
  f4m::drm_additional_header_t generated;
  generated.id_ = "ah1";
  generated.data_ = buckets_flatten_to_vector(buckets.get());
  return optional<f4m::drm_additional_header_t>(std::move(generated));
}

} // namespace cpix
} // namespace trov
