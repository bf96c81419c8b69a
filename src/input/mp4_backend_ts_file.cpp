/*
 * Serves one track of a transport-stream file, in fragments or by time span. A source is opened
 * first, either a kept track whose table has no sample bytes or a track read whole for this
 * request, and is paired with the cut function that suits it. Fragment times come from the
 * segmenter and are kept per length for a kept track, unless splice events shape them. The
 * fragment factory also collects events and loop times before it moves the source into the loaded
 * backend.
 */
#include "input/mp4_backend_ts_file.h"

#include "core/mp4_exception.h"
#include "input/mp4_backend_loaded.h"
#include "input/ts_track_cache.h"
#include "input/vod2live_loop.h"
#include "manifest/track_description.h"
#include "metadata/ism_metadata.h"
#include "mp4/model/sample_timespan.h"

#include <utility>

namespace trov {

namespace {

// A track of sync samples only (audio) would otherwise be served one
// sample per fragment.
constexpr uint32_t default_ts_fragment_seconds = 2;

// The samples that serve a span, cut out of a track read for one request.
sample_table_t cut_read_track(mp4_process_context_t& context, sample_table_t const& table,
                              time_span_t span)
{
  // One table serves many spans, so the copy is narrowed and the original stays complete. Samples
  // are kept whole here; nothing is split at the ends of the span.
  sample_table_t result = copy_sample_table(table);
  auto const kept = get_samples_in_timespan(context, result, span);
  result.fragment_samples_.keep_range(kept.first, kept.second);
  return result;
}

// A track and how to cut it: a kept track (its samples without bytes, and
// a cut that copies out the bytes a fragment serves), else the track read
// for this request.
struct ts_source_t
{
  // For a kept track these samples carry no bytes, so what is served has to come through `cut_`.
  std::shared_ptr<sample_table_t const> table_;
  cut_span_t cut_;
  std::shared_ptr<ts_track_t const> kept_;
};

ts_source_t open_ts_source(mp4_process_context_t& context, smil_switch_t const& smil_switch)
{
  if(std::shared_ptr<ts_track_t const> const kept = load_kept_ts_track(context, smil_switch))
    return {std::shared_ptr<sample_table_t const>(kept, &kept->table()),
            [kept, src = smil_switch.src](mp4_process_context_t& context, sample_table_t const&,
                                          time_span_t span) {
              // The cut can run after `smil_switch` is gone, so it holds its own copy of `src` as
              // well as a share in the kept track.
              return kept->samples_serving(context, src, span);
            },
            kept};
  return {std::make_shared<sample_table_t const>(read_ts_file_track(context, smil_switch)),
          cut_read_track, nullptr};
}

// Tells whether the fragment times depend on `emsgs`. It has to stay in step with the splice
// condition in ts_file_fragment_times: if that one split in more cases, times shaped by one set of
// events would be kept and served for another.
bool splices_at(ism_t const& ism, sample_table_t const& table, std::vector<emsg_t> const& emsgs)
{
  return ism.splice_media && !is_meta(table.trak_) && !emsgs.empty();
}

} // namespace

std::vector<segment_times_t> ts_file_fragment_times(mp4_process_context_t& context,
                                                    ism_t const& ism,
                                                    sample_table_t const& table,
                                                    delivery_request_t delivery,
                                                    std::vector<emsg_t> const& emsgs)
{
  if(table.fragment_samples_.empty())
    return {};
  frac32_t length = ism.get_minimum_fragment_length_option(delivery);
  // A track that mixes sync and other samples may keep a zero length, since its sync samples
  // already space the fragments. For audio at 48000 Hz with 1024 samples per frame, 2 seconds
  // merge about 94 frames into a fragment.
  if(length.x_ == 0 && !table.is_mixed_sync())
    length = frac32_t(default_ts_fragment_seconds, 1);
  segmenter_t segmenter(context, {std::make_shared<sample_table_t>(copy_sample_table(table))},
                        true, length);
  // Splice times are requested in the segmenter's own timescale and must be added before the
  // periods are taken.
  if(ism.splice_media && !is_meta(table.trak_))
    segmenter.update_times(scte::get_splice_times(context, emsgs, segmenter.get_timescale(),
                                                  ism.time_signal));
  return segmenter.get_periods(length);
}

std::vector<segment_times_t> kept_ts_fragment_times(mp4_process_context_t& context,
                                                    ism_t const& ism, ts_track_t const& kept,
                                                    delivery_request_t delivery,
                                                    std::vector<emsg_t> const& emsgs)
{
  sample_table_t const& table = kept.table();
  if(splices_at(ism, table, emsgs))
    return ts_file_fragment_times(context, ism, table, delivery, emsgs);
  // The configured length is the key even when it is zero. That is unambiguous, because the
  // default used in its place depends only on the kept track.
  return *kept.fragment_times(ism.get_minimum_fragment_length_option(delivery), [&] {
    return ts_file_fragment_times(context, ism, table, delivery, emsgs);
  });
}

std::unique_ptr<fragment_backend> create_fragment_backend_ts(
  mp4_process_context_t& context, ism_t& ism, smil_switch_t const& smil_switch,
  delivery_request_t delivery)
{
  ts_source_t source = open_ts_source(context, smil_switch);
  std::vector<emsg_t> emsgs;
  // For a metadata track the list stays empty, so the backend gets no events with it.
  if(!is_meta(source.table_->trak_))
    emsgs = load_ism_metadata(context, ism);
  segment_times_t times = flatten_segment_times(
    source.kept_ ? kept_ts_fragment_times(context, ism, *source.kept_, delivery, emsgs)
                 : ts_file_fragment_times(context, ism, *source.table_, delivery, emsgs));
  // Both stay 0 unless the manifest loops as live and there are at least two times.
  uint64_t loop = 0;
  uint64_t loop_start = 0;
  if(ism.vod2live && times.size() >= 2)
  {
    uint32_t const timescale = source.table_->trak_.mdia_.mdhd_.timescale_;
    vod2live_loop_t const pass = get_vod2live_loop(context, ism, delivery, smil_switch.src);
    // The loop is converted to the track's timescale, the unit of the fragment times it is used
    // with.
    loop = pass.in_timescale(timescale);
    loop_start = pass.start_in_timescale(timescale);
  }
  // The source is given up only here, after its table supplied the times and the timescale.
  return create_fragment_backend_loaded(context, delivery, std::move(source.table_),
                                        std::move(times), std::move(source.cut_),
                                        std::move(emsgs), loop, loop_start);
}

std::unique_ptr<timespan_backend> create_timespan_backend_ts(
  mp4_process_context_t& context, smil_switch_t const& smil_switch)
{
  ts_source_t source = open_ts_source(context, smil_switch);
  return create_timespan_backend_loaded(context, std::move(source.table_),
                                        std::move(source.cut_));
}

} // namespace trov
