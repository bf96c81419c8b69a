#include "request/mp4_process.h"

#include "core/mp4_exception.h"
#include "core/mp4_file_format.h"
#include "core/mp4_options.h"
#include "core/mp4_uri.h"
#include "io/mp4_handler_io_cache.h"
#include "io/output_buckets.h"
#include "request/kept_kind.h"
#include "request/kept_kinds.h"
#include "request/output_dispatch.h"
#include "request/stored_flv.h"
#include "request/output_progressive.h"
#include "request/presentation_gate.h"
#include "smooth_hds/output_adobe_frag.h"

#include <cstdio>
#include <exception>

namespace {

// The source is reached with the context's S3 keys: the signature covers
// the query, and a client must not get its own arguments (?acl, versionId,
// response-*) signed with our keys.
bool is_s3_signed(mp4_process_context_t const& context)
{
  return context.s3_secret_key_ != nullptr &&
         context.s3_access_key_ != nullptr;
}

// Server manifests that need `file` to name what they should answer.
bool is_server_manifest(trov::file_format_t format)
{
  return format == trov::FILE_FORMAT_ISM || format == trov::FILE_FORMAT_ISML ||
         format == trov::FILE_FORMAT_M3U8 || format == trov::FILE_FORMAT_SMIL;
}

void log_cache_statistics(mp4_process_context_t const& context)
{
  if(trov::log_enabled(&context, trov::log_level_debug))
    context.log_debug(context.handler_io_cache_->get_statistics());
}

// Runs the output that `file` names, or sends the answer kept from an
// earlier request when nothing it was made from has changed.
void answer_output(mp4_process_context_t& context, trov::url_t const& url)
{
  trov::kept_answers_t kept(context, trov::kept_output_kinds);
  if(kept.send() == trov::kept_sending_t::sent)
    return;
  // The files are noted from their first opening on, which the gate may do
  // (a media file asked as the presentation itself): an answer kept
  // without its file would outlive the file.
  kept.start_noting();
  trov::presentation_gate_t const gate(context, url);
  context.result_ = trov::handle_output_streaming(context, url);
  trov::buckets_set_etag(context.buckets_, create_version_tag());
  kept.stop_noting();
  kept.keep();
}

void process_request(mp4_process_context_t& context)
{
  mp4_options_t const& options = *context.options_;

  trov::url_t url = trov::create_url_from_string(context.filename_);
  if(!is_s3_signed(context))
    url.args_.insert(url.args_.end(), options.args.begin(), options.args.end());

  trov::file_format_t const format = trov::get_format_by_extension(url.path_);

  if(format == trov::FILE_FORMAT_FLV)
  {
    trov::output_flv(context, url);
    return;
  }

  if(format == trov::FILE_FORMAT_F4X)
  {
    trov::output_adobe_frag(context);
    return;
  }

  if(!options.file.empty())
    answer_output(context, url);
  else if(is_server_manifest(format))
    throw trov::exception(TROV_403, "No virtual path specified");
  else
    trov::handle_output_progressive(context, url);

  log_cache_statistics(context);
}

// For what is not even a std::exception.
int store_unknown_failure(mp4_process_context_t& context)
{
  context.result_ = TROV_500;
  std::snprintf(context.result_text_, sizeof(context.result_text_), "%s",
                "unknown exception");
  return static_cast<int>(trov_result_to_http_status(TROV_500));
}

} // namespace

int mp4_process(mp4_process_context_t* context)
{
  if(context == nullptr)
    return static_cast<int>(trov_result_to_http_status(TROV_500));

  try
  {
    TROV_ASSERT(context->filename_);
    TROV_ASSERT(context->log_error_callback_);
    TROV_ASSERT(context->global_context);

    context->result_ = TROV_OK;
    context->result_text_[0] = '\0';

    process_request(*context);
  }
  catch(...)
  {
    try
    {
      return static_cast<int>(trov::store_exception_result(*context));
    }
    catch(...)
    {
      return store_unknown_failure(*context);
    }
  }

  return static_cast<int>(trov_result_to_http_status(context->result_));
}
