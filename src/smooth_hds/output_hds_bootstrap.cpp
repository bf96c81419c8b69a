// The bootstrap request: the abst box of the first track the name selects.

#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "manifest/client_manifest.h"
#include "manifest/request_front.h"
#include "manifest/track_naming.h"
#include "smooth_hds/hds_request.h"
#include "smooth_hds/output_f4m.h"

#include <memory>

namespace trov {

// Answers a bootstrap request in two stages that share the ism: the front reads the track specs
// from the name and keeps only the matching tracks, then the writer serializes the fragment
// timelines of the first one left. The writer ignores the name it is passed, so it depends on the
// front having run.
request_name_t read_bootstrap_request(ism_t const& ism, char const* first,
                                      char const* last)
{
  char const* const specs = ism.skip_presentation_name(first, last);
  request_name_t name;
  name.delivery_ = playout_format_hds;
  name.selection_.emplace(parse_track_spec(specs, last), false);
  return name;
}

trov_result write_bootstrap(mp4_process_context_t& context, ism_t& ism,
                            request_name_t const&)
{
  // The selection can leave no track, and front() below needs one.
  if(ism.tracks_.empty())
    throw exception(TROV_EMPTY_MANIFEST);
  std::unique_ptr<create_client_manifest> const builder =
    create_hds_builder(context, ism);
  fragment_timelines_t const timelines =
    get_hds_timelines(*builder, builder->get_tracks().front());
  // Still a success: returning here keeps get_bootstrap_bytes from being called without a
  // timeline.
  if(timelines.timelines_.empty())
    return TROV_OK;
  std::vector<uint8_t> const bytes =
    get_bootstrap_bytes(timelines, builder->is_live_, builder->is_ended_);
  bucket_writer writer(context.buckets_, 0);
  writer.write_vector(bytes);
  return TROV_OK;
}

trov_result output_bootstrap(mp4_process_context_t& context, ism_t& ism,
                             char const* first, char const* last)
{
  return run_request(hds_bootstrap_front, write_bootstrap, context, ism, first,
                     last);
}

} // namespace trov
