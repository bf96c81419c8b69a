/*
 * Selection and construction are separate steps: a function pointer is chosen from the first
 * track's file extension, then called, and the new object collects its tracks before the caller
 * sees it. Live publishing points go through a registered pointer, so this code needs no link to
 * the live area.
 */
#include "input/client_manifest_create.h"

#include "core/mp4_exception.h"
#include "core/mp4_file_format.h"
#include "core/registration_point.h"
#include "io/output_buckets.h"

#include <algorithm>

namespace trov {

namespace {

registration_point_t<client_manifest_builder_t> publishing_point_builder(
  "no builder registered: create_client_manifest_db");

// Needs at least one track, as it reads the front one. The extension decides first: an `.m3u8`
// source gets the HLS builder even in a publishing point.
client_manifest_builder_t builder_for(ism_t const& ism)
{
  // The first track's source serves the whole presentation.
  switch(get_format_by_extension(ism.tracks_.front().src.path_))
  {
  case FILE_FORMAT_F4M:
    return &create_client_manifest_f4m;
  case FILE_FORMAT_M3U8:
    return &create_client_manifest_m3u8;
  default:
    if(!ism.is_isml() || ism.vod2live)
      return &create_client_manifest_mp4;
    return publishing_point_builder.get();
  }
}

} // namespace

client_manifest_builder_t register_publishing_point_builder(client_manifest_builder_t builder)
{
  return publishing_point_builder.install(builder);
}

std::unique_ptr<create_client_manifest>
create_client_manifest_for(mp4_process_context_t& context, ism_t& ism, delivery_request_t delivery)
{
  // Has to come before builder_for, which takes the front track unchecked.
  if(ism.tracks_.empty())
    throw exception(TROV_EMPTY_MANIFEST);
  std::unique_ptr<create_client_manifest> builder = builder_for(ism)(context, ism, delivery);
  builder->collect_tracks();
  return builder;
}

std::unique_ptr<create_client_manifest>
create_client_manifest_for_response(mp4_process_context_t& context, ism_t& ism,
                                    delivery_request_t delivery)
{
  std::unique_ptr<create_client_manifest> builder =
    create_client_manifest_for(context, ism, delivery);
  // Read after the tracks are collected, because a builder may set its times while reading a
  // source, as the HDS one does for a live bootstrap.
  buckets_t& response = *context.buckets_;
  response.last_modified_ =
    std::max(response.last_modified_, builder->last_modified_);
  response.expires_ = builder->expires_;
  return builder;
}

} // namespace trov
