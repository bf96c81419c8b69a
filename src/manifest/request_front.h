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

#include <cstdint>
#include <string_view>
#include <vector>

namespace trov {

/// Reads the tracks that a request name [first, last) selects: specs to
/// keep, or none for every track. A malformed name is thrown (the client's
/// mistake: TROV_400 or TROV_PARSE_ERROR).
using track_selection_reader_t = optional<insert_track_t> (*)(
  ism_t const& ism, char const* first, char const* last);

/// Reads the delivery whose playout switch decides the request name
/// [first, last) (playout_format_t). Never fails: a name that is wrong is
/// refused by the selection reader, before the switch is looked at.
using delivery_reader_t = playout_format_t (*)(char const* first,
                                               char const* last);

/// The delivery whose playout switch decides a request for `delivery`.
using delivery_switch_t = playout_format_t (*)(delivery_request_t delivery);

/// What a front read from the request name, for its writer.
struct request_name_t
{
  /// The delivery and variant the name asks for (its directories, where it
  /// has any). Its playout switch decides the request unless the front
  /// says which switch a delivery obeys (request_front_t::switch_of_).
  delivery_request_t delivery_ = playout_format_none;
  /// On where the name asks for key frames alone.
  bool trick_mode_ = false;
  /// On where a directory of the name is named after a delivery ("hls/",
  /// "dash/"): a player below it takes WebVTT cue times as they are.
  bool delivery_named_ = false;
  /// The tracks the name selects: none for every track.
  optional<insert_track_t> selection_;
  /// The segment's number or start time, where the name gives one.
  optional<uint64_t> number_;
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
  /// The name's track-spec text and the text after it, where the reader
  /// keeps them: the spec text gives a segment its IVs (a playlist its
  /// digest), and what follows is read by the writer where a closed
  /// playout switch is refused before a bad segment number, or where the
  /// track's kind says how it reads (a thumbnail's time or tile). Both lie
  /// in the request's name.
  std::string_view specs_;
  std::string_view rest_;
  /// Every track of the manifest as it was before the selection, where the
  /// reader keeps them: some answers need the whole presentation (where a
  /// subtitle track's Period ends) after the selection has dropped it.
  std::vector<smil_switch_t> presentation_;
};

/// Reads the request name [first, last): what it selects, which switch
/// decides it, the segment it numbers. A malformed name is thrown (the
/// client's mistake: TROV_400), before any switch is looked at.
using request_name_reader_t = request_name_t (*)(ism_t const& ism,
                                                 char const* first,
                                                 char const* last);

/// The selection of a name that selects nothing itself: every track, its
/// record completed from its source and sorted (no specs to verify).
optional<insert_track_t> read_every_track(ism_t const& ism, char const* first,
                                          char const* last);

/// A writer's own work, once its front has run: the context, the manifest
/// and what the front read from the requested name.
using request_writer_t = trov_result (*)(mp4_process_context_t& context,
                                         ism_t& ism,
                                         request_name_t const& name);

/// The steps of one output's front, run in this order; a zero member skips
/// its step. Made by the named constructors below, each of which says what
/// its front reads of the name.
struct request_front_t
{
  /// A front that reads nothing of the name: its type (null: none) and the
  /// switch of `delivery`.
  static constexpr request_front_t of_delivery(char const* content_type,
                                               playout_format_t delivery)
  {
    request_front_t front;
    front.content_type_ = content_type;
    front.playout_format_ = delivery;
    return front;
  }

  /// A front that reads the tracks of the name, then checks the switch of
  /// `delivery`, refused with `forbidden_text` (null: the code's name).
  static constexpr request_front_t selecting(char const* content_type,
                                             track_selection_reader_t read_selection,
                                             playout_format_t delivery,
                                             char const* forbidden_text = nullptr)
  {
    request_front_t front = of_delivery(content_type, delivery);
    front.read_selection_ = read_selection;
    front.forbidden_text_ = forbidden_text;
    return front;
  }

  /// A front that reads the tracks of the name and checks the switch of
  /// the delivery that `read_delivery` reads from it.
  static constexpr request_front_t selecting_by_delivery(
    char const* content_type, track_selection_reader_t read_selection,
    delivery_reader_t read_delivery, char const* forbidden_text = nullptr)
  {
    request_front_t front = selecting(content_type, read_selection, playout_format_none,
                                      forbidden_text);
    front.read_delivery_ = read_delivery;
    return front;
  }

  /// A front that reads the whole name in one step and checks the switch
  /// its delivery obeys (`switch_of`; null: its own), refused with
  /// `forbidden_text` (null: the code's name).
  static constexpr request_front_t naming(char const* content_type,
                                          request_name_reader_t read_name,
                                          delivery_switch_t switch_of = nullptr,
                                          char const* forbidden_text = nullptr)
  {
    request_front_t front = of_delivery(content_type, playout_format_none);
    front.read_name_ = read_name;
    front.switch_of_ = switch_of;
    front.forbidden_text_ = forbidden_text;
    return front;
  }

  /// A front that checks the switch of `delivery` first, then reads the
  /// whole name and keeps the tracks it selects without verifying its
  /// specs against them: a name that keeps none is its writer's to refuse.
  static constexpr request_front_t keeping(char const* content_type,
                                           request_name_reader_t read_name,
                                           playout_format_t delivery)
  {
    request_front_t front = of_delivery(content_type, delivery);
    front.read_after_switch_ = read_name;
    return front;
  }

  /// The response's type, set before anything can fail.
  char const* content_type_ = nullptr;
  /// The name is read first; then the manifest's records are completed from
  /// their sources (update_smil_switches), the unselected ones dropped, the
  /// rest sorted (sort_tracks) and checked against the specs
  /// (verify_track_spec).
  track_selection_reader_t read_selection_ = nullptr;
  /// The playout switch checked (check_playout), and the text its refusal
  /// carries (null: the code's name).
  playout_format_t playout_format_ = playout_format_none;
  char const* forbidden_text_ = nullptr;
  /// For outputs whose name says the delivery (a directory, say): the
  /// switch checked is the one it reads, in place of playout_format_.
  delivery_reader_t read_delivery_ = nullptr;
  /// For outputs whose writer needs more of the name than its tracks:
  /// reads the selection, the delivery and the rest in one step, in place
  /// of read_selection_ and the delivery above.
  request_name_reader_t read_name_ = nullptr;
  /// Which playout switch the delivery read decides by; null: its own.
  delivery_switch_t switch_of_ = nullptr;
  /// For outputs whose name is read only once the switch has let the
  /// request through: reads the whole name then, and the tracks it
  /// selects are kept unverified (keep_request_tracks).
  request_name_reader_t read_after_switch_ = nullptr;
};

/// Runs the steps of `front` for the name [first, last); returns what they
/// read from it.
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
