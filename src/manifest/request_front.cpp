#include "manifest/request_front.h"

#include "core/mp4_exception.h"
#include "io/output_buckets.h"
#include "manifest/client_manifest.h"
#include "manifest/playout_switch.h"
#include "manifest/track_naming.h"
#include "manifest/verify_track_spec.h"

#include <algorithm>

namespace trov {

void keep_request_tracks(mp4_process_context_t& context, ism_t& ism,
                         optional<insert_track_t> const& selection)
{
  // Names and bitrates as the client manifests gave them to the player:
  // sorting or selecting before the records are completed from their
  // sources would take tracks that differ only in bitrate for copies of one
  // another.
  update_smil_switches(context, ism);
  auto& tracks = ism.tracks_;
  if(selection)
    tracks.erase(std::remove_if(tracks.begin(), tracks.end(),
                                [&](smil_switch_t const& record) {
                                  return !selection->matches(record);
                                }),
                 tracks.end());
  sort_tracks(tracks);
}

void select_request_tracks(mp4_process_context_t& context, ism_t& ism,
                           optional<insert_track_t> const& selection)
{
  keep_request_tracks(context, ism, selection);
  if(selection)
    verify_track_spec(*selection, ism.tracks_);
}

optional<insert_track_t> read_every_track(ism_t const&, char const*,
                                          char const*)
{
  return {};
}

namespace {

// The name as a front without a name reader reads it: its selection, then
// the delivery (which never fails).
request_name_t read_request_name(request_front_t const& front,
                                 ism_t const& ism, char const* first,
                                 char const* last)
{
  if(front.read_name_ != nullptr)
    return front.read_name_(ism, first, last);
  request_name_t name;
  if(front.read_selection_ != nullptr)
    name.selection_ = front.read_selection_(ism, first, last);
  name.delivery_ = front.read_delivery_ != nullptr
                     ? front.read_delivery_(first, last)
                     : front.playout_format_;
  return name;
}

playout_format_t switch_of(request_front_t const& front, request_name_t const& name)
{
  return front.switch_of_ != nullptr ? front.switch_of_(name.delivery_)
                                     : name.delivery_.format_;
}

} // namespace

request_name_t run_request_front(request_front_t const& front,
                                 mp4_process_context_t& context, ism_t& ism,
                                 char const* first, char const* last)
{
  if(front.content_type_ != nullptr)
    context.buckets_->content_type_ = front.content_type_;
  request_name_t name = read_request_name(front, ism, first, last);
  if(front.read_name_ != nullptr || front.read_selection_ != nullptr)
    select_request_tracks(context, ism, name.selection_);
  check_playout(ism, switch_of(front, name), front.forbidden_text_);
  if(front.read_after_switch_ != nullptr)
  {
    name = front.read_after_switch_(ism, first, last);
    keep_request_tracks(context, ism, name.selection_);
  }
  return name;
}

trov_result answer_fragment_failure(playout_format_t delivery,
                                    mp4_process_context_t& context,
                                    exception const& e)
{
  // The answer's code, set now so that the text is logged at its level.
  context.result_ = fragment_error_for_output(delivery, e.get_result());
  store_result_text(context, e.what());
  return context.result_;
}

trov_result run_request(request_front_t const& front, request_writer_t writer,
                        mp4_process_context_t& context, ism_t& ism,
                        char const* first, char const* last)
{
  request_name_t const name = run_request_front(front, context, ism, first, last);
  return writer(context, ism, name);
}

} // namespace trov
