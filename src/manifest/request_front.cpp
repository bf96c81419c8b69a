/*
 * Prepares a request before its writer runs. The front is a list of steps that share one name
 * record and the manifest: a step may fill the record, narrow and sort the manifest's tracks, or
 * throw to refuse the request. Later steps use what earlier ones left, so their order matters. The
 * writer then gets the reduced manifest and the finished record.
 */
#include "manifest/request_front.h"

#include "core/mp4_exception.h"
#include "io/output_buckets.h"
#include "manifest/client_manifest.h"
#include "manifest/playout_switch.h"
#include "manifest/track_naming.h"
#include "manifest/verify_track_spec.h"

#include <algorithm>

namespace trov {

// Changes the manifest in place: tracks that do not match are gone for every later step and for
// the writer.
void keep_request_tracks(mp4_process_context_t& context, ism_t& ism,
                         optional<insert_track_t> const& selection)
{
  // Names and bitrates as the client manifests gave them to the player:
  // sorting or selecting before the records are completed from their
  // sources would take tracks that differ only in bitrate for copies of one
  // another.
  update_smil_switches(context, ism);
  auto& tracks = ism.tracks_;
  // Without a selection every track stays and is just sorted.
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
  // Runs on the tracks that are left, so the check sees the result of the selection; with no
  // selection there is nothing to verify.
  if(selection)
    verify_track_spec(*selection, ism.tracks_);
}

namespace {

// A front's own mapping takes precedence; otherwise the format of the record's delivery is its
// switch.
playout_format_t switch_of(request_front_t const& front, request_name_t const& name)
{
  return front.switch_of_ != nullptr ? front.switch_of_(name.delivery_)
                                     : name.delivery_.format_;
}

void run_step(front_step_t step, request_front_t const& front,
              mp4_process_context_t& context, ism_t& ism, char const* first,
              char const* last, request_name_t& name)
{
  switch(step)
  {
  case step_read_name:
    TROV_ASSERT(front.read_name_ != nullptr);
    // Replaces the whole record, including the delivery set from the front, so anything an earlier
    // step stored in it is lost.
    name = front.read_name_(ism, first, last);
    return;
  case step_select_tracks:
    select_request_tracks(context, ism, name.selection_);
    return;
  case step_keep_tracks:
    keep_request_tracks(context, ism, name.selection_);
    return;
  case step_check_switch:
    check_playout(ism, switch_of(front, name), front.forbidden_text_);
    return;
  case step_read_number:
    TROV_ASSERT(front.read_number_ != nullptr);
    front.read_number_(ism, name);
    return;
  }
  // Each case returns, so this is reached just for a value outside the enumeration.
  TROV_ASSERT(false);
}

} // namespace

request_name_t run_request_front(request_front_t const& front,
                                 mp4_process_context_t& context, ism_t& ism,
                                 char const* first, char const* last)
{
  if(front.content_type_ != nullptr)
    context.buckets_->content_type_ = front.content_type_;
  request_name_t name;
  name.delivery_ = front.delivery_;
  // A step that throws ends the loop, and the steps after it do not run.
  for(std::size_t i = 0; i != front.steps_.count_; ++i)
    run_step(front.steps_.steps_[i], front, context, ism, first, last, name);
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
  // If the front throws, the writer is never called.
  request_name_t const name = run_request_front(front, context, ism, first, last);
  return writer(context, ism, name);
}

} // namespace trov
