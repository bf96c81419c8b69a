// The manifest asks for the request's option pairs, and the Smooth
// Streaming manifest for its `H264` switch, through functions they
// declare; the request entry owns the options, so it answers here.
#include "core/mp4_process_context.h"
#include "manifest/ism.h"
#include "request/mp4_options.h"
#include "smooth_hds/output_ismc.h"

namespace trov {

url_args_t const& get_request_option_pairs(mp4_process_context_t const& context)
{
  static url_args_t const none;
  return context.options_ == nullptr ? none : context.options_->args;
}

request_selection_t get_request_selection(mp4_process_context_t const& context)
{
  request_selection_t selection;
  if(context.options_ == nullptr)
    return selection;
  mp4_options_t const& options = *context.options_;
  selection.begin_ = options.begin;
  selection.end_ = options.end;
  selection.filter_ = options.filter;
  selection.tracks_ = options.tracks;
  selection.min_bitrate_ = options.min_bitrate;
  selection.max_bitrate_ = options.max_bitrate;
  return selection;
}

bool get_request_h264(mp4_process_context_t const& context)
{
  return context.options_ != nullptr && context.options_->h264 != 0;
}

} // namespace trov
