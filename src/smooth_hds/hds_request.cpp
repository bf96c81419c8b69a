/*
 * Prepares what HDS responses are built from: the manifest builder, track names for URLs,
 * timelines, the bootstrap box as bytes and the keys. A timeline comes from the builder, is
 * rescaled to the HDS timescale and only then goes into the bootstrap, because the split into eras
 * counts in milliseconds.
 */
#include "smooth_hds/hds_request.h"

#include "core/mp4_memory_writer.h"
#include "core/mp4_util.h"
#include "drm/cpix_provider.h"
#include "input/client_manifest_create.h"
#include "manifest/track_description.h"
#include "mp4/hds_bootstrap.h"
#include "mp4/mp4_writer.h"
#include "smooth_hds/hds_bootstrap_builder.h"
#include "smooth_hds/hds_time_era.h"

namespace trov {

std::unique_ptr<create_client_manifest>
create_hds_builder(mp4_process_context_t& context, ism_t& ism)
{
  return create_client_manifest_for_response(context, ism, playout_format_hds);
}

std::string get_track_suffix(smil_switch_t const& track)
{
  return "-" + get_track_name(track) + "=" + to_decimal_u32(get_bitrate(track));
}

fragment_timelines_t get_hds_timelines(create_client_manifest& builder,
                                       smil_switch_t const& track)
{
  fragment_timelines_t timelines = builder.get_fragment_timelines(track);
  timelines.rescale(get_output_timescale(track.trak_, playout_format_hds));
  return timelines;
}

std::vector<uint8_t> get_bootstrap_bytes(fragment_timelines_t const& timelines,
                                         bool live, bool ended)
{
  // The era split asserts a timescale of 1000 for a timeline that has runs, so pass timelines from
  // get_hds_timelines here.
  abst_t const abst = abst_create(hds_timelines_in_eras(timelines), live, ended);
  ftyp_t const brands;
  // Size and write must be given the same two boxes, since the buffer is allocated once, before
  // writing.
  std::vector<uint8_t> bytes(abst_size(brands, abst));
  memory_writer writer(bytes.data(), bytes.size());
  abst_write(brands, abst, writer);
  return bytes;
}

optional<cpix::cpix_t> get_hds_cpix(mp4_process_context_t& context,
                                    ism_t const& ism)
{
  std::shared_ptr<cpix_provider_t> const provider =
    create_encrypt_cpix_provider(ism, playout_format_hds, context, false);
  return provider->get_cpix(scaled_timespan_t());
}

} // namespace trov
