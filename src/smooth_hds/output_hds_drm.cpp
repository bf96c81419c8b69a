// The HDS DRM requests: the data of the DRM additional header (.drmmeta)
// and the Flash Access content metadata of the key (.drmfaxs).

#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "manifest/client_manifest.h"
#include "mp4/model/trak_decrypt.h"
#include "smooth_hds/hds_drm_header.h"
#include "smooth_hds/hds_request.h"
#include "smooth_hds/output_f4m.h"

#include <memory>

namespace trov {

namespace {

// The document that keys the presentation; without one there is nothing to
// answer (the request names no resource).
cpix::cpix_t require_hds_cpix(mp4_process_context_t& context, ism_t& ism)
{
  std::unique_ptr<create_client_manifest> const builder =
    create_hds_builder(context, ism);
  optional<cpix::cpix_t> document = get_hds_cpix(context, ism);
  if(!document)
    throw exception(TROV_404, "No CPIX document for HDS");
  return std::move(*document);
}

// The first track as it is when clear: its key is looked up by the
// protection it will be given, not the one it came with.
trak_t get_clear_first_trak(mp4_process_context_t const& context,
                            ism_t const& ism)
{
  trak_t trak = ism.tracks_.front().trak_;
  xfrm_decrypt(context, trak);
  return trak;
}

void write_body(mp4_process_context_t& context, std::vector<uint8_t> const& body)
{
  bucket_writer writer(context.buckets_, 0);
  writer.write_vector(body);
}

} // namespace

trov_result write_drmmeta(mp4_process_context_t& context, ism_t& ism,
                          request_name_t const&)
{
  cpix::cpix_t const document = require_hds_cpix(context, ism);
  f4m::drm_additional_header_t const header = get_hds_drm_header(
    get_clear_first_trak(context, ism), document, ism.allow_unencrypted);
  if(header.empty())
    throw exception(TROV_404, "No HDSSignalingData provided");
  write_body(context, header.data_);
  return TROV_OK;
}

trov_result write_drmfaxs(mp4_process_context_t& context, ism_t& ism,
                          request_name_t const&)
{
  cpix::cpix_t const document = require_hds_cpix(context, ism);
  write_body(context, get_drmfaxs(get_clear_first_trak(context, ism), document,
                                  ism.allow_unencrypted));
  return TROV_OK;
}

trov_result output_drmmeta(mp4_process_context_t& context, ism_t& ism)
{
  return run_request(hds_drm_front, write_drmmeta, context, ism, nullptr,
                     nullptr);
}

trov_result output_drmfaxs(mp4_process_context_t& context, ism_t& ism)
{
  return run_request(hds_drm_front, write_drmfaxs, context, ism, nullptr,
                     nullptr);
}

} // namespace trov
