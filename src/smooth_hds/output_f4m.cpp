// The F4M manifest request: the model of the presentation's tracks, with
// their bootstraps, DRM header and onMetaData, written as one document.

#include "smooth_hds/output_f4m.h"

#include "core/mp4_options.h"
#include "core/mp4_time.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "manifest/f4m_manifest.h"
#include "manifest/track_groups.h"
#include "smooth_hds/f4m_media.h"
#include "smooth_hds/hds_drm_header.h"
#include "smooth_hds/hds_request.h"
#include "xml/mp4_xml_writer.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace trov {

namespace {

constexpr uint64_t f4m_block_size = 32768;
// A DVR window shorter than this is no window at all.
constexpr uint32_t min_dvr_window = 60;

// The base URL without the arguments that only shaped this document; the
// rest of its query moves to the reference URL all media URLs are made of.
url_t take_reference_url(url_t& base_url)
{
  for(char const* name : { "hds_client_manifest_version", "hds_multi_level",
                           "dvr_window_length", "time_shift" })
    extract_query_arg(base_url.args_, name);
  url_t reference;
  reference.args_ = std::move(base_url.args_);
  base_url.args_.clear();
  return reference;
}

int32_t get_dvr_window(ism_t const& ism)
{
  if(ism.archiving && ism.dvr_window_length == 0)
    return -1;
  if(ism.dvr_window_length >= min_dvr_window)
    return static_cast<int32_t>(std::min<uint32_t>(ism.dvr_window_length, INT32_MAX));
  return 0;
}

// The "t" argument of a child manifest: the request's time range.
std::string get_time_range(mp4_process_context_t const& context,
                           ism_t const& ism)
{
  request_selection_t const selection = get_request_selection(context);
  if(ism.suppress_query_parameters ||
     (selection.begin_ == UINT64_MAX && selection.end_ == UINT64_MAX))
    return std::string();
  std::string range;
  if(selection.begin_ != UINT64_MAX)
    range = to_decimal_seconds(selection.begin_);
  if(selection.end_ != UINT64_MAX)
    range += "-" + to_decimal_seconds(selection.end_);
  return range;
}

// The DRM header of the first track, by URL unless `hds_inline_drm`.
void add_drm_header(mp4_process_context_t& context, ism_t const& ism,
                    f4m_media_context_t& mc)
{
  optional<cpix::cpix_t> const document = get_hds_cpix(context, ism);
  if(!document || ism.hds_multi_level)
    return;
  f4m::drm_additional_header_t header = get_hds_drm_header(
    mc.builder_.get_tracks().front().trak_, *document, ism.allow_unencrypted);
  if(header.empty())
    return;
  if(!ism.hds_inline_drm)
  {
    header.url_ = make_reference_url(mc, mc.presentation_name_ + ".drmmeta");
    header.data_.clear();
  }
  mc.model_.drm_additional_headers_.push_back(std::move(header));
  mc.drm_ = true;
}

void write_f4m_document(mp4_process_context_t& context,
                        f4m::manifest_t const& model)
{
  bucket_writer out(context.buckets_, f4m_block_size);
  out.write_string(get_xml_declaration());
  indent_writer_t writer(out);
  f4m::write_manifest(writer, model);
  out.write_string("\n");
}

void create_f4m_manifest(mp4_process_context_t& context, ism_t& ism,
                         create_client_manifest& builder)
{
  url_t base_url = ism.get_base_url(context, playout_format_hds);
  url_t const reference = take_reference_url(base_url);

  f4m::manifest_t model(base_url);
  std::string const presentation_name = ism.get_presentation_name();
  model.id_ = presentation_name;
  model.mime_type_ = "video/mp4";
  model.stream_type_ = builder.is_live_ ? "live" : "recorded";
  model.version_ = ism.hds_client_manifest_version;
  if(ism.hds_multi_level)
    model.version_ = std::max<uint32_t>(2, model.version_);

  f4m_media_context_t mc(builder, ism, model, reference, presentation_name);
  mc.inline_bootstrap_ = !builder.is_live_;
  mc.multi_level_ = ism.hds_multi_level;
  if(mc.multi_level_)
    mc.time_range_ = get_time_range(context, ism);
  if(!ism.event_id.empty() && (!ism.hds_multi_level || model.version_ == 2))
  {
    // The id may come from the request: it names one directory, no more.
    check_event_id(ism.event_id);
    mc.reference_.path_ += "events(" + ism.event_id + ")/";
  }

  add_drm_header(context, ism, mc);
  if(builder.is_live_ && model.version_ >= 2)
    model.dvr_window_ = get_dvr_window(ism);

  if(model.version_ < 2)
    add_variant_medias(mc, make_track_variants(
                             group_tracks(ism, builder.get_tracks(), builder.kind_.format_)));
  else
    add_track_medias(mc);

  write_f4m_document(context, model);
}

} // namespace

request_name_t read_f4m_request(ism_t const& ism, char const* first, char const* last)
{
  request_name_t name;
  name.delivery_ = playout_format_hds;
  char const* const specs = ism.skip_presentation_name(first, last);
  if(specs != first && specs != last)
    name.selection_.emplace(parse_track_spec(specs, last), false);
  return name;
}

trov_result write_f4m(mp4_process_context_t& context, ism_t& ism,
                      request_name_t const&)
{
  std::unique_ptr<create_client_manifest> const builder =
    create_hds_builder(context, ism);
  create_f4m_manifest(context, ism, *builder);
  return TROV_OK;
}

trov_result output_f4m(mp4_process_context_t& context, ism_t& ism,
                       char const* first, char const* last)
{
  return run_request(f4m_front, write_f4m, context, ism, first, last);
}

} // namespace trov
