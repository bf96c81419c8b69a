#ifndef QUILLON_MANIFEST_REQUEST_FRONT_H
#define QUILLON_MANIFEST_REQUEST_FRONT_H

// The front of a request: the steps every writer of an output needs before
// its own work, described once per output and run once per request (by the
// output dispatcher, or by a writer's public entry for direct callers).

#include "core/delivery.h"
#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "core/mp4_types.h"
#include "manifest/ism.h"
#include "manifest/track_spec.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace trov {

/// The delivery whose playout switch decides a request for `delivery`.
using delivery_switch_t = playout_format_t (*)(delivery_request_t delivery);

/// What a front read from the request name, for its writer: each field is
/// filled by the step that reads it, and a writer reads only finished
/// values.
struct request_name_t
{
  /// The delivery and variant the name asks for (its directories, where it
  /// has any); a front that reads no name gives its own. Its playout switch
  /// decides the request unless the front says which switch a delivery
  /// obeys (request_front_t::switch_of_).
  delivery_request_t delivery_ = playout_format_none;
  /// On where the name asks for key frames alone.
  bool trick_mode_ = false;
  /// On where a directory of the name is named after a delivery ("hls/",
  /// "dash/"): a player below it takes WebVTT cue times as they are.
  bool delivery_named_ = false;
  /// The tracks the name selects: none for every track.
  optional<insert_track_t> selection_;
  /// The segment's number, or its start time where by_time_ is on: a
  /// transport-stream segment's "-t-" time (in its lead track's output
  /// timescale), a DASH segment's time, a thumbnail tile's time (in its
  /// track's timescale) or the time of a video's picture (microseconds).
  /// None where the name gives none (an initialisation segment, a whole
  /// WebVTT track).
  optional<uint64_t> number_;
  bool by_time_ = false;
  /// What a fragment name asks of its fragment, where its grammar has a
  /// word for it: the Smooth noun's code (the fragment, its information or
  /// its key frames).
  uint32_t noun_ = 0;
  /// On where a directory of the name is named "alternate": the media of
  /// an alternate audio rendition.
  bool alternate_ = false;
  /// On where a number-addressed segment lies under a leading "hls/" or
  /// "keyframes/hls/": HLS's keys protect it, not MPEG-DASH's. The delivery
  /// of the directories cannot say this: "hls/keyframes/..." asks for HLS
  /// key frames and "x/hls/..." for HLS, yet only the first is protected by
  /// HLS's keys.
  bool hls_keys_ = false;
  /// The name's track-spec text, where the reader keeps it: it gives a
  /// segment its IVs (a playlist its digest). It lies in the request's
  /// name.
  std::string_view specs_;
  /// The text after the track specs, where the reader keeps it for the
  /// number step (step_read_number), which reads it into number_. It lies
  /// in the request's name.
  std::string_view rest_;
  /// Every track of the manifest as it was before the selection, where the
  /// reader keeps them: some answers need the whole presentation (where a
  /// subtitle track's Period ends) after the selection has dropped it.
  std::vector<smil_switch_t> presentation_;
};

/// Reads the request name [first, last): what it selects, the delivery it
/// asks for, its track-spec text and what follows it. A malformed name is
/// thrown (the client's mistake: TROV_400 or TROV_PARSE_ERROR).
using request_name_reader_t = request_name_t (*)(ism_t const& ism,
                                                 char const* first,
                                                 char const* last);

/// Reads the number of `name` from its rest (request_name_t::rest_) into
/// number_ and by_time_, with the tracks the steps before kept in `ism` (a
/// thumbnail reads its rest by its track's kind). A number that does not
/// read is the client's mistake (TROV_400).
using request_number_reader_t = void (*)(ism_t const& ism, request_name_t& name);

/// A writer's own work, once its front has run: the context, the manifest
/// and what the front read from the requested name.
using request_writer_t = trov_result (*)(mp4_process_context_t& context,
                                         ism_t& ism,
                                         request_name_t const& name);

/// One step of a front. Which refusal a name wrong in two ways gets is
/// decided by the order of the steps its front lists.
enum front_step_t : uint8_t
{
  /// The front's name reader (read_name_) makes the record.
  step_read_name,
  /// The manifest's records are completed from their sources
  /// (update_smil_switches), those the record does not select dropped, the
  /// rest sorted (sort_tracks) and checked against the specs
  /// (verify_track_spec): select_request_tracks.
  step_select_tracks,
  /// As step_select_tracks, unchecked: a selection that keeps no track is
  /// the writer's to refuse (keep_request_tracks).
  step_keep_tracks,
  /// The playout switch that the record's delivery obeys (switch_of_) is
  /// checked (check_playout), its refusal carrying forbidden_text_.
  step_check_switch,
  /// The front's number reader (read_number_) reads the record's number.
  step_read_number
};

/// The most steps a front lists.
constexpr std::size_t max_front_steps = 5;

/// The steps of a front, in the order they run.
struct front_steps_t
{
  constexpr front_steps_t(std::initializer_list<front_step_t> steps)
  {
    for(front_step_t const step : steps)
      steps_[count_++] = step;
  }

  std::array<front_step_t, max_front_steps> steps_{};
  std::size_t count_ = 0;
};

/// The steps of most fronts: the name read, its tracks selected, the
/// switch checked.
inline constexpr front_steps_t read_select_check{step_read_name, step_select_tracks,
                                                 step_check_switch};

/// The front of an output: the response's type, then the steps its row
/// lists, run in that order, with what each step needs. A row is written
///
///   request_front_t("video/MP2T", {step_read_name, step_select_tracks,
///                                  step_check_switch, step_read_number})
///     .with_name_reader(read_ts_segment_request)
///     .with_number_reader(read_segment_position)
///     .with_switch_of(get_hls_segment_switch);
struct request_front_t
{
  /// A front of `content_type` (null: none) that runs `steps` in order.
  constexpr request_front_t(char const* content_type, front_steps_t const& steps)
    : content_type_(content_type), steps_(steps)
  {
  }

  /// The same front with `read_name` as its name reader.
  constexpr request_front_t with_name_reader(request_name_reader_t read_name) const
  {
    request_front_t front = *this;
    front.read_name_ = read_name;
    return front;
  }

  /// The same front with `read_number` as its number reader.
  constexpr request_front_t with_number_reader(request_number_reader_t read_number) const
  {
    request_front_t front = *this;
    front.read_number_ = read_number;
    return front;
  }

  /// The same front, whose record asks for `delivery` until a name read
  /// says otherwise.
  constexpr request_front_t with_delivery(playout_format_t delivery) const
  {
    request_front_t front = *this;
    front.delivery_ = delivery;
    return front;
  }

  /// The same front, whose switch is the one `switch_of` gives the
  /// record's delivery.
  constexpr request_front_t with_switch_of(delivery_switch_t switch_of) const
  {
    request_front_t front = *this;
    front.switch_of_ = switch_of;
    return front;
  }

  /// The same front, whose switch refuses with `text`.
  constexpr request_front_t with_forbidden_text(char const* text) const
  {
    request_front_t front = *this;
    front.forbidden_text_ = text;
    return front;
  }

  /// The response's type, set before any step can fail.
  char const* content_type_ = nullptr;
  /// The steps, in the order they run.
  front_steps_t steps_;
  /// step_read_name: makes the record from the name.
  request_name_reader_t read_name_ = nullptr;
  /// step_read_number: reads the record's number from its rest.
  request_number_reader_t read_number_ = nullptr;
  /// The delivery of the record before a name is read: the one a front
  /// that reads no name serves, and whose switch a switch checked before
  /// the name is read decides by.
  playout_format_t delivery_ = playout_format_none;
  /// step_check_switch: the switch a delivery obeys (null: its own), and
  /// the text its refusal carries (null: the code's name).
  delivery_switch_t switch_of_ = nullptr;
  char const* forbidden_text_ = nullptr;
};

/// Runs the steps of `front` for the name [first, last), in its order;
/// returns the record they filled.
request_name_t run_request_front(request_front_t const& front,
                       mp4_process_context_t& context, ism_t& ism,
                       char const* first, char const* last);

/// Completes the manifest's records, keeps those `selection` matches (all
/// without one) and sorts them; nothing is verified.
void keep_request_tracks(mp4_process_context_t& context, ism_t& ism,
                         optional<insert_track_t> const& selection);

/// keep_request_tracks, then verifies the selection against the tracks
/// kept.
void select_request_tracks(mp4_process_context_t& context, ism_t& ism,
                           optional<insert_track_t> const& selection);

/// The answer to a fragment load that failed with `e`: the code that the
/// fragment codes of `delivery` give it
/// (fragment_error_for_output; any other failure keeps its own), with the
/// failure's text kept in the context's result text for the log, for the
/// answer has no body.
trov_result answer_fragment_failure(playout_format_t delivery,
                                    mp4_process_context_t& context,
                                    exception const& e);

/// Runs `load` (a writer's loading of its fragments) and answers its
/// failure rather than throwing it (answer_fragment_failure); TROV_OK when
/// it succeeded. Only the load is answered so: a writer's other failures
/// are thrown as they are.
template<typename Load>
trov_result answer_fragment_failures(playout_format_t delivery,
                                     mp4_process_context_t& context,
                                     Load&& load)
{
  try
  {
    load();
    return TROV_OK;
  }
  catch(exception const& e)
  {
    return answer_fragment_failure(delivery, context, e);
  }
}

/// run_request_front, then the writer with what the front read.
trov_result run_request(request_front_t const& front, request_writer_t writer,
                        mp4_process_context_t& context, ism_t& ism,
                        char const* first, char const* last);

} // namespace trov

#endif
